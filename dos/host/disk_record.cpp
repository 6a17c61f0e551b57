// Taking up the undo record that a stopped run left: checked as a file, parsed, checked against
// the image, then applied by a writing run or shown by a reader.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dos/host/disk.h"
#include "dos/host/undo.h"

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The state of the image at one of a record's entries.
enum class Holds { OLD, NEW, NEITHER };

Holds holds_of(Disk& d, const UndoEntry& e) {
    std::vector<uint8_t> now(e.old_bytes.size());
    if (!d.backend.read(d.backend.context, e.file_offset, now.data(), now.size()))
        return Holds::NEITHER;
    if (now == e.old_bytes) return Holds::OLD;
    return digest_bytes(now.data(), now.size()) == e.new_digest ? Holds::NEW : Holds::NEITHER;
}

// The image as it was before the recorded run, at [at, at + bytes): the file, with the old
// bytes of every entry whose new bytes reached it.
bool before_the_run(Disk& d, const UndoRecord& r, const std::vector<Holds>& holds, uint64_t at,
                    uint8_t* buffer, size_t bytes) {
    if (!d.backend.read(d.backend.context, at, buffer, bytes)) return false;
    for (size_t i = 0; i < r.entries.size(); ++i) {
        const UndoEntry& e = r.entries[i];
        const uint64_t end = e.file_offset + e.old_bytes.size();
        if (holds[i] != Holds::NEW || end <= at || e.file_offset >= at + bytes) continue;
        const uint64_t from = std::max(at, e.file_offset);
        const uint64_t to = std::min<uint64_t>(end, at + bytes);
        std::memcpy(buffer + (from - at), e.old_bytes.data() + (from - e.file_offset), to - from);
    }
    return true;
}

const char* const OTHER_SIZE = "belongs to another image or medium (its size differs)";
const char* const OTHER_IDENTITY = "belongs to another image or medium (its boot sector differs)";

// The image checks of a record that passed as a file and parsed: nullptr when it may be applied.
const char* check_against_image(Disk& d, const UndoRecord& r, std::vector<Holds>* holds) {
    if (d.file_bytes != r.file_bytes && d.file_bytes != r.grown_bytes) return OTHER_SIZE;
    for (const UndoEntry& e : r.entries)
        if (e.file_offset > d.file_bytes || e.old_bytes.size() > d.file_bytes - e.file_offset)
            return "has an entry that lies outside the image";
    for (const UndoEntry& e : r.entries) holds->push_back(holds_of(d, e));
    uint8_t sector[UNDO_IDENTITY_BYTES];
    for (const UndoIdentity& id : r.identity)
        if (!before_the_run(d, r, *holds, id.file_offset, sector, sizeof sector) ||
            digest_bytes(sector, sizeof sector) != id.digest)
            return OTHER_IDENTITY;
    for (Holds h : *holds)
        if (h == Holds::NEITHER)
            return "is stale: the image changed after the run it records was stopped";
    return nullptr;
}

bool apply_record(Disk& d, const UndoRecord& r) {
    if (!d.writable) return false;
    for (const UndoEntry& e : r.entries)
        if (!d.backend.write(d.backend.context, e.file_offset, e.old_bytes.data(),
                             e.old_bytes.size()))
            return false;
    if (d.file_bytes > r.file_bytes && ftruncate(d.fd, static_cast<off_t>(r.file_bytes)) != 0)
        return false;
    return fsync(d.fd) == 0;
}

void remove_temporary_record(Disk& d, const char* who, const std::string& temporary) {
    struct stat st{};
    if (lstat(temporary.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    if (unlink(temporary.c_str()) != 0) return;
    sync_folder_of(temporary);
    disk_say(who, d, ": removed " + quoted(temporary) +
                    ", the unfinished undo record of a run stopped before it wrote");
}

// Whether a record under the medium's stem is this medium's: every record but one that belongs
// to another medium, so that a record that fails a check of its own is still reported.
bool of_this_medium(Disk& d, const std::string& path) {
    UndoFile file = open_undo_file(path);
    UndoRecord record;
    std::vector<Holds> holds;
    const char* why = nullptr;
    if (file.state == UndoFile::FOUND &&
        decode_undo_record(file.bytes.data(), file.bytes.size(), &record) == nullptr)
        why = check_against_image(d, record, &holds);
    if (file.fd >= 0) close(file.fd);
    return why != OTHER_SIZE && why != OTHER_IDENTITY;
}

// A block device's record is the one of its medium: the records of other cards wait for them.
// A writing run removes every temporary record of the stem, none of which was acted on.
void choose_medium_record(Disk& d, const char* who) {
    if (d.writable)
        for (const std::string& temporary : undo_medium_records(d.record_stem, true))
            remove_temporary_record(d, who, temporary);
    for (const std::string& path : undo_medium_records(d.record_stem, false)) {
        if (of_this_medium(d, path)) {
            d.record_path = path;
            return;
        }
    }
}

void say_refused(Disk& d, const char* who, const std::string& path, const char* why) {
    disk_say(who, d, ": the undo record " + quoted(path) + " " + why +
                    "; the image is left as it is: keep the record to look into it, or "
                    "delete it to accept the image as it is");
}

// A record beside an image whose own record lives elsewhere is refused as it always was: a
// record in a folder that others can write may have been planted.
bool refused_beside(Disk& d, const char* who) {
    if (d.beside_record_path.empty()) return false;
    UndoFile file = open_undo_file(d.beside_record_path);
    if (file.fd >= 0) close(file.fd);
    if (file.state == UndoFile::NONE) return false;
    say_refused(d, who, d.beside_record_path,
                file.why != nullptr ? file.why : "lies in a folder that others can write");
    return true;
}

}  // namespace

RecordOutcome disk_take_up_record(Disk& d, const char* who) {
    if (d.in_memory) return RECORD_NONE;
    if (refused_beside(d, who)) return RECORD_REFUSED;
    if (!d.record_stem.empty()) choose_medium_record(d, who);
    if (d.record_path.empty()) return RECORD_NONE;
    if (d.writable) remove_temporary_record(d, who, undo_temporary_path(d.record_path));
    UndoFile file = open_undo_file(d.record_path);
    UndoRecord record;
    const char* why = file.why;
    std::vector<Holds> holds;
    if (file.state == UndoFile::FOUND) {
        why = decode_undo_record(file.bytes.data(), file.bytes.size(), &record);
        if (why == nullptr) why = check_against_image(d, record, &holds);
    }
    RecordOutcome outcome = RECORD_NONE;
    if (file.state == UndoFile::EMPTY) {
        disk_say(who, d, ": the undo record " + quoted(d.record_path) +
                        " is empty and holds nothing to restore");
        if (d.writable) remove_undo_file(d.record_path, file.fd);
        outcome = RECORD_EMPTY;
    } else if (file.state != UndoFile::NONE && why != nullptr) {
        say_refused(d, who, d.record_path, why);
        outcome = RECORD_REFUSED;
    } else if (file.state == UndoFile::FOUND && d.writable) {
        if (apply_record(d, record)) {
            // The container's own header may be among the restored bytes.
            d.file_bytes = record.file_bytes;
            disk_reopen_container(d);
            remove_undo_file(d.record_path, file.fd);
            disk_say(who, d, " restored from the undo record of an interrupted run");
            outcome = RECORD_APPLIED;
        } else {
            disk_say(who, d, ": the undo record " + quoted(d.record_path) +
                            " could not be applied; the image is left as it is");
            outcome = RECORD_REFUSED;
        }
    } else if (file.state == UndoFile::FOUND) {
        for (const UndoEntry& e : record.entries)
            d.restored.put(e.file_offset, e.old_bytes.data(),
                           static_cast<uint32_t>(e.old_bytes.size()));
        disk_say(who, d, " is shown as it was before an interrupted run; its undo record " +
                        quoted(d.record_path) + " stays for the next writing run or lndos --restore");
        outcome = RECORD_SHOWN;
    }
    if (file.fd >= 0) close(file.fd);
    return outcome;
}

