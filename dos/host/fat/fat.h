// The FAT unit: a volume's boot sector decoded and checked, and DOS's own file system on it
// (lookup by 8.3 names, directory search, deletion, the free-cluster count).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dos/host/fat_layout.h"
#include "dos/host/partition/drive_volume.h"

// A boot sector decoded into native fields, before it is checked.
struct BootSector {
    uint16_t bytes_per_sector;
    uint8_t sectors_per_cluster;
    uint16_t reserved_sectors;
    uint8_t fat_count;
    uint16_t root_entries;
    uint16_t total_sectors_16;
    uint8_t media;
    uint16_t sectors_per_fat;
    uint32_t total_sectors_32;
};

// The geometry of a FAT12 or FAT16 volume that passed every check.
struct Geometry {
    uint16_t bytes_per_sector;
    uint8_t sectors_per_cluster;
    uint8_t cluster_shift;
    uint16_t reserved_sectors;
    uint8_t fat_count;
    uint16_t root_entries;
    uint32_t total_sectors;
    uint8_t media;
    uint16_t sectors_per_fat;
    uint32_t first_root_sector;
    uint32_t root_sectors;     // whole sectors, the last one only partly the root's, as DOS has it
    uint32_t first_data_sector;
    uint16_t highest_cluster;  // data clusters + 1
    bool fat12;                // highest_cluster 4085 or less: 4,084 clusters or fewer
};

BootSector decode_boot_sector(const uint8_t* sector);

// Checks a decoded boot sector against a volume of volume_bytes. Returns nullptr and fills
// geometry when the volume is FAT12 or FAT16 and sound; otherwise the reason.
const char* check_boot_sector(const BootSector& boot, uint64_t volume_bytes, Geometry* geometry);

struct FatVolume {
    Volume volume;
    bool described = false;     // FAT12 or FAT16, sound, and reachable by the tools
    std::string why_not;        // empty when described
    Geometry geometry{};
};

// Reads the volume's boot sector and decides whether it is a FAT12/FAT16 volume that DOS and
// the tools can use; why_not says why not.
void describe_volume(FatVolume& v);

// Sector access within a described volume: 0, or DOS's error word.
uint16_t fat_read(const FatVolume& v, uint32_t first, uint32_t count, void* buffer);
uint16_t fat_write(const FatVolume& v, uint32_t first, uint32_t count, const void* buffer);

// Where a directory entry sits on the volume.
struct EntryPlace {
    uint32_t sector;
    uint16_t offset;   // byte offset in that sector
    uint8_t entry[SLOT_BYTES];
};

// A separator of a DOS path's components: DOS takes the slash as well as the backslash.
inline bool is_separator(char c) { return c == '\\' || c == '/'; }

// Splits a DOS path (without drive, relative to the root) into its components, with "." and
// ".." applied and double-byte characters kept whole. False for an empty component or ".."
// at the root.
bool dos_path_components(const std::string& path, std::vector<std::string>* parts);

// The result of finding a path's components on a volume.
struct Found {
    uint16_t error;   // 0, DOS_ERROR_FILE_NOT_FOUND or DOS_ERROR_PATH_NOT_FOUND
    bool is_root;     // no components: the root directory itself
    bool is_device;   // the last component is the NUL device in an existing directory
    EntryPlace place; // the found entry, unless is_root or is_device
};

// Finds the entry the components name, as DOS does: 8.3 names upper-cased (a to z only) and
// cut to 8 and 3, 0x05 for a first byte 0xE5, no wildcards.
Found find_entry(const FatVolume& v, const std::vector<std::string>& parts);

// Whether a directory path (upper-case, without drive and leading backslash) exists.
bool directory_exists(const FatVolume& v, const std::string& path);

// Counts the free clusters in the first FAT.
uint16_t count_free_clusters(const FatVolume& v);

// Marks the entry deleted and frees its cluster chain in every FAT copy, in that order.
uint16_t delete_entry(const FatVolume& v, const EntryPlace& place);
