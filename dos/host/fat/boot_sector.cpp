// Deciding from the boot sector whether a volume is a FAT12 or FAT16 volume that DOS can
// describe with a drive parameter block, and that the tools can reach.
#include <algorithm>
#include <bit>
#include <string>

#include "dos/dos.h"
#include "dos/host/bytes.h"
#include "dos/host/fat/fat.h"
#include "dos/host/fat_layout.h"

namespace {

// Largest FAT12 volume: 4,084 clusters; from 4,085 on the FAT is FAT16, as the tools read it.
constexpr uint32_t FAT12_MAX_CLUSTERS = 4084;
// Largest FAT16 volume: 65,524 clusters, so that no cluster number reaches the reserved values.
constexpr uint32_t FAT16_MAX_CLUSTERS = 65524;

// The tools read and write the root in whole sectors of its entries, so the slots of a last
// sector that is only partly the root's are beyond them. DOS ends a directory at its first slot
// whose first byte is 0: when that end lies within the whole sectors, or is the first slot
// past them, nothing of the directory is out of the tools' reach.
const char* check_partial_root(const FatVolume& v) {
    const Geometry& g = v.geometry;
    const uint32_t per_sector = g.bytes_per_sector / SLOT_BYTES;
    const uint32_t whole = g.root_entries / per_sector;
    if (whole == g.root_sectors) return nullptr;
    std::vector<uint8_t> root(size_t{whole + 1} * g.bytes_per_sector);
    if (fat_read(v, g.first_root_sector, whole + 1, root.data()) != 0)
        return "root directory cannot be read";
    for (size_t slot = 0; slot <= size_t{whole} * per_sector; ++slot)
        if (root[slot * SLOT_BYTES] == SLOT_END) return nullptr;
    return "root directory holds entries past its last whole sector, which the tools cannot reach";
}

}  // namespace

BootSector decode_boot_sector(const uint8_t* s) {
    BootSector b{};
    b.bytes_per_sector = le16(s + BPB_BYTES_PER_SECTOR);
    b.sectors_per_cluster = s[BPB_SECTORS_PER_CLUSTER];
    b.reserved_sectors = le16(s + BPB_RESERVED_SECTORS);
    b.fat_count = s[BPB_FAT_COUNT];
    b.root_entries = le16(s + BPB_ROOT_ENTRIES);
    b.total_sectors_16 = le16(s + BPB_TOTAL_SECTORS_16);
    b.media = s[BPB_MEDIA];
    b.sectors_per_fat = le16(s + BPB_SECTORS_PER_FAT);
    b.total_sectors_32 = le32(s + BPB_TOTAL_SECTORS_32);
    return b;
}

const char* check_boot_sector(const BootSector& b, uint64_t volume_bytes, Geometry* g) {
    if (volume_bytes < 512) return "image too short for a boot sector";
    if (!std::has_single_bit(b.bytes_per_sector) || b.bytes_per_sector < 256 ||
        b.bytes_per_sector > 4096)
        return "bogus bytes per sector";
    if (!std::has_single_bit(b.sectors_per_cluster)) return "bogus sectors per cluster";
    if (b.reserved_sectors == 0) return "bogus number of reserved sectors";
    if (b.fat_count == 0) return "bogus number of FATs";
    if (b.sectors_per_fat == 0) return "no 16-bit FAT size: not a FAT12 or FAT16 volume";
    if (b.root_entries == 0) return "bogus number of root directory entries";
    if (b.media != 0xF0 && b.media < 0xF8) return "invalid media value";
    const uint32_t total = b.total_sectors_16 != 0 ? b.total_sectors_16 : b.total_sectors_32;
    if (total == 0) return "bogus number of total sectors";
    if (uint64_t{total} * b.bytes_per_sector > volume_bytes) return "volume larger than its image";

    const uint32_t first_root = b.reserved_sectors + uint32_t{b.fat_count} * b.sectors_per_fat;
    // DOS rounds a root that does not fill its last sector up to whole sectors.
    const uint32_t root = (uint32_t{b.root_entries} * SLOT_BYTES + b.bytes_per_sector - 1) /
                          b.bytes_per_sector;
    const uint32_t first_data = first_root + root;
    if (first_data > 0xFFFF) return "FAT and root area beyond what DOS can address";
    if (first_data >= total) return "no data area";
    const uint32_t clusters = (total - first_data) / b.sectors_per_cluster;
    if (clusters == 0) return "no data cluster";
    if (clusters > FAT16_MAX_CLUSTERS) return "too many clusters for FAT16";
    const uint32_t highest = clusters + 1;
    const bool fat12 = clusters <= FAT12_MAX_CLUSTERS;
    const uint64_t fat_bytes_needed = fat12 ? (uint64_t{highest} + 1) * 3 / 2 + 1
                                            : (uint64_t{highest} + 1) * 2;
    if (fat_bytes_needed > uint64_t{b.sectors_per_fat} * b.bytes_per_sector)
        return "FAT too small for its clusters";

    g->bytes_per_sector = b.bytes_per_sector;
    g->sectors_per_cluster = b.sectors_per_cluster;
    g->cluster_shift = 0;
    while ((1u << g->cluster_shift) < b.sectors_per_cluster) ++g->cluster_shift;
    g->reserved_sectors = b.reserved_sectors;
    g->fat_count = b.fat_count;
    g->root_entries = b.root_entries;
    g->total_sectors = total;
    g->media = b.media;
    g->sectors_per_fat = b.sectors_per_fat;
    g->first_root_sector = first_root;
    g->root_sectors = root;
    g->first_data_sector = first_data;
    g->highest_cluster = static_cast<uint16_t>(highest);
    g->fat12 = fat12;
    return nullptr;
}

namespace {

// Where a boot sector and a file system's first structures would stand: a volume of only zeros
// there was never formatted.
constexpr size_t BLANK_CHECKED = 64 * 1024;

bool starts_blank(const Volume& v) {
    std::vector<uint8_t> start(static_cast<size_t>(std::min<uint64_t>(v.length, BLANK_CHECKED)));
    if (disk_read(*v.disk, v.offset, start.data(), start.size()) != 0) return false;
    return std::all_of(start.begin(), start.end(), [](uint8_t b) { return b == 0; });
}

// What a volume whose boot sector failed a check is, where more can be said than the check:
// the file system it is of, or that it is blank. Empty where nothing more is known.
std::string what_it_is(const Volume& v) {
    uint8_t start[EXT_SUPERBLOCK_END] = {};
    const size_t bytes = v.length >= sizeof start ? sizeof start : 512;
    if (disk_read(*v.disk, v.offset, start, bytes) != 0) return "";
    if (const char* name = foreign_file_system(start, bytes))
        return std::string(name[0] == 'F' ? "a " : "an ") + name + " volume, not FAT12 or FAT16";
    if (starts_blank(v))
        return "a blank volume: only zeros where its boot sector would be";
    return "";
}

}  // namespace

void describe_volume(FatVolume& v) {
    uint8_t boot[512] = {};
    const bool read = v.volume.length >= sizeof boot &&
                      disk_read(*v.volume.disk, v.volume.offset, boot, sizeof boot) == 0;
    const char* why = read ? check_boot_sector(decode_boot_sector(boot), v.volume.length,
                                               &v.geometry)
                           : "image too short for a boot sector";
    if (why == nullptr) why = check_partial_root(v);
    v.described = why == nullptr;
    if (v.described) {
        v.why_not.clear();
        return;
    }
    // The check that failed first says little about a volume of another file system or a blank
    // one, and nothing about a partitioned disk read as a volume because no partition holds
    // FAT12/FAT16.
    std::string more = v.volume.why_whole_disk;
    if (more.empty() && read) more = what_it_is(v.volume);
    v.why_not = more.empty() ? why : more;
}
