// The disk layer: each image file once (known by device and inode, however many names and drive
// letters reach it), its container, the run's held writes with the read overlay, the undo record
// and its checks, the change check, and the test aids (trace, simulated power loss). Everything
// above it addresses the disk the container holds; everything here is kept by file offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dos/host/containers/container.h"

// An image file open once, with its container and the run's state on it. Its record is the
// disk layer's own (disk_internal.h); the layers above hold a Disk* and ask through these
// functions.
struct Disk;

enum DiskAccess { DISK_READ, DISK_WRITE };

// The reason disk_open gives when another program holds the image's lock for too long.
extern const char* const DISK_IN_USE;

// Opens the image file at path for reading (shared lock) or writing (exclusive lock; read-only
// when the file cannot be written), or finds the disk already open for the same file. Returns
// "" with *disk set, or the reason in plain words. The container is read afterwards, once
// the undo record is taken up: a run stopped while it grew a dynamic VHD leaves the container
// readable only after the restore.
std::string disk_open(const std::string& path, DiskAccess access, Disk** disk);

// Reads the container of an open disk, its disk disk_index (1 for the first; only a D88 file
// holds more). Returns "", or the reason in plain words; a reason is the machine's mistake
// when *refused is set (a format that is not read, a disk the file lacks), otherwise the
// container is damaged.
std::string disk_open_container(Disk& d, int disk_index, bool* refused);

// A disk over bytes held in memory (fuzzing and in-process tests).
Disk* disk_open_memory(uint8_t* bytes, size_t size);

// Closes every disk and drops what they hold; the next disk_open starts afresh.
void disk_close_all();

// Takes up the undo record of a disk just opened, saying in one line on the standard error
// what it did (who starts the line). A writing run removes a temporary record, and applies a
// valid one of this medium and removes it; a reader shows a valid one's old bytes without
// writing them.
// RECORD_WAITING: a record that this run does not apply waits: another user's, one in a folder
// that others can write, or one of a medium like this one that is not proven to be it (a copy,
// the card in another reader). A line says which; a reader goes on with the image as it is, and
// a writing run must write nothing.
// RECORD_REFUSED: a record of this image failed a check; the line says which, and the image is
// untouched.
// RECORD_ON_PURPOSE (lndos --restore): the one record of a medium like this one is applied too,
// when no sector it restores holds newer data.
enum RecordOutcome {
    RECORD_NONE, RECORD_EMPTY, RECORD_APPLIED, RECORD_SHOWN, RECORD_WAITING, RECORD_REFUSED
};
enum RecordPurpose { RECORD_AT_START, RECORD_ON_PURPOSE };
RecordOutcome disk_take_up_record(Disk& d, const char* who, RecordPurpose purpose = RECORD_AT_START);

// What lndos tells of a record: the medium it was written for, and its state there.
struct RecordReport {
    std::string medium;
    std::string state;
};
// A record judged against the medium it names, which is opened for reading and closed again
// (lndos --records, while no other disk is open).
RecordReport disk_report_record(const std::string& path);
// The records of a disk just taken up, and those of media like it: each as the record's path and
// its report.
std::vector<std::pair<std::string, RecordReport>> disk_records_of(Disk& d);

// The container of the disk, once disk_open_container has read it.
const Container& disk_container(const Disk& d);

// The path of the image, as the user named it.
const std::string& disk_path(const Disk& d);

// False where the image could not be opened for writing: a write gets "write-protected".
bool disk_writable(const Disk& d);

// Why a tool that writes cannot write the image: what the open for writing failed with
// (strerror's words); nullptr where it can, and for a disk held in memory.
const char* disk_unwritable_reason(const Disk& d);

// Reads bytes of the container's disk: what the run wrote and has not written out wins.
// Returns 0, or DOS's error word.
uint16_t disk_read(Disk& d, uint64_t at, void* buffer, size_t bytes);

// Writes count sectors of sector_bytes each at disk offset at. Sectors that hold what the run
// already sees are passed over; the others wait for the run's end. Returns 0 or the error word.
uint16_t disk_write(Disk& d, uint64_t at, uint32_t sector_bytes, uint32_t count,
                    const void* buffer);

// The sector at disk offset at tells this image from others (a boot sector, the disk's first
// sector): its bytes go into the undo record's identity.
void disk_note_identity(Disk& d, uint64_t at);

// Ends the run on every disk: each one's held sectors go out behind their undo record, after
// the change check. False when one could not be written (a line on the standard error says why).
bool disk_finish_all();

// The test aids, set from the machine's environment. disk_set_trace returns nullptr,
// DISK_TRACE_UNOPENED, or what is wrong with the path, in words that follow it.
extern const char* const DISK_TRACE_UNOPENED;
const char* disk_set_trace(const std::string& path);
void disk_set_stop_after_writes(long writes);
// For a disk opened once the trace is kept (an argument's IMAGE::PATH): what is wrong with the
// trace, in the words of disk_set_trace, where it is that image or its undo record; or nullptr.
const char* disk_trace_names(const Disk& d);

// Called just before the change check, where a test lets another program write. Only the test
// build's programs set it (aids_before_change_check.cpp); the shipped ones have no such hook.
extern void (*disk_before_change_check)();

// Records a read ('R') or write ('W') of sectors of a drive in the trace, if one is kept.
void disk_trace(char kind, char letter, uint32_t first, uint32_t count);
