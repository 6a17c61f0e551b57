// Within the disk layer, what its files share: disk.cpp, disk_record.cpp, the file backend
// (disk_file.cpp), the change check (disk_change_check.cpp) and the test aids (disk_aids.cpp).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/host/disk/disk.h"
#include "dos/host/disk/undo_record.h"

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

// disk_file.cpp. Opens the image file named by d.path for reading or writing, takes its lock,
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

// disk_medium.cpp. The medium an open disk is (undo.h), and its description for a person: the
// path, and what tells it from its copies.
UndoMedium medium_of(const Disk& d);
std::string medium_text(const UndoMedium& m);

// disk_change_check.cpp. What a writing run read of the file, and whether it still holds that.
bool note_seen(Disk& d, uint64_t at, uint64_t bytes);
bool unchanged_since_read(Disk& d);
// The runs of 512-byte pieces the run read, each with the digest of its pieces' digests, for
// the undo record; and that digest of a run of bytes held in a buffer.
std::vector<UndoRead> runs_read(const Disk& d);
uint64_t digest_of_run(const uint8_t* bytes, size_t count);

// disk_aids.cpp. The simulated power loss, counted at each sector the run writes; and the aids'
// state dropped with the disks.
void stop_if_asked(Disk& d);
void close_aids();
