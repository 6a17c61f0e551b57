// The calls by which the host DOS changes files and folders on the disk, and the flushes that
// make those changes stay: the disk backend and the undo record make them through here, so that
// a test build can watch them (aids_call_log.cpp) and build the states that a power loss allows.
// The shipped programs set no watch, and each call is the system call it names.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

enum FileCallKind : uint32_t {
    CALL_WRITE = 1,    // bytes written into a file at an offset
    CALL_SYNC,         // a file or a folder flushed whole (fsync, fdatasync)
    CALL_TRUNCATE,     // a file's size set
    CALL_CREATE,       // a new file under a name
    CALL_MKDIR,
    CALL_SYMLINK,  // a link under a name, to a target
    CALL_RENAME,   // a name moved to another, which did not exist
    CALL_UNLINK,
};

// One call that succeeded. A call on a descriptor gives it; one on names gives them.
struct FileCall {
    FileCallKind kind;
    int fd = -1;
    const char* path = nullptr;   // the name; for a link, the link; for a rename, the old name
    const char* other = nullptr;  // a link's target; a rename's new name
    uint64_t at = 0;
    uint64_t bytes = 0;
    const void* data = nullptr;  // what a write wrote
    uint32_t mode = 0;           // a new file's or folder's
};

// Told of every call here once it succeeded; only the test build's programs set it.
extern void (*file_call_watch)(const FileCall& call);

ssize_t fs_pwrite(int fd, const void* buffer, size_t bytes, off_t at);
// write at the descriptor's offset, which it moves on.
ssize_t fs_write(int fd, const void* buffer, size_t bytes);
int fs_fsync(int fd);
int fs_fdatasync(int fd);
int fs_ftruncate(int fd, off_t size);
// open with O_CREAT | O_EXCL among flags: a new file.
int fs_create(const char* path, int flags, mode_t mode);
int fs_mkdir(const char* path, mode_t mode);
int fs_symlink(const char* target, const char* path);
// renameat2 with RENAME_NOREPLACE.
int fs_rename_noreplace(const char* from, const char* to);
int fs_unlink(const char* path);
