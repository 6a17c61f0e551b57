// The undo record's format, its place, and the checks it must pass as a file.
//
// Layout, all little-endian:
//   header   magic "LNDOSUND", version, 0, file bytes, grown bytes, identity count, entry count,
//            then per identity sector its file offset and digest, then the digest of all of it;
//   entries  file offset, length, digest of the new bytes, the old bytes, then the digest of the
//            entry's bytes before it.
#include "dos/host/undo.h"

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

namespace {

constexpr char UNDO_MAGIC[8] = {'L', 'N', 'D', 'O', 'S', 'U', 'N', 'D'};
constexpr uint32_t UNDO_VERSION = 2;

constexpr size_t H_MAGIC = 0;
constexpr size_t H_VERSION = 8;
constexpr size_t H_RESERVED = 12;
constexpr size_t H_FILE_BYTES = 16;
constexpr size_t H_GROWN_BYTES = 24;
constexpr size_t H_IDENTITY_COUNT = 32;
constexpr size_t H_ENTRY_COUNT = 36;
constexpr size_t H_FIXED_BYTES = 40;
constexpr size_t IDENTITY_BYTES = 16;  // file offset, digest
constexpr size_t DIGEST_BYTES = 8;

constexpr size_t E_OFFSET = 0;
constexpr size_t E_LENGTH = 8;
constexpr size_t E_NEW_DIGEST = 12;
constexpr size_t E_FIXED_BYTES = 20;

// No sector is larger; an entry that claims more is not one of ours.
constexpr uint32_t MAX_ENTRY_BYTES = 1u << 20;
constexpr uint32_t MAX_IDENTITY = 64;
// A record of a FAT12/FAT16 run is a few MiB at most; a larger file is not read into memory.
constexpr off_t MAX_RECORD_BYTES = off_t{1} << 30;

const char* const NOT_A_RECORD = "is not an undo record";
const char* const OTHER_VERSION = "is of a format version that this host DOS does not read";
const char* const CUT_SHORT = "is cut short";
const char* const BAD_CHECKSUM = "is damaged: a checksum does not match";

bool write_all(int fd, const uint8_t* data, size_t bytes) {
    for (size_t done = 0; done < bytes;) {
        const ssize_t put = write(fd, data + done, bytes - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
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

// The private folder of block devices' records, created 0700 where it is missing. Empty, with
// *why, when it cannot be made or is open to others.
std::string state_folder(const char** why) {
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
    for (size_t at = 1; at != std::string::npos; at = folder.find('/', at + 1))
        mkdir(folder.substr(0, at).c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    struct stat st{};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        *why = "the folder of the undo records of block devices is not the user's own, mode 0700";
        return "";
    }
    return folder;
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

void append_undo_header(std::vector<uint8_t>& out, const UndoRecord& r, size_t entry_count) {
    const size_t start = out.size();
    const size_t header = H_FIXED_BYTES + r.identity.size() * IDENTITY_BYTES;
    out.resize(start + header + DIGEST_BYTES);
    uint8_t* p = out.data() + start;
    std::memcpy(p + H_MAGIC, UNDO_MAGIC, sizeof UNDO_MAGIC);
    put_le32(p + H_VERSION, UNDO_VERSION);
    put_le32(p + H_RESERVED, 0);
    put_le64(p + H_FILE_BYTES, r.file_bytes);
    put_le64(p + H_GROWN_BYTES, r.grown_bytes);
    put_le32(p + H_IDENTITY_COUNT, static_cast<uint32_t>(r.identity.size()));
    put_le32(p + H_ENTRY_COUNT, static_cast<uint32_t>(entry_count));
    for (size_t i = 0; i < r.identity.size(); ++i) {
        put_le64(p + H_FIXED_BYTES + i * IDENTITY_BYTES, r.identity[i].file_offset);
        put_le64(p + H_FIXED_BYTES + i * IDENTITY_BYTES + 8, r.identity[i].digest);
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

const char* decode_undo_record(const uint8_t* p, size_t n, UndoRecord* r) {
    if (n < H_FIXED_BYTES || std::memcmp(p + H_MAGIC, UNDO_MAGIC, sizeof UNDO_MAGIC) != 0)
        return NOT_A_RECORD;
    if (le32(p + H_VERSION) != UNDO_VERSION) return OTHER_VERSION;
    if (le32(p + H_RESERVED) != 0) return BAD_CHECKSUM;
    const uint32_t identities = le32(p + H_IDENTITY_COUNT);
    const uint32_t entries = le32(p + H_ENTRY_COUNT);
    if (identities > MAX_IDENTITY) return BAD_CHECKSUM;
    const size_t header = H_FIXED_BYTES + size_t{identities} * IDENTITY_BYTES;
    if (n < header + DIGEST_BYTES) return CUT_SHORT;
    if (le64(p + header) != digest_bytes(p, header)) return BAD_CHECKSUM;
    r->file_bytes = le64(p + H_FILE_BYTES);
    r->grown_bytes = le64(p + H_GROWN_BYTES);
    if (r->grown_bytes < r->file_bytes) return BAD_CHECKSUM;
    r->identity.clear();
    for (uint32_t i = 0; i < identities; ++i) {
        const uint8_t* id = p + H_FIXED_BYTES + size_t{i} * IDENTITY_BYTES;
        r->identity.push_back({le64(id), le64(id + 8)});
    }
    r->entries.clear();
    size_t at = header + DIGEST_BYTES;
    for (uint32_t i = 0; i < entries; ++i) {
        if (n - at < E_FIXED_BYTES) return CUT_SHORT;
        const uint8_t* e = p + at;
        const uint32_t length = le32(e + E_LENGTH);
        if (length == 0 || length > MAX_ENTRY_BYTES) return BAD_CHECKSUM;
        if (n - at - E_FIXED_BYTES < size_t{length} + DIGEST_BYTES) return CUT_SHORT;
        const size_t body = E_FIXED_BYTES + length;
        if (le64(e + body) != digest_bytes(e, body)) return BAD_CHECKSUM;
        UndoEntry entry;
        entry.file_offset = le64(e + E_OFFSET);
        entry.new_digest = le64(e + E_NEW_DIGEST);
        entry.old_bytes.assign(e + E_FIXED_BYTES, e + body);
        r->entries.push_back(std::move(entry));
        at += body + DIGEST_BYTES;
    }
    return at == n ? nullptr : BAD_CHECKSUM;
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
    const std::string state = state_folder(why);
    if (state.empty()) {
        *why = "the image's folder is open to others, and the private folder of its undo record "
               "cannot be made or is not the user's own, mode 0700";
        return "";
    }
    const uint8_t* name = reinterpret_cast<const uint8_t*>(real_path.data());
    return state + "/file-" + hex64(digest_bytes(name, real_path.size())) + UNDO_SUFFIX;
}

std::string undo_medium_stem(uint64_t medium_bytes, const uint8_t* first_sector, const char** why) {
    const std::string state = state_folder(why);
    if (state.empty()) return "";
    return state + "/medium-" + std::to_string(medium_bytes) + "-" +
           hex64(digest_bytes(first_sector, UNDO_IDENTITY_BYTES));
}

std::string undo_medium_record_path(const std::string& stem, const UndoRecord& r) {
    std::vector<uint8_t> identity;
    for (const UndoIdentity& id : r.identity) {
        identity.resize(identity.size() + IDENTITY_BYTES);
        put_le64(identity.data() + identity.size() - IDENTITY_BYTES, id.file_offset);
        put_le64(identity.data() + identity.size() - 8, id.digest);
    }
    return stem + "-" + hex64(digest_bytes(identity.data(), identity.size())) + UNDO_SUFFIX;
}

std::vector<std::string> undo_medium_records(const std::string& stem, bool temporary) {
    std::vector<std::string> found;
    const std::string folder = folder_of(stem);
    const std::string start = stem.substr(folder.size() + 1) + "-";
    const std::string end = temporary ? undo_temporary_path(UNDO_SUFFIX) : UNDO_SUFFIX;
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
    if (f.why != nullptr) return f;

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
    for (size_t done = 0; done < f.bytes.size();) {
        const ssize_t got = pread(f.fd, f.bytes.data() + done, f.bytes.size() - done,
                                  static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            f.why = "cannot be read";
            return f;
        }
        done += static_cast<size_t>(got);
    }
    f.state = f.bytes.empty() ? UndoFile::EMPTY : UndoFile::FOUND;
    return f;
}

bool remove_undo_file(const std::string& path, int fd) {
    struct stat named{}, held{};
    if (lstat(path.c_str(), &named) != 0 || fstat(fd, &held) != 0 ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return false;
    if (unlink(path.c_str()) != 0) return false;
    sync_folder_of(path);
    return true;
}

int write_undo_file(const std::string& path,
                    const std::function<bool(std::vector<uint8_t>*, bool*)>& next_piece,
                    const char** why) {
    const std::string temporary = undo_temporary_path(path);
    const int fd = open(temporary.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    if (failed || !written || fsync(fd) != 0) {
        *why = failed ? "the image cannot be read" : std::strerror(errno);
        remove_undo_file(temporary, fd);
        close(fd);
        return -1;
    }
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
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
        fsync(fd);
        close(fd);
    }
}
