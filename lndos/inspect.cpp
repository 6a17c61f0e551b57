// The description lndos gives of an image: each layer the host DOS passes through on the way to
// a drive's volume, in the order it passes them, and where it stops, why.
#include "lndos/inspect.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/host/disk/disk.h"
#include "dos/host/fat/fat.h"
#include "dos/host/machine/machine.h"
#include "dos/host/partition/drive_volume.h"
#include "dos/host/partition/partition_tables.h"

namespace {

std::string number(uint64_t v) { return std::to_string(v); }

// "1 sector", "2 sectors".
std::string counted(uint64_t v, const char* one, const char* more) {
    return number(v) + " " + (v == 1 ? one : more);
}

std::string hex(uint8_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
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

// A PC-98 entry gives cylinders, heads and sectors; a raw disk has no geometry to turn them into
// offsets, and where no entry starts a FAT volume under any geometry tried, the offsets rest on
// the first one tried.
bool guessed_geometry(const PartitionTable& t, const Container& c) {
    const bool own = (c.kind == CONTAINER_HDI || c.kind == CONTAINER_NHD ||
                      c.kind == CONTAINER_FDI) && c.heads != 0 && c.sectors_per_track != 0;
    bool found = false;
    for (const Partition& p : t.partitions) found = found || p.holds_fat;
    return t.kind == TABLE_PC98 && !own && !found && !t.partitions.empty();
}

void print_table(const PartitionTable& t, const Container& c) {
    if (t.kind == TABLE_NONE) {
        std::printf("  partition table: none\n");
        return;
    }
    std::printf("  partition table: %s%s\n", t.kind == TABLE_MBR ? "MBR" : "PC-98",
                guessed_geometry(t, c) ? "; the disk has no geometry and no entry starts a FAT "
                                         "volume, so the offsets below rest on a guessed one"
                                       : "");
    for (const Partition& p : t.partitions) {
        std::string line = "    #" + number(static_cast<uint64_t>(p.number));
        line += t.kind == TABLE_MBR ? ", type " + hex(p.type)
                                    : ", mid " + hex(p.mid) + ", sid " + hex(p.type);
        line += ", start " + number(p.offset) + ", size " + number(p.length);
        if (!p.name.empty()) line += ", \"" + p.name + "\"";
        line += p.holds_fat ? ", a FAT12 or FAT16 volume" : "";
        const std::vector<int> others = overlapping(t, p, c.disk_bytes);
        if (!others.empty()) line += ", overlaps " + partition_numbers(others);
        std::printf("%s\n", line.c_str());
    }
}

void print_volume(const FatVolume& v) {
    const Geometry& g = v.geometry;
    // The volume's own size is its boot sector's; the space it stands in may be larger (a disk
    // that a VHD rounds up to whole cylinders, a partition larger than its volume).
    const uint64_t bytes = v.described ? uint64_t{g.total_sectors} * g.bytes_per_sector : v.volume.length;
    std::printf("  volume: at byte %s of the disk, %s bytes%s\n", number(v.volume.offset).c_str(),
                number(bytes).c_str(),
                bytes == v.volume.length ? ""
                : (", in a space of " + number(v.volume.length) + " bytes").c_str());
    if (!v.described) {
        std::printf("  no drive parameter block: %s\n", v.why_not.c_str());
        return;
    }
    std::printf("  %s: %u bytes per sector, %s per cluster, %s, %s of %s, %s, %s, media %s\n",
                g.fat12 ? "FAT12" : "FAT16", g.bytes_per_sector,
                counted(g.sectors_per_cluster, "sector", "sectors").c_str(),
                counted(g.highest_cluster - 1u, "cluster", "clusters").c_str(),
                counted(g.fat_count, "FAT", "FATs").c_str(),
                counted(g.sectors_per_fat, "sector", "sectors").c_str(),
                counted(g.root_entries, "root entry", "root entries").c_str(),
                counted(g.total_sectors, "sector", "sectors").c_str(), hex(g.media).c_str());
    if (uint32_t{g.root_entries} * SLOT_BYTES % g.bytes_per_sector != 0)
        std::printf("  root directory: %u entries do not fill its %s; DOS rounds it up, so the "
                    "data starts at sector %u, where tools that do not round disagree\n",
                    g.root_entries, counted(g.root_sectors, "sector", "sectors").c_str(),
                    g.first_data_sector);
}

// The undo records that wait for the image, or for a medium like it.
void print_records(Disk& d) {
    for (const auto& [path, report] : disk_records_of(d)) {
        std::printf("  undo record '%s'%s%s\n", path.c_str(), report.medium.empty() ? "" : ": for ",
                    report.medium.c_str());
        std::printf("    state: %s\n", report.state.c_str());
    }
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
    if (const std::string why = disk_open(image.path, DISK_READ, &disk); !why.empty()) {
        std::fprintf(stderr, "lndos: cannot open '%s': %s\n", image.path.c_str(), why.c_str());
        return false;
    }
    // A reader sees the image as it was before an interrupted run, and so does this.
    if (disk_take_up_record(*disk, "lndos") == RECORD_REFUSED) return false;
    print_records(*disk);
    bool refused = false;
    if (const std::string why = disk_open_container(*disk, image.disk, &refused); !why.empty()) {
        std::printf("  container: %s\n", why.c_str());
        return !refused;
    }
    const Container& container = disk_container(*disk);
    std::printf("  container: %s\n", describe_container(container).c_str());
    print_missing_sectors(container);
    // The writing tools refuse such an image at their start, with the same reason.
    if (access(image.path.c_str(), W_OK) != 0)
        std::printf("  cannot be opened for writing: %s; lnorder and lnerase refuse it\n",
                    std::strerror(errno));
    print_table(read_partition_table(disk_reader(*disk), container), container);
    FatVolume v;
    if (const std::string why = find_volume(*disk, image.partition, false, &v.volume);
        !why.empty()) {
        std::printf("  volume: %s\n", why.c_str());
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
    std::vector<DriveItem> items;
    if (const std::string why = parse_drives(drives, &items); !why.empty()) {
        std::fprintf(stderr, "lndos: LNDOS_DRIVES: %s\n", why.c_str());
        return 1;
    }
    for (const DriveItem& item : items) {
        all = inspect(std::string(1, item.item[0]) + ": " + item.image, item.image) && all;
        disk_close_all();
    }
    return all ? 0 : 1;
}
