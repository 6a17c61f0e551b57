// The change check: a digest of each piece of the image a writing run reads, taken the first time
// it reads it, and compared at the run's end, so that a run never writes over another's changes;
// the same digests, run by run, tell the undo record what the run found.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "dos/host/bytes.h"

#include "disk_internal.h"
#include "dos/host/disk/undo_record.h"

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

void append_piece_digests(const uint8_t* bytes, size_t count, std::vector<uint8_t>* digests) {
    for (size_t at = 0; at < count; at += SEEN_BYTES) {
        uint8_t digest[8];
        put_le64(digest, digest_bytes(bytes + at, std::min<size_t>(SEEN_BYTES, count - at)));
        digests->insert(digests->end(), digest, digest + sizeof digest);
    }
}

namespace {

// Sorts the noted pieces by offset. They are noted read by read, and a read's pieces in order,
// so the list is a few ascending runs, merged here in pairs: no comparison sort of the whole.
void sort_runs(std::vector<std::pair<uint64_t, uint64_t>>* seen) {
    std::vector<size_t> starts = {0};
    for (size_t i = 1; i < seen->size(); ++i)
        if ((*seen)[i].first < (*seen)[i - 1].first) starts.push_back(i);
    starts.push_back(seen->size());
    while (starts.size() > 2) {
        std::vector<size_t> merged = {0};
        for (size_t k = 0; k + 1 < starts.size(); k += 2) {
            const size_t end = k + 2 < starts.size() ? starts[k + 2] : starts[k + 1];
            std::inplace_merge(seen->begin() + static_cast<std::ptrdiff_t>(starts[k]),
                               seen->begin() + static_cast<std::ptrdiff_t>(starts[k + 1]),
                               seen->begin() + static_cast<std::ptrdiff_t>(end));
            merged.push_back(end);
        }
        if (merged.back() != seen->size()) merged.push_back(seen->size());
        starts = merged;
    }
}

}  // namespace

// The pieces the change check noted, joined where they follow one another in the file.
std::vector<UndoRead> runs_read(const Disk& d) {
    std::vector<std::pair<uint64_t, uint64_t>> seen = d.seen;
    sort_runs(&seen);
    std::vector<UndoRead> runs;
    std::vector<uint8_t> digests;
    const auto close_run = [&] {
        if (!runs.empty()) runs.back().digest = digest_bytes(digests.data(), digests.size());
        digests.clear();
    };
    for (const auto& [at, digest] : seen) {
        if (runs.empty() || runs.back().file_offset + runs.back().bytes != at) {
            close_run();
            runs.push_back({at, 0, 0});
        }
        runs.back().bytes += seen_length(d, at);
        uint8_t bytes[8];
        put_le64(bytes, digest);
        digests.insert(digests.end(), bytes, bytes + sizeof bytes);
    }
    close_run();
    return runs;
}
