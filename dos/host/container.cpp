// Recognising the container of a disk image from its content, and where each byte of the disk
// lies in the file. Opening reads the headers and tables only; the disk layer reads the sectors.
#include "dos/host/container.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "dos/host/boot_fields.h"
#include "dos/host/bytes.h"

namespace {

// The VHD's own fields are big-endian.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) { return (uint32_t{be16(p)} << 16) | be16(p + 2); }
uint64_t be64(const uint8_t* p) { return (uint64_t{be32(p)} << 32) | be32(p + 4); }
void put_be32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

bool is_power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The product of a header's size fields, or false when it does not fit in 64 bits: such a
// header describes no disk any file could hold.
bool product_of(std::initializer_list<uint64_t> factors, uint64_t* product) {
    uint64_t p = 1;
    for (uint64_t f : factors) {
        if (f != 0 && p > UINT64_MAX / f) return false;
        p *= f;
    }
    *product = p;
    return true;
}

bool read_file(const FileReader& f, uint64_t at, void* buffer, size_t bytes) {
    return at <= f.file_bytes && bytes <= f.file_bytes - at &&
           (bytes == 0 || f.read(f.context, at, buffer, bytes));
}

// The reasons are built once per call; the last one stays valid until the next.
std::string reason_text;
const char* reason(std::string text) {
    reason_text = std::move(text);
    return reason_text.c_str();
}

// Formats that are not read: magic numbers at byte 0.
struct UnreadFormat {
    const char* name;
    const char* magic;
    size_t magic_bytes;
};
constexpr UnreadFormat UNREAD_FORMATS[] = {
    {"qcow2", "QFI\xfb", 4},
    {"VMDK", "KDMV", 4},
    {"VMDK", "COWD", 4},
    {"VMDK", "# Disk DescriptorFile", 21},
    {"VHDX", "vhdxfile", 8},
};

const char* not_read(const char* format) {
    return reason(std::string(format) +
                  " images are not read; qemu-img convert -O raw makes a raw image of it");
}

// Anex86 FDI and HDI: a header of little-endian 32-bit fields, the disk after it.
constexpr size_t ANEX_ZERO = 0x00;
constexpr size_t ANEX_HEADER_BYTES = 0x08;
constexpr size_t ANEX_DATA_BYTES = 0x0C;
constexpr size_t ANEX_SECTOR_BYTES = 0x10;
constexpr size_t ANEX_SECTORS = 0x14;
constexpr size_t ANEX_HEADS = 0x18;
constexpr size_t ANEX_CYLINDERS = 0x1C;
constexpr size_t ANEX_FIELDS_END = 0x20;

// NHD: a signature, a comment, then the geometry.
constexpr char NHD_SIGNATURE[] = "T98HDDIMAGE.R0";  // with its NUL: 15 bytes
constexpr size_t NHD_HEADER_BYTES = 0x110;
constexpr size_t NHD_CYLINDERS = 0x114;
constexpr size_t NHD_HEADS = 0x118;
constexpr size_t NHD_SECTORS = 0x11A;
constexpr size_t NHD_SECTOR_BYTES = 0x11C;
constexpr size_t NHD_FIELDS_END = 0x120;

// D88 and D77: a disk header with a track table, each track a run of sectors with a header each.
constexpr size_t D88_NAME = 0x00;
constexpr size_t D88_NAME_BYTES = 17;
constexpr size_t D88_WRITE_PROTECT = 0x1A;
constexpr size_t D88_MEDIA = 0x1B;
constexpr size_t D88_DISK_BYTES = 0x1C;
constexpr size_t D88_TRACKS = 0x20;
constexpr size_t D88_TRACK_COUNT = 164;
constexpr size_t D88_HEADER_BYTES = 0x2B0;
constexpr uint8_t D88_PROTECTED = 0x10;

constexpr size_t D88S_CYLINDER = 0x00;
constexpr size_t D88S_HEAD = 0x01;
constexpr size_t D88S_RECORD = 0x02;
constexpr size_t D88S_SECTORS = 0x04;
constexpr size_t D88S_DATA_BYTES = 0x0E;
constexpr size_t D88S_HEADER_BYTES = 0x10;

// VHD: a big-endian footer in the last 512 bytes; a dynamic disk's header and block table.
constexpr size_t VHD_FOOTER_BYTES = 512;
constexpr char VHD_COOKIE[] = "conectix";
constexpr size_t VHD_DATA_OFFSET = 16;
constexpr size_t VHD_CHECKSUM = 64;
constexpr size_t VHD_CURRENT_SIZE = 48;
constexpr size_t VHD_CYLINDERS = 56;
constexpr size_t VHD_HEADS = 58;
constexpr size_t VHD_SECTORS = 59;
constexpr size_t VHD_TYPE = 60;
constexpr uint32_t VHD_FIXED = 2;
constexpr uint32_t VHD_DYNAMIC = 3;
constexpr uint32_t VHD_DIFFERENCING = 4;

constexpr char DYN_COOKIE[] = "cxsparse";
constexpr size_t DYN_TABLE_OFFSET = 16;
constexpr size_t DYN_MAX_ENTRIES = 28;
constexpr size_t DYN_BLOCK_BYTES = 32;
constexpr size_t DYN_CHECKSUM = 36;
constexpr size_t DYN_HEADER_BYTES = 1024;
constexpr uint32_t VHD_UNALLOCATED = 0xFFFFFFFF;
constexpr uint64_t VHD_SECTOR = 512;

uint64_t round_up(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

// The footer and the dynamic header each carry the ones' complement of their byte sum, taken
// with the checksum field as zeros.
bool checksum_holds(const uint8_t* bytes, size_t n, size_t field) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        if (i < field || i >= field + 4) sum += bytes[i];
    return ~sum == be32(bytes + field);
}

// The sector bitmap in front of each block: a bit per 512-byte sector, in whole sectors.
uint64_t bitmap_bytes(uint32_t block_bytes) {
    return round_up(block_bytes / VHD_SECTOR / 8, VHD_SECTOR);
}

bool valid_sector_size(uint32_t bytes) {
    return is_power_of_two(bytes) && bytes >= 128 && bytes <= 4096;
}

// A disk that lies in the file from data_offset on, for disk_bytes bytes.
const char* place_flat_disk(const FileReader& f, uint64_t header, uint64_t disk, Container* c) {
    if (header > f.file_bytes)
        return reason("the header (" + std::to_string(header) +
                      " bytes) runs past the end of the file");
    if (disk > f.file_bytes - header)
        return reason("the disk (" + std::to_string(disk) + " bytes after a header of " +
                      std::to_string(header) + ") runs past the end of the file");
    c->data_offset = header;
    c->disk_bytes = disk;
    return nullptr;
}

void set_geometry(Container* c, uint32_t sector_bytes, uint32_t cylinders, uint32_t heads,
                  uint32_t sectors) {
    c->sector_bytes = sector_bytes;
    c->cylinders = cylinders;
    c->heads = heads;
    c->sectors_per_track = sectors;
}

// FDI and HDI carry no signature: the header is known by its shape, a zero first field and a
// data size that is exactly its geometry's.
bool looks_like_anex86(const uint8_t* h) {
    uint64_t product = 0;
    return product_of({le32(h + ANEX_SECTOR_BYTES), le32(h + ANEX_SECTORS), le32(h + ANEX_HEADS),
                       le32(h + ANEX_CYLINDERS)},
                      &product) &&
           le32(h + ANEX_ZERO) == 0 && le32(h + ANEX_HEADER_BYTES) >= ANEX_FIELDS_END &&
           valid_sector_size(le32(h + ANEX_SECTOR_BYTES)) && le32(h + ANEX_SECTORS) != 0 &&
           le32(h + ANEX_HEADS) != 0 && le32(h + ANEX_CYLINDERS) != 0 &&
           product == le32(h + ANEX_DATA_BYTES);
}

const char* open_anex86(const FileReader& f, const uint8_t* h, Container* c) {
    set_geometry(c, le32(h + ANEX_SECTOR_BYTES), le32(h + ANEX_CYLINDERS), le32(h + ANEX_HEADS),
                 le32(h + ANEX_SECTORS));
    // One header layout serves both: a floppy has at most two sides.
    c->kind = c->heads <= 2 && c->cylinders <= 96 ? CONTAINER_FDI : CONTAINER_HDI;
    return place_flat_disk(f, le32(h + ANEX_HEADER_BYTES), le32(h + ANEX_DATA_BYTES), c);
}

bool looks_like_nhd(const uint8_t* h) { return std::memcmp(h, NHD_SIGNATURE, 15) == 0; }

const char* open_nhd(const FileReader& f, const uint8_t* h, Container* c) {
    c->kind = CONTAINER_NHD;
    set_geometry(c, le16(h + NHD_SECTOR_BYTES), le32(h + NHD_CYLINDERS), le16(h + NHD_HEADS),
                 le16(h + NHD_SECTORS));
    if (!valid_sector_size(c->sector_bytes))
        return reason("bogus sector size " + std::to_string(c->sector_bytes) + " in the NHD header");
    if (le32(h + NHD_HEADER_BYTES) < NHD_FIELDS_END)
        return reason("the NHD header size is shorter than its own fields");
    uint64_t disk = 0;
    if (!product_of({c->sector_bytes, c->cylinders, c->heads, c->sectors_per_track}, &disk))
        return reason("the disk of the NHD header's geometry runs past the end of the file");
    return place_flat_disk(f, le32(h + NHD_HEADER_BYTES), disk, c);
}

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

std::string trimmed_name(const uint8_t* bytes, size_t n) {
    std::string s(reinterpret_cast<const char*>(bytes), n);
    s.resize(std::strlen(s.c_str()));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A sector found in a track, before the disk's shape is known.
struct D88Found {
    uint8_t cylinder, head, record;
    uint16_t sectors_in_track;
    uint64_t file_offset;
    uint32_t length;
};

const char* read_d88_track(const FileReader& f, uint64_t disk_at, size_t track, uint64_t from,
                           uint64_t to, std::vector<D88Found>* found) {
    const std::string where = "track " + std::to_string(track) + " of the D88 disk";
    uint64_t at = from;
    uint32_t count = 1;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t s[D88S_HEADER_BYTES];
        if (to - at < D88S_HEADER_BYTES || !read_file(f, disk_at + at, s, sizeof s))
            return reason("a sector header of " + where + " runs past its track");
        // The first sector's count is the track's; an unformatted track counts none.
        if (i == 0) count = le16(s + D88S_SECTORS);
        if (count == 0) break;
        const uint32_t data = le16(s + D88S_DATA_BYTES);
        if (to - at - D88S_HEADER_BYTES < data)
            return reason("a sector of " + where + " runs past its track");
        found->push_back({s[D88S_CYLINDER], s[D88S_HEAD], s[D88S_RECORD], le16(s + D88S_SECTORS),
                          disk_at + at + D88S_HEADER_BYTES, data});
        at += D88S_HEADER_BYTES + data;
    }
    return nullptr;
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
void map_d88_sectors(const std::vector<D88Found>& found, Container* c) {
    uint32_t heads = 1, cylinders = 0, sectors = 0;
    for (const D88Found& s : found) {
        heads = std::max<uint32_t>(heads, s.head + 1u);
        cylinders = std::max<uint32_t>(cylinders, s.cylinder + 1u);
        sectors = std::max<uint32_t>(sectors, s.sectors_in_track);
    }
    const uint32_t sector_bytes = most_common_length(found);
    set_geometry(c, sector_bytes == 0 ? 512 : sector_bytes, cylinders, heads, sectors);
    for (const D88Found& s : found) {
        if (s.length != sector_bytes || s.record < 1 || s.record > sectors) continue;
        const uint64_t logical = (uint64_t{s.cylinder} * heads + s.head) * sectors + s.record - 1u;
        if (logical > UINT32_MAX) continue;
        c->d88.push_back({static_cast<uint32_t>(logical), s.file_offset, s.length});
    }
    std::stable_sort(c->d88.begin(), c->d88.end(),
                     [](const D88Sector& a, const D88Sector& b) { return a.logical < b.logical; });
    c->d88.erase(std::unique(c->d88.begin(), c->d88.end(),
                             [](const D88Sector& a, const D88Sector& b) {
                                 return a.logical == b.logical;
                             }),
                 c->d88.end());
    c->disk_bytes = sector_bytes == 0 ? 0 : uint64_t{cylinders} * heads * sectors * sector_bytes;
}

const char* open_d88_disk(const FileReader& f, uint64_t disk_at, const uint8_t* h, Container* c) {
    const uint64_t disk_bytes = le32(h + D88_DISK_BYTES);
    if (disk_bytes > f.file_bytes - disk_at)
        return reason("the D88 disk (" + std::to_string(disk_bytes) +
                      " bytes) runs past the end of the file");
    c->kind = CONTAINER_D88;
    c->write_protected = h[D88_WRITE_PROTECT] != 0;
    c->media = h[D88_MEDIA];
    c->name = trimmed_name(h + D88_NAME, D88_NAME_BYTES);

    const size_t entries = d88_table_entries(h);
    std::vector<uint32_t> sorted;
    for (size_t t = 0; t < entries; ++t) {
        const uint32_t at = le32(h + D88_TRACKS + 4 * t);
        if (at == 0) continue;
        if (at >= disk_bytes)
            return reason("track " + std::to_string(t) + " lies past the end of the D88 disk");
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
        if (const char* why = read_d88_track(f, disk_at, t, at, end, &found)) return why;
    }
    map_d88_sectors(found, c);
    return nullptr;
}

// A D88 file may hold several disks one after the other; each header says where the next
// starts.
const char* open_d88(const FileReader& f, int disk_index, Container* c, bool* refused) {
    uint8_t h[D88_HEADER_BYTES];
    uint64_t at = 0;
    uint64_t chosen_at = 0;
    int count = 0;
    while (f.file_bytes - at >= D88_HEADER_BYTES && read_file(f, at, h, sizeof h) &&
           looks_like_d88(h)) {
        ++count;
        if (count == disk_index) chosen_at = at;
        at += le32(h + D88_DISK_BYTES);
        if (at > f.file_bytes) break;
    }
    if (disk_index < 1 || disk_index > count) {
        *refused = true;
        return reason("the D88 file holds " + std::to_string(count) +
                      (count == 1 ? " disk" : " disks") + ", so there is no disk @" +
                      std::to_string(disk_index));
    }
    c->disk_index = disk_index;
    c->disk_count = count;
    read_file(f, chosen_at, h, sizeof h);
    return open_d88_disk(f, chosen_at, h, c);
}

const char* open_fixed_vhd(const FileReader& f, const uint8_t* footer, Container* c) {
    c->kind = CONTAINER_VHD_FIXED;
    const uint64_t size = be64(footer + VHD_CURRENT_SIZE);
    if (size > f.file_bytes - VHD_FOOTER_BYTES)
        return reason("the VHD's disk (" + std::to_string(size) +
                      " bytes) runs past its footer");
    c->data_offset = 0;
    c->disk_bytes = size;
    return nullptr;
}

struct Extent {
    uint64_t at, length;
};
bool overlaps(const Extent& a, const Extent& b) {
    return a.at < b.at + b.length && b.at < a.at + a.length;
}

// Every allocated block must lie whole between the tables and the footer, clear of the others,
// or a write into it would land on the format's own bytes.
const char* check_blocks(const Container& c, const std::vector<Extent>& tables) {
    const uint64_t block = bitmap_bytes(c.block_bytes) + c.block_bytes;
    std::vector<Extent> blocks;
    for (size_t i = 0; i < c.bat.size(); ++i) {
        if (c.bat[i] == VHD_UNALLOCATED) continue;
        const Extent e{uint64_t{c.bat[i]} * VHD_SECTOR, block};
        if (e.at > c.file_end || e.length > c.file_end - e.at)
            return reason("block " + std::to_string(i) +
                          " of the VHD's block table lies past the end of the file");
        for (const Extent& t : tables)
            if (overlaps(e, t))
                return reason("block " + std::to_string(i) +
                              " of the VHD's block table lies on the VHD's own tables");
        blocks.push_back(e);
    }
    std::sort(blocks.begin(), blocks.end(),
              [](const Extent& a, const Extent& b) { return a.at < b.at; });
    for (size_t i = 1; i < blocks.size(); ++i)
        if (overlaps(blocks[i - 1], blocks[i]))
            return reason("two blocks of the VHD's block table overlap");
    return nullptr;
}

const char* open_dynamic_vhd(const FileReader& f, const uint8_t* footer, Container* c) {
    c->kind = CONTAINER_VHD_DYNAMIC;
    c->disk_bytes = be64(footer + VHD_CURRENT_SIZE);
    c->file_end = f.file_bytes - VHD_FOOTER_BYTES;
    const uint64_t header_at = be64(footer + VHD_DATA_OFFSET);
    uint8_t h[DYN_HEADER_BYTES];
    if (!read_file(f, header_at, h, sizeof h) || std::memcmp(h, DYN_COOKIE, 8) != 0)
        return reason("the dynamic VHD's header is not where its footer says");
    if (!checksum_holds(h, DYN_HEADER_BYTES, DYN_CHECKSUM))
        return reason("the dynamic VHD's header fails its checksum");
    c->block_bytes = be32(h + DYN_BLOCK_BYTES);
    if (!is_power_of_two(c->block_bytes) || c->block_bytes < VHD_SECTOR)
        return reason("bogus block size " + std::to_string(c->block_bytes) + " in the VHD header");
    // Rounded up without the sum that a disk size near 2^64 would wrap.
    const uint64_t needed = c->disk_bytes / c->block_bytes + (c->disk_bytes % c->block_bytes != 0);
    if (be32(h + DYN_MAX_ENTRIES) < needed)
        return reason("the VHD's block table is shorter than its disk");
    c->bat_offset = be64(h + DYN_TABLE_OFFSET);
    if (needed > (f.file_bytes / 4))
        return reason("the VHD's block table runs past the end of the file");
    std::vector<uint8_t> table(static_cast<size_t>(needed) * 4);
    if (!read_file(f, c->bat_offset, table.data(), table.size()))
        return reason("the VHD's block table runs past the end of the file");
    c->bat.resize(static_cast<size_t>(needed));
    for (size_t i = 0; i < c->bat.size(); ++i) c->bat[i] = be32(table.data() + 4 * i);
    const std::vector<Extent> tables = {{0, VHD_FOOTER_BYTES},
                                        {header_at, DYN_HEADER_BYTES},
                                        {c->bat_offset, table.size()}};
    return check_blocks(*c, tables);
}

const char* open_vhd(const FileReader& f, const uint8_t* footer, Container* c, bool* refused) {
    if (!checksum_holds(footer, VHD_FOOTER_BYTES, VHD_CHECKSUM))
        return reason("the VHD's footer fails its checksum");
    c->footer.assign(footer, footer + VHD_FOOTER_BYTES);
    c->cylinders = be16(footer + VHD_CYLINDERS);
    c->heads = footer[VHD_HEADS];
    c->sectors_per_track = footer[VHD_SECTORS];
    c->sector_bytes = VHD_SECTOR;
    switch (be32(footer + VHD_TYPE)) {
    case VHD_FIXED: return open_fixed_vhd(f, footer, c);
    case VHD_DYNAMIC: return open_dynamic_vhd(f, footer, c);
    case VHD_DIFFERENCING: *refused = true; return not_read("differencing VHD");
    default: return reason("unknown VHD disk type " + std::to_string(be32(footer + VHD_TYPE)));
    }
}

// Appends a piece, joined to the one before it when they continue each other; only pieces of
// this call (from first on) are joined.
void add_piece(std::vector<DiskPiece>* pieces, size_t first, DiskPiece::Kind kind,
               uint64_t file_offset, uint64_t length) {
    if (pieces->size() > first) {
        DiskPiece& last = pieces->back();
        if (last.kind == kind && (kind != DiskPiece::FILE_BYTES ||
                                  last.file_offset + last.length == file_offset)) {
            last.length += length;
            return;
        }
    }
    pieces->push_back({kind, kind == DiskPiece::FILE_BYTES ? file_offset : 0, length});
}

void map_dynamic_vhd(const Container& c, uint64_t at, uint64_t length,
                     std::vector<DiskPiece>* pieces) {
    const size_t first = pieces->size();
    const uint64_t bitmap = bitmap_bytes(c.block_bytes);
    while (length > 0) {
        const uint64_t index = at / c.block_bytes;
        const uint64_t within = at % c.block_bytes;
        const uint64_t n = std::min(length, c.block_bytes - within);
        if (c.bat[index] == VHD_UNALLOCATED)
            add_piece(pieces, first, DiskPiece::ZEROS, 0, n);
        else
            add_piece(pieces, first, DiskPiece::FILE_BYTES,
                      uint64_t{c.bat[index]} * VHD_SECTOR + bitmap + within, n);
        at += n;
        length -= n;
    }
}

const D88Sector* find_d88_sector(const Container& c, uint64_t logical) {
    const auto found = std::lower_bound(
        c.d88.begin(), c.d88.end(), logical,
        [](const D88Sector& s, uint64_t l) { return s.logical < l; });
    return found != c.d88.end() && found->logical == logical ? &*found : nullptr;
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

bool in_disk(const Container& c, uint64_t at, uint64_t length) {
    return at <= c.disk_bytes && length <= c.disk_bytes - at;
}

const char* open_by_content(const FileReader& f, int disk_index, Container* c, bool* refused) {
    c->disk_bytes = f.file_bytes;
    uint8_t head[D88_HEADER_BYTES] = {};
    const size_t head_bytes = static_cast<size_t>(std::min<uint64_t>(f.file_bytes, sizeof head));
    if (!read_file(f, 0, head, head_bytes)) return reason("the image cannot be read");
    for (const UnreadFormat& u : UNREAD_FORMATS) {
        if (head_bytes >= u.magic_bytes && std::memcmp(head, u.magic, u.magic_bytes) == 0) {
            *refused = true;
            return not_read(u.name);
        }
    }
    if (f.file_bytes >= VHD_FOOTER_BYTES) {
        uint8_t footer[VHD_FOOTER_BYTES];
        if (!read_file(f, f.file_bytes - VHD_FOOTER_BYTES, footer, sizeof footer))
            return reason("the image cannot be read");
        if (std::memcmp(footer, VHD_COOKIE, 8) == 0) return open_vhd(f, footer, c, refused);
        if (std::memcmp(head, VHD_COOKIE, 8) == 0)
            return reason("the VHD's footer is missing from the end of the file");
    }
    // A volume that begins the file is the disk itself, whatever its first bytes might also be.
    if (head_bytes >= 512 && is_fat_boot_sector(head)) return nullptr;
    if (head_bytes >= NHD_FIELDS_END && looks_like_nhd(head)) return open_nhd(f, head, c);
    if (head_bytes >= ANEX_FIELDS_END && looks_like_anex86(head)) return open_anex86(f, head, c);
    if (head_bytes >= D88_HEADER_BYTES && looks_like_d88(head))
        return open_d88(f, disk_index, c, refused);
    return nullptr;
}

}  // namespace

bool is_fat_boot_sector(const uint8_t* s) {
    const uint16_t bytes_per_sector = le16(s + BPB_BYTES_PER_SECTOR);
    const uint8_t media = s[BPB_MEDIA];
    const uint32_t total = le16(s + BPB_TOTAL_SECTORS_16) != 0 ? le16(s + BPB_TOTAL_SECTORS_16)
                                                               : le32(s + BPB_TOTAL_SECTORS_32);
    return is_power_of_two(bytes_per_sector) && bytes_per_sector >= 256 &&
           bytes_per_sector <= 4096 && is_power_of_two(s[BPB_SECTORS_PER_CLUSTER]) &&
           le16(s + BPB_RESERVED_SECTORS) != 0 && s[BPB_FAT_COUNT] != 0 &&
           le16(s + BPB_ROOT_ENTRIES) != 0 && le16(s + BPB_SECTORS_PER_FAT) != 0 && total != 0 &&
           (media == 0xF0 || media >= 0xF8);
}

const char* open_container(const FileReader& f, int disk_index, Container* c, bool* refused) {
    *c = Container{};
    *refused = false;
    const char* why = open_by_content(f, disk_index, c, refused);
    if (why == nullptr && c->kind != CONTAINER_D88 && disk_index != 1) {
        *refused = true;
        return reason(std::string("a ") + container_name(c->kind) +
                      " image holds one disk, so there is no disk @" + std::to_string(disk_index));
    }
    return why;
}

std::vector<SectorRun> missing_sectors(const Container& c) {
    std::vector<SectorRun> runs;
    if (c.kind != CONTAINER_D88) return runs;
    const uint64_t sectors = c.disk_bytes / c.sector_bytes;
    uint64_t next = 0;  // the first sector not yet accounted for
    for (const D88Sector& s : c.d88) {
        if (s.logical >= sectors) break;
        if (s.logical > next) runs.push_back({next, s.logical - 1u});
        next = uint64_t{s.logical} + 1;
    }
    if (next < sectors) runs.push_back({next, sectors - 1});
    return runs;
}

const char* container_name(ContainerKind kind) {
    switch (kind) {
    case CONTAINER_RAW: return "raw";
    case CONTAINER_FDI: return "FDI";
    case CONTAINER_HDI: return "HDI";
    case CONTAINER_NHD: return "NHD";
    case CONTAINER_D88: return "D88";
    case CONTAINER_VHD_FIXED: return "VHD (fixed)";
    case CONTAINER_VHD_DYNAMIC: return "VHD (dynamic)";
    }
    return "unknown";
}

bool map_disk(const Container& c, uint64_t at, uint64_t length, std::vector<DiskPiece>* pieces) {
    if (!in_disk(c, at, length)) return false;
    if (length == 0) return true;
    switch (c.kind) {
    case CONTAINER_VHD_DYNAMIC: map_dynamic_vhd(c, at, length, pieces); break;
    case CONTAINER_D88: map_d88(c, at, length, pieces); break;
    default: pieces->push_back({DiskPiece::FILE_BYTES, c.data_offset + at, length}); break;
    }
    return true;
}

bool prepare_write(Container& c, uint64_t at, uint64_t length, std::vector<FileWrite>* writes) {
    if (!in_disk(c, at, length) || c.write_protected) return false;
    if (length == 0) return true;
    if (c.kind == CONTAINER_D88) {
        for (uint64_t l = at / c.sector_bytes; l <= (at + length - 1) / c.sector_bytes; ++l)
            if (find_d88_sector(c, l) == nullptr) return false;
        return true;
    }
    if (c.kind != CONTAINER_VHD_DYNAMIC) return true;

    // A new block goes where the footer is, and the footer moves behind it: bitmap, footer, then
    // the table entry, the order in which a stop in between leaves a file that still opens.
    const uint64_t bitmap = bitmap_bytes(c.block_bytes);
    std::vector<FileWrite> entries;
    for (uint64_t index = at / c.block_bytes; index <= (at + length - 1) / c.block_bytes; ++index) {
        if (c.bat[index] != VHD_UNALLOCATED) continue;
        const uint64_t block_at = round_up(c.file_end, VHD_SECTOR);
        if (block_at / VHD_SECTOR >= VHD_UNALLOCATED) return false;
        c.bat[index] = static_cast<uint32_t>(block_at / VHD_SECTOR);
        c.file_end = block_at + bitmap + c.block_bytes;
        // Every sector of the block counts as written: those not written read as zeros anyway.
        writes->push_back({block_at, std::vector<uint8_t>(static_cast<size_t>(bitmap), 0xFF)});
        FileWrite entry{c.bat_offset + 4 * index, std::vector<uint8_t>(4)};
        put_be32(entry.bytes.data(), c.bat[index]);
        entries.push_back(std::move(entry));
    }
    if (entries.empty()) return true;
    writes->push_back({c.file_end, c.footer});
    for (FileWrite& e : entries) writes->push_back(std::move(e));
    return true;
}
