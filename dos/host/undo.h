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

// A sector of the image, as it was before the run, that tells this image from another: the
// disk's first sector and each written volume's boot sector (which holds its serial).
struct UndoIdentity {
    uint64_t file_offset;
    uint64_t digest;  // of UNDO_IDENTITY_BYTES bytes from file_offset
};

struct UndoEntry {
    uint64_t file_offset;
    std::vector<uint8_t> old_bytes;
    uint64_t new_digest;  // of the bytes the run meant to write there
};

struct UndoRecord {
    uint64_t file_bytes = 0;   // the image file's size before the run
    uint64_t grown_bytes = 0;  // its size once the run's writes are out (no smaller)
    std::vector<UndoIdentity> identity;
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

// A block device's records live in the private state folder and follow the medium, not the
// reader: each is named by a stem that the medium's size and first sector (which no tool
// writes) give, and by a digest of the record's identity sectors, so that two cards alike in
// their first sector still keep records of their own. Empty, with *why, when there is no folder.
std::string undo_medium_stem(uint64_t medium_bytes, const uint8_t* first_sector, const char** why);
std::string undo_medium_record_path(const std::string& stem, const UndoRecord& header);
// The records under a stem (or their temporary names), sorted.
std::vector<std::string> undo_medium_records(const std::string& stem, bool temporary);

// The name a record is written under until it is whole and flushed.
std::string undo_temporary_path(const std::string& record_path);

// A record under its final name, opened without following a symlink and checked as a file.
struct UndoFile {
    enum State { NONE, EMPTY, FOUND, REFUSED } state = NONE;
    const char* why = nullptr;  // REFUSED: the check that failed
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
