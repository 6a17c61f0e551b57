// The undo record: before a run first overwrites a sector, the host DOS saves the sector's bytes
// in a record beside the image and flushes it, so that a run stopped half-way (power loss, a
// killed process) can be undone at the next start. The record is removed when the run ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/host/host_internal.h"

namespace {

constexpr char UNDO_MAGIC[8] = {'L', 'N', 'D', 'O', 'S', 'U', 'N', 'D'};
constexpr size_t ENTRY_HEADER_BYTES = 12;  // 64-bit byte offset, 32-bit length

void put_le(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t get_le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool write_all(int fd, const void* data, size_t bytes, off_t at) {
    size_t done = 0;
    while (done < bytes) {
        const ssize_t put = pwrite(fd, static_cast<const uint8_t*>(data) + done, bytes - done,
                                   at + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

bool read_all(int fd, void* data, size_t bytes, off_t at) {
    size_t done = 0;
    while (done < bytes) {
        const ssize_t got = pread(fd, static_cast<uint8_t*>(data) + done, bytes - done,
                                  at + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Flushes the folder that holds a file, so that the file's creation or removal is on the disk.
void sync_folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

std::string state_folder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/lndos";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "/tmp") + "/.local/state/lndos";
}

void make_folders(const std::string& path) {
    for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0700);
    mkdir(path.c_str(), 0700);
}

// Opens the run's record on the first write: the magic, flushed with its folder entry.
bool open_undo_record(Drive& d) {
    d.undo_path = undo_record_path(d);
    const size_t slash = d.undo_path.rfind('/');
    if (slash != std::string::npos) make_folders(d.undo_path.substr(0, slash));
    d.undo_fd = open(d.undo_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (d.undo_fd < 0) return false;
    if (!write_all(d.undo_fd, UNDO_MAGIC, sizeof UNDO_MAGIC, 0) || fsync(d.undo_fd) != 0)
        return false;
    sync_folder_of(d.undo_path);
    return true;
}

bool already_saved(const Drive& d, uint64_t at) {
    for (uint64_t saved : d.saved_sectors)
        if (saved == at) return true;
    return false;
}

}  // namespace

std::string undo_record_path(const Drive& d) {
    struct stat st{};
    if (stat(d.image_path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        std::string key = d.image_path;
        for (char& c : key)
            if (c == '/') c = '_';
        return state_folder() + "/" + key + ".undo";
    }
    return d.image_path + ".lndos-undo";
}

// Saves the sectors of a write that the run has not yet overwritten, and flushes the record
// before the write goes out.
bool save_for_undo(Drive& d, uint64_t at, size_t bytes, size_t sector_bytes) {
    if (d.memory != nullptr) return true;
    if (d.undo_fd < 0 && !open_undo_record(d)) return false;
    std::vector<uint8_t> entry(ENTRY_HEADER_BYTES + sector_bytes);
    off_t end = lseek(d.undo_fd, 0, SEEK_END);
    bool added = false;
    for (uint64_t s = at; s < at + bytes; s += sector_bytes) {
        if (already_saved(d, s)) continue;
        put_le(entry.data(), s, 8);
        put_le(entry.data() + 8, sector_bytes, 4);
        if (!read_all(d.fd, entry.data() + ENTRY_HEADER_BYTES, sector_bytes, static_cast<off_t>(s)) ||
            !write_all(d.undo_fd, entry.data(), entry.size(), end))
            return false;
        end += static_cast<off_t>(entry.size());
        d.saved_sectors.push_back(s);
        added = true;
    }
    return !added || fsync(d.undo_fd) == 0;
}

bool restore_from_undo_record(Drive& d) {
    const std::string path = undo_record_path(d);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // nothing to undo
    char magic[sizeof UNDO_MAGIC] = {};
    bool sound = read_all(fd, magic, sizeof magic, 0) &&
                 std::memcmp(magic, UNDO_MAGIC, sizeof magic) == 0;
    const off_t size = lseek(fd, 0, SEEK_END);
    off_t at = sizeof UNDO_MAGIC;
    std::vector<uint8_t> bytes;
    // An entry cut short was being saved when the run stopped: its sector was not yet written.
    while (sound && at + static_cast<off_t>(ENTRY_HEADER_BYTES) <= size) {
        uint8_t header[ENTRY_HEADER_BYTES];
        if (!read_all(fd, header, sizeof header, at)) break;
        const uint64_t offset = get_le(header, 8);
        const size_t length = static_cast<size_t>(get_le(header + 8, 4));
        if (length > (1u << 20) ||
            at + static_cast<off_t>(ENTRY_HEADER_BYTES + length) > size)
            break;
        bytes.resize(length);
        if (!read_all(fd, bytes.data(), length, at + static_cast<off_t>(ENTRY_HEADER_BYTES)) ||
            !d.writable || !write_all(d.fd, bytes.data(), length, static_cast<off_t>(offset))) {
            sound = false;
            break;
        }
        at += static_cast<off_t>(ENTRY_HEADER_BYTES + length);
    }
    close(fd);
    if (!sound || fsync(d.fd) != 0) return false;
    unlink(path.c_str());
    sync_folder_of(path);
    std::fprintf(stderr, "LNDOS_DRIVES: '%s' restored from the undo record of an interrupted run\n",
                 d.image_path.c_str());
    return true;
}

void finish_undo_records(Machine& m) {
    for (Drive* d : m.drives) {
        if (d == nullptr || d->undo_fd < 0) continue;
        fsync(d->fd);
        close(d->undo_fd);
        d->undo_fd = -1;
        unlink(d->undo_path.c_str());
        sync_folder_of(d->undo_path);
        d->saved_sectors.clear();
    }
}

void trace_disk_call(char kind, const Drive* d, uint8_t drive, uint32_t first, uint32_t count) {
    const Machine& m = machine();
    if (m.trace_fd < 0) return;
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%c %c %u %u\n", kind,
                                d != nullptr ? d->letter : static_cast<char>('A' + drive), first,
                                count);
    if (n > 0) {
        const ssize_t put = write(m.trace_fd, line, static_cast<size_t>(n));
        (void)put;
    }
}
