// VHD files, fixed and dynamic: a big-endian footer in the last 512 bytes; a dynamic disk's
// header and block table, and the blocks allocated at the file's end as they are first written.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "container_format.h"

namespace {

// The VHD's own fields are big-endian.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) { return (uint32_t{be16(p)} << 16) | be16(p + 2); }
uint64_t be64(const uint8_t* p) { return (uint64_t{be32(p)} << 32) | be32(p + 4); }
void put_be32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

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
static_assert(VHD_FOOTER_BYTES == CONTAINER_TAIL_BYTES);

constexpr char DYN_COOKIE[] = "cxsparse";
constexpr size_t DYN_TABLE_OFFSET = 16;
constexpr size_t DYN_MAX_ENTRIES = 28;
constexpr size_t DYN_BLOCK_BYTES = 32;
constexpr size_t DYN_CHECKSUM = 36;
constexpr size_t DYN_HEADER_BYTES = 1024;
constexpr uint32_t VHD_UNALLOCATED = 0xFFFFFFFF;
constexpr uint64_t VHD_SECTOR = 512;

// Dynamic VHD: blocks allocated as they are first written.
struct VhdState {
    uint64_t bat_offset = 0;
    uint32_t block_bytes = 0;
    std::vector<uint32_t> bat;       // sector numbers of the blocks, VHD_UNALLOCATED never written
    uint64_t file_end = 0;           // where a new block goes: the footer's place
    std::vector<uint8_t> footer;     // the 512-byte footer, written again after a new block
};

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

// A file with the cookie at its start but not at its end is a VHD whose footer is lost: it is
// taken for one, to say so, rather than for a raw image.
bool recognises_vhd(const FileEnds& ends) {
    return ends.tail != nullptr && (std::memcmp(ends.tail, VHD_COOKIE, 8) == 0 ||
                                    std::memcmp(ends.head, VHD_COOKIE, 8) == 0);
}

std::string open_fixed_vhd(const FileReader& f, const uint8_t* footer, Container* c) {
    c->kind = CONTAINER_VHD_FIXED;
    const uint64_t size = be64(footer + VHD_CURRENT_SIZE);
    if (size > f.file_bytes - VHD_FOOTER_BYTES)
        return "the VHD's disk (" + std::to_string(size) +
               " bytes) runs past its footer";
    c->disk_bytes = size;
    return "";
}

struct Extent {
    uint64_t at, length;
};
bool overlaps(const Extent& a, const Extent& b) {
    return a.at < b.at + b.length && b.at < a.at + a.length;
}

// Every allocated block must lie whole between the tables and the footer, clear of the others,
// or a write into it would land on the format's own bytes.
std::string check_blocks(const VhdState& v, const std::vector<Extent>& tables) {
    const uint64_t block = bitmap_bytes(v.block_bytes) + v.block_bytes;
    std::vector<Extent> blocks;
    for (size_t i = 0; i < v.bat.size(); ++i) {
        if (v.bat[i] == VHD_UNALLOCATED) continue;
        const Extent e{uint64_t{v.bat[i]} * VHD_SECTOR, block};
        if (e.at > v.file_end || e.length > v.file_end - e.at)
            return "block " + std::to_string(i) +
                   " of the VHD's block table lies past the end of the file";
        for (const Extent& t : tables)
            if (overlaps(e, t))
                return "block " + std::to_string(i) +
                       " of the VHD's block table lies on the VHD's own tables";
        blocks.push_back(e);
    }
    std::sort(blocks.begin(), blocks.end(),
              [](const Extent& a, const Extent& b) { return a.at < b.at; });
    for (size_t i = 1; i < blocks.size(); ++i)
        if (overlaps(blocks[i - 1], blocks[i]))
            return "two blocks of the VHD's block table overlap";
    return "";
}

std::string open_dynamic_vhd(const FileReader& f, const uint8_t* footer, Container* c) {
    VhdState& v = c->format_state.emplace<VhdState>();
    c->kind = CONTAINER_VHD_DYNAMIC;
    c->disk_bytes = be64(footer + VHD_CURRENT_SIZE);
    v.footer.assign(footer, footer + VHD_FOOTER_BYTES);
    v.file_end = f.file_bytes - VHD_FOOTER_BYTES;
    const uint64_t header_at = be64(footer + VHD_DATA_OFFSET);
    uint8_t h[DYN_HEADER_BYTES];
    if (!read_image(f, header_at, h, sizeof h) || std::memcmp(h, DYN_COOKIE, 8) != 0)
        return "the dynamic VHD's header is not where its footer says";
    if (!checksum_holds(h, DYN_HEADER_BYTES, DYN_CHECKSUM))
        return "the dynamic VHD's header fails its checksum";
    v.block_bytes = be32(h + DYN_BLOCK_BYTES);
    if (!std::has_single_bit(v.block_bytes) || v.block_bytes < VHD_SECTOR)
        return "bogus block size " + std::to_string(v.block_bytes) +
               " in the VHD header";
    // Rounded up without the sum that a disk size near 2^64 would wrap.
    const uint64_t needed = c->disk_bytes / v.block_bytes + (c->disk_bytes % v.block_bytes != 0);
    if (be32(h + DYN_MAX_ENTRIES) < needed)
        return "the VHD's block table is shorter than its disk";
    v.bat_offset = be64(h + DYN_TABLE_OFFSET);
    if (needed > (f.file_bytes / 4))
        return "the VHD's block table runs past the end of the file";
    std::vector<uint8_t> table(static_cast<size_t>(needed) * 4);
    if (!read_image(f, v.bat_offset, table.data(), table.size()))
        return "the VHD's block table runs past the end of the file";
    v.bat.resize(static_cast<size_t>(needed));
    for (size_t i = 0; i < v.bat.size(); ++i) v.bat[i] = be32(table.data() + 4 * i);
    const std::vector<Extent> tables = {{0, VHD_FOOTER_BYTES},
                                        {header_at, DYN_HEADER_BYTES},
                                        {v.bat_offset, table.size()}};
    return check_blocks(v, tables);
}

std::string open_vhd(const FileReader& f, const FileEnds& ends, int, Container* c,
                     bool* refused) {
    const uint8_t* footer = ends.tail;
    if (std::memcmp(footer, VHD_COOKIE, 8) != 0)
        return "the VHD's footer is missing from the end of the file";
    if (!checksum_holds(footer, VHD_FOOTER_BYTES, VHD_CHECKSUM))
        return "the VHD's footer fails its checksum";
    c->cylinders = be16(footer + VHD_CYLINDERS);
    c->heads = footer[VHD_HEADS];
    c->sectors_per_track = footer[VHD_SECTORS];
    c->sector_bytes = VHD_SECTOR;
    switch (be32(footer + VHD_TYPE)) {
    case VHD_FIXED: return open_fixed_vhd(f, footer, c);
    case VHD_DYNAMIC: return open_dynamic_vhd(f, footer, c);
    case VHD_DIFFERENCING: *refused = true; return not_read("differencing VHD");
    default:
        return "unknown VHD disk type " +
               std::to_string(be32(footer + VHD_TYPE));
    }
}

void map_dynamic_vhd(const Container& c, uint64_t at, uint64_t length,
                     std::vector<DiskPiece>* pieces) {
    const VhdState& v = state_of<VhdState>(c);
    const size_t first = pieces->size();
    const uint64_t bitmap = bitmap_bytes(v.block_bytes);
    while (length > 0) {
        const uint64_t index = at / v.block_bytes;
        const uint64_t within = at % v.block_bytes;
        const uint64_t n = std::min(length, v.block_bytes - within);
        if (v.bat[index] == VHD_UNALLOCATED)
            add_piece(pieces, first, DiskPiece::ZEROS, 0, n);
        else
            add_piece(pieces, first, DiskPiece::FILE_BYTES,
                      uint64_t{v.bat[index]} * VHD_SECTOR + bitmap + within, n);
        at += n;
        length -= n;
    }
}

void map_vhd(const Container& c, uint64_t at, uint64_t length, std::vector<DiskPiece>* pieces) {
    if (c.kind == CONTAINER_VHD_DYNAMIC) map_dynamic_vhd(c, at, length, pieces);
    else map_flat(c, at, length, pieces);
}

// A new block goes where the footer is, and the footer moves behind it: bitmap, footer, then
// the table entry, the order in which a stop in between leaves a file that still opens.
bool prepare_vhd_write(Container& c, uint64_t at, uint64_t length,
                       std::vector<FileWrite>* writes) {
    if (c.kind != CONTAINER_VHD_DYNAMIC) return true;
    VhdState& v = state_of<VhdState>(c);
    const uint64_t bitmap = bitmap_bytes(v.block_bytes);
    std::vector<FileWrite> entries;
    for (uint64_t index = at / v.block_bytes; index <= (at + length - 1) / v.block_bytes; ++index) {
        if (v.bat[index] != VHD_UNALLOCATED) continue;
        const uint64_t block_at = round_up(v.file_end, VHD_SECTOR);
        if (block_at / VHD_SECTOR >= VHD_UNALLOCATED) return false;
        v.bat[index] = static_cast<uint32_t>(block_at / VHD_SECTOR);
        v.file_end = block_at + bitmap + v.block_bytes;
        // Every sector of the block counts as written: those not written read as zeros anyway.
        writes->push_back({block_at, std::vector<uint8_t>(static_cast<size_t>(bitmap), 0xFF)});
        FileWrite entry{v.bat_offset + 4 * index, std::vector<uint8_t>(4)};
        put_be32(entry.bytes.data(), v.bat[index]);
        entries.push_back(std::move(entry));
    }
    if (entries.empty()) return true;
    writes->push_back({v.file_end, v.footer});
    for (FileWrite& e : entries) writes->push_back(std::move(e));
    return true;
}

// A dynamic VHD's blocks, and how many of them have been written.
std::string describe_vhd(const Container& c) {
    if (c.kind != CONTAINER_VHD_DYNAMIC) return "";
    const VhdState& v = state_of<VhdState>(c);
    const auto written = std::count_if(v.bat.begin(), v.bat.end(),
                                       [](uint32_t entry) { return entry != VHD_UNALLOCATED; });
    return ", blocks of " + std::to_string(v.block_bytes) + " bytes, " + std::to_string(written) +
           " of " + std::to_string(v.bat.size()) + " written";
}

}  // namespace

const ContainerFormat VHD_FORMAT = {recognises_vhd, open_vhd, map_vhd, prepare_vhd_write,
                                    nullptr, describe_vhd};
