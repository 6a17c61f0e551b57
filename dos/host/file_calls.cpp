// The calls of file_calls.h: each the system call it names, then the watch, where one is set.
#include "dos/host/file_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

void (*file_call_watch)(const FileCall& call) = nullptr;

namespace {

void watch(const FileCall& call) {
    if (file_call_watch != nullptr) file_call_watch(call);
}

}  // namespace

ssize_t fs_pwrite(int fd, const void* buffer, size_t bytes, off_t at) {
    const ssize_t put = pwrite(fd, buffer, bytes, at);
    if (put > 0) {
        FileCall call{CALL_WRITE};
        call.fd = fd;
        call.at = static_cast<uint64_t>(at);
        call.bytes = static_cast<uint64_t>(put);
        call.data = buffer;
        watch(call);
    }
    return put;
}

ssize_t fs_pwrite_dsync(int fd, const void* buffer, size_t bytes, off_t at) {
    iovec piece{const_cast<void*>(buffer), bytes};
    const ssize_t put = pwritev2(fd, &piece, 1, at, RWF_DSYNC);
    if (put > 0) {
        FileCall call{CALL_WRITE};
        call.fd = fd;
        call.at = static_cast<uint64_t>(at);
        call.bytes = static_cast<uint64_t>(put);
        call.data = buffer;
        watch(call);
        call.kind = CALL_SYNC_RANGE;
        call.data = nullptr;
        watch(call);
    }
    return put;
}

ssize_t fs_write(int fd, const void* buffer, size_t bytes) {
    const ssize_t put = write(fd, buffer, bytes);
    if (put > 0 && file_call_watch != nullptr) {
        FileCall call{CALL_WRITE};
        call.fd = fd;
        call.at = static_cast<uint64_t>(lseek(fd, 0, SEEK_CUR) - put);
        call.bytes = static_cast<uint64_t>(put);
        call.data = buffer;
        watch(call);
    }
    return put;
}

int fs_sync_file_range(int fd, off_t at, off_t bytes, unsigned int flags) {
    const int done = sync_file_range(fd, at, bytes, flags);
    if (done == 0) {
        FileCall call{CALL_START_RANGE};
        call.fd = fd;
        call.at = static_cast<uint64_t>(at);
        call.bytes = static_cast<uint64_t>(bytes);
        watch(call);
    }
    return done;
}

int fs_fsync(int fd) {
    const int done = fsync(fd);
    if (done == 0) {
        FileCall call{CALL_SYNC};
        call.fd = fd;
        watch(call);
    }
    return done;
}

int fs_fdatasync(int fd) {
    const int done = fdatasync(fd);
    if (done == 0) {
        FileCall call{CALL_SYNC};
        call.fd = fd;
        watch(call);
    }
    return done;
}

int fs_ftruncate(int fd, off_t size) {
    const int done = ftruncate(fd, size);
    if (done == 0) {
        FileCall call{CALL_TRUNCATE};
        call.fd = fd;
        call.bytes = static_cast<uint64_t>(size);
        watch(call);
    }
    return done;
}

int fs_create(const char* path, int flags, mode_t mode) {
    const int fd = open(path, flags, mode);
    if (fd >= 0) {
        FileCall call{CALL_CREATE};
        call.path = path;
        call.mode = mode;
        watch(call);
    }
    return fd;
}

int fs_mkdir(const char* path, mode_t mode) {
    const int done = mkdir(path, mode);
    if (done == 0) {
        FileCall call{CALL_MKDIR};
        call.path = path;
        call.mode = mode;
        watch(call);
    }
    return done;
}

int fs_symlink(const char* target, const char* path) {
    const int done = symlink(target, path);
    if (done == 0) {
        FileCall call{CALL_SYMLINK};
        call.path = path;
        call.other = target;
        watch(call);
    }
    return done;
}

int fs_rename_noreplace(const char* from, const char* to) {
    const int done = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    if (done == 0) {
        FileCall call{CALL_RENAME};
        call.path = from;
        call.other = to;
        watch(call);
    }
    return done;
}

int fs_unlink(const char* path) {
    const int done = unlink(path);
    if (done == 0) {
        FileCall call{CALL_UNLINK};
        call.path = path;
        watch(call);
    }
    return done;
}
