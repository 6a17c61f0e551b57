// The tools' shared library: the tool frame, the volume reader and the volume writer, and the
// records they share. Everything here reaches DOS through dos/dos.h only.
#pragma once

#include <cstdint>

#include "dos/dos.h"
#include "volume/dir_entry.h"

// ---------------------------------------------------------------------------------------------
// Tool frame
// ---------------------------------------------------------------------------------------------

constexpr int PATH_BUFFER_BYTES = 260;   // a full path of at most 259 characters and its NUL
constexpr int PATH_PART_BYTES = 256;     // each part of a split path: at most 255 characters

enum PathKind : int {
    PATH_INVALID = 0,  // no full path could be formed
    PATH_NOT_DIR = 1,  // a file, a path that does not exist, or a drive that cannot be reached
    PATH_DIR = 2,      // an existing directory that is not a root
    PATH_ROOT = 3,     // the root of a drive, such as C:\ (three characters, the third a backslash)
};

enum ErrorCode : int {
    ERR_UNKNOWN = 0,
    ERR_NO_MEMORY = 1,
    ERR_BAD_PARAMETER = 2,
    ERR_NOT_READY = 3,
    ERR_READ = 4,
    ERR_WRITE = 5,
    ERR_NO_CWD = 6,
    ERR_BAD_DIRECTORY = 7,
    ERR_MISSING_PARAMETER = 8,
    ERR_REMOVE_DIR = 9,
    ERR_REMOVE_FILE = 10,
    ERR_MOVE_HIDDEN = 11,
};

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FATAL = 1;
constexpr int EXIT_HELP = 2;

// The message of each error code, each ending in a newline.
extern const char* const MESSAGES[12];

// A code page 932 lead byte: its character is it and the byte after it.
inline bool is_lead_byte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// True when the first argument asks for the help text: exactly "/?".
bool is_help_request(const char* argument);

// Writes the lines of a help text to the standard output and ends with exit code 2.
[[noreturn]] void show_help(const char* const* lines, int count);

// Forms the full path of path (null or empty: the current directory of the current drive) into
// buffer. Returns 0 on success, -1 when no full path can be formed; buffer is then undefined.
int form_full_path(char buffer[PATH_BUFFER_BYTES], const char* path);

// Forms the full path of path into buffer and classifies it by the NUL device probe. For every
// kind but PATH_INVALID the buffer holds the full path on return, with nothing appended.
PathKind check_path(char buffer[PATH_BUFFER_BYTES], const char* path);

// Upper-cases a to z in place; a lead byte and the byte after it stay as they are.
void upper_case_path(char* path);

// Splits a full path into drive ("C:" or empty), directory (through the last separator), file
// name and extension (from the last dot after the last separator, dot included).
void split_path(const char* path, char drive[3], char directory[PATH_PART_BYTES],
                char name[PATH_PART_BYTES], char extension[PATH_PART_BYTES]);

// The drive number that get_drive_params takes: the drive letter's code minus 64 (A: is 1);
// -64 for an empty drive part.
int drive_number(const char* drive);

// The argument's full path, its kind, and its parts once upper-cased and split.
struct ToolPath {
    char path[PATH_BUFFER_BYTES];
    PathKind kind;
    char drive[3];
    char directory[PATH_PART_BYTES];
    char name[PATH_PART_BYTES];
    char extension[PATH_PART_BYTES];
};

struct DriveParams;
struct DiskFree;

// The frame's steps from the argument to the drive, in their order: the full path and its kind,
// upper-casing, splitting, and the drive's geometry. Returns ERR_UNKNOWN when all went well,
// otherwise the code that ends the run: ERR_BAD_DIRECTORY when no full path can be formed,
// ERR_NOT_READY when the drive has no geometry (tested before the kind is looked at).
ErrorCode prepare_tool_path(const char* argument, ToolPath* tool_path, DriveParams* params,
                            DiskFree* free_space);

// Writes the message of code to the standard error and ends the program with exit code 1.
[[noreturn]] void fatal_error(ErrorCode code);

// Formatted output on the standard output, as a text stream.
void print_out(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Unformatted output of length bytes on the standard output, as a text stream.
void put_out(const char* text, size_t length);

// Formatted output on the standard error, as a text stream.
void print_err(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Ends the program with an exit code.
[[noreturn]] void end_program(int code);

// ---------------------------------------------------------------------------------------------
// Volume reader
// ---------------------------------------------------------------------------------------------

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

// One whole directory in memory: slot_count slots of 32 bytes in disk order, zero-filled when
// allocated; first_cluster 0 for the root directory area. Owned by the caller of
// load_directory, which frees it with free_directory.
struct DirImage {
    uint8_t* slots;
    uint16_t slot_count;
    uint16_t first_cluster;
};

// The one parameter record of the large-form absolute disk services, shared by reads and writes.
extern SectorPacket sector_packet;

// The FAT type rule: FAT12 when the highest cluster number is 4086 or less.
constexpr uint16_t FAT12_HIGHEST_CLUSTER = 4086;

// Records the DOS major version at program start, for the layout of the drive parameter block.
// Each tool calls it first thing; a later call (a test that changes the version) records anew.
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

// Loads the directory named by a full, upper-cased path. On failure image.slots is null and
// there is nothing to free.
DirImage load_directory(const char* path, const DriveParams* params);

// Releases an image from load_directory.
void free_directory(DirImage* image);

// ---------------------------------------------------------------------------------------------
// Volume writer
// ---------------------------------------------------------------------------------------------

// Absolute write of count sectors; the twin of read_sectors.
uint16_t write_sectors(uint16_t drive, uint32_t first_sector, uint16_t count, const void* buffer);

// Writes the sectors of one cluster; returns the result of write_sectors.
uint16_t write_cluster(uint16_t cluster, const DriveParams* params, const void* buffer);

// Writes a directory image back: the root area in one write (returns its result), or a
// subdirectory cluster by cluster along its chain (0, or 0xFFFF on failure).
uint16_t store_directory(const DriveParams* params, uint16_t slot_count, uint16_t first_cluster,
                         const uint8_t* image);
