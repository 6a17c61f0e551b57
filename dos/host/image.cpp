// The drives' images: opened and locked once, read and written with positioned I/O of exactly
// the sectors asked for, and described to the tools by DOS's drive parameter block.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <string>

#include "dos/dos.h"
#include "dos/host/host_internal.h"

namespace {

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}

constexpr int LOCK_WAIT_SECONDS = 10;

// Takes the image's lock: exclusive when we may write to it, so that no other writer changes a
// directory between a tool's load and its store; shared when we only read.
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

}  // namespace

void open_image(Drive& d) {
    // The same image under two letters shares one descriptor, so it does not lock itself out.
    for (Drive* other : machine().drives) {
        if (other != nullptr && other->image_path == d.image_path) {
            d.image_owner = &image_of(*other);
            d.fd = other->fd;
            d.writable = other->writable;
            d.mapped = other->mapped;
            d.mapped_bytes = other->mapped_bytes;
            return;
        }
    }
    d.fd = open(d.image_path.c_str(), O_RDWR | O_CLOEXEC);
    d.writable = d.fd >= 0;
    if (d.fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        d.fd = open(d.image_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (d.fd < 0) {
        std::fprintf(stderr, "LNDOS_DRIVES: cannot open '%s': %s\n", d.image_path.c_str(),
                     std::strerror(errno));
        std::exit(1);
    }
    if (!lock_image(d.fd, d.writable)) {
        std::fprintf(stderr, "LNDOS_DRIVES: '%s' is in use by another program\n",
                     d.image_path.c_str());
        std::exit(1);
    }
    // Reads are served from a mapping of the image, without a system call each: the tools look
    // every FAT link up afresh, thousands of times for a large directory. Writes still go
    // through the descriptor, and the shared mapping sees them.
    const off_t end = lseek(d.fd, 0, SEEK_END);
    if (end > 0) {
        void* map = mmap(nullptr, static_cast<size_t>(end), PROT_READ, MAP_SHARED, d.fd, 0);
        if (map != MAP_FAILED) {
            d.mapped = static_cast<const uint8_t*>(map);
            d.mapped_bytes = static_cast<size_t>(end);
        }
    }
}

namespace {

// Copies between a memory image and a buffer; false past its end.
bool memory_io(const Drive& d, uint64_t at, void* buffer, size_t bytes, bool write) {
    if (at > d.memory_bytes || bytes > d.memory_bytes - at) return false;
    if (write) std::memcpy(d.memory + at, buffer, bytes);
    else std::memcpy(buffer, d.memory + at, bytes);
    return true;
}

// A power loss for tests, after so many sector writes: what the run wrote up to here reaches the
// image (with its undo record), and the process ends at once, as if the machine stopped.
void stop_if_asked(Machine& m, Drive& d) {
    if (m.stop_after_writes < 0 || ++m.writes_done < m.stop_after_writes) return;
    write_out_pending(d, false);
    _exit(137);
}

}  // namespace

uint16_t volume_read(const Drive& d, uint32_t first, uint32_t count, void* buffer) {
    const Geometry& g = d.geometry;
    if (uint64_t{first} + count > g.total_sectors) return DISK_ERROR_SECTOR_NOT_FOUND;
    trace_sectors('R', d, first, count);
    const size_t bytes = size_t{count} * g.bytes_per_sector;
    const uint64_t at = d.offset + uint64_t{first} * g.bytes_per_sector;
    if (d.memory != nullptr)
        return memory_io(d, at, buffer, bytes, false) ? 0 : DISK_ERROR_SECTOR_NOT_FOUND;
    if (d.mapped != nullptr && at <= d.mapped_bytes && bytes <= d.mapped_bytes - at) {
        std::memcpy(buffer, d.mapped + at, bytes);
    } else {
        for (size_t done = 0; done < bytes;) {
            const ssize_t got = pread(d.fd, static_cast<uint8_t*>(buffer) + done, bytes - done,
                                      static_cast<off_t>(at + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return DISK_ERROR_GENERAL_FAILURE;
            done += static_cast<size_t>(got);
        }
    }
    // What this run wrote and has not yet written out is what the disk holds for it.
    const PendingWrites& pending = image_of(d).pending;
    for (auto p = pending.sectors.lower_bound(at);
         p != pending.sectors.end() && p->first < at + bytes; ++p)
        std::memcpy(static_cast<uint8_t*>(buffer) + (p->first - at), pending.bytes_of(p->second),
                    std::min<size_t>(p->second.length, at + bytes - p->first));
    return 0;
}

uint16_t volume_write(Drive& d, uint32_t first, uint32_t count, const void* buffer) {
    const Geometry& g = d.geometry;
    if (!d.writable) return DISK_ERROR_WRITE_PROTECTED;
    if (uint64_t{first} + count > g.total_sectors) return DISK_ERROR_SECTOR_NOT_FOUND;
    trace_sectors('W', d, first, count);
    const size_t bytes = size_t{count} * g.bytes_per_sector;
    const uint64_t at = d.offset + uint64_t{first} * g.bytes_per_sector;
    if (d.memory != nullptr)
        return memory_io(d, at, const_cast<void*>(buffer), bytes, true)
                   ? 0 : DISK_ERROR_SECTOR_NOT_FOUND;
    // The sectors wait for the run's end, where they go out behind their undo record in one
    // flush, however many writes the run made.
    Drive& image = image_of(d);
    const uint8_t* from = static_cast<const uint8_t*>(buffer);
    for (size_t sector = 0; sector < bytes; sector += g.bytes_per_sector) {
        image.pending.put(at + sector, from + sector, g.bytes_per_sector);
        stop_if_asked(machine(), image);
    }
    return 0;
}

void PendingWrites::put(uint64_t at, const uint8_t* bytes, uint32_t length) {
    const auto found = sectors.find(at);
    if (found != sectors.end() && found->second.length == length) {
        std::memcpy(data.data() + found->second.offset, bytes, length);
        return;
    }
    sectors[at] = {data.size(), length};
    data.insert(data.end(), bytes, bytes + length);
}

void PendingWrites::clear() {
    sectors.clear();
    data.clear();
    data.shrink_to_fit();
}

void build_dpb(Drive& d, uint8_t major) {
    const Geometry& g = d.geometry;
    uint8_t* p = d.dpb;
    std::memset(d.dpb, 0, sizeof d.dpb);
    p[0x00] = static_cast<uint8_t>(d.letter - 'A');
    p[0x01] = static_cast<uint8_t>(d.letter - 'A');
    put16(p + 0x02, g.bytes_per_sector);
    p[0x04] = static_cast<uint8_t>(g.sectors_per_cluster - 1);
    p[0x05] = g.cluster_shift;
    put16(p + 0x06, g.reserved_sectors);
    p[0x08] = g.fat_count;
    put16(p + 0x09, g.root_entries);
    put16(p + 0x0B, static_cast<uint16_t>(g.first_data_sector));
    put16(p + 0x0D, g.highest_cluster);
    const uint32_t driver_header = 0x00700000u | static_cast<uint32_t>(d.letter - 'A') * 0x12u;
    const uint32_t next_dpb = 0xFFFFFFFFu;
    if (major >= 4) {
        put16(p + 0x0F, g.sectors_per_fat);
        put16(p + 0x11, static_cast<uint16_t>(g.first_root_sector));
        put32(p + 0x13, driver_header);
        p[0x17] = g.media;
        p[0x18] = 0x00;
        put32(p + 0x19, next_dpb);
        put16(p + 0x1D, 2);       // cluster at which to start searching for free space
        put16(p + 0x1F, 0xFFFF);  // free clusters not yet counted
    } else {
        // The DOS 2 and 3 block holds the FAT size in one byte; a larger FAT is beyond it.
        if (g.sectors_per_fat > 0xFF) {
            d.described = false;
            d.why_not = "FAT too large for a DOS 2/3 drive parameter block";
            return;
        }
        p[0x0F] = static_cast<uint8_t>(g.sectors_per_fat);
        put16(p + 0x10, static_cast<uint16_t>(g.first_root_sector));
        put32(p + 0x12, driver_header);
        p[0x16] = g.media;
        p[0x17] = 0x00;
        put32(p + 0x18, next_dpb);
        put16(p + 0x1C, 2);
    }
}
