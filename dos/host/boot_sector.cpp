// Finding a drive's volume in its image, and deciding from the boot sector whether it is a
// FAT12 or FAT16 volume that DOS can describe with a drive parameter block.
#include <unistd.h>

#include <algorithm>

#include "dos/host/host_internal.h"

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(le16(p)) | (static_cast<uint32_t>(le16(p + 2)) << 16);
}

// Boot sector fields.
constexpr int BPB_BYTES_PER_SECTOR = 11;
constexpr int BPB_SECTORS_PER_CLUSTER = 13;
constexpr int BPB_RESERVED_SECTORS = 14;
constexpr int BPB_FAT_COUNT = 16;
constexpr int BPB_ROOT_ENTRIES = 17;
constexpr int BPB_TOTAL_SECTORS_16 = 19;
constexpr int BPB_MEDIA = 21;
constexpr int BPB_SECTORS_PER_FAT = 22;
constexpr int BPB_TOTAL_SECTORS_32 = 32;

// MBR partition table.
constexpr int MBR_TABLE = 0x1BE;
constexpr int MBR_ENTRY_BYTES = 16;
constexpr int MBR_TYPE = 4;
constexpr int MBR_FIRST_LBA = 8;
constexpr int MBR_SECTOR_COUNT = 12;
constexpr uint64_t MBR_SECTOR_BYTES = 512;

// Largest FAT16 volume: 65,524 clusters, so that no cluster number reaches the reserved values.
constexpr uint32_t FAT16_MAX_CLUSTERS = 65524;

bool is_power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool is_fat_partition_type(uint8_t type) {
    switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x0E:   // FAT12, FAT16 < 32 MB, FAT16, FAT16 LBA
    case 0x11: case 0x14: case 0x16: case 0x1E:   // their hidden forms
        return true;
    default:
        return false;
    }
}

bool starts_like_boot_sector(const uint8_t* s) {
    return (s[0] == 0xEB && s[2] == 0x90) || s[0] == 0xE9;
}

bool looks_like_mbr(const uint8_t* s) {
    if (s[510] != 0x55 || s[511] != 0xAA) return false;
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = s + MBR_TABLE + i * MBR_ENTRY_BYTES;
        if (e[0] != 0x00 && e[0] != 0x80) return false;
        if (e[MBR_TYPE] != 0) any = true;
    }
    return any;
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
    if (!is_power_of_two(b.bytes_per_sector) || b.bytes_per_sector < 512 ||
        b.bytes_per_sector > 4096)
        return "bogus bytes per sector";
    if (!is_power_of_two(b.sectors_per_cluster)) return "bogus sectors per cluster";
    if (b.reserved_sectors == 0) return "bogus number of reserved sectors";
    if (b.fat_count == 0) return "bogus number of FATs";
    if (b.sectors_per_fat == 0) return "no 16-bit FAT size: not a FAT12 or FAT16 volume";
    const uint32_t entries_per_sector = b.bytes_per_sector / 32u;
    if (b.root_entries == 0 || b.root_entries % entries_per_sector != 0)
        return "bogus number of root directory entries";
    if (b.media != 0xF0 && b.media < 0xF8) return "invalid media value";
    const uint32_t total = b.total_sectors_16 != 0 ? b.total_sectors_16 : b.total_sectors_32;
    if (total == 0) return "bogus number of total sectors";
    if (uint64_t{total} * b.bytes_per_sector > volume_bytes) return "volume larger than its image";

    const uint32_t first_root = b.reserved_sectors + uint32_t{b.fat_count} * b.sectors_per_fat;
    const uint32_t root = b.root_entries / entries_per_sector;
    const uint32_t first_data = first_root + root;
    if (first_data > 0xFFFF) return "FAT and root area beyond what DOS can address";
    if (first_data >= total) return "no data area";
    const uint32_t clusters = (total - first_data) / b.sectors_per_cluster;
    if (clusters == 0) return "no data cluster";
    if (clusters > FAT16_MAX_CLUSTERS) return "too many clusters for FAT16";
    const uint32_t highest = clusters + 1;
    const bool fat12 = highest <= 4086;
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

const char* locate_volume(int fd, uint64_t image_bytes, int partition, uint64_t* offset,
                          uint64_t* length) {
    *offset = 0;
    *length = image_bytes;
    uint8_t first[512] = {};
    const ssize_t got = pread(fd, first, sizeof first, 0);
    if (got < static_cast<ssize_t>(sizeof first)) {
        // Too short for a boot sector or an MBR: the volume itself, which has no description.
        return partition == 0 ? nullptr : "image too short for a partition table";
    }

    int chosen = partition;
    if (chosen == 0) {
        Geometry g;
        if (check_boot_sector(decode_boot_sector(first), image_bytes, &g) == nullptr ||
            starts_like_boot_sector(first) || !looks_like_mbr(first))
            return nullptr;
        for (int i = 1; i <= 4 && chosen == 0; ++i)
            if (is_fat_partition_type(first[MBR_TABLE + (i - 1) * MBR_ENTRY_BYTES + MBR_TYPE]))
                chosen = i;
        if (chosen == 0) return nullptr;  // an MBR without a FAT12/FAT16 partition
    } else if (first[510] != 0x55 || first[511] != 0xAA) {
        return "no partition table in the image";
    }

    const uint8_t* e = first + MBR_TABLE + (chosen - 1) * MBR_ENTRY_BYTES;
    const uint64_t start = le32(e + MBR_FIRST_LBA) * MBR_SECTOR_BYTES;
    const uint64_t count = le32(e + MBR_SECTOR_COUNT) * MBR_SECTOR_BYTES;
    if (e[MBR_TYPE] == 0 || count == 0) return "the partition is empty";
    *offset = start;
    // A partition that runs past the image leaves a volume too short for its own boot sector.
    *length = start >= image_bytes ? 0 : std::min(count, image_bytes - start);
    return nullptr;
}
