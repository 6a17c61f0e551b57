// The disk layer: images opened and locked once, read through their container with the run's
// held writes over them, and written out at the run's end behind an undo record, after checking
// that no other program wrote meanwhile.
#include "dos/host/disk.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dos/dos.h"
#include "dos/host/undo.h"

namespace {

constexpr int LOCK_WAIT_SECONDS = 10;
constexpr size_t WRITE_PIECE = 256 * 1024;

std::vector<Disk*> disks;

struct Aids {
    int trace_fd = -1;          // LNDOS_TRACE: every sector read and write, in order
    long stop_after_writes = -1;  // LNDOS_STOP_AFTER_WRITES: a power loss after so many
    long writes_done = 0;
} aids;

// A truncation of a mapped image by another program turns a read into SIGBUS: the copy that
// meets it is abandoned and reported as the disk's failure instead. Volatile, so that its two
// stores stay on either side of the copy.
sigjmp_buf* volatile bus_jump = nullptr;

void on_bus_error(int signal_number, siginfo_t*, void*) {
    if (bus_jump != nullptr) siglongjmp(*bus_jump, 1);
    ::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void catch_bus_errors() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action{};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
}

// Runs work, which touches the mapping; false when the mapping ended under it.
template <class Work> bool guarded(const Work& work) {
    sigjmp_buf here;
    if (sigsetjmp(here, 0) != 0) {
        bus_jump = nullptr;
        return false;
    }
    bus_jump = &here;
    work();
    bus_jump = nullptr;
    return true;
}

bool guarded_copy(void* to, const void* from, size_t bytes) {
    return guarded([&] { std::memcpy(to, from, bytes); });
}

// The mapped bytes of the file at [at, at + bytes), or null where the mapping does not reach.
const uint8_t* mapped_at(const Disk& d, uint64_t at, size_t bytes) {
    return d.mapped != nullptr && at <= d.mapped_bytes && bytes <= d.mapped_bytes - at
               ? d.mapped + at : nullptr;
}

// Reads bytes that the file holds whole; false where it ends before them.
bool pread_whole(const Disk& d, uint64_t at, void* buffer, size_t bytes) {
    for (size_t done = 0; done < bytes;) {
        const ssize_t got = pread(d.fd, static_cast<uint8_t*>(buffer) + done, bytes - done,
                                  static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool file_read(void* context, uint64_t at, void* buffer, size_t bytes) {
    const Disk& d = *static_cast<const Disk*>(context);
    // Reads come from the mapping, without a system call each: the tools look every FAT link
    // up afresh, thousands of times for a large directory. A fault there is not always the end
    // of the file: a hole of a sparse image on a full tmpfs faults too, yet reads as zeros.
    if (const uint8_t* mapped = mapped_at(d, at, bytes))
        return guarded_copy(buffer, mapped, bytes) || pread_whole(d, at, buffer, bytes);
    for (size_t done = 0; done < bytes;) {
        const ssize_t got = pread(d.fd, static_cast<uint8_t*>(buffer) + done, bytes - done,
                                  static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        // Past the end of the file: what a dynamic VHD's new block holds until it is written,
        // and what the file holds there once a write further on has extended it.
        if (got == 0) {
            std::memset(static_cast<uint8_t*>(buffer) + done, 0, bytes - done);
            return true;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

bool file_write(void* context, uint64_t at, const void* buffer, size_t bytes) {
    const Disk& d = *static_cast<const Disk*>(context);
    for (size_t done = 0; done < bytes;) {
        const ssize_t put = pwrite(d.fd, static_cast<const uint8_t*>(buffer) + done,
                                   bytes - done, static_cast<off_t>(at + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

bool file_flush(void* context) { return fdatasync(static_cast<const Disk*>(context)->fd) == 0; }

// Hands bytes to the device without waiting for them; wait_written waits.
bool file_write_started(void* context, uint64_t at, const void* buffer, size_t bytes) {
    const Disk& d = *static_cast<const Disk*>(context);
    return file_write(context, at, buffer, bytes) &&
           sync_file_range(d.fd, static_cast<off_t>(at), static_cast<off_t>(bytes),
                           SYNC_FILE_RANGE_WRITE) == 0;
}

bool file_wait_written(void* context, uint64_t at, size_t bytes) {
    const Disk& d = *static_cast<const Disk*>(context);
    return sync_file_range(d.fd, static_cast<off_t>(at), static_cast<off_t>(bytes),
                           SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                               SYNC_FILE_RANGE_WAIT_AFTER) == 0;
}

// A write that is on the medium when it returns, without flushing the rest of the file: an
// image just copied has megabytes of someone else's writes still to go out, which a whole-file
// flush would wait for.
bool file_write_through(void* context, uint64_t at, const void* buffer, size_t bytes) {
    const Disk& d = *static_cast<const Disk*>(context);
    for (size_t done = 0; done < bytes;) {
        iovec piece{const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer)) + done, bytes - done};
        const ssize_t put = pwritev2(d.fd, &piece, 1, static_cast<off_t>(at + done), RWF_DSYNC);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS))
            return file_write(context, at + done, piece.iov_base, bytes - done) &&
                   file_flush(context);
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

bool memory_read(void* context, uint64_t at, void* buffer, size_t bytes) {
    const Disk& d = *static_cast<const Disk*>(context);
    if (at > d.file_bytes || bytes > d.file_bytes - at) return false;
    std::memcpy(buffer, d.memory + at, bytes);
    return true;
}

bool memory_write(void* context, uint64_t at, const void* buffer, size_t bytes) {
    Disk& d = *static_cast<Disk*>(context);
    if (at > d.file_bytes || bytes > d.file_bytes - at) return false;
    std::memcpy(d.memory + at, buffer, bytes);
    return true;
}

bool memory_flush(void*) { return true; }
bool memory_wait_written(void*, uint64_t, size_t) { return true; }

// The container's headers and tables as the run sees them: a record shown but not applied
// stands over the file.
bool backend_read(void* context, uint64_t at, void* buffer, size_t bytes) {
    const Disk& d = *static_cast<const Disk*>(context);
    if (!d.backend.read(d.backend.context, at, buffer, bytes)) return false;
    d.restored.overlay(at, static_cast<uint8_t*>(buffer), bytes);
    return true;
}

// Takes the image's lock: exclusive for a writing run, so that another writing run waits for
// this one and then works on what it left; shared for a reader.
bool lock_image(int fd, bool exclusive) {
    const int kind = exclusive ? LOCK_EX : LOCK_SH;
    const time_t until = time(nullptr) + LOCK_WAIT_SECONDS;
    while (flock(fd, kind | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return errno == ENOLCK || errno == EINVAL;
        if (time(nullptr) >= until) return false;
        usleep(50 * 1000);
    }
    return true;
}

std::string resolved(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string out = real;
    std::free(real);
    return out;
}

// The real path of a file that may not exist yet: its folder resolved, its name as given.
std::string resolved_name(const std::string& path) {
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0) return resolved(path);
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    return resolved(folder) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

void map_image(Disk& d) {
    if (d.file_bytes == 0 || d.file_bytes > SIZE_MAX) return;
    void* map = mmap(nullptr, static_cast<size_t>(d.file_bytes), PROT_READ, MAP_SHARED, d.fd, 0);
    if (map == MAP_FAILED) return;
    catch_bus_errors();
    d.mapped = static_cast<const uint8_t*>(map);
    d.mapped_bytes = static_cast<size_t>(d.file_bytes);
}

constexpr uint32_t SEEN_BYTES = 512;

// The digest of the file's bytes [at, at + bytes), read from the mapping where it reaches.
bool digest_of_file(Disk& d, uint64_t at, uint32_t bytes, uint64_t* digest) {
    if (const uint8_t* mapped = mapped_at(d, at, bytes))
        if (guarded([&] { *digest = digest_bytes(mapped, bytes); })) return true;
    uint8_t unit[SEEN_BYTES];
    if (!d.backend.read(d.backend.context, at, unit, bytes)) return false;
    *digest = digest_bytes(unit, bytes);
    return true;
}

// The length of the piece of the file that the change check digests at a piece's start.
uint32_t seen_length(const Disk& d, uint64_t at) {
    return static_cast<uint32_t>(std::min<uint64_t>(SEEN_BYTES, d.file_bytes - at));
}

// Notes a digest of each 512-byte piece of the file (counted from its start) that holds a byte
// a writing run reads, the first time it reads one, for the change check at its end. The piece
// is digested whole, since a container's sectors may be shorter than 512 bytes or straddle two
// pieces. False when the file cannot be read.
bool note_seen(Disk& d, uint64_t at, uint64_t bytes) {
    const uint64_t end = std::min(at + bytes, d.file_bytes);
    for (uint64_t piece = at / SEEN_BYTES; piece * SEEN_BYTES < end; ++piece) {
        const size_t index = static_cast<size_t>(piece / 64);
        if (index >= d.seen_bits.size())
            d.seen_bits.resize(std::max<size_t>(index + 1, static_cast<size_t>(d.file_bytes / SEEN_BYTES / 64 + 1)));
        const uint64_t bit = uint64_t{1} << (piece % 64);
        if ((d.seen_bits[index] & bit) != 0) continue;
        const uint64_t piece_at = piece * SEEN_BYTES;
        uint64_t digest = 0;
        if (!digest_of_file(d, piece_at, seen_length(d, piece_at), &digest)) return false;
        d.seen_bits[index] |= bit;
        d.seen.push_back({piece_at, digest});
    }
    return true;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The held sectors whose bytes differ from what the file holds.
bool changed_places(Disk& d, std::vector<HeldBytes::Place>* changed) {
    std::vector<uint8_t> now;
    for (const HeldBytes::Place& p : d.held.places) {
        now.resize(p.length);
        if (!d.backend.read(d.backend.context, p.at, now.data(), p.length)) return false;
        if (std::memcmp(now.data(), d.held.data.data() + p.data, p.length) != 0) changed->push_back(p);
    }
    return true;
}

// The record's header: the image's size and identity sectors as they are before the writes.
UndoRecord record_header(Disk& d, const std::vector<HeldBytes::Place>& changed) {
    UndoRecord r;
    r.file_bytes = d.file_bytes;
    r.grown_bytes = d.file_bytes;
    for (const HeldBytes::Place& p : changed) r.grown_bytes = std::max(r.grown_bytes, p.at + p.length);
    uint8_t sector[UNDO_IDENTITY_BYTES];
    for (uint64_t at : d.identity)
        if (d.backend.read(d.backend.context, at, sector, sizeof sector))
            r.identity.push_back({at, digest_bytes(sector, sizeof sector)});
    return r;
}

// Writes the undo record of the changed sectors, a piece at a time: the old bytes are read from
// the image as the record is written, never all held at once.
int write_record(Disk& d, const UndoRecord& header, const std::vector<HeldBytes::Place>& changed,
                 const char** why) {
    size_t next = 0;
    bool header_done = false;
    std::vector<uint8_t> old;
    return write_undo_file(d.record_path, [&](std::vector<uint8_t>* piece, bool* failed) {
        if (!header_done) {
            append_undo_header(*piece, header, changed.size());
            header_done = true;
        }
        for (; next < changed.size() && piece->size() < WRITE_PIECE; ++next) {
            const HeldBytes::Place& p = changed[next];
            old.resize(p.length);
            if (!d.backend.read(d.backend.context, p.at, old.data(), p.length)) {
                *failed = true;
                return false;
            }
            append_undo_entry(*piece, p.at, old.data(), p.length,
                              digest_bytes(d.held.data.data() + p.data, p.length));
        }
        return next < changed.size();
    }, why);
}

// Whether every piece of the file the run read still holds what it read.
bool unchanged_since_read(Disk& d) {
    struct stat st{};
    if (fstat(d.fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != d.file_bytes) {
        if (!d.block_device) return false;
    }
    for (const auto& [at, digest] : d.seen) {
        uint64_t digest_now = 0;
        if (!digest_of_file(d, at, seen_length(d, at), &digest_now) || digest_now != digest)
            return false;
    }
    return true;
}

// Whether a sector holds the bytes the run writes there, as the run sees it: compared in the
// mapping itself where nothing of the run's lies over it.
bool holds_already(Disk& d, uint64_t at, const uint8_t* bytes, uint32_t length,
                   std::vector<uint8_t>& scratch, bool* failed) {
    *failed = !note_seen(d, at, length);
    if (*failed) return false;
    const uint8_t* mapped = mapped_at(d, at, length);
    if (mapped != nullptr && !d.held.overlaps(at, length) && !d.restored.overlaps(at, length)) {
        bool same = false;
        if (guarded([&] { same = std::memcmp(mapped, bytes, length) == 0; })) return same;
    }
    scratch.resize(length);
    *failed = !d.backend.read(d.backend.context, at, scratch.data(), length);
    if (*failed) return false;
    d.restored.overlay(at, scratch.data(), length);
    d.held.overlay(at, scratch.data(), length);
    return std::memcmp(scratch.data(), bytes, length) == 0;
}

// Writes the changed sectors, adjacent ones together (straight from the held bytes, where they
// lie side by side there too): every piece but the last is handed to the device at once, all of
// them are waited for together, and the last goes out durably, which makes them all stable. One
// wait, not one a piece: their order on the disk matters to no one, since the undo record,
// stable before any of them, undoes whatever part of them a stop leaves.
bool write_sectors_out(Disk& d, std::vector<HeldBytes::Place> changed) {
    std::sort(changed.begin(), changed.end(),
              [](const HeldBytes::Place& x, const HeldBytes::Place& y) { return x.at < y.at; });
    struct Piece {
        uint64_t at;
        size_t data;
        size_t length;
    };
    std::vector<Piece> pieces;
    for (const HeldBytes::Place& p : changed) {
        Piece* last = pieces.empty() ? nullptr : &pieces.back();
        if (last != nullptr && p.at == last->at + last->length && p.data == last->data + last->length &&
            last->length < WRITE_PIECE)
            last->length += p.length;
        else
            pieces.push_back({p.at, p.data, p.length});
    }
    const uint8_t* held = d.held.data.data();
    const DiskBackend& b = d.backend;
    for (size_t i = 0; i + 1 < pieces.size(); ++i)
        if (!b.write_started(b.context, pieces[i].at, held + pieces[i].data, pieces[i].length))
            return false;
    for (size_t i = 0; i + 1 < pieces.size(); ++i)
        if (!b.wait_written(b.context, pieces[i].at, pieces[i].length)) return false;
    const Piece& last = pieces.back();
    return b.write_through(b.context, last.at, held + last.data, last.length);
}

// Writes out the run's held sectors: the undo record of the old bytes of every sector that
// changes, flushed under its final name; the change check; the sectors, flushed. When the run
// ends the record is removed; when a power loss is simulated it stays, as a real stop leaves it.
bool write_out_held(Disk& d, bool run_ends) {
    std::vector<HeldBytes::Place> changed;
    if (!changed_places(d, &changed)) {
        disk_say("LNDOS_DRIVES", d, " cannot be read; the run's writes are dropped");
        return false;
    }
    if (changed.empty()) return true;
    const UndoRecord header = record_header(d, changed);
    if (!d.record_stem.empty()) d.record_path = undo_medium_record_path(d.record_stem, header);
    const char* why = d.why_no_record;
    const int record = d.record_path.empty() ? -1 : write_record(d, header, changed, &why);
    if (record < 0) {
        std::string where;
        if (!d.record_path.empty()) where.append(" ").append(quoted(d.record_path));
        disk_say("LNDOS_DRIVES", d, ": the undo record" + where + " cannot be written (" + why +
                                   "); the run's writes are dropped");
        return false;
    }
    if (disk_before_change_check != nullptr) disk_before_change_check();
    if (!unchanged_since_read(d)) {
        remove_undo_file(d.record_path, record);
        close(record);
        disk_say("LNDOS_DRIVES", d, " changed during the run: another program wrote to it, so "
                               "nothing of this run was written");
        return false;
    }
    const bool written = write_sectors_out(d, changed);
    if (!run_ends) {
        close(record);
        return written;
    }
    // A record whose sectors did not all reach the image stays, to undo the rest later.
    if (!written) {
        close(record);
        disk_say("LNDOS_DRIVES", d, " could not be written; the next writing run restores it from " +
                                   quoted(d.record_path));
        return false;
    }
    remove_undo_file(d.record_path, record);
    close(record);
    return true;
}

// Ends the run's writes on a disk, whatever their fate: afterwards the image is what the run
// sees, and nothing it read before is watched any more.
bool write_out(Disk& d, bool run_ends) {
    if (d.in_memory || d.held.places.empty()) return true;
    const bool written = write_out_held(d, run_ends);
    d.held.clear();
    d.seen.clear();
    d.seen_bits.clear();
    return written;
}

// Where the disk's undo record lives: a file's has one name; a block device's is looked for, and
// named, by its medium (the card, not the reader that holds it).
void place_record(Disk& d) {
    if (!d.block_device) {
        d.record_path = undo_record_path(d.real_path, &d.why_no_record);
        const std::string beside = d.real_path + UNDO_SUFFIX;
        if (d.record_path != beside) d.beside_record_path = beside;
        return;
    }
    uint8_t first[UNDO_IDENTITY_BYTES];
    if (!pread_whole(d, 0, first, sizeof first)) {
        d.why_no_record = "the medium's first sector cannot be read";
        return;
    }
    d.record_stem = undo_medium_stem(d.file_bytes, first, &d.why_no_record);
}

// A power loss for tests, after so many sector writes: what the run wrote up to here reaches the
// image (with its undo record), and the process ends at once, as if the machine stopped.
void stop_if_asked(Disk& d) {
    if (aids.stop_after_writes < 0 || ++aids.writes_done < aids.stop_after_writes) return;
    write_out(d, false);
    _exit(137);
}

}  // namespace

const char* const DISK_IN_USE = "in use by another program";
void (*disk_before_change_check)() = nullptr;
const char* const DISK_TRACE_UNOPENED = "cannot be opened";

const char* disk_reopen_container(Disk& d) {
    if (d.disk_index == 0) return nullptr;
    const FileReader file{&d, backend_read, d.file_bytes};
    bool refused = false;
    return open_container(file, d.disk_index, &d.container, &refused);
}

void disk_say(const char* who, const Disk& d, const std::string& what) {
    std::fprintf(stderr, "%s: '%s'%s\n", who, d.path.c_str(), what.c_str());
}

void HeldBytes::put(uint64_t at, const uint8_t* bytes, uint32_t length) {
    const auto here = std::lower_bound(places.begin(), places.end(), at,
                                       [](const Place& p, uint64_t v) { return p.at < v; });
    if (here != places.end() && here->at == at && here->length == length) {
        std::memcpy(data.data() + here->data, bytes, length);
        return;
    }
    places.insert(here, Place{at, length, data.size()});
    data.insert(data.end(), bytes, bytes + length);
}

bool HeldBytes::overlaps(uint64_t at, size_t bytes) const {
    if (places.empty()) return false;
    auto p = std::lower_bound(places.begin(), places.end(), at,
                              [](const Place& q, uint64_t v) { return q.at < v; });
    if (p != places.end() && p->at < at + bytes) return true;
    return p != places.begin() && std::prev(p)->at + std::prev(p)->length > at;
}

void HeldBytes::overlay(uint64_t at, uint8_t* buffer, size_t bytes) const {
    if (places.empty()) return;
    auto p = std::lower_bound(places.begin(), places.end(), at,
                              [](const Place& q, uint64_t v) { return q.at < v; });
    if (p != places.begin() && std::prev(p)->at + std::prev(p)->length > at) --p;
    for (; p != places.end() && p->at < at + bytes; ++p) {
        const uint64_t from = std::max(at, p->at);
        const uint64_t to = std::min<uint64_t>(at + bytes, p->at + p->length);
        std::memcpy(buffer + (from - at), data.data() + p->data + (from - p->at), to - from);
    }
}

void HeldBytes::clear() {
    places.clear();
    places.shrink_to_fit();
    data.clear();
    data.shrink_to_fit();
}

const char* disk_open(const std::string& path, DiskAccess access, Disk** disk) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
    for (Disk* other : disks) {
        if (!other->in_memory && other->device == st.st_dev && other->inode == st.st_ino) {
            *disk = other;
            return nullptr;
        }
    }
    Disk* d = new Disk;
    d->path = path;
    d->real_path = resolved(path);
    d->device = st.st_dev;
    d->inode = st.st_ino;
    d->block_device = S_ISBLK(st.st_mode);
    if (access == DISK_WRITE) {
        d->fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        d->writable = d->fd >= 0;
    }
    if (d->fd < 0 && (access == DISK_READ || errno == EACCES || errno == EROFS || errno == EPERM))
        d->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (d->fd < 0) {
        const char* why = std::strerror(errno);
        delete d;
        return why;
    }
    if (!lock_image(d->fd, d->writable)) {
        close(d->fd);
        delete d;
        return DISK_IN_USE;
    }
    const off_t end = lseek(d->fd, 0, SEEK_END);
    d->file_bytes = end < 0 ? 0 : static_cast<uint64_t>(end);
    d->backend = {d,          file_read,          file_write,        file_write_started,
                  file_wait_written, file_write_through, file_flush};
    map_image(*d);
    place_record(*d);
    disks.push_back(d);
    *disk = d;
    return nullptr;
}

const char* disk_open_container(Disk& d, int disk_index, bool* refused) {
    *refused = false;
    if (d.disk_index == disk_index) return nullptr;
    if (d.disk_index != 0) {
        *refused = true;
        static std::string taken;
        taken = "one run reaches one disk of a file, and this file's disk @" +
                std::to_string(d.disk_index) + " is mapped already";
        return taken.c_str();
    }
    const FileReader file{&d, backend_read, d.file_bytes};
    if (const char* why = open_container(file, disk_index, &d.container, refused)) return why;
    d.disk_index = disk_index;
    return nullptr;
}

Disk* disk_open_memory(uint8_t* bytes, size_t size) {
    Disk* d = new Disk;
    d->in_memory = true;
    d->writable = true;
    d->memory = bytes;
    d->file_bytes = size;
    d->backend = {d,           memory_read,         memory_write, memory_write,
                  memory_wait_written, memory_write, memory_flush};
    bool refused;
    if (disk_open_container(*d, 1, &refused) != nullptr) {
        d->container = Container{};
        d->container.disk_bytes = size;
        d->disk_index = 1;
    }
    disks.push_back(d);
    return d;
}

void disk_close_all() {
    for (Disk* d : disks) {
        if (d->mapped != nullptr) munmap(const_cast<uint8_t*>(d->mapped), d->mapped_bytes);
        if (d->fd >= 0) close(d->fd);
        delete d;
    }
    disks.clear();
    if (aids.trace_fd >= 0) close(aids.trace_fd);
    aids = Aids{};
}

uint16_t disk_read(Disk& d, uint64_t at, void* buffer, size_t bytes) {
    d.pieces.clear();
    if (!map_disk(d.container, at, bytes, &d.pieces)) return DISK_ERROR_SECTOR_NOT_FOUND;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (const DiskPiece& piece : d.pieces) {
        if (piece.kind == DiskPiece::MISSING) return DISK_ERROR_SECTOR_NOT_FOUND;
        if (piece.kind == DiskPiece::ZEROS) {
            std::memset(out, 0, piece.length);
        } else {
            if (!d.backend.read(d.backend.context, piece.file_offset, out, piece.length))
                return DISK_ERROR_GENERAL_FAILURE;
            if (d.writable && !d.in_memory && !note_seen(d, piece.file_offset, piece.length))
                return DISK_ERROR_GENERAL_FAILURE;
            d.restored.overlay(piece.file_offset, out, piece.length);
            d.held.overlay(piece.file_offset, out, piece.length);
        }
        out += piece.length;
    }
    return 0;
}

uint16_t disk_write(Disk& d, uint64_t at, uint32_t sector_bytes, uint32_t count,
                    const void* buffer) {
    if (!d.writable || d.container.write_protected) return DISK_ERROR_WRITE_PROTECTED;
    const uint8_t* from = static_cast<const uint8_t*>(buffer);
    const size_t bytes = size_t{count} * sector_bytes;
    d.pieces.clear();
    if (!map_disk(d.container, at, bytes, &d.pieces)) return DISK_ERROR_SECTOR_NOT_FOUND;
    const bool all_in_file = std::all_of(d.pieces.begin(), d.pieces.end(), [](const DiskPiece& p) {
        return p.kind == DiskPiece::FILE_BYTES;
    });
    if (!all_in_file) {
        std::vector<FileWrite> writes;
        if (!prepare_write(d.container, at, bytes, &writes)) return DISK_ERROR_WRITE_PROTECTED;
        for (const FileWrite& w : writes)
            d.held.put(w.file_offset, w.bytes.data(), static_cast<uint32_t>(w.bytes.size()));
        d.pieces.clear();
        if (!map_disk(d.container, at, bytes, &d.pieces)) return DISK_ERROR_SECTOR_NOT_FOUND;
    }
    if (d.in_memory) {
        for (const DiskPiece& piece : d.pieces) {
            if (!d.backend.write(d.backend.context, piece.file_offset, from, piece.length))
                return DISK_ERROR_SECTOR_NOT_FOUND;
            from += piece.length;
        }
        return 0;
    }
    // Sectors wait for the run's end, where they go out behind their undo record in one flush.
    // A sector that holds what the run already sees there is not taken at all: a tool that
    // writes back a whole directory to change one slot holds one sector, not all of them.
    std::vector<uint8_t> scratch;
    for (const DiskPiece& piece : d.pieces) {
        for (uint64_t done = 0; done < piece.length; done += sector_bytes) {
            const uint64_t file_at = piece.file_offset + done;
            const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(sector_bytes, piece.length - done));
            bool failed = false;
            const bool same = holds_already(d, file_at, from, length, scratch, &failed);
            if (failed) return DISK_ERROR_GENERAL_FAILURE;
            if (!same) d.held.put(file_at, from, length);
            from += length;
            stop_if_asked(d);
        }
    }
    return 0;
}

void disk_note_identity(Disk& d, uint64_t at) {
    d.pieces.clear();
    if (!map_disk(d.container, at, UNDO_IDENTITY_BYTES, &d.pieces) || d.pieces.size() != 1 ||
        d.pieces[0].kind != DiskPiece::FILE_BYTES)
        return;
    const uint64_t file_at = d.pieces[0].file_offset;
    if (std::find(d.identity.begin(), d.identity.end(), file_at) == d.identity.end())
        d.identity.push_back(file_at);
}

bool disk_finish_all() {
    bool all_written = true;
    for (Disk* d : disks)
        if (!write_out(*d, true)) all_written = false;
    return all_written;
}

const char* disk_set_trace(const std::string& path) {
    struct stat st{};
    const bool exists = stat(path.c_str(), &st) == 0;
    const std::string real = resolved_name(path);
    for (const Disk* d : disks) {
        if (d->in_memory) continue;
        if (exists && st.st_dev == d->device && st.st_ino == d->inode) return "names a mapped image";
        if (!d->record_path.empty() &&
            (real == d->record_path || real == undo_temporary_path(d->record_path)))
            return "names the undo record of a mapped image";
    }
    // A link could lead the trace anywhere, a FIFO without a reader would hold the run for ever,
    // and a device takes what is written: only a regular file is a trace.
    const char* const LINK = "is a symbolic link, which is never followed";
    const char* const NOT_REGULAR = "is not a regular file";
    struct stat named{};
    if (lstat(path.c_str(), &named) == 0) {
        if (S_ISLNK(named.st_mode)) return LINK;
        if (!S_ISREG(named.st_mode)) return NOT_REGULAR;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat opened{};
    if (fd >= 0 && (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))) {
        close(fd);
        return NOT_REGULAR;
    }
    if (fd < 0) return errno == ELOOP ? LINK : DISK_TRACE_UNOPENED;
    aids.trace_fd = fd;
    return nullptr;
}

void disk_set_stop_after_writes(long writes) { aids.stop_after_writes = writes; }

void disk_trace(char kind, char letter, uint32_t first, uint32_t count) {
    if (aids.trace_fd < 0) return;
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%c %c %u %u\n", kind, letter, first, count);
    if (n > 0) {
        const ssize_t put = write(aids.trace_fd, line, static_cast<size_t>(n));
        (void)put;
    }
}
