// The change check: a digest of each piece of the image a writing run reads, taken the first time
// it reads it, and compared at the run's end, so that a run never writes over another's changes.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "dos/host/disk_internal.h"
#include "dos/host/undo.h"

namespace {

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

}  // namespace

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
