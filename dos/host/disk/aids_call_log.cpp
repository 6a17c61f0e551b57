// LNDOS_CALL_LOG, in the test build's programs alone: every call of file_calls.h that changed a
// file or a folder, or flushed one, appended in order to the file that the variable names, for
// the tests that build the states a power loss allows. The shipped programs are linked without
// this file. Each entry is little-endian: kind, mode, the lengths of the two names (4 bytes
// each), offset, byte count (8 bytes each); then the names and, for a write, its bytes. A call on
// a descriptor is named by the file or folder that it holds.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/host/bytes.h"
#include "dos/host/disk/file_calls.h"

namespace {

std::string held_by(int fd) {
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

void log_call(const FileCall& call) {
    const char* log = std::getenv("LNDOS_CALL_LOG");
    if (log == nullptr || *log == '\0') return;
    const std::string path =
        call.fd >= 0 ? held_by(call.fd) : std::string(call.path != nullptr ? call.path : "");
    const std::string other = call.other != nullptr ? call.other : "";
    const size_t data = call.kind == CALL_WRITE ? static_cast<size_t>(call.bytes) : 0;
    std::vector<uint8_t> entry(32 + path.size() + other.size() + data);
    put_le32(entry.data(), call.kind);
    put_le32(entry.data() + 4, call.mode);
    put_le32(entry.data() + 8, static_cast<uint32_t>(path.size()));
    put_le32(entry.data() + 12, static_cast<uint32_t>(other.size()));
    put_le64(entry.data() + 16, call.at);
    put_le64(entry.data() + 24, call.bytes);
    std::memcpy(entry.data() + 32, path.data(), path.size());
    std::memcpy(entry.data() + 32 + path.size(), other.data(), other.size());
    if (data > 0) std::memcpy(entry.data() + 32 + path.size() + other.size(), call.data, data);
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    for (size_t done = 0; done < entry.size();) {
        const ssize_t put = write(fd, entry.data() + done, entry.size() - done);
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    close(fd);
}

[[maybe_unused]] const bool watched = (file_call_watch = log_call, true);

}  // namespace
