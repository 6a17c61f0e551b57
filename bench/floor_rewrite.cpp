// The floor of a durable rewrite, for lnorder to be measured against: the directory's bytes read
// from the image, a record of them written under a temporary name, flushed, renamed and its
// folder flushed; the same bytes written back and flushed; the record removed and the folder
// flushed again. The least that any writer which can undo a stopped run has to do.
//
//   floor_rewrite IMAGE OFFSET BYTES
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool write_all(int fd, const std::vector<char>& bytes, off_t at) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t put = pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

bool sync_folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    return synced;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: floor_rewrite IMAGE OFFSET BYTES\n");
        return 2;
    }
    const std::string image = argv[1];
    const off_t at = std::strtoll(argv[2], nullptr, 10);
    std::vector<char> bytes(std::strtoull(argv[3], nullptr, 10));
    const std::string record = image + ".floor-undo", temporary = record + ".tmp";
    const int fd = open(image.c_str(), O_RDWR);
    if (fd < 0 || pread(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) {
        std::perror(image.c_str());
        return 1;
    }
    const int saved = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    const bool done = saved >= 0 && write_all(saved, bytes, 0) && fsync(saved) == 0 &&
                      rename(temporary.c_str(), record.c_str()) == 0 && sync_folder(record) &&
                      write_all(fd, bytes, at) && fdatasync(fd) == 0 &&
                      unlink(record.c_str()) == 0 && sync_folder(record);
    if (saved >= 0) close(saved);
    close(fd);
    if (!done) {
        std::perror("floor_rewrite");
        return 1;
    }
    return 0;
}
