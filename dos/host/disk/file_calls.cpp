// The calls of file_calls.h: each the system call it names, then the watch, where one is set.
#include "dos/host/disk/file_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

void (*file_call_watch)(const FileCall& call) = nullptr;

namespace {

void watch(const FileCall& call) {
    if (file_call_watch != nullptr) file_call_watch(call);
}

// A write's result, after the watch is told of the bytes it put.
ssize_t told_of_write(ssize_t put, int fd, uint64_t at, const void* buffer) {
    if (put > 0) {
        FileCall call{CALL_WRITE};
        call.fd = fd;
        call.at = at;
        call.bytes = static_cast<uint64_t>(put);
        call.data = buffer;
        watch(call);
    }
    return put;
}

// A call's result, after the watch is told of it where it succeeded (0, or a descriptor).
int told(int done, const FileCall& call) {
    if (done >= 0) watch(call);
    return done;
}

FileCall on_descriptor(FileCallKind kind, int fd, uint64_t bytes = 0) {
    FileCall call{kind};
    call.fd = fd;
    call.bytes = bytes;
    return call;
}

FileCall on_names(FileCallKind kind, const char* path, const char* other = nullptr, uint32_t mode = 0) {
    FileCall call{kind};
    call.path = path;
    call.other = other;
    call.mode = mode;
    return call;
}

}  // namespace

ssize_t fs_pwrite(int fd, const void* buffer, size_t bytes, off_t at) {
    return told_of_write(pwrite(fd, buffer, bytes, at), fd, static_cast<uint64_t>(at), buffer);
}

ssize_t fs_write(int fd, const void* buffer, size_t bytes) {
    const ssize_t put = write(fd, buffer, bytes);
    const uint64_t at = put > 0 && file_call_watch != nullptr ? static_cast<uint64_t>(lseek(fd, 0, SEEK_CUR) - put) : 0;
    return told_of_write(put, fd, at, buffer);
}

int fs_fsync(int fd) { return told(fsync(fd), on_descriptor(CALL_SYNC, fd)); }

int fs_fdatasync(int fd) { return told(fdatasync(fd), on_descriptor(CALL_SYNC, fd)); }

int fs_ftruncate(int fd, off_t size) {
    return told(ftruncate(fd, size), on_descriptor(CALL_TRUNCATE, fd, static_cast<uint64_t>(size)));
}

int fs_create(const char* path, int flags, mode_t mode) {
    return told(open(path, flags, mode), on_names(CALL_CREATE, path, nullptr, mode));
}

int fs_mkdir(const char* path, mode_t mode) {
    return told(mkdir(path, mode), on_names(CALL_MKDIR, path, nullptr, mode));
}

int fs_symlink(const char* target, const char* path) {
    return told(symlink(target, path), on_names(CALL_SYMLINK, path, target));
}

int fs_rename_noreplace(const char* from, const char* to) {
    return told(renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE), on_names(CALL_RENAME, from, to));
}

int fs_unlink(const char* path) { return told(unlink(path), on_names(CALL_UNLINK, path)); }
