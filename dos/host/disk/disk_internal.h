// Within the disk layer, what its files share: the disk's record, and what disk.cpp, the undo
// record's take-up (undo_record_take_up.cpp), the file backend (file_backend.cpp), the medium
// (medium.cpp), the change check (change_check.cpp) and the test aids (aids_trace.cpp) give each
// other.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dos/host/disk/disk.h"
#include "dos/host/disk/undo_record.h"

// The bytes of the image file: a file (or block device), or bytes held in memory.
struct DiskBackend {
    void* context;
    bool (*read)(void* context, uint64_t at, void* buffer, size_t bytes);
    bool (*write)(void* context, uint64_t at, const void* buffer, size_t bytes);
    // Makes every byte written to the file stable on the medium, and the file's size.
    bool (*flush)(void* context);
};

// Bytes that stand in for the file's at some file offsets: the run's held writes, or the old
// bytes of a record shown but not applied. Flat: places sorted by offset over one buffer that
// grows in the order the places were first taken.
struct HeldBytes {
    struct Place {
        uint64_t at;
        uint32_t length;
        size_t data;  // where its bytes start in data
    };
    std::vector<Place> places;
    std::vector<uint8_t> data;

    void put(uint64_t at, const uint8_t* bytes, uint32_t length);
    bool overlaps(uint64_t at, size_t bytes) const;
    // Copies the held bytes that fall in [at, at + bytes) over buffer.
    void overlay(uint64_t at, uint8_t* buffer, size_t bytes) const;
    void clear();
};

struct Disk {
    std::string path;          // as the user named it
    std::string real_path;     // symlinks resolved
    dev_t device = 0;
    ino_t inode = 0;
    bool block_device = false;
    int fd = -1;
    bool writable = false;
    int write_error = 0;       // errno of the open for writing that failed
    bool in_memory = false;    // writes go to the bytes at once, with no record
    uint64_t file_bytes = 0;
    const uint8_t* mapped = nullptr;
    size_t mapped_bytes = 0;
    uint8_t* memory = nullptr;
    DiskBackend backend{};
    Container container;
    int disk_index = 0;        // which disk of the file the container holds; 0 before it is read
    std::string record_path;   // empty when there is no place for one (why_no_record)
    const char* why_no_record = nullptr;
    std::string record_prefix; // a block device's: its medium's records are named by it
    std::string beside_record_path;  // IMAGE.lndos-undo, where the record lives elsewhere
    std::string note_path;     // the note of a record beside the image, while one is there
    UndoMedium medium;         // what the system knows of the medium, when it was opened
    HeldBytes held;            // the run's writes, not yet on the image
    HeldBytes restored;        // a record's old bytes, shown to a reader without writing them
    // What a writing run read, for the change check: the digest of each 512-byte piece of the
    // file the first time it was read, and a bit per piece that says it was.
    std::vector<std::pair<uint64_t, uint64_t>> seen;  // file offset, digest
    std::vector<uint64_t> seen_bits;
    std::vector<uint64_t> identity;           // file offsets of the sectors that identify it
    std::vector<DiskPiece> pieces;            // scratch for map_disk
};

// disk.cpp. Every disk open, in the order they were opened.
const std::vector<Disk*>& open_disks();

// Why a file of that status is no image (a FIFO, a character device, a socket), or nullptr for
// a regular file or a block device.
const char* not_an_image(const struct stat& st);

// The path with its symlinks resolved; the path as given where it cannot be.
std::string resolved(const std::string& path);

// Ends the run's writes on a disk, whatever their fate: afterwards the image is what the run
// sees, and nothing it read before is watched any more. run_ends false: the undo record stays,
// as a stop leaves it. False when the writes could not go out (a line on the standard error
// says why).
bool write_out(Disk& d, bool run_ends);

// Reads the container's header and tables again from the file, once a restore may have changed
// them (nothing before the container was first read); and one line on the standard error,
// "who: 'image'" and what.
std::string disk_reopen_container(Disk& d);
void disk_say(const char* who, const Disk& d, const std::string& what);

inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

// file_backend.cpp. Opens the image file named by d.path for reading or writing, takes its lock,
// and sets d's descriptor, size, backend and mapping: "", or the reason (DISK_IN_USE when
// another program holds the lock too long).
std::string open_image_file(Disk& d, DiskAccess access);
void close_image_file(Disk& d);

// Reads bytes that the file holds whole; false where it ends before them.
bool pread_whole(const Disk& d, uint64_t at, void* buffer, size_t bytes);

// The mapped bytes of the file at [at, at + bytes), or null where the mapping does not reach.
const uint8_t* mapped_at(const Disk& d, uint64_t at, size_t bytes);

// Runs work, which touches the mapping; false when the mapping ended under it (another program
// truncated the file), where the caller reads the file instead.
bool guarded_call(void (*run)(const void* work), const void* work);
template <class Work> bool guarded(const Work& work) {
    return guarded_call([](const void* w) { (*static_cast<const Work*>(w))(); }, &work);
}

// medium.cpp. The medium an open disk is (undo_record.h), and its description for a person: the
// path, and what tells it from its copies.
UndoMedium medium_of(const Disk& d);
std::string medium_text(const UndoMedium& m);

// change_check.cpp. What a writing run read of the file, and whether it still holds that.
bool note_seen(Disk& d, uint64_t at, uint64_t bytes);
bool unchanged_since_read(Disk& d);
// The runs of 512-byte pieces the run read, each with the digest of its pieces' digests, for
// the undo record; and the digests of the pieces of bytes held in a buffer (which starts at a
// piece's start), appended to digests.
std::vector<UndoRead> runs_read(const Disk& d);
void append_piece_digests(const uint8_t* bytes, size_t count, std::vector<uint8_t>* digests);

// aids_trace.cpp. The simulated power loss, counted at each sector the run writes; and the aids'
// state dropped with the disks.
void stop_if_asked(Disk& d);
void close_aids();
