// D88 and D77 files: one or more disks, each a track table over tracks of sectors with a header
// each, laid out as logical sectors; a sector the tracks lack is not found.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "dos/host/bytes.h"
#include "container_format.h"

namespace {

struct D88Sector {
    uint32_t logical;      // (C x heads + H) x sectors per track + R - 1
    uint64_t file_offset;  // of its data
    uint32_t length;       // of its data
};

// D88: the sectors the tracks hold, where the file has them, and what the header tells of the
// disk.
struct D88State {
    std::vector<D88Sector> sectors;  // sorted by logical sector
    std::string name;                // the disk's name, blanks and NULs trimmed
    uint8_t media = 0;               // the disk's media type byte
    int disk_index = 1;              // which disk of the file, from 1
    int disk_count = 1;              // how many disks the file holds
};

// A disk header with a track table, each track a run of sectors with a header each.
constexpr size_t D88_NAME = 0x00;
constexpr size_t D88_NAME_BYTES = 17;
constexpr size_t D88_WRITE_PROTECT = 0x1A;
constexpr size_t D88_MEDIA = 0x1B;
constexpr size_t D88_DISK_BYTES = 0x1C;
constexpr size_t D88_TRACKS = 0x20;
constexpr size_t D88_TRACK_COUNT = 164;
constexpr size_t D88_HEADER_BYTES = 0x2B0;
constexpr uint8_t D88_PROTECTED = 0x10;
static_assert(D88_HEADER_BYTES <= CONTAINER_HEAD_BYTES);

constexpr size_t D88S_CYLINDER = 0x00;
constexpr size_t D88S_HEAD = 0x01;
constexpr size_t D88S_RECORD = 0x02;
constexpr size_t D88S_SECTORS = 0x04;
constexpr size_t D88S_DATA_BYTES = 0x0E;
constexpr size_t D88S_HEADER_BYTES = 0x10;

// The track table of a D88 disk ends where the first track begins: short tables of older
// writers stop before 164 entries.
size_t d88_table_entries(const uint8_t* h) {
    uint32_t first = D88_HEADER_BYTES;
    for (size_t t = 0; t < D88_TRACK_COUNT; ++t) {
        const uint32_t at = le32(h + D88_TRACKS + 4 * t);
        if (at != 0 && at < first) first = at;
    }
    return first < D88_TRACKS + 4 ? 0 : (first - D88_TRACKS) / 4;
}

bool looks_like_d88(const uint8_t* h) {
    const uint8_t media = h[D88_MEDIA];
    if (h[D88_WRITE_PROTECT] != 0 && h[D88_WRITE_PROTECT] != D88_PROTECTED) return false;
    if (media != 0x00 && media != 0x10 && media != 0x20 && media != 0x30 && media != 0x40)
        return false;
    if (le32(h + D88_DISK_BYTES) < D88_HEADER_BYTES) return false;
    uint32_t first = 0xFFFFFFFF;
    for (size_t t = 0; t < D88_TRACK_COUNT; ++t) {
        const uint32_t at = le32(h + D88_TRACKS + 4 * t);
        if (at != 0 && at < first) first = at;
    }
    return first == 0xFFFFFFFF ||
           (first >= D88_TRACKS + 4 && first <= D88_HEADER_BYTES && (first - D88_TRACKS) % 4 == 0);
}

bool recognises_d88(const FileEnds& ends) {
    return ends.head_bytes >= D88_HEADER_BYTES && looks_like_d88(ends.head);
}

// A sector found in a track, before the disk's shape is known.
struct D88Found {
    uint8_t cylinder, head, record;
    uint16_t sectors_in_track;
    uint64_t file_offset;
    uint32_t length;
};

std::string read_d88_track(const FileReader& f, uint64_t disk_at, size_t track, uint64_t from,
                           uint64_t to, std::vector<D88Found>* found) {
    const std::string where = "track " + std::to_string(track) + " of the D88 disk";
    uint64_t at = from;
    uint32_t count = 1;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t s[D88S_HEADER_BYTES];
        if (to - at < D88S_HEADER_BYTES || !read_image(f, disk_at + at, s, sizeof s))
            return "a sector header of " + where + " runs past its track";
        // The first sector's count is the track's; an unformatted track counts none.
        if (i == 0) count = le16(s + D88S_SECTORS);
        if (count == 0) break;
        const uint32_t data = le16(s + D88S_DATA_BYTES);
        if (to - at - D88S_HEADER_BYTES < data)
            return "a sector of " + where + " runs past its track";
        found->push_back({s[D88S_CYLINDER], s[D88S_HEAD], s[D88S_RECORD], le16(s + D88S_SECTORS),
                          disk_at + at + D88S_HEADER_BYTES, data});
        at += D88S_HEADER_BYTES + data;
    }
    return "";
}

// The disk's sector size: the one most of its sectors have (a track 0 of short sectors, as
// some formats have, does not decide it).
uint32_t most_common_length(const std::vector<D88Found>& found) {
    std::map<uint32_t, size_t> counts;
    for (const D88Found& s : found) ++counts[s.length];
    uint32_t best = 0;
    size_t most = 0;
    for (const auto& [length, count] : counts) {
        if (count > most) {
            best = length;
            most = count;
        }
    }
    return best;
}

// Lays the sectors found out as logical sectors (C x heads + H) x sectors per track + R - 1.
// Sectors of another size than the disk's, records outside 1 to the sectors per track, and
// later copies of a sector already placed stay out of the map: DOS finds no such sector.
void map_d88_sectors(const std::vector<D88Found>& found, Container* c, D88State* d) {
    uint32_t heads = 1, cylinders = 0, sectors = 0;
    for (const D88Found& s : found) {
        heads = std::max<uint32_t>(heads, s.head + 1u);
        cylinders = std::max<uint32_t>(cylinders, s.cylinder + 1u);
        sectors = std::max<uint32_t>(sectors, s.sectors_in_track);
    }
    const uint32_t sector_bytes = most_common_length(found);
    set_geometry(c, sector_bytes == 0 ? 512 : sector_bytes, cylinders, heads, sectors);
    std::vector<D88Sector>& placed = d->sectors;
    for (const D88Found& s : found) {
        if (s.length != sector_bytes || s.record < 1 || s.record > sectors) continue;
        const uint64_t logical = (uint64_t{s.cylinder} * heads + s.head) * sectors + s.record - 1u;
        if (logical > UINT32_MAX) continue;
        placed.push_back({static_cast<uint32_t>(logical), s.file_offset, s.length});
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const D88Sector& a, const D88Sector& b) { return a.logical < b.logical; });
    placed.erase(std::unique(placed.begin(), placed.end(),
                          [](const D88Sector& a, const D88Sector& b) {
                              return a.logical == b.logical;
                          }),
              placed.end());
    c->disk_bytes = sector_bytes == 0 ? 0 : uint64_t{cylinders} * heads * sectors * sector_bytes;
}

std::string open_d88_disk(const FileReader& f, uint64_t disk_at, const uint8_t* h, Container* c,
                          D88State* d) {
    const uint64_t disk_bytes = le32(h + D88_DISK_BYTES);
    if (disk_bytes > f.file_bytes - disk_at)
        return "the D88 disk (" + std::to_string(disk_bytes) +
               " bytes) runs past the end of the file";
    c->kind = CONTAINER_D88;
    c->write_protected = h[D88_WRITE_PROTECT] != 0;
    d->media = h[D88_MEDIA];
    d->name = trimmed(h + D88_NAME, D88_NAME_BYTES);

    const size_t entries = d88_table_entries(h);
    std::vector<uint32_t> sorted;
    for (size_t t = 0; t < entries; ++t) {
        const uint32_t at = le32(h + D88_TRACKS + 4 * t);
        if (at == 0) continue;
        if (at >= disk_bytes)
            return "track " + std::to_string(t) +
                   " lies past the end of the D88 disk";
        sorted.push_back(at);
    }
    std::sort(sorted.begin(), sorted.end());
    std::vector<D88Found> found;
    for (size_t t = 0; t < entries; ++t) {
        const uint32_t at = le32(h + D88_TRACKS + 4 * t);
        if (at == 0) continue;
        // A track runs up to the next one in the file, the last one to the disk's end.
        const auto next = std::upper_bound(sorted.begin(), sorted.end(), at);
        const uint64_t end = next == sorted.end() ? disk_bytes : *next;
        if (std::string why = read_d88_track(f, disk_at, t, at, end, &found); !why.empty())
            return why;
    }
    map_d88_sectors(found, c, d);
    return "";
}

// A D88 file may hold several disks one after the other; each header says where the next
// starts.
std::string open_d88(const FileReader& f, const FileEnds&, int disk_index, Container* c,
                     bool* refused) {
    uint8_t h[D88_HEADER_BYTES];
    uint64_t at = 0;
    uint64_t chosen_at = 0;
    int count = 0;
    while (f.file_bytes - at >= D88_HEADER_BYTES && read_image(f, at, h, sizeof h) &&
           looks_like_d88(h)) {
        ++count;
        if (count == disk_index) chosen_at = at;
        at += le32(h + D88_DISK_BYTES);
        if (at > f.file_bytes) break;
    }
    if (disk_index < 1 || disk_index > count) {
        *refused = true;
        return "the D88 file holds " + std::to_string(count) +
               (count == 1 ? " disk" : " disks") + ", so there is no disk @" +
               std::to_string(disk_index);
    }
    D88State& d = c->format_state.emplace<D88State>();
    d.disk_index = disk_index;
    d.disk_count = count;
    read_image(f, chosen_at, h, sizeof h);
    return open_d88_disk(f, chosen_at, h, c, &d);
}

const D88Sector* find_d88_sector(const Container& c, uint64_t logical) {
    const std::vector<D88Sector>& sectors = state_of<D88State>(c).sectors;
    const auto found = std::lower_bound(
        sectors.begin(), sectors.end(), logical,
        [](const D88Sector& s, uint64_t l) { return s.logical < l; });
    return found != sectors.end() && found->logical == logical ? &*found : nullptr;
}

void map_d88(const Container& c, uint64_t at, uint64_t length, std::vector<DiskPiece>* pieces) {
    const size_t first = pieces->size();
    while (length > 0) {
        const uint64_t within = at % c.sector_bytes;
        const uint64_t n = std::min(length, c.sector_bytes - within);
        if (const D88Sector* s = find_d88_sector(c, at / c.sector_bytes))
            add_piece(pieces, first, DiskPiece::FILE_BYTES, s->file_offset + within, n);
        else
            add_piece(pieces, first, DiskPiece::MISSING, 0, n);
        at += n;
        length -= n;
    }
}

// A sector the tracks lack cannot be written either: the format has nowhere to put it.
bool prepare_d88_write(Container& c, uint64_t at, uint64_t length, std::vector<FileWrite>*) {
    for (uint64_t l = at / c.sector_bytes; l <= (at + length - 1) / c.sector_bytes; ++l)
        if (find_d88_sector(c, l) == nullptr) return false;
    return true;
}

std::vector<SectorRun> d88_missing_sectors(const Container& c) {
    std::vector<SectorRun> runs;
    const uint64_t sectors = c.disk_bytes / c.sector_bytes;
    uint64_t next = 0;  // the first sector not yet accounted for
    for (const D88Sector& s : state_of<D88State>(c).sectors) {
        if (s.logical >= sectors) break;
        if (s.logical > next) runs.push_back({next, s.logical - 1u});
        next = uint64_t{s.logical} + 1;
    }
    if (next < sectors) runs.push_back({next, sectors - 1});
    return runs;
}

std::string hex(uint8_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
}

// Which disk of the file it is, its name and media type, and its geometry.
std::string describe_d88(const Container& c) {
    const D88State& d = state_of<D88State>(c);
    return ", disk " + std::to_string(d.disk_index) + " of " + std::to_string(d.disk_count) +
           " \"" + d.name + "\", media " + hex(d.media) + geometry_text(c) +
           (c.write_protected ? ", write-protected" : "");
}

}  // namespace

const ContainerFormat D88_FORMAT = {recognises_d88, open_d88, map_d88, prepare_d88_write,
                                    d88_missing_sectors, describe_d88};
