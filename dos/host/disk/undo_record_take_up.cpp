// Taking up the undo record that a stopped run left: found beside the image, under its medium's
// name, through its note, or by its content in the state folder; checked as a file, parsed,
// checked against the image and its medium; then applied by a writing run or shown by a reader
// when it is this medium's, and otherwise left waiting, with a line that says how to apply it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dos/host/disk/disk.h"
#include "disk_internal.h"
#include "dos/host/disk/file_calls.h"
#include "dos/host/disk/undo_record.h"

namespace {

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
const char* const OUTSIDE = "has an entry that lies outside the image";
const char* const STALE = "is stale: the image changed after the run it records was stopped";

// Where a record was found: under the image's own name (beside it, at its place in the state
// folder, or under its medium's name), through a note named for this very file (beside another
// name of it), or elsewhere in the state folder (by its content). Only a record of the image's
// own name is refused as another image's: the others are those of other images and media,
// waiting for theirs (a noted one, of a file whose inode this one took over).
enum class Found { BY_NAME, NOTED, ELSEWHERE };

struct Verdict {
    bool other = false;           // another image's or medium's
    const char* refused = nullptr;  // the check that failed, for the line that refuses it
    bool stale = false;           // a sector it restores holds neither its old nor its new bytes
    std::string waits;            // like this medium, not proven to be it: why, after "since"
    std::vector<Holds> holds;
};

bool identity_agrees(Disk& d, const UndoRecord& r, const std::vector<Holds>& holds) {
    uint8_t sector[UNDO_IDENTITY_BYTES];
    for (const UndoIdentity& id : r.identity)
        if (!before_the_run(d, r, holds, id.file_offset, sector, sizeof sector) ||
            digest_bytes(sector, sizeof sector) != id.digest)
            return false;
    return true;
}

// Whether every piece the run read holds, with the record's old bytes put back, what it held.
bool reads_agree(Disk& d, const UndoRecord& r, const std::vector<Holds>& holds) {
    constexpr uint64_t CHUNK = 64 * 1024;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> digests;
    for (const UndoRead& run : r.reads) {
        if (run.file_offset > d.file_bytes || run.bytes > d.file_bytes - run.file_offset) return false;
        digests.clear();
        for (uint64_t done = 0; done < run.bytes; done += CHUNK) {
            bytes.resize(static_cast<size_t>(std::min(CHUNK, run.bytes - done)));
            if (!before_the_run(d, r, holds, run.file_offset + done, bytes.data(), bytes.size()))
                return false;
            append_piece_digests(bytes.data(), bytes.size(), &digests);
        }
        if (digest_bytes(digests.data(), digests.size()) != run.digest) return false;
    }
    return true;
}

// Why the medium a record names is not proven to be this one, after "since"; empty when it is.
// A record of format 2 names no medium: under an image file's own name it is this image's, as it
// always was; a block device's cannot be told from a copy's.
std::string medium_differs(const Disk& d, const UndoRecord& r, Found found) {
    const std::string written_for = "it was written for " + medium_text(r.medium);
    if (r.version == UNDO_VERSION_UNNAMED)
        return found == Found::BY_NAME && !d.block_device
                   ? "" : "its older format does not name the medium it was written for";
    if (r.medium.block_device != d.block_device) return written_for;
    if (!d.block_device)
        return found == Found::BY_NAME || (r.medium.device == d.device && r.medium.inode == d.inode)
                   ? "" : written_for;
    return r.medium.path == d.medium.path && r.medium.kernel_id == d.medium.kernel_id ? "" : written_for;
}

// Whether the file's size is one that the recorded run can have left. A growth (a dynamic VHD's
// new block) can stop at any size between the old and the grown one, where the file's bytes past
// its end read as zeros, which they were before the run; a record of format 3 or older takes the
// two sizes alone.
bool size_fits(const Disk& d, const UndoRecord& r) {
    if (r.version != UNDO_VERSION) return d.file_bytes == r.file_bytes || d.file_bytes == r.grown_bytes;
    return d.file_bytes >= r.file_bytes && d.file_bytes <= r.grown_bytes;
}

bool entry_inside(const Disk& d, const UndoRecord& r, const UndoEntry& e) {
    const uint64_t end = r.version == UNDO_VERSION ? r.grown_bytes : d.file_bytes;
    return e.file_offset <= end && e.old_bytes.size() <= end - e.file_offset;
}

// The checks of a record that passed as a file and parsed, against the image and its medium.
Verdict judge(Disk& d, const UndoRecord& r, Found found) {
    Verdict v;
    v.other = true;
    if (!size_fits(d, r)) {
        v.refused = OTHER_SIZE;
        return v;
    }
    for (const UndoEntry& e : r.entries)
        if (!entry_inside(d, r, e)) {
            v.refused = OUTSIDE;
            return v;
        }
    for (const UndoEntry& e : r.entries) v.holds.push_back(holds_of(d, e));
    // A record found by its content alone must name a boot sector, or any medium of its size
    // would be like the one it was written for.
    if (!identity_agrees(d, r, v.holds) || (found == Found::ELSEWHERE && r.identity.empty())) {
        v.refused = OTHER_IDENTITY;
        return v;
    }
    v.other = false;
    v.stale = std::find(v.holds.begin(), v.holds.end(), Holds::NEITHER) != v.holds.end();
    v.waits = medium_differs(d, r, found);
    if (v.waits.empty() && v.stale) v.refused = STALE;
    else if (v.waits.empty() && !reads_agree(d, r, v.holds))
        v.waits = "this medium changed after that run was stopped, in sectors the run read";
    return v;
}

// Writes the old bytes back and cuts the file to its old size: the pieces past it, written back
// as the zeros they were, go with the cut. The size is flushed with the bytes.
bool apply_record(Disk& d, const UndoRecord& r) {
    if (!d.writable) return false;
    for (const UndoEntry& e : r.entries)
        if (!d.backend.write(d.backend.context, e.file_offset, e.old_bytes.data(),
                             e.old_bytes.size()))
            return false;
    struct stat st{};
    if (fstat(d.fd, &st) != 0) return false;
    if (static_cast<uint64_t>(st.st_size) > r.file_bytes &&
        fs_ftruncate(d.fd, static_cast<off_t>(r.file_bytes)) != 0)
        return false;
    return fs_fsync(d.fd) == 0;
}

void remove_temporary_record(Disk& d, const char* who, const std::string& temporary) {
    struct stat st{};
    if (lstat(temporary.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    if (fs_unlink(temporary.c_str()) != 0) return;
    sync_folder_of(temporary);
    disk_say(who, d, ": removed " + quoted(temporary) +
                    ", the unfinished undo record of a run stopped before it wrote");
}

// A writing run removes the temporary records of this image or medium, none of which was acted
// on: the image's lock keeps any other run from writing one meanwhile.
void remove_temporaries(Disk& d, const char* who) {
    if (!d.writable) return;
    if (d.block_device)
        for (const std::string& temporary : undo_medium_records(d.record_prefix, true))
            remove_temporary_record(d, who, temporary);
    else if (!d.record_path.empty())
        remove_temporary_record(d, who, undo_temporary_path(d.record_path));
}

struct Candidate {
    std::string path;
    Found found;
    std::string note;         // the note that led to it
    bool never_ours = false;  // beside an image in a folder that others can write, where the
                              // tools keep no record
};

void add_candidate(std::vector<Candidate>* all, const std::string& path, Found found,
                   const std::string& note = "") {
    for (const Candidate& c : *all)
        if (c.path == path) return;
    all->push_back({path, found, note});
}

// Every record that may be this image's: one beside an image whose own record lives elsewhere
// (which the tools never wrote), its own name, then every record and note of the state folder
// (which holds the notes of this file's records beside its other names).
std::vector<Candidate> candidates_of(const Disk& d) {
    std::vector<Candidate> all;
    if (!d.beside_record_path.empty()) all.push_back({d.beside_record_path, Found::BY_NAME, "", true});
    if (d.block_device) {
        if (!d.record_prefix.empty())
            for (const std::string& path : undo_medium_records(d.record_prefix, false))
                add_candidate(&all, path, Found::BY_NAME);
    } else if (!d.record_path.empty()) {
        add_candidate(&all, d.record_path, Found::BY_NAME);
    }
    for (const std::string& path : undo_state_records()) add_candidate(&all, path, Found::ELSEWHERE);
    for (const std::string& note : undo_state_notes()) {
        const bool of_this_file = !d.block_device && undo_note_of(note, d.device, d.inode);
        if (const std::string target = read_undo_note(note); !target.empty())
            add_candidate(&all, target, of_this_file ? Found::NOTED : Found::ELSEWHERE, note);
    }
    return all;
}

std::string refusal_line(const std::string& path, const char* why) {
    return ": the undo record " + quoted(path) + " " + why +
           "; the image is left as it is: keep the record to look into it, or put it aside with "
           "lndos --forget " + quoted(path) + " to accept the image as it is";
}

std::string foreign_line(const std::string& path, const char* why) {
    return ": the undo record " + quoted(path) + " " + why +
           ", so it is never applied; the image is read as it is, and not written while the "
           "record is there";
}

std::string waiting_line(const Disk& d, const std::string& path, const std::string& why) {
    return ": the undo record " + quoted(path) +
           " of an interrupted run on a medium like this one waits, since " + why +
           ": lndos --restore " + quoted(d.path) + " applies it to this medium, lndos --forget " +
           quoted(path) + " puts it aside; until then nothing is written to it";
}

// A record read whole and judged, with its file still open for the removal.
struct Taken {
    Candidate where;
    UndoFile file;
    UndoRecord record;
    Verdict verdict;
};

// What the record of a candidate is for this disk, with a line said where there is one to say:
// REFUSED when the run must end (a record of the image's own name, or of its medium, failed a
// check), FOREIGN for a file the tools never wrote.
enum class Take { NOTHING, EMPTY, OWN, WAITS, FOREIGN, REFUSED };
Take take(Disk& d, const char* who, Taken* t) {
    UndoFile& file = t->file;
    file = open_undo_file(t->where.path);
    const bool by_name = t->where.found == Found::BY_NAME;
    if (file.state == UndoFile::NONE) {
        // The note of a record that is gone: the image was restored or the record put aside.
        if (d.writable && !d.block_device && !t->where.note.empty() &&
            undo_note_of(t->where.note, d.device, d.inode))
            remove_undo_note(t->where.note, t->where.path);
        return Take::NOTHING;
    }
    // Elsewhere in the state folder, a record that cannot be read is not known to be this
    // image's: lndos --records shows it.
    if (t->where.found == Found::ELSEWHERE && file.state != UndoFile::FOUND) return Take::NOTHING;
    if (t->where.never_ours) {
        disk_say(who, d, foreign_line(t->where.path, file.why != nullptr ? file.why
                                                     : "lies in a folder that others can write"));
        return Take::FOREIGN;
    }
    if (file.state == UndoFile::EMPTY) {
        disk_say(who, d, ": the undo record " + quoted(t->where.path) +
                        " is empty and holds nothing to restore");
        if (d.writable) remove_undo_file(t->where.path, file.fd);
        return Take::EMPTY;
    }
    if (file.state == UndoFile::REFUSED) {
        disk_say(who, d, (file.foreign ? foreign_line : refusal_line)(t->where.path, file.why));
        return file.foreign ? Take::FOREIGN : Take::REFUSED;
    }
    const char* why = decode_undo_record(file.bytes.data(), file.bytes.size(), &t->record);
    if (why == nullptr) {
        t->verdict = judge(d, t->record, t->where.found);
        if (t->verdict.other && !by_name) return Take::NOTHING;
        why = t->verdict.refused;
    }
    if (why != nullptr) {
        disk_say(who, d, refusal_line(t->where.path, why));
        return Take::REFUSED;
    }
    return t->verdict.waits.empty() ? Take::OWN : Take::WAITS;
}

void close_taken(Taken& t) {
    if (t.file.fd >= 0) close(t.file.fd);
    t.file.fd = -1;
}

void waiting_clear(std::vector<Taken>& waiting) {
    for (Taken& t : waiting) close_taken(t);
    waiting.clear();
}

// Applies a record that passed every check (or, on purpose, one like this medium's) and removes
// it with its note; or, for a reader, shows the image as the record would restore it.
RecordOutcome use_record(Disk& d, const char* who, Taken& t) {
    if (!d.writable) {
        for (const UndoEntry& e : t.record.entries)
            d.restored.put(e.file_offset, e.old_bytes.data(), static_cast<uint32_t>(e.old_bytes.size()));
        disk_say(who, d, " is shown as it was before an interrupted run; its undo record " +
                        quoted(t.where.path) + " stays for the next writing run or lndos --restore");
        return RECORD_SHOWN;
    }
    if (!apply_record(d, t.record)) {
        disk_say(who, d, ": the undo record " + quoted(t.where.path) +
                        " could not be applied; the image is left as it is");
        return RECORD_REFUSED;
    }
    // The container's own header may be among the restored bytes.
    d.file_bytes = t.record.file_bytes;
    disk_reopen_container(d);
    remove_undo_file(t.where.path, t.file.fd);
    remove_undo_notes_of(t.where.path);
    disk_say(who, d, " restored from the undo record of an interrupted run");
    return RECORD_APPLIED;
}

// lndos --restore: the one record like this medium, applied on purpose, unless it would write
// over newer data.
RecordOutcome restore_on_purpose(Disk& d, const char* who, std::vector<Taken>& waiting) {
    if (waiting.size() > 1) {
        std::string names;
        for (const Taken& t : waiting) names += (names.empty() ? "" : ", ") + quoted(t.where.path);
        disk_say(who, d, ": " + std::to_string(waiting.size()) + " undo records of interrupted "
                        "runs on media like this one wait (" + names + "), and which is this "
                        "medium's is not known: put aside those that are not with lndos --forget");
        return RECORD_REFUSED;
    }
    Taken& t = waiting.front();
    if (t.verdict.stale) {
        disk_say(who, d, refusal_line(t.where.path, STALE));
        return RECORD_REFUSED;
    }
    return use_record(d, who, t);
}

}  // namespace

RecordOutcome disk_take_up_record(Disk& d, const char* who, RecordPurpose purpose) {
    if (d.in_memory) return RECORD_NONE;
    remove_temporaries(d, who);
    RecordOutcome outcome = RECORD_NONE;
    const std::vector<Candidate> all = candidates_of(d);
    std::vector<Taken> waiting;
    bool foreign = false;
    for (const Candidate& c : all) {
        Taken t{c, {}, {}, {}};
        const Take kind = take(d, who, &t);
        if (kind == Take::REFUSED) {
            close_taken(t);
            waiting_clear(waiting);
            return RECORD_REFUSED;
        }
        foreign = foreign || kind == Take::FOREIGN;
        if (kind == Take::EMPTY && outcome == RECORD_NONE) outcome = RECORD_EMPTY;
        if (kind == Take::OWN && outcome != RECORD_APPLIED && outcome != RECORD_SHOWN) {
            outcome = use_record(d, who, t);
            if (outcome == RECORD_REFUSED) {
                close_taken(t);
                waiting_clear(waiting);
                return outcome;
            }
        }
        if (kind == Take::WAITS) waiting.push_back(std::move(t));
        else close_taken(t);
    }
    // Once this medium's own record is taken up, the records of media like it are theirs.
    const bool own = outcome == RECORD_APPLIED || outcome == RECORD_SHOWN;
    if (own) waiting_clear(waiting);
    if (purpose == RECORD_ON_PURPOSE && !own && !waiting.empty() && !foreign)
        outcome = restore_on_purpose(d, who, waiting);
    else
        for (const Taken& t : waiting) disk_say(who, d, waiting_line(d, t.where.path, t.verdict.waits));
    const bool held_back = foreign || (!waiting.empty() && outcome != RECORD_APPLIED);
    waiting_clear(waiting);
    return held_back && outcome != RECORD_REFUSED ? RECORD_WAITING : outcome;
}

namespace {

std::string medium_of_record(const UndoRecord& r) {
    std::string text = r.version == UNDO_VERSION_UNNAMED
                           ? "a medium that its older format does not name"
                           : medium_text(r.medium);
    const bool one = r.entries.size() == 1;
    const char* what = r.version == UNDO_VERSION ? (one ? " piece of 512 bytes" : " pieces of 512 bytes")
                                                 : (one ? " sector" : " sectors");
    return text + ", " + std::to_string(r.file_bytes) + " bytes; it holds the old bytes of " +
           std::to_string(r.entries.size()) + what;
}

// The state of a record file that holds no record to judge, in words; empty for one that does.
std::string unread_state(const UndoFile& file) {
    if (file.state == UndoFile::EMPTY) return "empty: it holds nothing to restore";
    if (file.state == UndoFile::REFUSED)
        return std::string(file.foreign ? "never applied: the record " : "refused: the record ") + file.why;
    return "";
}

// The state of a record found for an open disk, in words; empty for another medium's record
// found elsewhere, which is no concern of this disk.
std::string state_on(Disk& d, const Candidate& c, const UndoFile& file, const UndoRecord& r,
                     const char* decode_why) {
    if (c.never_ours)
        return std::string("never applied: the record ") +
               (file.why != nullptr ? file.why : "lies in a folder that others can write");
    if (const std::string unread = unread_state(file); !unread.empty()) return unread;
    if (decode_why != nullptr) return std::string("refused: the record ") + decode_why;
    const Verdict v = judge(d, r, c.found);
    const std::string here = quoted(d.path);
    if (v.other) return c.found == Found::BY_NAME ? std::string("refused: the record ") + v.refused : "";
    if (v.refused != nullptr) return std::string("refused: the record ") + v.refused;
    const std::string on_purpose = ": lndos --restore " + here + " applies it there on purpose";
    if (!v.waits.empty() && medium_differs(d, r, c.found) == v.waits)
        return "waits: " + medium_text(d.medium) + " holds a medium like it, not the one it was "
               "written for" + on_purpose;
    if (!v.waits.empty()) return "waits, since " + v.waits + on_purpose;
    return here + " holds its medium as the stopped run left it: the next writing run on it, or "
                  "lndos --restore " + here + ", restores it";
}

}  // namespace

std::vector<std::pair<std::string, RecordReport>> disk_records_of(Disk& d) {
    std::vector<std::pair<std::string, RecordReport>> found;
    if (d.in_memory) return found;
    const std::vector<Candidate> all = candidates_of(d);
    for (const Candidate& c : all) {
        UndoFile file = open_undo_file(c.path);
        if (file.fd >= 0) close(file.fd);
        if (file.state == UndoFile::NONE || (c.found == Found::ELSEWHERE && file.state != UndoFile::FOUND))
            continue;
        UndoRecord r;
        const char* why = file.state == UndoFile::FOUND
                              ? decode_undo_record(file.bytes.data(), file.bytes.size(), &r) : nullptr;
        if (c.found == Found::ELSEWHERE && why != nullptr) continue;
        const std::string state = state_on(d, c, file, r, why);
        if (state.empty()) continue;
        found.push_back({c.path, {why == nullptr && file.state == UndoFile::FOUND ? medium_of_record(r) : "",
                                  state}});
    }
    return found;
}

RecordReport disk_report_record(const std::string& path) {
    UndoFile file = open_undo_file(path);
    if (file.fd >= 0) close(file.fd);
    if (file.state == UndoFile::NONE) return {"", "gone: there is no such file"};
    if (const std::string unread = unread_state(file); !unread.empty()) return {"", unread};
    UndoRecord r;
    if (const char* why = decode_undo_record(file.bytes.data(), file.bytes.size(), &r))
        return {"", std::string("refused: the record ") + why};
    RecordReport report{medium_of_record(r), ""};
    if (r.version == UNDO_VERSION_UNNAMED) {
        report.state = "waits: lndos --restore applies it to the image or device it was written "
                       "for, which the record does not name";
        return report;
    }
    Disk* d = nullptr;
    if (const std::string why = disk_open(r.medium.path, DISK_READ, &d); !why.empty()) {
        report.state = "waits for its medium: " + quoted(r.medium.path) + " cannot be opened (" + why + ")";
        return report;
    }
    const bool own_name = d->block_device ? d->record_prefix.size() < path.size() &&
                                                path.compare(0, d->record_prefix.size() + 1, d->record_prefix + "-") == 0
                                          : d->record_path == path;
    const Candidate c{path, own_name ? Found::BY_NAME : Found::ELSEWHERE, ""};
    report.state = state_on(*d, c, file, r, nullptr);
    if (report.state.empty())
        report.state = quoted(d->path) + " holds another image or medium; the record waits for its own";
    disk_close_all();
    return report;
}
