// The undo record: the old bytes of every sector that a run changes, written and flushed before
// the sectors, so that a run stopped half-way through its writes can be undone. The record is
// outside input like any image: it carries its own proof (magic, format version, the image's
// identity, checksums) and is taken only from a plain file of the user's, in a folder that
// others cannot write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A digest of bytes, for the record's checksums and the change check: a mistake detector, not
// a signature (a record is only trusted from the user's own files).
uint64_t digest_bytes(const uint8_t* bytes, size_t count);

constexpr uint32_t UNDO_IDENTITY_BYTES = 512;

// The format versions read. 4 keeps its entries in the storage's atomic units: one entry for
// every 512-byte piece of the file (counted from the file's start) that a written sector touches,
// since a sector larger than that, or one that straddles a piece's boundary, can land in part;
// and it holds whatever size between the file's old and grown size the stop left. 3 names the
// medium and the state the run found, with an entry a sector; 2, the format before it, holds the
// same entries without them.
constexpr uint32_t UNDO_VERSION = 4;
constexpr uint32_t UNDO_VERSION_BY_SECTOR = 3;
constexpr uint32_t UNDO_VERSION_UNNAMED = 2;

// The piece of a file that storage writes whole: all that a disk promises.
constexpr uint32_t UNDO_UNIT_BYTES = 512;

// A sector of the image, as it was before the run, that tells this image from another: each
// written volume's boot sector (which holds its serial, and which no tool writes). A record of
// format 2 names the disk's first sector too.
struct UndoIdentity {
    uint64_t file_offset;
    uint64_t digest;  // of UNDO_IDENTITY_BYTES bytes from file_offset
};

// The medium a run wrote to, as the system knew it when the run began: an image file by its
// device and inode, a block device by the reader's path and what the kernel knows of the medium
// in it (empty where it knows nothing, as for most card readers).
struct UndoMedium {
    bool block_device = false;
    uint64_t device = 0;     // an image file's device and inode; 0 for a block device
    uint64_t inode = 0;
    std::string path;        // the image file's real path, or the reader's device path
    std::string kernel_id;   // such as "loop 2049 1234 0 /srv/card.img", "wwid ...", "serial ..."
};

// A run of the image's 512-byte pieces that the run read before it wrote, and a digest of the
// digests of its pieces as they were (the change check's digests, in order).
struct UndoRead {
    uint64_t file_offset;
    uint64_t bytes;
    uint64_t digest;
};

struct UndoEntry {
    uint64_t file_offset;
    std::vector<uint8_t> old_bytes;
    uint64_t new_digest;  // of the bytes the run meant to write there
};

struct UndoRecord {
    uint32_t version = UNDO_VERSION;
    uint64_t file_bytes = 0;   // the image file's size before the run
    uint64_t grown_bytes = 0;  // its size once the run's writes are out (no smaller)
    std::vector<UndoIdentity> identity;
    UndoMedium medium;         // format 3 on
    std::vector<UndoRead> reads;  // format 3 on
    std::vector<UndoEntry> entries;
};

std::vector<uint8_t> encode_undo_record(const UndoRecord& record);

// The record in pieces, for one too large to build whole: the header of a record of
// entry_count entries (record.entries is not looked at), then each entry in turn.
void append_undo_header(std::vector<uint8_t>& out, const UndoRecord& record, size_t entry_count);
void append_undo_entry(std::vector<uint8_t>& out, uint64_t file_offset, const uint8_t* old_bytes,
                       size_t length, uint64_t new_digest);

// Reads a record from its bytes. Returns nullptr and fills record when every field and checksum
// holds; otherwise what is wrong with it, in words that follow "the undo record '...'".
const char* decode_undo_record(const uint8_t* bytes, size_t count, UndoRecord* record);

// The ending of a record's name, as in "floppy.img.lndos-undo".
constexpr const char* UNDO_SUFFIX = ".lndos-undo";

// Where the undo record of an image file lives: beside the real file (symlinks resolved), as
// IMAGE.lndos-undo; or, where others can write the file's folder (and so could plant or remove
// a record there), in the user's private state folder, named after the real path. Empty, with
// *why set, when there is no place for it.
std::string undo_record_path(const std::string& real_path, const char** why);

// The private state folder of the records that do not lie beside their image, created 0700
// where it is missing when create is set. Empty, with *why, when it cannot be made, is not
// there, or is open to others.
std::string undo_state_folder(const char** why, bool create = true);

// A block device's records live in the state folder and are named by the medium: a prefix that
// its identity (the reader's path and the kernel's name of the medium) gives, and a digest of
// the record's identity sectors. Empty, with *why, when there is no folder.
std::string undo_medium_prefix(const UndoMedium& medium, const char** why);
std::string undo_medium_record_path(const std::string& prefix, const UndoRecord& header);
// The records under a prefix (or their temporary names), sorted.
std::vector<std::string> undo_medium_records(const std::string& prefix, bool temporary);

// Every record in the state folder, sorted; and every note there.
std::vector<std::string> undo_state_records();
std::vector<std::string> undo_state_notes();

// A record beside an image file is noted in the state folder (a symbolic link to the record,
// read and never followed), named by the file's device and inode and the record's path, so that
// a run through another name of the file (a bind mount, a rename) finds it. Empty where there
// is no state folder (made first when create is set).
constexpr const char* UNDO_NOTE_SUFFIX = ".lndos-note";
std::string undo_note_path(uint64_t device, uint64_t inode, const std::string& record_path,
                           bool create);
// Whether a note is named for the file of that device and inode.
bool undo_note_of(const std::string& note_path, uint64_t device, uint64_t inode);
// Makes the note of record_path at note_path, flushed; false when it cannot.
bool write_undo_note(const std::string& note_path, const std::string& record_path);
// The record a note names; empty when it is no note of ours.
std::string read_undo_note(const std::string& note_path);
// Removes the note when it still names record_path.
void remove_undo_note(const std::string& note_path, const std::string& record_path);

// Removes every note of the state folder that names record_path.
void remove_undo_notes_of(const std::string& record_path);

// Moves a record aside to path.forgotten (or .forgotten.2 and on, never over a file), flushed,
// and removes the notes that name it.
// Returns the new name, or empty with *why.
std::string forget_undo_file(const std::string& path, const char** why);

// The name a record is written under until it is whole and flushed.
std::string undo_temporary_path(const std::string& record_path);

// A record under its final name, opened without following a symlink and checked as a file.
struct UndoFile {
    enum State { NONE, EMPTY, FOUND, REFUSED } state = NONE;
    const char* why = nullptr;  // REFUSED: the check that failed
    bool foreign = false;       // REFUSED: another user's, or in a folder others can write, so
                                // never one the tools wrote or would apply
    int fd = -1;                // EMPTY and FOUND: the open record, for the removal
    std::vector<uint8_t> bytes;
};

// Opens the record at path if there is one: a regular file (never followed through a symlink),
// owned by the user running the tool or by root, in a folder that others cannot write.
UndoFile open_undo_file(const std::string& path);

// Removes the file at path only when it is still the one that fd holds open; then flushes its
// folder. False when it could not be removed.
bool remove_undo_file(const std::string& path, int fd);

// Creates a record: written under its temporary name (O_EXCL, never through a symlink), flushed,
// renamed to its final name and its folder flushed. next_piece fills its buffer with the next
// bytes of the record and returns true while more follow, false after the last (or with
// *failed set when it cannot). Returns fd of the record, or -1 with *why.
int write_undo_file(const std::string& path,
                    const std::function<bool(std::vector<uint8_t>* piece, bool* failed)>& next_piece,
                    const char** why);

// Flushes the folder that holds path, so that a creation, rename or removal there is on disk.
void sync_folder_of(const std::string& path);
