// Where the fields of a FAT boot sector's parameter block stand. The FAT unit decodes them; the
// containers and partition tables judge by them whether a sector begins a volume.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dos/host/bytes.h"

constexpr size_t BPB_BYTES_PER_SECTOR = 11;
constexpr size_t BPB_SECTORS_PER_CLUSTER = 13;
constexpr size_t BPB_RESERVED_SECTORS = 14;
constexpr size_t BPB_FAT_COUNT = 16;
constexpr size_t BPB_ROOT_ENTRIES = 17;
constexpr size_t BPB_TOTAL_SECTORS_16 = 19;
constexpr size_t BPB_MEDIA = 21;
constexpr size_t BPB_SECTORS_PER_FAT = 22;
constexpr size_t BPB_TOTAL_SECTORS_32 = 32;

// Whether a 512-byte sector holds the parameter block of a FAT12 or FAT16 volume of 256 to 4096
// bytes per sector. The containers and tables take such a sector for a volume rather than a
// header or a table. The FAT unit's own checks of a volume (check_boot_sector) come later and
// say why one fails; this one sits below them all, where the containers can reach it.
inline bool is_fat_boot_sector(const uint8_t* s) {
    const uint16_t bytes_per_sector = le16(s + BPB_BYTES_PER_SECTOR);
    const uint8_t media = s[BPB_MEDIA];
    const uint32_t total = le16(s + BPB_TOTAL_SECTORS_16) != 0 ? le16(s + BPB_TOTAL_SECTORS_16)
                                                               : le32(s + BPB_TOTAL_SECTORS_32);
    return std::has_single_bit(bytes_per_sector) && bytes_per_sector >= 256 &&
           bytes_per_sector <= 4096 && std::has_single_bit(s[BPB_SECTORS_PER_CLUSTER]) &&
           le16(s + BPB_RESERVED_SECTORS) != 0 && s[BPB_FAT_COUNT] != 0 &&
           le16(s + BPB_ROOT_ENTRIES) != 0 && le16(s + BPB_SECTORS_PER_FAT) != 0 && total != 0 &&
           (media == 0xF0 || media >= 0xF8);
}

// The names that other file systems write into their boot sectors: the OEM name field of exFAT
// and NTFS, and the type text of a FAT32 parameter block.
constexpr size_t BOOT_OEM_NAME = 3;
constexpr size_t FAT32_TYPE_TEXT = 82;

// The file system that a boot sector names when it is none that DOS's FAT12/FAT16 drives take:
// "FAT32", "exFAT" or "NTFS"; nullptr for any other sector.
inline const char* foreign_file_system(const uint8_t* s) {
    if (std::memcmp(s + BOOT_OEM_NAME, "EXFAT   ", 8) == 0) return "exFAT";
    if (std::memcmp(s + BOOT_OEM_NAME, "NTFS    ", 8) == 0) return "NTFS";
    if (le16(s + BPB_SECTORS_PER_FAT) == 0 && std::memcmp(s + FAT32_TYPE_TEXT, "FAT32   ", 8) == 0)
        return "FAT32";
    return nullptr;
}
