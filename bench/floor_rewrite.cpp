// The floor of a durable rewrite, for the writers to be measured against: the directory's bytes
// read from the image in one read, a record of the bytes about to be rewritten written under a
// temporary name, flushed, renamed and its folder flushed; the same bytes written back and
// flushed; the record removed and the folder flushed again. The least that any writer which can
// undo a stopped run has to do, written as a careful program would: linked statically, its
// buffer neither zero-filled nor copied, the record and the rewrite written from the buffer the
// read filled.
//
//   floor_rewrite IMAGE OFFSET BYTES            rewrites all BYTES read (lnorder's floor)
//   floor_rewrite IMAGE OFFSET BYTES AT LENGTH  reads BYTES and rewrites the LENGTH of them
//                                               from image offset AT (lnerase's: one cluster)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t PATH_BYTES = 4096;

bool write_all(int fd, const char* bytes, size_t count, off_t at) {
    for (size_t done = 0; done < count;) {
        const ssize_t put = pwrite(fd, bytes + done, count - done, at + static_cast<off_t>(done));
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

bool read_all(int fd, char* bytes, size_t count, off_t at) {
    for (size_t done = 0; done < count;) {
        const ssize_t got = pread(fd, bytes + done, count - done, at + static_cast<off_t>(done));
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool sync_folder(const char* path) {
    char folder[PATH_BYTES];
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::strcpy(folder, ".");
    } else {
        const size_t length = static_cast<size_t>(slash - path) + 1;
        std::memcpy(folder, path, length);
        folder[length] = '\0';
    }
    const int fd = open(folder, O_RDONLY | O_DIRECTORY);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    return synced;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: floor_rewrite IMAGE OFFSET BYTES [AT LENGTH]\n");
        return 2;
    }
    const char* image = argv[1];
    const off_t offset = std::strtoll(argv[2], nullptr, 10);
    const size_t bytes = std::strtoull(argv[3], nullptr, 10);
    const off_t at = argc == 6 ? std::strtoll(argv[4], nullptr, 10) : offset;
    const size_t length = argc == 6 ? std::strtoull(argv[5], nullptr, 10) : bytes;
    if (at < offset || static_cast<size_t>(at - offset) + length > bytes) {
        std::fprintf(stderr, "floor_rewrite: the rewrite lies outside the bytes read\n");
        return 2;
    }
    char record[PATH_BYTES], temporary[PATH_BYTES];
    const int r = std::snprintf(record, sizeof record, "%s.floor-undo", image);
    const int t = std::snprintf(temporary, sizeof temporary, "%s.floor-undo.tmp", image);
    if (r < 0 || t < 0 || static_cast<size_t>(t) >= sizeof temporary) {
        std::fprintf(stderr, "floor_rewrite: the image's name is too long\n");
        return 2;
    }

    char* buffer = static_cast<char*>(std::malloc(bytes));
    const int fd = open(image, O_RDWR);
    if (buffer == nullptr || fd < 0 || !read_all(fd, buffer, bytes, offset)) {
        std::perror(image);
        return 1;
    }
    const char* rewrite = buffer + (at - offset);
    const int saved = open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
    const bool done = saved >= 0 && write_all(saved, rewrite, length, 0) && fsync(saved) == 0 &&
                      rename(temporary, record) == 0 && sync_folder(record) &&
                      write_all(fd, rewrite, length, at) && fdatasync(fd) == 0 &&
                      unlink(record) == 0 && sync_folder(record);
    if (saved >= 0) close(saved);
    close(fd);
    if (!done) {
        std::perror("floor_rewrite");
        return 1;
    }
    return 0;
}
