// A crash-state explorer of the project's own. A run's calls that change files and folders, and
// the flushes among them, are logged by the test build's programs (LNDOS_CALL_LOG); from the tree
// of files before the run and that log it builds the states of the disk that a power loss after
// any of the calls allows, under the model POSIX gives:
//   - what a flush made stable is there: a file's bytes and size once the file is flushed, a
//     folder's names once it is flushed;
//   - of the rest, each 512-byte piece of each write is there or not, on its own (a disk keeps no
//     more than a piece whole), and so is each new size of a file;
//   - a folder's changes of names since its last flush are there up to some point, each folder
//     on its own: a file made, renamed or removed, a folder made, a link made.
// Every subset of what was not flushed is far too many, so the states are sampled,
// deterministically: at every call, all of it, none of it, a prefix of it (cut at a call, or at
// a piece of a write), and random subsets; states met twice are visited once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dos/host/disk/file_calls.h"
#include "tests/support/fat_image.h"

namespace crash {

using fat::Bytes;

// One logged call, as file_calls.h describes it.
struct Call {
    FileCallKind kind = CALL_WRITE;
    uint32_t mode = 0;
    std::string path;
    std::string other;
    uint64_t at = 0;
    uint64_t bytes = 0;
    Bytes data;
};
std::vector<Call> read_log(const std::string& log);

// The files, folders and links under a folder, by their paths in it ("" is the folder itself).
struct Node {
    enum Kind { FOLDER, FILE, LINK } kind = FILE;
    Bytes bytes;        // a file's bytes, a link's target
    uint32_t mode = 0;  // permission bits
};
using Tree = std::map<std::string, Node>;

Tree read_tree(const std::string& root);

// Makes the disk under root, which holds was, hold state: files that are in both are written
// over in place, so that they keep their inode (which names an image's record and note).
void lay_tree(const std::string& root, const Tree& was, const Tree& state);

// Visits the different states that a power loss during the logged calls (each path in them under
// root) allows, from before, the tree under root before them: at most wanted of them, the same
// ones for the same seed. how says which the state is, for a failure message. Returns how many it
// visited.
size_t visit_crash_states(const std::string& root, const Tree& before, const std::vector<Call>& calls,
                          size_t wanted, uint64_t seed,
                          const std::function<void(const Tree& state, const std::string& how)>& visit);

}  // namespace crash
