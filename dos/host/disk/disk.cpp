// The disk layer: images opened once, read through their container with the run's held writes
// over them, and written out at the run's end behind an undo record, after the change check.
#include "dos/host/disk/disk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "disk_internal.h"
#include "dos/host/disk/undo_record.h"

namespace {

constexpr size_t WRITE_PIECE = 256 * 1024;
// The largest directory the tools hold: 65,535 slots.
constexpr size_t HELD_RESERVE = 65535 * 32;
// What a run holds before it is given room for that: a delete's few sectors.
constexpr size_t HELD_SMALL = 64 * 1024;

std::vector<Disk*> disks;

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

// The container's headers and tables as the run sees them: a record shown but not applied
// stands over the file.
bool backend_read(void* context, uint64_t at, void* buffer, size_t bytes) {
    const Disk& d = *static_cast<const Disk*>(context);
    if (!d.backend.read(d.backend.context, at, buffer, bytes)) return false;
    d.restored.overlay(at, static_cast<uint8_t*>(buffer), bytes);
    return true;
}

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

// The record's header: the image's size and identity sectors as they are before the writes, the
// medium, and what the run read of it.
UndoRecord record_header(Disk& d, const std::vector<HeldBytes::Place>& changed) {
    UndoRecord r;
    r.medium = d.medium;
    r.reads = runs_read(d);
    r.file_bytes = d.file_bytes;
    r.grown_bytes = d.file_bytes;
    for (const HeldBytes::Place& p : changed) r.grown_bytes = std::max(r.grown_bytes, p.at + p.length);
    uint8_t sector[UNDO_IDENTITY_BYTES];
    for (uint64_t at : d.identity)
        if (d.backend.read(d.backend.context, at, sector, sizeof sector))
            r.identity.push_back({at, digest_bytes(sector, sizeof sector)});
    return r;
}

// The 512-byte pieces of the file that the changed sectors touch, each counted from the file's
// start, in order: the storage writes them whole, so that a stop leaves each one old or new.
std::vector<uint64_t> units_touched(const std::vector<HeldBytes::Place>& changed) {
    std::vector<uint64_t> units;
    for (const HeldBytes::Place& p : changed)
        for (uint64_t at = p.at / UNDO_UNIT_BYTES * UNDO_UNIT_BYTES; at < p.at + p.length;
             at += UNDO_UNIT_BYTES)
            if (units.empty() || units.back() < at) units.push_back(at);
    return units;
}

// The length of the piece at a unit's offset: whole, but for the file's last piece, which is as
// long as the grown file reaches.
size_t unit_length(const UndoRecord& header, uint64_t at) {
    return static_cast<size_t>(std::min<uint64_t>(UNDO_UNIT_BYTES, header.grown_bytes - at));
}

// Writes the undo record of the pieces that the changed sectors touch, a piece at a time: the old
// bytes are read from the image as the record is written, never all held at once, and the new
// ones are those bytes with the run's over them. The digest of each piece's old bytes is kept, for the pieces' own check.
int write_record(Disk& d, const UndoRecord& header, const std::vector<uint64_t>& units,
                 std::vector<uint64_t>* old_digests, const char** why) {
    size_t next = 0;
    bool header_done = false;
    std::vector<uint8_t> old, now;
    return write_undo_file(d.record_path, [&](std::vector<uint8_t>* piece, bool* failed) {
        if (!header_done) {
            append_undo_header(*piece, header, units.size());
            header_done = true;
        }
        for (; next < units.size() && piece->size() < WRITE_PIECE; ++next) {
            const uint64_t at = units[next];
            const size_t length = unit_length(header, at);
            old.resize(length);
            if (!d.backend.read(d.backend.context, at, old.data(), length)) {
                *failed = true;
                return false;
            }
            now = old;
            d.held.overlay(at, now.data(), length);
            old_digests->push_back(digest_bytes(old.data(), length));
            append_undo_entry(*piece, at, old.data(), length, digest_bytes(now.data(), length));
        }
        return next < units.size();
    }, why);
}

// Puts the run's held sectors into the pieces they touch, whole, to be written each at once: a
// piece that two writes shared could be left by a stop between them holding neither its old nor
// its new bytes. Read afresh, after the change check: the bytes of a piece that the run does not
// write go out again, so they must still be what the record saved (another program may have
// written beside the run's sectors). READ_FAILED where the image cannot be read.
enum class Pieces { WHOLE, CHANGED, READ_FAILED };

// Whether every held sector begins on a piece's boundary and ends on one (or at the file's end):
// then the pieces it touches are its own bytes alone, as in every container but D88, whose
// sectors follow 16-byte headers.
bool held_in_whole_pieces(const HeldBytes& held, uint64_t file_bytes) {
    for (const HeldBytes::Place& p : held.places)
        if (p.at % UNDO_UNIT_BYTES != 0 || (p.length % UNDO_UNIT_BYTES != 0 && p.at + p.length != file_bytes))
            return false;
    return true;
}

Pieces take_whole_pieces(Disk& d, const UndoRecord& header, const std::vector<uint64_t>& units,
                         const std::vector<uint64_t>& old_digests) {
    if (held_in_whole_pieces(d.held, header.grown_bytes)) return Pieces::WHOLE;
    HeldBytes whole;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < units.size(); ++i) {
        const uint64_t at = units[i];
        const size_t length = unit_length(header, at);
        bytes.resize(length);
        if (!d.backend.read(d.backend.context, at, bytes.data(), length)) return Pieces::READ_FAILED;
        if (digest_bytes(bytes.data(), length) != old_digests[i]) return Pieces::CHANGED;
        d.held.overlay(at, bytes.data(), length);
        whole.put(at, bytes.data(), static_cast<uint32_t>(length));
    }
    std::swap(d.held, whole);
    return Pieces::WHOLE;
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

// Writes the pieces the changed sectors touch, adjacent ones together (straight from the held
// bytes, where they lie side by side there too), then flushes the file once, which makes them all
// stable: one wait, not one a piece, however many pieces a scattered directory makes. Their order
// on the disk matters to no one, since the undo record, stable before any of them, undoes
// whatever part of them a stop leaves. The flush is the whole file's: a ranged one keeps its own
// bytes, but where the pieces lie is the file's metadata when it grows or when its file system
// writes every overwrite elsewhere (copy-on-write), and the record goes once they are all kept.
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
    for (const Piece& piece : pieces)
        if (!b.write(b.context, piece.at, held + piece.data, piece.length)) return false;
    return b.flush(b.context);
}

// A record beside an image file is noted in the state folder under the file's device and inode,
// before the record is written, so that a run through any other name of the file finds it. A
// note that cannot be made leaves the record to be found through this name, as before notes.
void note_record(Disk& d) {
    d.note_path.clear();
    if (d.block_device || d.record_path.empty() || !d.beside_record_path.empty()) return;
    const std::string note = undo_note_path(d.device, d.inode, d.record_path, true);
    if (!note.empty() && write_undo_note(note, d.record_path)) d.note_path = note;
}

void remove_record(Disk& d, int record) {
    remove_undo_file(d.record_path, record);
    close(record);
    remove_undo_note(d.note_path, d.record_path);
}

// Writes out the run's held sectors: the undo record of the old bytes of every 512-byte piece
// that a changed sector touches, flushed under its final name; the change check; the pieces,
// whole, flushed. When the run
// ends the record is removed; when a power loss is simulated it stays, as a real stop leaves it.
bool write_out_held(Disk& d, bool run_ends) {
    std::vector<HeldBytes::Place> changed;
    if (!changed_places(d, &changed)) {
        disk_say("LNDOS_DRIVES", d, " cannot be read; the run's writes are dropped");
        return false;
    }
    if (changed.empty()) return true;
    const UndoRecord header = record_header(d, changed);
    if (!d.record_prefix.empty()) d.record_path = undo_medium_record_path(d.record_prefix, header);
    const char* why = d.why_no_record;
    note_record(d);
    const std::vector<uint64_t> units = units_touched(changed);
    std::vector<uint64_t> old_digests;
    const int record = d.record_path.empty() ? -1 : write_record(d, header, units, &old_digests, &why);
    if (record < 0) {
        remove_undo_note(d.note_path, d.record_path);
        std::string where;
        if (!d.record_path.empty()) where.append(" ").append(quoted(d.record_path));
        disk_say("LNDOS_DRIVES", d, ": the undo record" + where + " cannot be written (" + why +
                                   "); the run's writes are dropped");
        return false;
    }
    if (disk_before_change_check != nullptr) disk_before_change_check();
    const Pieces pieces = unchanged_since_read(d) ? take_whole_pieces(d, header, units, old_digests)
                                                  : Pieces::CHANGED;
    if (pieces != Pieces::WHOLE) {
        remove_record(d, record);
        disk_say("LNDOS_DRIVES", d, pieces == Pieces::CHANGED
                                        ? " changed during the run: another program wrote to it, so "
                                          "nothing of this run was written"
                                        : " cannot be read; the run's writes are dropped");
        return false;
    }
    const bool written = write_sectors_out(d, d.held.places);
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
    remove_record(d, record);
    return true;
}

// Where the disk's undo record lives: a file's has one name; a block device's is named by its
// medium (the card as the kernel knows it, in the reader that holds it).
void place_record(Disk& d) {
    d.medium = medium_of(d);
    if (!d.block_device) {
        d.record_path = undo_record_path(d.real_path, &d.why_no_record);
        const std::string beside = d.real_path + UNDO_SUFFIX;
        if (d.record_path != beside) d.beside_record_path = beside;
        return;
    }
    d.record_prefix = undo_medium_prefix(d.medium, &d.why_no_record);
}

}  // namespace

const char* not_an_image(const struct stat& st) {
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return nullptr;
    if (S_ISFIFO(st.st_mode)) return "it is a FIFO, not a regular file or a block device";
    if (S_ISCHR(st.st_mode)) return "it is a character device, not a regular file or a block device";
    if (S_ISSOCK(st.st_mode)) return "it is a socket, not a regular file or a block device";
    return "it is not a regular file or a block device";
}

const std::vector<Disk*>& open_disks() { return disks; }

std::string resolved(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string out = real;
    std::free(real);
    return out;
}

bool write_out(Disk& d, bool run_ends) {
    if (d.in_memory || d.held.places.empty()) return true;
    const bool written = write_out_held(d, run_ends);
    d.held.clear();
    d.seen.clear();
    d.seen_bits.clear();
    return written;
}

std::string disk_reopen_container(Disk& d) {
    if (d.disk_index == 0) return "";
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
    // A delete's few sectors stay in a small buffer. A run that holds more gets room for the
    // most a tool's run holds, the largest directory, taken once: growing the buffer on would
    // copy it and touch its pages twice. Pages not written cost nothing, but on huge pages a
    // reserve that nothing fills would push the run's later blocks onto a page of their own. A
    // sorting run has given back its source image before its store, and the held copy takes
    // those pages again.
    if (data.size() + length > HELD_SMALL && data.capacity() < HELD_RESERVE) data.reserve(HELD_RESERVE);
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

std::string disk_open(const std::string& path, DiskAccess access, Disk** disk) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
    // A directory opens for reading on Linux and then reads as nothing at all; a FIFO or a
    // terminal would hold the run until another program wrote to it.
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (const char* why = not_an_image(st)) return why;
    for (Disk* other : disks) {
        if (!other->in_memory && other->device == st.st_dev && other->inode == st.st_ino) {
            *disk = other;
            return "";
        }
    }
    Disk* d = new Disk;
    d->path = path;
    d->real_path = resolved(path);
    d->device = st.st_dev;
    d->inode = st.st_ino;
    d->block_device = S_ISBLK(st.st_mode);
    if (std::string why = open_image_file(*d, access); !why.empty()) {
        delete d;
        return why;
    }
    place_record(*d);
    disks.push_back(d);
    *disk = d;
    return "";
}

std::string disk_open_container(Disk& d, int disk_index, bool* refused) {
    *refused = false;
    if (d.disk_index == disk_index) return "";
    if (d.disk_index != 0) {
        *refused = true;
        return "one run reaches one disk of a file, and this file's disk @" +
               std::to_string(d.disk_index) + " is mapped already";
    }
    const FileReader file{&d, backend_read, d.file_bytes};
    if (std::string why = open_container(file, disk_index, &d.container, refused); !why.empty())
        return why;
    d.disk_index = disk_index;
    return "";
}

const Container& disk_container(const Disk& d) { return d.container; }

const std::string& disk_path(const Disk& d) { return d.path; }

bool disk_writable(const Disk& d) { return d.writable; }

const char* disk_unwritable_reason(const Disk& d) {
    return d.writable || d.in_memory ? nullptr : std::strerror(d.write_error);
}

Disk* disk_open_memory(uint8_t* bytes, size_t size) {
    Disk* d = new Disk;
    d->in_memory = true;
    d->writable = true;
    d->memory = bytes;
    d->file_bytes = size;
    d->backend = {d, memory_read, memory_write, memory_flush};
    bool refused;
    if (!disk_open_container(*d, 1, &refused).empty()) {
        d->container = Container{};
        d->container.disk_bytes = size;
        d->disk_index = 1;
    }
    disks.push_back(d);
    return d;
}

void disk_close_all() {
    for (Disk* d : disks) {
        close_image_file(*d);
        delete d;
    }
    disks.clear();
    close_aids();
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
