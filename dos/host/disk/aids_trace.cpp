// The test aids every build carries, set from the machine's environment: the trace of sector
// reads and writes, and a simulated power loss. The hook only test builds set is in
// aids_before_change_check.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "disk_internal.h"
#include "dos/host/disk/undo_record.h"

namespace {

struct Aids {
    int trace_fd = -1;          // LNDOS_TRACE: every sector read and write, in order
    std::string trace_path;     // its real path
    long stop_after_writes = -1;  // LNDOS_STOP_AFTER_WRITES: a power loss after so many
    long writes_done = 0;
} aids;

// The real path of a file that may not exist yet: its folder resolved, its name as given.
std::string resolved_name(const std::string& path) {
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0) return resolved(path);
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    return resolved(folder) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace

void (*disk_before_change_check)() = nullptr;
const char* const DISK_TRACE_UNOPENED = "cannot be opened";

// A power loss for tests, after so many sector writes: what the run wrote up to here reaches the
// image (with its undo record), and the process ends at once, as if the machine stopped.
void stop_if_asked(Disk& d) {
    if (aids.stop_after_writes < 0 || ++aids.writes_done < aids.stop_after_writes) return;
    write_out(d, false);
    _exit(137);
}

void close_aids() {
    if (aids.trace_fd >= 0) close(aids.trace_fd);
    aids = Aids{};
}

const char* disk_set_trace(const std::string& path) {
    struct stat st{};
    const bool exists = stat(path.c_str(), &st) == 0;
    const std::string real = resolved_name(path);
    for (const Disk* d : open_disks()) {
        if (d->in_memory) continue;
        if (exists && st.st_dev == d->device && st.st_ino == d->inode) return "names a mapped image";
        if (!d->record_path.empty() &&
            (real == d->record_path || real == undo_temporary_path(d->record_path)))
            return "names the undo record of a mapped image";
    }
    // The state folder holds records and notes of images this run may never open.
    const char* no_folder = nullptr;
    const std::string state = undo_state_folder(&no_folder, false);
    if (!state.empty() && real.compare(0, state.size() + 1, state + "/") == 0)
        return "lies in the folder of the undo records";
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
    aids.trace_path = real;
    return nullptr;
}

const char* disk_trace_names(const Disk& d) {
    struct stat trace{};
    if (aids.trace_fd < 0 || d.in_memory || fstat(aids.trace_fd, &trace) != 0) return nullptr;
    if (trace.st_dev == d.device && trace.st_ino == d.inode) return "names a mapped image";
    if (!d.record_path.empty() &&
        (aids.trace_path == d.record_path || aids.trace_path == undo_temporary_path(d.record_path)))
        return "names the undo record of a mapped image";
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
