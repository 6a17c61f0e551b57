// Partition tables: for now the MBR's four primary entries.
#include "dos/host/partition.h"

#include <algorithm>

#include "dos/host/bytes.h"

namespace {

constexpr int MBR_TABLE = 0x1BE;
constexpr int MBR_ENTRY_BYTES = 16;
constexpr int MBR_TYPE = 4;
constexpr int MBR_FIRST_LBA = 8;
constexpr int MBR_SECTOR_COUNT = 12;
constexpr uint64_t MBR_SECTOR_BYTES = 512;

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

PartitionTable read_partition_table(const DiskReader& disk, const Container&) {
    PartitionTable table;
    uint8_t first[512];
    if (disk.disk_bytes < sizeof first || !disk.read(disk.context, 0, first, sizeof first) ||
        starts_like_boot_sector(first) || !looks_like_mbr(first))
        return table;
    table.kind = TABLE_MBR;
    for (int i = 1; i <= 4; ++i) {
        const uint8_t* e = first + MBR_TABLE + (i - 1) * MBR_ENTRY_BYTES;
        Partition p{};
        p.number = i;
        p.type = e[MBR_TYPE];
        p.offset = le32(e + MBR_FIRST_LBA) * MBR_SECTOR_BYTES;
        p.length = le32(e + MBR_SECTOR_COUNT) * MBR_SECTOR_BYTES;
        p.holds_fat = is_fat_partition_type(p.type);
        table.partitions.push_back(p);
    }
    return table;
}

const char* choose_volume(const PartitionTable& table, uint64_t disk_bytes, int number,
                          uint64_t* offset, uint64_t* length) {
    *offset = 0;
    *length = disk_bytes;
    if (table.kind == TABLE_NONE) return number == 0 ? nullptr : "no partition table in the image";
    const Partition* chosen = nullptr;
    for (const Partition& p : table.partitions)
        if (number == 0 ? p.holds_fat && p.length != 0 : p.number == number) {
            chosen = &p;
            break;
        }
    if (chosen == nullptr && number == 0) return nullptr;  // no FAT12/FAT16 partition
    if (chosen == nullptr || chosen->type == 0 || chosen->length == 0) return "the partition is empty";
    *offset = chosen->offset;
    // A partition that runs past the image leaves a volume too short for its own boot sector.
    *length = chosen->offset >= disk_bytes ? 0 : std::min(chosen->length, disk_bytes - chosen->offset);
    return nullptr;
}
