// Where the fields of a FAT boot sector's parameter block stand. The FAT unit decodes them; the
// containers and partition tables judge by them whether a sector begins a volume.
#pragma once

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
