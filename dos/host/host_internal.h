// The host DOS's inner records: the machine (its drives, current drive, version, console) and
// the FAT volume of each drive as DOS's own file system sees it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dos/host/host.h"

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
    uint32_t root_sectors;
    uint32_t first_data_sector;
    uint16_t highest_cluster;  // data clusters + 1
    bool fat12;                // highest_cluster 4086 or less
};

BootSector decode_boot_sector(const uint8_t* sector);

// Checks a decoded boot sector against a volume of volume_sectors512 × 512 bytes. Returns
// nullptr and fills geometry when the volume is FAT12 or FAT16 and sound; otherwise the reason.
const char* check_boot_sector(const BootSector& boot, uint64_t volume_bytes, Geometry* geometry);

// Where a drive's volume lies in its image: the byte offset and length, found from the image's
// first sector and an optional MBR partition number (0 for none given). Returns nullptr on
// success, otherwise the reason, which is the machine's mistake (a partition that is not there).
const char* locate_volume(int fd, uint64_t image_bytes, int partition, uint64_t* offset,
                          uint64_t* length);

// The sectors a run has written and that are not yet on the image. Reads see them; the run's
// end writes them out. A sector written again is overwritten in place.
struct PendingWrites {
    struct Place {
        size_t offset;    // of the sector's bytes in data
        uint32_t length;
    };
    std::map<uint64_t, Place> sectors;  // byte offset in the image -> where its new bytes are
    std::vector<uint8_t> data;

    const uint8_t* bytes_of(const Place& p) const { return data.data() + p.offset; }
    void put(uint64_t at, const uint8_t* bytes, uint32_t length);
    void clear();
};

struct Drive {
    char letter = 0;
    std::string image_path;
    int fd = -1;
    bool writable = false;
    uint64_t offset = 0;        // of the volume in the image
    uint64_t length = 0;        // of the volume
    bool described = false;     // the volume is FAT12 or FAT16 and has a drive parameter block
    const char* why_not = nullptr;
    Geometry geometry{};
    uint8_t dpb[40]{};          // DOS's drive parameter block, in the layout of the DOS version
    std::string cwd;            // current directory, upper-cased, without drive and backslash
    uint8_t* memory = nullptr;  // an image held in memory (tests, fuzzing) instead of a file
    size_t memory_bytes = 0;
    const uint8_t* mapped = nullptr;  // the image file mapped for reading, when it can be
    size_t mapped_bytes = 0;
    Drive* image_owner = nullptr;  // the drive whose descriptor and writes this one shares
    PendingWrites pending;
};

// The drive that holds an image's descriptor and pending writes.
inline Drive& image_of(Drive& d) { return d.image_owner != nullptr ? *d.image_owner : d; }
inline const Drive& image_of(const Drive& d) {
    return d.image_owner != nullptr ? *d.image_owner : d;
}

struct Machine {
    bool started = false;
    Drive* drives[26]{};
    uint8_t current_drive = 0;  // 0 for A:
    uint8_t major = 6;
    uint8_t minor = 22;
    HostDiskCounts counts{};
    uint16_t next_handle = 5;
    int trace_fd = -1;              // LNDOS_TRACE: every absolute read and write, in order
    long stop_after_writes = -1;    // LNDOS_STOP_AFTER_WRITES: a power loss after so many writes
    long writes_done = 0;
    void (*exit_hook)(int) = nullptr;
    bool utf8_console = false;      // LNDOS_CONSOLE=utf-8
    bool discard_console = false;
};

// The machine, started from the environment on first use.
Machine& machine();

// The drive of a DOS drive number (0 for A:), or null when it is not mapped.
Drive* drive_at(uint8_t number);

// Parses LNDOS_DRIVES, LNDOS_CWD and LNDOS_VERSION into the machine. A mistake ends the process
// with one line on the standard error that names the variable, and exit code 1.
void configure_machine(Machine& m);

// Sector access within a drive's volume: 0 or DOS's error word.
uint16_t volume_read(const Drive& d, uint32_t first, uint32_t count, void* buffer);
uint16_t volume_write(Drive& d, uint32_t first, uint32_t count, const void* buffer);

// Opens a drive's image and locks it against other writers for the run.
void open_image(Drive& d);

// Where the undo record of a drive's image is kept: beside an image file, or in the user's state
// folder for a block device.
std::string undo_record_path(const Drive& d);

// Puts back the bytes of an undo record left by a run that was stopped while writing, then
// removes the record. Returns false when the record could not be applied.
bool restore_from_undo_record(Drive& d);

// Writes out the run's pending sectors of a drive's image: first the undo record of the old bytes
// of every sector that changes, flushed; then the sectors, flushed. When the run ends the record
// is removed; when a power loss is simulated it stays, as a real stop would leave it. False when
// the sectors did not all reach the image (a line on the standard error says why).
bool write_out_pending(Drive& d, bool run_ends);

// Ends the run: every image's pending sectors are written out and the undo records removed.
// False when an image could not be written.
bool finish_run(Machine& m);

// Records a read ('R') or write ('W') of sectors of a drive's volume in the trace, if one is
// kept: the tools' absolute disk calls and DOS's own file system alike.
void trace_sectors(char kind, const Drive& d, uint32_t first, uint32_t count);

// Builds DOS's drive parameter block of a described drive for the DOS major version.
void build_dpb(Drive& d, uint8_t major);

// DOS's own FAT file system on a drive.

// Where a directory entry sits on the volume.
struct EntryPlace {
    uint32_t sector;
    uint16_t offset;   // byte offset in that sector
    uint8_t entry[32];
};

// The result of resolving a path through DOS's lookup.
struct Lookup {
    uint16_t error;        // 0, or DOS_ERROR_FILE_NOT_FOUND / _PATH_NOT_FOUND / _INVALID_DRIVE
    Drive* drive;
    bool is_root;          // the path names the root directory itself
    bool is_device;        // the last component is the NUL device in an existing directory
    EntryPlace place;      // the found entry, unless is_root or is_device
};

// Resolves a NUL-terminated DOS path, as DOS does: the current drive and directory, 8.3 names
// upper-cased (a to z only) and cut to 8 and 3, 0x05 for a first byte 0xE5, no wildcards.
Lookup dos_lookup(const char* path);

// Whether a directory path (upper-case, without drive and leading backslash) exists on a drive.
bool directory_exists(Drive& d, const std::string& path);

// Counts the free clusters in the first FAT.
uint16_t count_free_clusters(const Drive& d);

// Marks the entry deleted and frees its cluster chain in every FAT copy, in that order.
uint16_t delete_entry(Drive& d, const EntryPlace& place);

// Writes text to the console device of a handle (1 standard output, 2 standard error).
void console_write(uint16_t handle, const char* data, size_t count);

// Sends what is held for the standard output. False once a write to it has failed in this run
// (the line saying so is then on the standard error).
bool console_flush();

// Whether an LNDOS_CONSOLE value names DOS's console (*utf8 false: "dos" or empty) or a UTF-8
// terminal ("utf-8" or "utf8"), in any case. False for any other value.
bool console_mode_named(const char* value, bool* utf8);

// The code page 932 bytes of a variable's value typed at the console: as they are on DOS's
// console, converted from UTF-8 under LNDOS_CONSOLE=utf-8. A value that is not UTF-8 or holds a
// character that code page 932 lacks ends the run with one line that names the variable and the
// value, and exit code 1.
std::string console_variable_text(const char* variable, const char* value);
