// The container and partition table builders: each header written field by field at its named
// offset, the disk laid out behind it as the format has it.
#include "tests/support/container_image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace box {

namespace {

// Declared noreturn, so functions such as d88_data_offset may end in a call to it without a return
// value.
[[noreturn]] void misuse(const std::string& what) {
    throw std::logic_error("container_image: " + what);
}

void put_be16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
// The high half goes first, so 0x00010000 is stored as the bytes 00 01 00 00.
void put_be32(uint8_t* p, uint32_t v) {
    put_be16(p, static_cast<uint16_t>(v >> 16));
    put_be16(p + 2, static_cast<uint16_t>(v));
}
void put_be64(uint8_t* p, uint64_t v) {
    put_be32(p, static_cast<uint32_t>(v >> 32));
    put_be32(p + 4, static_cast<uint32_t>(v));
}

// A copy of exactly the given length: a longer disk is cut, a shorter one padded with zeros. The
// min keeps the end iterator inside the source.
Bytes sized(const Bytes& disk, uint64_t bytes) {
    Bytes d(disk.begin(), disk.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(disk.size(), bytes)));
    d.resize(static_cast<size_t>(bytes), 0);
    return d;
}

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// Anex86 header fields.
constexpr size_t ANEX_SECTORS = 0x14;
constexpr size_t ANEX_HEADS = 0x18;
constexpr size_t ANEX_CYLINDERS = 0x1C;

// NHD header fields.
constexpr size_t NHD_HEADER_SIZE = 0x110;
constexpr size_t NHD_CYLINDERS = 0x114;
constexpr size_t NHD_HEADS = 0x118;
constexpr size_t NHD_SECTORS = 0x11A;

// D88 fields.
constexpr size_t D88_MEDIA = 0x1B;
// Counted from the start of a sector's own header, not from the start of the file.
constexpr size_t D88S_SECTORS = 0x04;

// VHD footer and dynamic header fields.
constexpr size_t VHD_FEATURES = 8;
constexpr size_t VHD_VERSION = 12;
constexpr size_t VHD_DATA_OFFSET = 16;
constexpr size_t VHD_CREATOR = 28;
constexpr size_t VHD_ORIGINAL_SIZE = 40;
constexpr size_t VHD_GEOMETRY = 56;
// The DYN_ offsets count from the dynamic header, the VHD_ ones from the start of a footer.
constexpr size_t DYN_DATA_OFFSET = 8;
constexpr size_t DYN_TABLE_OFFSET = 16;
constexpr size_t DYN_VERSION = 24;
constexpr size_t DYN_MAX_ENTRIES = 28;
constexpr size_t DYN_BLOCK_SIZE = 32;
constexpr size_t DYN_HEADER_BYTES = 1024;

// The one's complement of the byte sum. The four bytes at skip, the checksum field itself, are
// left out, so the result is the same whether that field is still zero or holds an old sum.
uint32_t vhd_checksum(const uint8_t* p, size_t n, size_t skip) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        if (i < skip || i >= skip + 4) sum += p[i];
    return ~sum;
}

// The footer of a disk. The creator "win " has readers take the disk's size from current_size
// rather than from the geometry, which only approximates it.
Bytes vhd_footer(uint64_t disk_bytes, uint32_t type, uint64_t data_offset) {
    Bytes f(512, 0);
    fat::poke_bytes(f, 0, "conectix");
    put_be32(f.data() + VHD_FEATURES, 2);
    put_be32(f.data() + VHD_VERSION, 0x00010000);
    put_be64(f.data() + VHD_DATA_OFFSET, data_offset);
    fat::poke_bytes(f, VHD_CREATOR, "win ");
    put_be64(f.data() + VHD_ORIGINAL_SIZE, disk_bytes);
    put_be64(f.data() + VHD_CURRENT_SIZE, disk_bytes);
    const uint64_t sectors = disk_bytes / 512;
    // Counts whole cylinders of 16 heads by 63 sectors, capped to fit the 16-bit field. A 1 MiB
    // disk has 2048 sectors, and 2048 / 1008 gives 2 cylinders, which cover only 2016 of them.
    const uint64_t cylinders = std::min<uint64_t>(65535, sectors / (16 * 63));
    put_be16(f.data() + VHD_GEOMETRY, static_cast<uint16_t>(cylinders));
    f[VHD_GEOMETRY + 2] = 16;
    f[VHD_GEOMETRY + 3] = 63;
    put_be32(f.data() + VHD_TYPE, type);
    // Comes last because the sum covers every field written above.
    fix_vhd_checksum(f, 0);
    return f;
}

// The smallest n for which 128 << n reaches the sector size: 128 gives 0, 512 gives 2, 1024 gives
// 3.
uint32_t size_code(uint32_t sector_bytes) {
    uint32_t n = 0;
    while ((128u << n) < sector_bytes) ++n;
    return n;
}

// The stored order is the reverse of the parameters: sector, head, then the cylinder in two bytes.
void put_chs(uint8_t* field, uint16_t cylinder, uint8_t head, uint8_t sector) {
    field[0] = sector;
    field[1] = head;
    fat::put16(field + 2, cylinder);
}

}  // namespace

uint64_t disk_bytes(const Chs& g) {
    // Widening the first factor makes the whole product 64-bit, so large geometries don't wrap at
    // 32 bits.
    return uint64_t{g.cylinders} * g.heads * g.sectors * g.sector_bytes;
}

// The disk data starts right at header_bytes, which the header also records. The header has to
// reach at least 0x20, where the cylinder field ends.
Bytes anex86(const Bytes& disk, const Chs& g, uint32_t header_bytes) {
    Bytes file(header_bytes, 0);
    fat::poke32(file, ANEX_HEADER_SIZE, header_bytes);
    fat::poke32(file, ANEX_DATA_SIZE, static_cast<uint32_t>(disk_bytes(g)));
    fat::poke32(file, ANEX_SECTOR_SIZE, g.sector_bytes);
    fat::poke32(file, ANEX_SECTORS, g.sectors);
    fat::poke32(file, ANEX_HEADS, g.heads);
    fat::poke32(file, ANEX_CYLINDERS, g.cylinders);
    append(file, sized(disk, disk_bytes(g)));
    return file;
}

Bytes nhd(const Bytes& disk, const Chs& g) {
    Bytes file(NHD_HEADER_BYTES, 0);
    fat::poke_bytes(file, 0, "T98HDDIMAGE.R0");
    fat::poke_bytes(file, 0x10, "made by the fixture builder");
    fat::poke32(file, NHD_HEADER_SIZE, NHD_HEADER_BYTES);
    fat::poke32(file, NHD_CYLINDERS, g.cylinders);
    fat::poke16(file, NHD_HEADS, static_cast<uint16_t>(g.heads));
    fat::poke16(file, NHD_SECTORS, static_cast<uint16_t>(g.sectors));
    fat::poke16(file, NHD_SECTOR_SIZE, static_cast<uint16_t>(g.sector_bytes));
    append(file, sized(disk, disk_bytes(g)));
    return file;
}

// Sectors are appended track by track, each as a header followed by its data, while the track
// table and the disk size in the file header are patched as the offsets become known.
Bytes d88(const Bytes& disk, const Chs& g, const D88Options& o) {
    const Bytes whole = sized(disk, disk_bytes(g));
    Bytes file(D88_HEADER, 0);
    fat::poke_bytes(file, 0, o.name.substr(0, 16));
    fat::poke8(file, D88_WRITE_PROTECT, o.write_protected ? 0x10 : 0x00);
    fat::poke8(file, D88_MEDIA, o.media);
    const uint32_t tracks = g.cylinders * g.heads;
    // Checked before the loop, since each track writes a four-byte table entry inside the fixed
    // header. 82 cylinders with 2 heads just fit.
    if (tracks > 164) misuse("a D88 disk has at most 164 tracks");
    for (uint32_t t = 0; t < tracks; ++t) {
        // Taken before the track's sectors are appended, so it is the offset of the first one. A
        // track with all its sectors missing still gets an offset, the place where the next track
        // begins.
        fat::poke32(file, D88_TRACK_TABLE + 4 * t, static_cast<uint32_t>(file.size()));
        std::vector<uint32_t> records;
        for (uint32_t r = 1; r <= g.sectors; ++r) {
            // Logical numbers count from 0 over the whole disk, records from 1 within a track.
            // With 8 sectors a track, record 3 of track 2 is 2 * 8 + 3 - 1 = 18.
            const uint32_t logical = t * g.sectors + r - 1;
            if (std::find(o.missing.begin(), o.missing.end(), logical) == o.missing.end())
                records.push_back(r);
        }
        // Changes only the order in the file. Each header keeps its own record number, so a lookup
        // by number still finds the right data.
        if (o.reverse_sectors) std::reverse(records.begin(), records.end());
        const uint32_t bytes = t == 0 && o.track0_sector_bytes != 0 ? o.track0_sector_bytes
                                                                   : g.sector_bytes;
        for (uint32_t r : records) {
            Bytes header(D88_SECTOR_HEADER, 0);
            header[0] = static_cast<uint8_t>(t / g.heads);
            header[1] = static_cast<uint8_t>(t % g.heads);
            header[2] = static_cast<uint8_t>(r);
            header[3] = static_cast<uint8_t>(size_code(bytes));
            // The count of records really written, so a missing sector lowers it for the rest of
            // its track.
            fat::poke16(header, D88S_SECTORS, static_cast<uint16_t>(records.size()));
            fat::poke16(header, D88S_DATA_SIZE, static_cast<uint16_t>(bytes));
            append(file, header);
            // The source position steps by the geometry's sector size even when track 0 uses
            // another. With 128-byte sectors on a 256-byte geometry, track 0 holds the first half
            // of each 256-byte slot.
            const size_t at = (size_t{t} * g.sectors + r - 1) * g.sector_bytes;
            file.insert(file.end(), whole.begin() + static_cast<std::ptrdiff_t>(at),
                        whole.begin() + static_cast<std::ptrdiff_t>(at + bytes));
        }
    }
    fat::poke32(file, D88_DISK_SIZE, static_cast<uint32_t>(file.size()));
    return file;
}

// Walks the sector headers from the first one on without using the track table, and turns each
// header's cylinder, head and record back into a logical number. With 2 heads and 8 sectors,
// cylinder 1, head 0, record 3 gives (1 * 2 + 0) * 8 + 3 - 1 = 18. A sector that isn't there ends
// in misuse.
size_t d88_data_offset(const Bytes& file, const Chs& g, uint32_t logical) {
    const uint32_t disk_end = fat::get32(file.data() + D88_DISK_SIZE);
    for (size_t at = D88_HEADER; at + D88_SECTOR_HEADER <= disk_end;) {
        const uint8_t* h = file.data() + at;
        const uint32_t data = fat::get16(h + D88S_DATA_SIZE);
        // Steps past the header before the comparison, so the offset returned is that of the data.
        at += D88_SECTOR_HEADER;
        if ((uint32_t{h[0]} * g.heads + h[1]) * g.sectors + h[2] - 1 == logical) return at;
        at += data;
    }
    misuse("no D88 sector " + std::to_string(logical));
}

// Puts the sectors back in logical order, whatever their order in the file. It takes sector_bytes
// from each, so it suits images whose sectors all have that size, and a missing sector throws.
Bytes d88_disk(const Bytes& file, const Chs& g) {
    Bytes disk;
    const uint32_t sectors = g.cylinders * g.heads * g.sectors;
    for (uint32_t l = 0; l < sectors; ++l) {
        const size_t at = d88_data_offset(file, g, l);
        disk.insert(disk.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                    file.begin() + static_cast<std::ptrdiff_t>(at + g.sector_bytes));
    }
    return disk;
}

namespace {
uint64_t get_be(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}
}  // namespace

// Follows the chain from the trailing footer to the dynamic header, then to the block table and
// the blocks. It undoes vhd_dynamic and is driven by the offsets stored in the file.
Bytes vhd_dynamic_disk(const Bytes& file) {
    const uint8_t* footer = file.data() + file.size() - 512;
    const uint64_t size = get_be(footer + VHD_CURRENT_SIZE, 8);
    const uint8_t* header = file.data() + get_be(footer + VHD_DATA_OFFSET, 8);
    const uint64_t table = get_be(header + DYN_TABLE_OFFSET, 8);
    const uint32_t block = static_cast<uint32_t>(get_be(header + DYN_BLOCK_SIZE, 4));
    // One bit per 512-byte sector of the block, rounded up to whole sectors. A 2 MiB block has
    // 4096 sectors and a 512-byte bitmap, a 4 MiB block a 1024-byte one. The max covers blocks so
    // small that the division gives 0.
    const size_t bitmap = std::max<size_t>(512, (block / 512 / 8 + 511) / 512 * 512);
    Bytes disk(static_cast<size_t>(size), 0);
    for (uint64_t b = 0; b * block < size; ++b) {
        const uint32_t entry = static_cast<uint32_t>(get_be(file.data() + table + 4 * b, 4));
        // The mark of a block that isn't stored; its range stays zero in the result.
        if (entry == 0xFFFFFFFF) continue;
        // Table entries count 512-byte sectors and point at the block's bitmap, with the data
        // right behind it.
        const size_t from = size_t{entry} * 512 + bitmap;
        // The last block may reach beyond the disk's size, and only the part within it is copied.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block, size - b * block));
        if (from + n > file.size()) misuse("a block past the VHD's end");
        std::copy(file.begin() + static_cast<std::ptrdiff_t>(from),
                  file.begin() + static_cast<std::ptrdiff_t>(from + n),
                  disk.begin() + static_cast<std::ptrdiff_t>(b * block));
    }
    return disk;
}

uint32_t be32(const Bytes& b, size_t at) { return static_cast<uint32_t>(get_be(b.data() + at, 4)); }

void poke_be32(Bytes& b, size_t at, uint32_t v) { put_be32(b.data() + at, v); }

bool read_bytes(void* context, uint64_t at, void* buffer, size_t bytes) {
    const Bytes& b = *static_cast<const Bytes*>(context);
    // Comparing against the remainder avoids the overflow that at + bytes could have, and the
    // first test keeps the subtraction from wrapping. A read of 0 bytes exactly at the end
    // succeeds.
    if (at > b.size() || bytes > b.size() - at) return false;
    // Skipped for an empty read, as memcpy must not be given null pointers even for zero bytes.
    if (bytes != 0) std::memcpy(buffer, b.data() + at, bytes);
    return true;
}

void fix_vhd_checksum(Bytes& file, size_t at) {
    put_be32(file.data() + at + VHD_CHECKSUM, vhd_checksum(file.data() + at, 512, VHD_CHECKSUM));
}

// Changes only the current size; the original size and the geometry keep their values. The file
// must hold at least a 512-byte footer.
void set_vhd_size(Bytes& file, uint64_t size) {
    const size_t end = file.size() - 512;
    for (size_t at : {size_t{0}, end}) {
        // A dynamic disk carries a copy of the footer at its start, recognised by the same first 8
        // bytes as the trailing one. Where they differ, the start is disk data and is left alone.
        if (at != end && std::memcmp(file.data(), file.data() + end, 8) != 0) continue;
        put_be64(file.data() + at + VHD_CURRENT_SIZE, size);
        fix_vhd_checksum(file, at);
    }
}

Bytes vhd_fixed(const Bytes& disk) {
    Bytes file = disk;
    // Type 2 is a fixed disk. It has no dynamic header, so the data offset is all ones.
    append(file, vhd_footer(disk.size(), 2, ~uint64_t{0}));
    return file;
}

// Lays out a footer copy, the dynamic header at 512, the block table, the stored blocks and the
// footer again. block_bytes should be a multiple of 512, because table entries can only point at
// whole sectors.
Bytes vhd_dynamic(const Bytes& disk, uint32_t block_bytes) {
    // Rounds up, so a 5 MiB disk in 2 MiB blocks has 3 entries. Their 12 bytes then take a full
    // 512-byte sector of table.
    const uint64_t blocks = (disk.size() + block_bytes - 1) / block_bytes;
    const Bytes footer = vhd_footer(disk.size(), 3, 512);
    const size_t table_bytes = (blocks * 4 + 511) / 512 * 512;
    Bytes file = footer;
    Bytes header(DYN_HEADER_BYTES, 0);
    fat::poke_bytes(header, 0, "cxsparse");
    put_be64(header.data() + DYN_DATA_OFFSET, ~uint64_t{0});
    put_be64(header.data() + DYN_TABLE_OFFSET, VHD_TABLE);
    put_be32(header.data() + DYN_VERSION, 0x00010000);
    put_be32(header.data() + DYN_MAX_ENTRIES, static_cast<uint32_t>(blocks));
    put_be32(header.data() + DYN_BLOCK_SIZE, block_bytes);
    put_be32(header.data() + DYN_CHECKSUM, vhd_checksum(header.data(), DYN_HEADER_BYTES, DYN_CHECKSUM));
    append(file, header);
    // The 0xFF fill leaves every entry at 0xFFFFFFFF, not stored, until a block is written for it.
    file.resize(VHD_TABLE + table_bytes, 0xFF);
    const size_t bitmap = std::max<size_t>(512, (block_bytes / 512 / 8 + 511) / 512 * 512);
    for (uint64_t b = 0; b < blocks; ++b) {
        const size_t from = static_cast<size_t>(b * block_bytes);
        const size_t to = std::min<size_t>(disk.size(), from + block_bytes);
        // A block of zeros keeps that mark and takes no room in the file.
        if (std::all_of(disk.begin() + static_cast<std::ptrdiff_t>(from),
                        disk.begin() + static_cast<std::ptrdiff_t>(to),
                        [](uint8_t v) { return v == 0; }))
            continue;
        // Must be set before the bitmap is appended, since the entry is the sector where the
        // bitmap begins.
        put_be32(file.data() + VHD_TABLE + 4 * b, static_cast<uint32_t>(file.size() / 512));
        // All ones marks every sector of the block as present.
        file.resize(file.size() + bitmap, 0xFF);
        file.insert(file.end(), disk.begin() + static_cast<std::ptrdiff_t>(from),
                    disk.begin() + static_cast<std::ptrdiff_t>(to));
        // Fills a short last block to full size, so the file stays on a sector boundary. In the 5
        // MiB example the third block gets 1 MiB of zeros.
        file.resize(file.size() + (from + block_bytes - to), 0);
    }
    append(file, footer);
    return file;
}

Bytes pc98_disk(const Chs& g, const std::vector<Pc98Entry>& entries) {
    const uint64_t cylinder_bytes = uint64_t{g.heads} * g.sectors * g.sector_bytes;
    Bytes disk(static_cast<size_t>(disk_bytes(g)), 0);
    // The IPL: a far return, "IPL1", and the signature at the end of the sector.
    const size_t ipl_end = std::min<size_t>(512, g.sector_bytes);
    disk[0] = 0xCB;
    fat::poke_bytes(disk, 4, "IPL1");
    disk[ipl_end - 2] = 0x55;
    disk[ipl_end - 1] = 0xAA;
    if (entries.size() > 16) misuse("a PC-98 table has 16 entries");
    for (size_t i = 0; i < entries.size(); ++i) {
        const Pc98Entry& e = entries[i];
        // Sectors count from 0 here, so nothing is subtracted. With 8 heads and 17 sectors,
        // cylinder 1, head 0, sector 0 is sector 136.
        const uint64_t start =
            (uint64_t{e.start_cylinder} * g.heads + e.start_head) * g.sectors + e.start_sector;
        const uint64_t at = start * g.sector_bytes;
        uint16_t end = e.end_cylinder;
        // An end of 0 asks for the cylinder holding the volume's last byte. With 69632-byte
        // cylinders, a volume of 139264 bytes starting at cylinder 1 gives (69632 + 139264 - 1) /
        // 69632 = 2. The max makes an empty volume end in its starting cylinder rather than the
        // one before.
        if (end == 0)
            end = static_cast<uint16_t>((at + std::max<uint64_t>(e.volume.size(), 1) - 1) / cylinder_bytes);
        // The table begins in the second sector, whatever the sector size.
        uint8_t* p = disk.data() + g.sector_bytes + i * PC98_ENTRY_BYTES;
        p[0] = e.mid;
        p[1] = e.sid;
        put_chs(p + 4, e.start_cylinder, e.start_head, e.start_sector);
        put_chs(p + 8, e.start_cylinder, e.start_head, e.start_sector);
        put_chs(p + 12, end, 0, 0);
        // Names are padded with spaces to 16 bytes, and longer ones are cut.
        std::fill(p + 16, p + 32, ' ');
        std::copy(e.name.begin(), e.name.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(16, e.name.size())), p + 16);
        // An entry without a volume is still listed in the table, but its area isn't written.
        if (e.volume.empty()) continue;
        if (at + e.volume.size() > disk.size()) misuse("a PC-98 volume past the disk's end");
        std::copy(e.volume.begin(), e.volume.end(), disk.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return disk;
}

// The extended partition takes the slot after the primaries and holds a chain of boot records,
// each in the sector just before its volume. The logicals must be in ascending order, since the
// first sets the start of the extended partition and the last its end.
Bytes mbr_with_logicals(const std::vector<fat::Partition>& primaries,
                        const std::vector<Logical>& logicals) {
    Bytes disk = fat::mbr_disk(primaries);
    if (logicals.empty()) return disk;
    if (primaries.size() >= 4) misuse("no primary slot left for the extended partition");
    auto sectors_of = [](const Logical& l) {
        return l.sectors != 0 ? l.sectors : static_cast<uint32_t>(l.volume.size() / 512);
    };
    // For logicals at 2049 with 100 sectors and at 4097 with 200, the extended partition runs from
    // 2048 up to 4297, which is 2249 sectors.
    const uint32_t ext_start = logicals.front().start_lba - 1;
    const Logical& last = logicals.back();
    const uint32_t ext_end = last.start_lba + sectors_of(last);
    // Done before any pointer into the disk is taken, because growing the vector may move its
    // bytes. The max keeps the primaries' data when it reaches further.
    disk.resize(std::max<size_t>(disk.size(), size_t{ext_end} * 512), 0);
    uint8_t* e = disk.data() + fat::MBR_TABLE + 16 * primaries.size();
    e[fat::MBR_ENTRY_TYPE] = 0x05;
    fat::put32(e + fat::MBR_ENTRY_START, ext_start);
    fat::put32(e + fat::MBR_ENTRY_SECTORS, ext_end - ext_start);
    for (size_t i = 0; i < logicals.size(); ++i) {
        const Logical& l = logicals[i];
        const size_t ebr = size_t{l.start_lba - 1} * 512;
        uint8_t* first = disk.data() + ebr + fat::MBR_TABLE;
        first[fat::MBR_ENTRY_TYPE] = l.type;
        // Relative to this boot record, whose volume starts in the very next sector.
        fat::put32(first + fat::MBR_ENTRY_START, 1);
        fat::put32(first + fat::MBR_ENTRY_SECTORS, sectors_of(l));
        // The last record gets no link, which ends the chain.
        if (i + 1 < logicals.size()) {
            const Logical& next = logicals[i + 1];
            uint8_t* link = first + 16;
            link[fat::MBR_ENTRY_TYPE] = 0x05;
            // Links count from the start of the extended partition, not from this record: in the
            // example 4097 - 1 - 2048 = 2048. The length of 201 includes the next boot record.
            fat::put32(link + fat::MBR_ENTRY_START, next.start_lba - 1 - ext_start);
            fat::put32(link + fat::MBR_ENTRY_SECTORS, sectors_of(next) + 1);
        }
        disk[ebr + 510] = 0x55;
        disk[ebr + 511] = 0xAA;
        std::copy(l.volume.begin(), l.volume.end(),
                  disk.begin() + static_cast<std::ptrdiff_t>(size_t{l.start_lba} * 512));
    }
    return disk;
}

}  // namespace box
