// The volume reader: the drive's geometry, absolute sector reads, cluster reads, the FAT chain,
// and the loading of whole directories as directory images. It stands on dos/dos.h alone.
#pragma once

#include <cstdint>

#include "dos/dos.h"
#include "volume/dir_entry.h"

// The first 29 bytes of DOS's drive parameter block in the DOS 4 arrangement.
struct DriveParams {
    uint8_t drive;                      // 0 for A:
    uint8_t unit;
    uint16_t bytes_per_sector;
    uint8_t highest_sector_in_cluster;  // sectors per cluster less one
    uint8_t cluster_shift;              // log2 of the sectors per cluster
    uint16_t reserved_sectors;          // first sector of the first FAT
    uint8_t fat_count;
    uint16_t root_entries;
    uint16_t first_data_sector;         // sector of cluster 2
    uint16_t highest_cluster;           // number of data clusters + 1
    uint16_t sectors_per_fat;
    uint16_t first_root_sector;
    uint32_t driver_header;
    uint8_t media_id;
    uint8_t access_flag;
    uint32_t next_dpb;
};

// DOS's free-space answer.
struct DiskFree {
    uint16_t total_clusters;
    uint16_t available_clusters;
    uint16_t sectors_per_cluster;
    uint16_t bytes_per_sector;
};

// One whole directory in memory: slot_count slots of 32 bytes in disk order, those that no
// sector holds (a root area whose entries end inside a sector) zero; first_cluster 0 for the
// root directory area. Owned by the caller of
// load_directory, which frees it with free_directory.
struct DirImage {
    uint8_t* slots;
    uint16_t slot_count;
    uint16_t first_cluster;
};

// The one parameter record of the large-form absolute disk services for the whole run, shared
// by reads and writes: zero at start, filled anew just before each call, not read afterwards.
extern SectorPacket sector_packet;

// The FAT type rule: FAT12 when the highest cluster number is 4085 or less (4,084 clusters or
// fewer), FAT16 from 4086 (4,085 clusters) on, as DOS, mkfs.fat and fsck.fat count them.
constexpr uint16_t FAT12_HIGHEST_CLUSTER = 4085;

// The first DOS whose absolute disk services take the large form, the SectorPacket.
constexpr uint8_t FIRST_LARGE_FORM_DOS = 5;

// A link that continues a chain: a cluster of the data area. 0 is a failed lookup or a free
// cluster, 1 a reserved entry that would lead in front of the data area.
inline bool is_link(uint16_t v, const DriveParams* p) { return v >= 2 && v <= p->highest_cluster; }

// The DOS major version has two readers on purpose. The layout of DOS's drive parameter block
// is that of the DOS the program started under, recorded here; read_sectors and write_sectors
// ask DOS again on every call for the form of the absolute disk services, caching nothing.
// Each tool records the version first thing; a later call (a test that changes the version)
// records anew.
void record_dos_version();

// The major version recorded at program start (recorded on first use if it was not).
uint8_t dos_major_version_at_start();

// Absolute read of count sectors from first_sector of drive (0 for A:) into buffer. Returns 0
// on success, otherwise DOS's error word. Under DOS 4 and earlier a sector number of 65,536 or
// more, which the small form cannot carry, fails with the sector-not-found word.
uint16_t read_sectors(uint16_t drive, uint32_t first_sector, uint16_t count, void* buffer);

// The address of DOS's drive parameter block (drive 0 current, 1 A:), or null.
const uint8_t* get_dpb(uint16_t drive);

// Fills params and free_space for drive (1 for A:). Returns 0, or -1 on failure.
int get_drive_params(int drive, DriveParams* params, DiskFree* free_space);

// Slots per cluster, computed in 16 bits: 0 for 64 KiB clusters.
uint16_t slots_per_cluster(const DriveParams* params);

// Sectors of the root directory area.
uint16_t root_sectors(const DriveParams* params);

// First sector of cluster n, in 32 bits.
uint32_t cluster_sector(uint16_t cluster, const DriveParams* params);

// Reads the sectors of one cluster; returns the result of read_sectors.
uint16_t read_cluster(uint16_t cluster, const DriveParams* params, void* buffer);

// The FAT entry of cluster (read afresh from the first FAT), or 0 when the lookup fails.
// Callers take 0 as failure and a value above highest_cluster as the end of the chain.
uint16_t next_cluster(uint16_t cluster, const DriveParams* params);

// The 11-byte name-field form of a path component (length bytes at component): the name part
// before the last dot and the extension after it, blank-padded to 8 and 3 and cut to them as DOS
// cuts them, a first byte 0xE5 stored as 0x05.
void component_name(const char* component, int length, uint8_t name[DIR_NAME_BYTES]);

// Why load_directory gave no image.
enum LoadFailure : int {
    LOAD_FAILED = 0,        // no memory, a read that failed, or a chain that breaks or loops
    LOAD_NO_DIRECTORY = 1,  // a component names no directory, or not the one DOS reaches
};

// Loads the directory named by a full, upper-cased path, walking it from the root. Every
// component must name a directory with a chain of its own, and the entry that the walk takes
// for it must be the one DOS's find first gives for the path so far. On failure image.slots is
// null, there is nothing to free, and *failure (where failure is not null) says why.
DirImage load_directory(const char* path, const DriveParams* params, LoadFailure* failure = nullptr);

// Releases an image from load_directory.
void free_directory(DirImage* image);
