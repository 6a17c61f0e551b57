// The undo record. A run's writes wait in memory until it ends; then the old bytes of every
// sector that changes go into a record beside the image, flushed, before the sectors themselves
// are written, so that a run stopped half-way through them (power loss, a killed process) is
// undone at the next start. The record is removed once the image is flushed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/host/host_internal.h"

namespace {

constexpr char UNDO_MAGIC[8] = {'L', 'N', 'D', 'O', 'S', 'U', 'N', 'D'};
constexpr size_t ENTRY_HEADER_BYTES = 12;  // 64-bit byte offset, 32-bit length
constexpr size_t WRITE_PIECE = 256 * 1024;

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

// Gathers bytes for one file and writes them in large pieces at increasing offsets.
struct Writer {
    int fd;
    off_t at;
    std::vector<uint8_t> buffer;
    bool ok = true;

    void add(const uint8_t* bytes, size_t length) {
        buffer.insert(buffer.end(), bytes, bytes + length);
        if (buffer.size() >= WRITE_PIECE) flush();
    }
    void flush() {
        ok = ok && write_all(fd, buffer.data(), buffer.size(), at);
        at += static_cast<off_t>(buffer.size());
        buffer.clear();
    }
};

// The old bytes of a sector as the image holds them now.
bool old_bytes(const Drive& d, uint64_t at, uint32_t length, std::vector<uint8_t>* out) {
    out->resize(length);
    if (d.mapped != nullptr && at <= d.mapped_bytes && length <= d.mapped_bytes - at) {
        std::memcpy(out->data(), d.mapped + at, length);
        return true;
    }
    return read_all(d.fd, out->data(), length, static_cast<off_t>(at));
}

// The pending sectors whose bytes differ from what the image holds.
bool changed_sectors(const Drive& d, std::vector<uint64_t>* changed) {
    std::vector<uint8_t> old;
    for (const auto& [at, place] : d.pending.sectors) {
        if (!old_bytes(d, at, place.length, &old)) return false;
        if (std::memcmp(old.data(), d.pending.bytes_of(place), place.length) != 0)
            changed->push_back(at);
    }
    return true;
}

bool write_undo_record(const Drive& d, const std::string& path,
                       const std::vector<uint64_t>& changed) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) make_folders(path.substr(0, slash));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    Writer record{fd, 0, {}};
    record.add(reinterpret_cast<const uint8_t*>(UNDO_MAGIC), sizeof UNDO_MAGIC);
    std::vector<uint8_t> old;
    for (uint64_t at : changed) {
        const uint32_t length = d.pending.sectors.at(at).length;
        uint8_t header[ENTRY_HEADER_BYTES];
        put_le(header, at, 8);
        put_le(header + 8, length, 4);
        record.add(header, sizeof header);
        record.ok = record.ok && old_bytes(d, at, length, &old);
        record.add(old.data(), old.size());
    }
    record.flush();
    const bool written = record.ok && fsync(fd) == 0;
    close(fd);
    if (written) sync_folder_of(path);
    return written;
}

// Writes the changed sectors in the order the run first wrote them, adjacent ones together: DOS's
// delete marks the entry before it frees the chain, and that order holds on the disk too.
bool write_sectors_out(const Drive& d, std::vector<uint64_t> changed) {
    std::sort(changed.begin(), changed.end(), [&d](uint64_t x, uint64_t y) {
        return d.pending.sectors.at(x).offset < d.pending.sectors.at(y).offset;
    });
    Writer image{d.fd, 0, {}};
    for (uint64_t at : changed) {
        const PendingWrites::Place& place = d.pending.sectors.at(at);
        if (at != static_cast<uint64_t>(image.at) + image.buffer.size()) {
            image.flush();
            image.at = static_cast<off_t>(at);
        }
        image.add(d.pending.bytes_of(place), place.length);
    }
    image.flush();
    return image.ok && fdatasync(d.fd) == 0;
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

bool write_out_pending(Drive& d, bool run_ends) {
    if (d.pending.sectors.empty() || d.memory != nullptr) return true;
    std::vector<uint64_t> changed;
    const std::string record = undo_record_path(d);
    // A failure here leaves the image as it was before the run: nothing of it has been written.
    if (!changed_sectors(d, &changed) ||
        (!changed.empty() && !write_undo_record(d, record, changed))) {
        std::fprintf(stderr, "LNDOS_DRIVES: '%s': the undo record '%s' cannot be written; "
                             "the run's writes are dropped\n", d.image_path.c_str(), record.c_str());
        d.pending.clear();
        return false;
    }
    const bool written = changed.empty() || write_sectors_out(d, changed);
    d.pending.clear();
    if (!run_ends || changed.empty()) return written;
    // A record whose sectors did not all reach the image stays, to undo the rest at the next start.
    if (!written) {
        std::fprintf(stderr, "LNDOS_DRIVES: '%s' could not be written; it is restored from '%s' "
                             "at the next start\n", d.image_path.c_str(), record.c_str());
        return false;
    }
    unlink(record.c_str());
    sync_folder_of(record);
    return true;
}

bool finish_run(Machine& m) {
    bool all_written = true;
    for (Drive* d : m.drives)
        if (d != nullptr && d->image_owner == nullptr && !write_out_pending(*d, true))
            all_written = false;
    return all_written;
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

void trace_sectors(char kind, const Drive& d, uint32_t first, uint32_t count) {
    const Machine& m = machine();
    if (m.trace_fd < 0) return;
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%c %c %u %u\n", kind, d.letter, first, count);
    if (n > 0) {
        const ssize_t put = write(m.trace_fd, line, static_cast<size_t>(n));
        (void)put;
    }
}
