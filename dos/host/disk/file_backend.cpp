// The disk layer's file backend: an image file or block device locked against other writing runs,
// read through a mapping guarded against SIGBUS, written with the waits the write-out needs.
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "disk_internal.h"
#include "dos/host/disk/file_calls.h"
#include "dos/host/system_calls.h"

namespace {

constexpr int LOCK_WAIT_SECONDS = 10;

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

bool guarded_copy(void* to, const void* from, size_t bytes) {
    return guarded([&] { std::memcpy(to, from, bytes); });
}

// Reads the file's bytes at [at, at + bytes) as transfer_all does: fewer of them at its end.
size_t read_at(const Disk& d, uint64_t at, void* buffer, size_t bytes) {
    return transfer_all(bytes, [&](size_t done) {
        return pread(d.fd, static_cast<uint8_t*>(buffer) + done, bytes - done,
                     static_cast<off_t>(at + done));
    });
}

bool file_read(void* context, uint64_t at, void* buffer, size_t bytes) {
    const Disk& d = *static_cast<const Disk*>(context);
    // Reads come from the mapping, without a system call each: the tools look every FAT link
    // up afresh, thousands of times for a large directory. A fault there is not always the end
    // of the file: a hole of a sparse image on a full tmpfs faults too, yet reads as zeros.
    if (const uint8_t* mapped = mapped_at(d, at, bytes))
        return guarded_copy(buffer, mapped, bytes) || pread_whole(d, at, buffer, bytes);
    const size_t done = read_at(d, at, buffer, bytes);
    if (done == bytes) return true;
    if (errno != 0) return false;
    // Past the end of the file: what a dynamic VHD's new block holds until it is written, and
    // what the file holds there once a write further on has extended it.
    std::memset(static_cast<uint8_t*>(buffer) + done, 0, bytes - done);
    return true;
}

bool file_write(void* context, uint64_t at, const void* buffer, size_t bytes) {
    const Disk& d = *static_cast<const Disk*>(context);
    return transfer_all(bytes, [&](size_t done) {
               return fs_pwrite(d.fd, static_cast<const uint8_t*>(buffer) + done, bytes - done,
                                static_cast<off_t>(at + done));
           }) == bytes;
}

bool file_flush(void* context) { return fs_fdatasync(static_cast<const Disk*>(context)->fd) == 0; }

// Takes the image's lock: exclusive for a writing run, so that another writing run waits for
// this one and then works on what it left; shared for a reader.
bool lock_image(int fd, bool exclusive) {
    const int kind = exclusive ? LOCK_EX : LOCK_SH;
    const time_t until = time(nullptr) + LOCK_WAIT_SECONDS;
    while (retried([&] { return flock(fd, kind | LOCK_NB); }) != 0) {
        if (errno != EWOULDBLOCK) return errno == ENOLCK || errno == EINVAL;
        if (time(nullptr) >= until) return false;
        usleep(50 * 1000);
    }
    return true;
}

void map_image(Disk& d) {
    if (d.file_bytes == 0 || d.file_bytes > SIZE_MAX) return;
    void* map = mmap(nullptr, static_cast<size_t>(d.file_bytes), PROT_READ, MAP_SHARED, d.fd, 0);
    if (map == MAP_FAILED) return;
    catch_bus_errors();
    d.mapped = static_cast<const uint8_t*>(map);
    d.mapped_bytes = static_cast<size_t>(d.file_bytes);
}

}  // namespace

const char* const DISK_IN_USE = "in use by another program";

bool guarded_call(void (*run)(const void* work), const void* work) {
    sigjmp_buf here;
    if (sigsetjmp(here, 0) != 0) {
        bus_jump = nullptr;
        return false;
    }
    bus_jump = &here;
    run(work);
    bus_jump = nullptr;
    return true;
}

const uint8_t* mapped_at(const Disk& d, uint64_t at, size_t bytes) {
    return d.mapped != nullptr && at <= d.mapped_bytes && bytes <= d.mapped_bytes - at
               ? d.mapped + at : nullptr;
}

bool pread_whole(const Disk& d, uint64_t at, void* buffer, size_t bytes) {
    return read_at(d, at, buffer, bytes) == bytes;
}

// The image as opened is the file that was looked at: a FIFO put in its place since would hold
// the run (it is opened without waiting, and never read).
std::string check_opened(Disk& d) {
    struct stat st{};
    std::string why;
    if (fstat(d.fd, &st) != 0) why = std::strerror(errno);
    else if (const char* kind = not_an_image(st)) why = kind;
    else if (st.st_dev != d.device || st.st_ino != d.inode)
        why = "it was replaced while it was opened";
    const int flags = fcntl(d.fd, F_GETFL);
    if (why.empty() && (flags < 0 || fcntl(d.fd, F_SETFL, flags & ~O_NONBLOCK) != 0))
        why = std::strerror(errno);
    if (!why.empty()) {
        close(d.fd);
        d.fd = -1;
    }
    return why;
}

std::string open_image_file(Disk& d, DiskAccess access) {
    if (access == DISK_WRITE) {
        d.fd = open(d.path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        d.writable = d.fd >= 0;
        d.write_error = d.writable ? 0 : errno;
    }
    if (d.fd < 0 && (access == DISK_READ || errno == EACCES || errno == EROFS || errno == EPERM))
        d.fd = open(d.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (d.fd < 0) return std::strerror(errno);
    if (std::string why = check_opened(d); !why.empty()) return why;
    if (!lock_image(d.fd, d.writable)) {
        close(d.fd);
        d.fd = -1;
        return DISK_IN_USE;
    }
    const off_t end = lseek(d.fd, 0, SEEK_END);
    d.file_bytes = end < 0 ? 0 : static_cast<uint64_t>(end);
    d.backend = {&d, file_read, file_write, file_flush};
    map_image(d);
    return "";
}

void close_image_file(Disk& d) {
    if (d.mapped != nullptr) munmap(const_cast<uint8_t*>(d.mapped), d.mapped_bytes);
    if (d.fd >= 0) close(d.fd);
}
