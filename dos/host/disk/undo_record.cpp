// The undo record's format, its place, and the checks it must pass as a file.
//
// Layout, all little-endian:
//   header   magic "LNDOSUND", version, 0, file bytes, grown bytes, identity count, entry count;
//            from version 3 on then the read count, the medium's flags (1: a block device),
//            device, inode, and the lengths of its path and of the kernel's name of it; then per
//            identity sector its file offset and digest; from version 3 on then per run read its
//            file offset, length and digest, the path and the kernel's name; then the digest of
//            all of it;
//   entries  file offset, length, digest of the new bytes, the old bytes, then the digest of the
//            entry's bytes before it. Version 4 lays them out as 3 does, one a 512-byte piece of
//            the file (the last one of the file as long as the file reaches), where 3 has one a
//            sector.
#include "dos/host/disk/undo_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dos/host/bytes.h"
#include "dos/host/system_calls.h"
#include "dos/host/disk/file_calls.h"

namespace {

constexpr char UNDO_MAGIC[8] = {'L', 'N', 'D', 'O', 'S', 'U', 'N', 'D'};
constexpr size_t H_MAGIC = 0;
constexpr size_t H_VERSION = 8;
constexpr size_t H_RESERVED = 12;
constexpr size_t H_FILE_BYTES = 16;
constexpr size_t H_GROWN_BYTES = 24;
constexpr size_t H_IDENTITY_COUNT = 32;
constexpr size_t H_ENTRY_COUNT = 36;
constexpr size_t H_FIXED_BYTES = 40;
// Version 3 and 4 go on from there.
constexpr size_t H_READ_COUNT = 40;
constexpr size_t H_MEDIUM_FLAGS = 44;
constexpr size_t H_MEDIUM_DEVICE = 48;
constexpr size_t H_MEDIUM_INODE = 56;
constexpr size_t H_PATH_BYTES = 64;
constexpr size_t H_KERNEL_ID_BYTES = 68;
constexpr size_t H3_FIXED_BYTES = 72;
constexpr uint32_t MEDIUM_BLOCK_DEVICE = 1;
constexpr size_t IDENTITY_BYTES = 16;  // file offset, digest
constexpr size_t READ_BYTES = 24;      // file offset, length, digest
constexpr size_t DIGEST_BYTES = 8;

constexpr size_t E_OFFSET = 0;
constexpr size_t E_LENGTH = 8;
constexpr size_t E_NEW_DIGEST = 12;
constexpr size_t E_FIXED_BYTES = 20;

// No sector is larger; an entry that claims more is not one of ours.
constexpr uint32_t MAX_ENTRY_BYTES = 1u << 20;
constexpr uint32_t MAX_IDENTITY = 64;
constexpr uint32_t MAX_READS = 1u << 20;
constexpr uint32_t MAX_NAME_BYTES = 4096;
// A record of a FAT12/FAT16 run is a few MiB at most; a larger file is not read into memory.
constexpr off_t MAX_RECORD_BYTES = off_t{1} << 30;

const char* const NOT_A_RECORD = "is not an undo record";
const char* const OTHER_VERSION = "is of a format version that this host DOS does not read";
const char* const CUT_SHORT = "is cut short";
// Each check of a record's fields says what did not hold: only a checksum's failure says that
// a checksum does not match.
const char* const BAD_HEADER_CHECKSUM = "is damaged: its header's checksum does not match";

bool write_all(int fd, const uint8_t* data, size_t bytes) {
    return transfer_all(bytes, [&](size_t done) {
               return fs_write(fd, data + done, bytes - done);
           }) == bytes;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Someone other than the user (or root) can create, replace or remove files in the folder.
bool others_can_write(const struct stat& folder) {
    const uid_t me = geteuid();
    if (folder.st_mode & S_IWOTH) return true;
    if ((folder.st_mode & S_IWGRP) && folder.st_gid != getegid()) return true;
    return folder.st_uid != me && folder.st_uid != 0 && (folder.st_mode & S_IWUSR);
}

std::string home_folder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    const struct passwd* pw = getpwuid(geteuid());
    return pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/' ? pw->pw_dir : "";
}

// Makes the folders of path that are missing, mode 0700, each one flushed into its parent up to
// the first that was there: a record flushed into a folder whose own name a power loss can take
// is lost with it.
void make_folders(const std::string& path) {
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string folder = path.substr(0, at);
        if (fs_mkdir(folder.c_str(), 0700) == 0) sync_folder_of(folder);
        if (at == std::string::npos) return;
    }
}

}  // namespace

uint64_t digest_bytes(const uint8_t* p, size_t n) {
    constexpr uint64_t K = 0xFF51AFD7ED558CCDull;
    // Four lanes, so that the multiplications of one do not wait for another's.
    uint64_t lane[4] = {0x9E3779B97F4A7C15ull ^ n, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                        0x27D4EB2F165667C5ull};
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        for (int k = 0; k < 4; ++k) {
            lane[k] = (lane[k] ^ le64(p + i + 8 * k)) * K;
            lane[k] ^= lane[k] >> 29;
        }
    }
    uint64_t h = lane[0] ^ (lane[1] * 3) ^ (lane[2] * 5) ^ (lane[3] * 7);
    for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

namespace {

bool names_medium(uint32_t version) { return version != UNDO_VERSION_UNNAMED; }

size_t fixed_bytes(uint32_t version) { return names_medium(version) ? H3_FIXED_BYTES : H_FIXED_BYTES; }

// The header's length before its digest.
size_t header_bytes(const UndoRecord& r) {
    size_t n = fixed_bytes(r.version) + r.identity.size() * IDENTITY_BYTES;
    if (names_medium(r.version))
        n += r.reads.size() * READ_BYTES + r.medium.path.size() + r.medium.kernel_id.size();
    return n;
}

void put_text(uint8_t* p, size_t* at, const std::string& text) {
    std::memcpy(p + *at, text.data(), text.size());
    *at += text.size();
}

}  // namespace

void append_undo_header(std::vector<uint8_t>& out, const UndoRecord& r, size_t entry_count) {
    const size_t start = out.size();
    const size_t header = header_bytes(r);
    out.resize(start + header + DIGEST_BYTES);
    uint8_t* p = out.data() + start;
    std::memcpy(p + H_MAGIC, UNDO_MAGIC, sizeof UNDO_MAGIC);
    put_le32(p + H_VERSION, r.version);
    put_le32(p + H_RESERVED, 0);
    put_le64(p + H_FILE_BYTES, r.file_bytes);
    put_le64(p + H_GROWN_BYTES, r.grown_bytes);
    put_le32(p + H_IDENTITY_COUNT, static_cast<uint32_t>(r.identity.size()));
    put_le32(p + H_ENTRY_COUNT, static_cast<uint32_t>(entry_count));
    size_t at = fixed_bytes(r.version);
    if (names_medium(r.version)) {
        put_le32(p + H_READ_COUNT, static_cast<uint32_t>(r.reads.size()));
        put_le32(p + H_MEDIUM_FLAGS, r.medium.block_device ? MEDIUM_BLOCK_DEVICE : 0);
        put_le64(p + H_MEDIUM_DEVICE, r.medium.device);
        put_le64(p + H_MEDIUM_INODE, r.medium.inode);
        put_le32(p + H_PATH_BYTES, static_cast<uint32_t>(r.medium.path.size()));
        put_le32(p + H_KERNEL_ID_BYTES, static_cast<uint32_t>(r.medium.kernel_id.size()));
    }
    for (const UndoIdentity& id : r.identity) {
        put_le64(p + at, id.file_offset);
        put_le64(p + at + 8, id.digest);
        at += IDENTITY_BYTES;
    }
    if (names_medium(r.version)) {
        for (const UndoRead& read : r.reads) {
            put_le64(p + at, read.file_offset);
            put_le64(p + at + 8, read.bytes);
            put_le64(p + at + 16, read.digest);
            at += READ_BYTES;
        }
        put_text(p, &at, r.medium.path);
        put_text(p, &at, r.medium.kernel_id);
    }
    put_le64(p + header, digest_bytes(p, header));
}

void append_undo_entry(std::vector<uint8_t>& out, uint64_t file_offset, const uint8_t* old_bytes,
                       size_t length, uint64_t new_digest) {
    const size_t start = out.size();
    const size_t body = E_FIXED_BYTES + length;
    out.resize(start + body + DIGEST_BYTES);
    uint8_t* entry = out.data() + start;
    put_le64(entry + E_OFFSET, file_offset);
    put_le32(entry + E_LENGTH, static_cast<uint32_t>(length));
    put_le64(entry + E_NEW_DIGEST, new_digest);
    std::memcpy(entry + E_FIXED_BYTES, old_bytes, length);
    put_le64(entry + body, digest_bytes(entry, body));
}

std::vector<uint8_t> encode_undo_record(const UndoRecord& r) {
    std::vector<uint8_t> out;
    append_undo_header(out, r, r.entries.size());
    for (const UndoEntry& e : r.entries)
        append_undo_entry(out, e.file_offset, e.old_bytes.data(), e.old_bytes.size(), e.new_digest);
    return out;
}

namespace {

// The medium, the runs read and the texts of a version 3 or 4 header whose fixed part is whole:
// nullptr, or what is wrong.
const char* decode_medium(const uint8_t* p, size_t n, size_t* header, UndoRecord* r) {
    const uint32_t reads = le32(p + H_READ_COUNT);
    const uint32_t flags = le32(p + H_MEDIUM_FLAGS);
    const uint32_t path_bytes = le32(p + H_PATH_BYTES);
    const uint32_t kernel_bytes = le32(p + H_KERNEL_ID_BYTES);
    if (reads > MAX_READS) return "is damaged: it names more runs read than a record holds";
    if ((flags & ~MEDIUM_BLOCK_DEVICE) != 0)
        return "is damaged: its medium flags are of no medium this host DOS knows";
    if (path_bytes > MAX_NAME_BYTES || kernel_bytes > MAX_NAME_BYTES)
        return "is damaged: the name of its medium is longer than any path";
    const size_t at = *header;
    *header += size_t{reads} * READ_BYTES + path_bytes + kernel_bytes;
    if (n < *header + DIGEST_BYTES) return CUT_SHORT;
    if (le64(p + *header) != digest_bytes(p, *header)) return BAD_HEADER_CHECKSUM;
    r->medium.block_device = flags == MEDIUM_BLOCK_DEVICE;
    r->medium.device = le64(p + H_MEDIUM_DEVICE);
    r->medium.inode = le64(p + H_MEDIUM_INODE);
    r->reads.clear();
    for (uint32_t i = 0; i < reads; ++i) {
        const uint8_t* read = p + at + size_t{i} * READ_BYTES;
        r->reads.push_back({le64(read), le64(read + 8), le64(read + 16)});
    }
    const char* text = reinterpret_cast<const char*>(p + at + size_t{reads} * READ_BYTES);
    r->medium.path.assign(text, path_bytes);
    r->medium.kernel_id.assign(text + path_bytes, kernel_bytes);
    return nullptr;
}

}  // namespace

const char* decode_undo_record(const uint8_t* p, size_t n, UndoRecord* r) {
    if (n < H_FIXED_BYTES || std::memcmp(p + H_MAGIC, UNDO_MAGIC, sizeof UNDO_MAGIC) != 0)
        return NOT_A_RECORD;
    const uint32_t version = le32(p + H_VERSION);
    if (version != UNDO_VERSION && version != UNDO_VERSION_BY_SECTOR && version != UNDO_VERSION_UNNAMED)
        return OTHER_VERSION;
    if (le32(p + H_RESERVED) != 0) return "is damaged: its reserved field is not zero";
    if (n < fixed_bytes(version)) return CUT_SHORT;
    const uint32_t identities = le32(p + H_IDENTITY_COUNT);
    const uint32_t entries = le32(p + H_ENTRY_COUNT);
    if (identities > MAX_IDENTITY)
        return "is damaged: it names more identity sectors than a record holds";
    size_t header = fixed_bytes(version) + size_t{identities} * IDENTITY_BYTES;
    *r = UndoRecord{};
    r->version = version;
    if (names_medium(version)) {
        if (const char* why = decode_medium(p, n, &header, r)) return why;
    } else {
        if (n < header + DIGEST_BYTES) return CUT_SHORT;
        if (le64(p + header) != digest_bytes(p, header)) return BAD_HEADER_CHECKSUM;
    }
    r->file_bytes = le64(p + H_FILE_BYTES);
    r->grown_bytes = le64(p + H_GROWN_BYTES);
    if (r->grown_bytes < r->file_bytes)
        return "is damaged: the size it names after the run is smaller than the size before";
    for (uint32_t i = 0; i < identities; ++i) {
        const uint8_t* id = p + fixed_bytes(version) + size_t{i} * IDENTITY_BYTES;
        r->identity.push_back({le64(id), le64(id + 8)});
    }
    r->entries.clear();
    size_t at = header + DIGEST_BYTES;
    for (uint32_t i = 0; i < entries; ++i) {
        if (n - at < E_FIXED_BYTES) return CUT_SHORT;
        const uint8_t* e = p + at;
        const uint32_t length = le32(e + E_LENGTH);
        if (length == 0 || length > MAX_ENTRY_BYTES)
            return "is damaged: an entry's length is 0 or larger than any sector";
        if (n - at - E_FIXED_BYTES < size_t{length} + DIGEST_BYTES) return CUT_SHORT;
        const size_t body = E_FIXED_BYTES + length;
        if (le64(e + body) != digest_bytes(e, body))
            return "is damaged: an entry's checksum does not match";
        UndoEntry entry;
        entry.file_offset = le64(e + E_OFFSET);
        entry.new_digest = le64(e + E_NEW_DIGEST);
        entry.old_bytes.assign(e + E_FIXED_BYTES, e + body);
        r->entries.push_back(std::move(entry));
        at += body + DIGEST_BYTES;
    }
    return at == n ? nullptr : "is damaged: bytes follow its last entry";
}

namespace {

std::string hex64(uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

std::string undo_record_path(const std::string& real_path, const char** why) {
    const std::string beside = real_path + UNDO_SUFFIX;
    struct stat folder{};
    if (stat(folder_of(real_path).c_str(), &folder) != 0 || !others_can_write(folder)) return beside;
    const std::string state = undo_state_folder(why);
    if (state.empty()) {
        *why = "the image's folder is open to others, and the private folder of its undo record "
               "cannot be made or is not the user's own, mode 0700";
        return "";
    }
    const uint8_t* name = reinterpret_cast<const uint8_t*>(real_path.data());
    return state + "/file-" + hex64(digest_bytes(name, real_path.size())) + UNDO_SUFFIX;
}

std::string undo_state_folder(const char** why, bool create) {
    std::string base;
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        const std::string home = home_folder();
        if (home.empty()) {
            *why = "there is no home folder for the undo records of block devices";
            return "";
        }
        base = home + "/.local/state";
    }
    const std::string folder = base + "/lndos";
    if (create) make_folders(folder);
    struct stat st{};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        *why = "the folder of the undo records of block devices is not the user's own, mode 0700";
        return "";
    }
    return folder;
}

std::string undo_medium_prefix(const UndoMedium& medium, const char** why) {
    const std::string state = undo_state_folder(why);
    if (state.empty()) return "";
    const std::string name = medium.path + '\n' + medium.kernel_id;
    return state + "/medium-" +
           hex64(digest_bytes(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
}

std::string undo_medium_record_path(const std::string& prefix, const UndoRecord& r) {
    std::vector<uint8_t> identity;
    for (const UndoIdentity& id : r.identity) {
        identity.resize(identity.size() + IDENTITY_BYTES);
        put_le64(identity.data() + identity.size() - IDENTITY_BYTES, id.file_offset);
        put_le64(identity.data() + identity.size() - 8, id.digest);
    }
    return prefix + "-" + hex64(digest_bytes(identity.data(), identity.size())) + UNDO_SUFFIX;
}

namespace {

// The names in folder that start with start and end with end, as full paths, sorted.
std::vector<std::string> names_in(const std::string& folder, const std::string& start,
                                  const std::string& end) {
    std::vector<std::string> found;
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return found;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() > start.size() + end.size() && name.compare(0, start.size(), start) == 0 &&
            name.compare(name.size() - end.size(), end.size(), end) == 0)
            found.push_back(folder + "/" + name);
    }
    closedir(listing);
    std::sort(found.begin(), found.end());
    return found;
}

// The state folder where it is there already: a run that finds nothing to look at there makes
// none.
std::string existing_state_folder() {
    const char* why = nullptr;
    return undo_state_folder(&why, false);
}

}  // namespace

std::vector<std::string> undo_medium_records(const std::string& prefix, bool temporary) {
    const std::string folder = folder_of(prefix);
    return names_in(folder, prefix.substr(folder.size() + 1) + "-",
                    temporary ? undo_temporary_path(UNDO_SUFFIX) : UNDO_SUFFIX);
}

std::vector<std::string> undo_state_records() {
    const std::string folder = existing_state_folder();
    return folder.empty() ? std::vector<std::string>{} : names_in(folder, "", UNDO_SUFFIX);
}

std::vector<std::string> undo_state_notes() {
    const std::string folder = existing_state_folder();
    return folder.empty() ? std::vector<std::string>{} : names_in(folder, "", UNDO_NOTE_SUFFIX);
}

namespace {

std::string note_stem(uint64_t device, uint64_t inode) {
    return "file-" + hex64(device) + "-" + hex64(inode) + "-";
}

}  // namespace

std::string undo_note_path(uint64_t device, uint64_t inode, const std::string& record_path,
                           bool create) {
    const char* why = nullptr;
    const std::string folder = undo_state_folder(&why, create);
    if (folder.empty()) return "";
    const uint8_t* name = reinterpret_cast<const uint8_t*>(record_path.data());
    return folder + "/" + note_stem(device, inode) + hex64(digest_bytes(name, record_path.size())) +
           UNDO_NOTE_SUFFIX;
}

bool undo_note_of(const std::string& note_path, uint64_t device, uint64_t inode) {
    const std::string stem = note_stem(device, inode);
    const size_t slash = note_path.rfind('/');
    return note_path.compare(slash == std::string::npos ? 0 : slash + 1, stem.size(), stem) == 0;
}

bool write_undo_note(const std::string& note_path, const std::string& record_path) {
    // A note of this name that a run stopped earlier left names this very record, which is gone
    // by now: one still there would have been taken up when the image was opened.
    struct stat st{};
    if (lstat(note_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) fs_unlink(note_path.c_str());
    if (fs_symlink(record_path.c_str(), note_path.c_str()) != 0) return false;
    sync_folder_of(note_path);
    return true;
}

std::string read_undo_note(const std::string& note_path) {
    struct stat st{};
    if (lstat(note_path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || st.st_uid != geteuid())
        return "";
    char target[4097];
    const ssize_t n = readlink(note_path.c_str(), target, sizeof target - 1);
    if (n <= 0 || target[0] != '/') return "";
    return std::string(target, static_cast<size_t>(n));
}

// The removal is not flushed: a note that a power loss brings back names a record that is gone
// (its own removal was flushed), and such a note is passed over.
void remove_undo_note(const std::string& note_path, const std::string& record_path) {
    if (note_path.empty() || read_undo_note(note_path) != record_path) return;
    fs_unlink(note_path.c_str());
}

void remove_undo_notes_of(const std::string& record_path) {
    for (const std::string& note : undo_state_notes()) remove_undo_note(note, record_path);
}

std::string forget_undo_file(const std::string& path, const char** why) {
    // Notes name a record by its whole path, however it was typed.
    char* real = realpath(path.c_str(), nullptr);
    const std::string whole = real != nullptr ? real : path;
    std::free(real);
    for (int n = 1; n < 1000; ++n) {
        std::string aside = path + ".forgotten";
        if (n > 1) aside.append(".").append(std::to_string(n));
        if (fs_rename_noreplace(path.c_str(), aside.c_str()) == 0) {
            sync_folder_of(path);
            remove_undo_notes_of(whole);
            return aside;
        }
        if (errno != EEXIST) {
            *why = std::strerror(errno);
            return "";
        }
    }
    *why = "every name it could be moved to is taken";
    return "";
}

std::string undo_temporary_path(const std::string& record_path) { return record_path + ".tmp"; }

UndoFile open_undo_file(const std::string& path) {
    UndoFile f;
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return f;
        f.state = UndoFile::REFUSED;
        f.why = "cannot be examined";
        return f;
    }
    f.state = UndoFile::REFUSED;
    struct stat folder{};
    if (S_ISLNK(st.st_mode)) f.why = "is a symbolic link, which is never followed";
    else if (!S_ISREG(st.st_mode)) f.why = "is not a regular file";
    else if (st.st_uid != geteuid() && st.st_uid != 0) f.why = "belongs to another user";
    else if (stat(folder_of(path).c_str(), &folder) != 0 || others_can_write(folder))
        f.why = "lies in a folder that others can write";
    if (f.why != nullptr) {
        f.foreign = S_ISREG(st.st_mode);
        return f;
    }

    f.fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat held{};
    if (f.fd < 0 || fstat(f.fd, &held) != 0 || held.st_dev != st.st_dev ||
        held.st_ino != st.st_ino) {
        f.why = "changed while it was opened";
        return f;
    }
    if (held.st_size > MAX_RECORD_BYTES) {
        f.why = NOT_A_RECORD;
        return f;
    }
    f.bytes.resize(static_cast<size_t>(held.st_size));
    const size_t read = transfer_all(f.bytes.size(), [&](size_t done) {
        return pread(f.fd, f.bytes.data() + done, f.bytes.size() - done, static_cast<off_t>(done));
    });
    if (read != f.bytes.size()) {
        f.why = "cannot be read";
        return f;
    }
    f.state = f.bytes.empty() ? UndoFile::EMPTY : UndoFile::FOUND;
    return f;
}

bool remove_undo_file(const std::string& path, int fd) {
    struct stat named{}, held{};
    if (lstat(path.c_str(), &named) != 0 || fstat(fd, &held) != 0 ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return false;
    if (fs_unlink(path.c_str()) != 0) return false;
    sync_folder_of(path);
    return true;
}

int write_undo_file(const std::string& path,
                    const std::function<bool(std::vector<uint8_t>*, bool*)>& next_piece,
                    const char** why) {
    const std::string temporary = undo_temporary_path(path);
    const int fd =
        fs_create(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = errno == EEXIST ? "a file of that name is in the way" : std::strerror(errno);
        return -1;
    }
    std::vector<uint8_t> piece;
    bool more = true, failed = false, written = true;
    while (more && written && !failed) {
        piece.clear();
        more = next_piece(&piece, &failed);
        written = write_all(fd, piece.data(), piece.size());
    }
    if (failed || !written || fs_fsync(fd) != 0) {
        *why = failed ? "the image cannot be read" : std::strerror(errno);
        remove_undo_file(temporary, fd);
        close(fd);
        return -1;
    }
    if (fs_rename_noreplace(temporary.c_str(), path.c_str()) != 0) {
        *why = errno == EEXIST ? "a file of that name is in the way" : std::strerror(errno);
        remove_undo_file(temporary, fd);
        close(fd);
        return -1;
    }
    sync_folder_of(path);
    return fd;
}

void sync_folder_of(const std::string& path) {
    const int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fs_fsync(fd);
        close(fd);
    }
}
