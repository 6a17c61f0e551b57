// The FAT layout on the disk as the host DOS reads it: where the fields of a boot sector's
// parameter block stand, and those of a 32-byte directory entry. The FAT unit decodes them; the
// containers and partition tables judge by the boot sector whether a sector begins a volume.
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

// A directory entry: the 8.3 name, blank-padded, then its fields; the attribute bits DOS's own
// file system looks at.
constexpr uint32_t SLOT_BYTES = 32;
constexpr size_t SLOT_NAME_BYTES = 11;      // name and extension together
constexpr size_t SLOT_BASE_BYTES = 8;       // the name without its extension
constexpr size_t SLOT_EXTENSION = 8;
constexpr size_t SLOT_EXTENSION_BYTES = 3;
constexpr size_t SLOT_ATTRIBUTES = 11;
constexpr size_t SLOT_TIME = 22;            // then the date
constexpr size_t SLOT_FIRST_CLUSTER = 26;
constexpr size_t SLOT_SIZE = 28;
constexpr uint8_t ATTR_READ_ONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_VOLUME = 0x08;       // also set in every long-name entry
constexpr uint8_t ATTR_DIRECTORY = 0x10;

// The first byte of a name: 0x00 ends the directory, 0xE5 marks a deleted entry, and 0x05 stands
// for a name's own first byte 0xE5.
constexpr uint8_t SLOT_END = 0x00;
constexpr uint8_t SLOT_DELETED = 0xE5;
constexpr uint8_t SLOT_E5_STAND_IN = 0x05;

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

// Linux's ext2, ext3 and ext4 keep their boot sectors free (often zeros) and put their
// superblock 1,024 bytes into the volume: its magic, and the feature flags that tell the three
// apart (a journal makes ext3; a feature beyond ext3's, such as extents, makes ext4).
constexpr size_t EXT_SUPERBLOCK = 1024;
constexpr size_t EXT_MAGIC = EXT_SUPERBLOCK + 56;
constexpr size_t EXT_COMPAT = EXT_SUPERBLOCK + 92;
constexpr size_t EXT_INCOMPAT = EXT_SUPERBLOCK + 96;
constexpr size_t EXT_RO_COMPAT = EXT_SUPERBLOCK + 100;
constexpr size_t EXT_SUPERBLOCK_END = EXT_SUPERBLOCK + 1024;
constexpr uint32_t EXT_HAS_JOURNAL = 0x0004;
constexpr uint32_t EXT3_INCOMPAT = 0x0016;  // file types, recovery, meta block groups
constexpr uint32_t EXT3_RO_COMPAT = 0x0007; // sparse superblocks, large files, B-tree folders

inline const char* ext_file_system(const uint8_t* s) {
    if (le16(s + EXT_MAGIC) != 0xEF53) return nullptr;
    const bool beyond_ext3 = (le32(s + EXT_INCOMPAT) & ~EXT3_INCOMPAT) != 0 ||
                             (le32(s + EXT_RO_COMPAT) & ~EXT3_RO_COMPAT) != 0;
    if (beyond_ext3) return "ext4";
    return (le32(s + EXT_COMPAT) & EXT_HAS_JOURNAL) != 0 ? "ext3" : "ext2";
}

// The file system that the first bytes of a volume name when it is none that DOS's FAT12/FAT16
// drives take: "FAT32", "exFAT" or "NTFS" by the boot sector, and where bytes reach past the
// superblock, "ext2", "ext3" or "ext4"; nullptr for any other.
inline const char* foreign_file_system(const uint8_t* s, size_t bytes) {
    if (std::memcmp(s + BOOT_OEM_NAME, "EXFAT   ", 8) == 0) return "exFAT";
    if (std::memcmp(s + BOOT_OEM_NAME, "NTFS    ", 8) == 0) return "NTFS";
    if (le16(s + BPB_SECTORS_PER_FAT) == 0 && std::memcmp(s + FAT32_TYPE_TEXT, "FAT32   ", 8) == 0)
        return "FAT32";
    return bytes >= EXT_SUPERBLOCK_END ? ext_file_system(s) : nullptr;
}
