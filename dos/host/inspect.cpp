// The description lndos gives of an image: each layer the host DOS passes through on the way to
// a drive's volume, in the order it passes them, and where it stops, why.
#include "dos/host/inspect.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/host/disk.h"
#include "dos/host/fat.h"
#include "dos/host/host_internal.h"
#include "dos/host/partition.h"

namespace {

std::string number(uint64_t v) { return std::to_string(v); }

std::string hex(uint8_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
}

std::string geometry_of(const Container& c) {
    if (c.heads == 0 || c.sectors_per_track == 0) return "";
    return ", " + number(c.cylinders) + " cylinders, " + number(c.heads) + " heads, " +
           number(c.sectors_per_track) + " sectors of " + number(c.sector_bytes) + " bytes";
}

std::string container_line(const Container& c) {
    std::string line = std::string("container: ") + container_name(c.kind);
    switch (c.kind) {
    case CONTAINER_FDI:
    case CONTAINER_HDI:
    case CONTAINER_NHD:
        line += geometry_of(c) + ", header of " + number(c.data_offset) + " bytes";
        break;
    case CONTAINER_D88:
        line += ", disk " + number(static_cast<uint64_t>(c.disk_index)) + " of " +
                number(static_cast<uint64_t>(c.disk_count)) + " \"" + c.name + "\", media " +
                hex(c.media) + geometry_of(c);
        if (c.write_protected) line += ", write-protected";
        break;
    case CONTAINER_VHD_DYNAMIC: {
        uint64_t written = 0;
        for (uint32_t entry : c.bat) written += entry != 0xFFFFFFFF;
        line += ", blocks of " + number(c.block_bytes) + " bytes, " + number(written) + " of " +
                number(c.bat.size()) + " written";
        break;
    }
    default:
        break;
    }
    return line + "; the disk is " + number(c.disk_bytes) + " bytes";
}

// A few runs are enough to point at the damage; a disk that lacks most of its sectors would
// otherwise fill the screen.
constexpr size_t RUNS_SHOWN = 8;

std::string run_text(const SectorRun& r) {
    return r.first == r.last ? number(r.first) : number(r.first) + " to " + number(r.last);
}

// The sectors a read of which DOS answers with "sector not found", where there are any.
void print_missing_sectors(const Container& c) {
    const std::vector<SectorRun> runs = missing_sectors(c);
    if (runs.empty()) return;
    uint64_t count = 0;
    for (const SectorRun& r : runs) count += r.last - r.first + 1;
    std::string list;
    const size_t shown = std::min(runs.size(), RUNS_SHOWN);
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) list += i + 1 == shown && shown == runs.size() ? " and " : ", ";
        list += run_text(runs[i]);
    }
    if (shown < runs.size()) list += " and " + number(runs.size() - shown) + " more runs";
    std::printf("  missing sectors, which DOS does not find: %s (%s of %s)\n", list.c_str(),
                number(count).c_str(), number(c.disk_bytes / c.sector_bytes).c_str());
}

bool read_disk(void* context, uint64_t at, void* buffer, size_t bytes) {
    return disk_read(*static_cast<Disk*>(context), at, buffer, bytes) == 0;
}

void print_table(const PartitionTable& t, uint64_t disk_bytes) {
    if (t.kind == TABLE_NONE) {
        std::printf("  partition table: none\n");
        return;
    }
    std::printf("  partition table: %s\n", t.kind == TABLE_MBR ? "MBR" : "PC-98");
    for (const Partition& p : t.partitions) {
        std::string line = "    #" + number(static_cast<uint64_t>(p.number));
        line += t.kind == TABLE_MBR ? ", type " + hex(p.type)
                                    : ", mid " + hex(p.mid) + ", sid " + hex(p.type);
        line += ", start " + number(p.offset) + ", size " + number(p.length);
        if (!p.name.empty()) line += ", \"" + p.name + "\"";
        line += p.holds_fat ? ", a FAT12 or FAT16 volume" : "";
        const std::vector<int> others = overlapping(t, p, disk_bytes);
        if (!others.empty()) line += ", overlaps " + partition_numbers(others);
        std::printf("%s\n", line.c_str());
    }
}

void print_volume(const FatVolume& v) {
    std::printf("  volume: at byte %s of the disk, %s bytes\n", number(v.volume.offset).c_str(),
                number(v.volume.length).c_str());
    if (!v.described) {
        std::printf("  no drive parameter block: %s\n", v.why_not);
        return;
    }
    const Geometry& g = v.geometry;
    std::printf("  %s: %u bytes per sector, %u sectors per cluster, %u clusters, %u FATs of %u "
                "sectors, %u root entries, %u sectors, media %s\n",
                g.fat12 ? "FAT12" : "FAT16", g.bytes_per_sector, g.sectors_per_cluster,
                g.highest_cluster - 1u, g.fat_count, g.sectors_per_fat, g.root_entries,
                g.total_sectors, hex(g.media).c_str());
}

// Describes one image: the heading line names it as the user did.
bool inspect(const std::string& heading, const std::string& name) {
    std::printf("%s\n", heading.c_str());
    DriveImage image;
    if (const char* why = split_drive_image(name, &image)) {
        std::fprintf(stderr, "lndos: '%s': %s\n", name.c_str(), why);
        return false;
    }
    Disk* disk = nullptr;
    if (const char* why = disk_open(image.path, DISK_READ, &disk)) {
        std::fprintf(stderr, "lndos: cannot open '%s': %s\n", image.path.c_str(), why);
        return false;
    }
    // A reader sees the image as it was before an interrupted run, and so does this.
    if (disk_take_up_record(*disk, "lndos") == RECORD_REFUSED) return false;
    bool refused = false;
    if (const char* why = disk_open_container(*disk, image.disk, &refused)) {
        std::printf("  container: %s\n", why);
        return !refused;
    }
    std::printf("  %s\n", container_line(disk->container).c_str());
    print_missing_sectors(disk->container);
    const DiskReader reader{disk, read_disk, disk->container.disk_bytes};
    print_table(read_partition_table(reader, disk->container), disk->container.disk_bytes);
    FatVolume v;
    if (const char* why = find_volume(*disk, image.partition, false, &v.volume)) {
        std::printf("  volume: %s\n", why);
        return false;
    }
    describe_volume(v);
    print_volume(v);
    return true;
}

}  // namespace

int inspect_images(const std::vector<std::string>& names) {
    bool all = true;
    for (const std::string& name : names) {
        all = inspect(name + ":", name) && all;
        disk_close_all();
    }
    if (!names.empty()) return all ? 0 : 1;
    const char* drives = std::getenv("LNDOS_DRIVES");
    if (drives == nullptr || *drives == '\0') {
        std::fprintf(stderr, "lndos: name an image, or set LNDOS_DRIVES\n");
        return 1;
    }
    const std::string text = drives;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        if (item.size() < 3 || item[1] != '=') {
            std::fprintf(stderr, "lndos: LNDOS_DRIVES: '%s' is not of the form X=image[#N]\n",
                         item.c_str());
            all = false;
            continue;
        }
        all = inspect(std::string(1, item[0]) + ": " + item.substr(2), item.substr(2)) && all;
        disk_close_all();
    }
    return all ? 0 : 1;
}
