// The partition tables of a disk, MBR and PC-98, and the volume a drive uses: the partitions are
// judged by the boot sector at their start, not by their type bytes.
#include "dos/host/partition/partition_tables.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "dos/host/bytes.h"
#include "dos/host/fat_layout.h"

namespace {

constexpr size_t SECTOR = 512;
constexpr size_t SIGNATURE = 0x1FE;  // 0x55 0xAA

// MBR and extended boot records.
constexpr size_t MBR_TABLE = 0x1BE;
constexpr size_t MBR_ENTRY_BYTES = 16;
constexpr size_t MBR_STATUS = 0;
constexpr size_t MBR_TYPE = 4;
constexpr size_t MBR_FIRST_LBA = 8;
constexpr size_t MBR_SECTOR_COUNT = 12;
constexpr int MBR_PRIMARIES = 4;
constexpr int MBR_MAX_LOGICAL = 128;

// PC-98: an IPL in sector 0, the table in sector 1.
constexpr size_t PC98_IPL_SIGNATURE = 4;  // "IPL1"
constexpr size_t PC98_ENTRY_BYTES = 32;
constexpr int PC98_ENTRIES = 16;
constexpr size_t PC98_MID = 0;
constexpr size_t PC98_SID = 1;
// Bytes 4 to 7 give the IPL's own sector, head and cylinder, which finding a volume never needs.
constexpr size_t PC98_START = 8;
constexpr size_t PC98_END = 12;
constexpr size_t PC98_NAME = 16;
constexpr size_t PC98_NAME_BYTES = 16;

struct Chs {
    uint32_t heads;
    uint32_t sectors;
};

// Geometries PC-98 hard disks are found under, tried in turn on a disk whose container has none:
// the emulators' and the one parted takes for an image file first.
constexpr Chs PC98_GEOMETRIES[] = {
    {8, 17}, {4, 32}, {8, 32}, {8, 25},  {16, 63}, {16, 17}, {15, 63}, {16, 255}, {255, 63},
    {8, 33}, {6, 33}, {4, 33},  {4, 17},  {6, 17},  {16, 32}, {64, 32},  {128, 32},
};

bool read_within(const DiskReader& d, uint64_t at, void* buffer, size_t bytes) {
    return at <= d.disk_bytes && bytes <= d.disk_bytes - at && d.read(d.context, at, buffer, bytes);
}

bool has_signature(const uint8_t* s, size_t at) { return s[at] == 0x55 && s[at + 1] == 0xAA; }

bool fat_volume_at(const DiskReader& d, uint64_t at) {
    uint8_t s[SECTOR];
    return read_within(d, at, s, sizeof s) && is_fat_boot_sector(s);
}

// The first table sector that a partition takes in, or null: such a partition is no volume to
// write to, whatever stands there.
const TableSector* covered_table(const Partition& p, const std::vector<TableSector>& tables) {
    for (const TableSector& s : tables)
        if (p.offset < s.offset + s.bytes && s.offset < p.offset + std::max<uint64_t>(p.length, 1))
            return &s;
    return nullptr;
}

void judge(const DiskReader& d, PartitionTable* t) {
    for (Partition& p : t->partitions)
        p.holds_fat = p.length > 0 && covered_table(p, t->tables) == nullptr && fat_volume_at(d, p.offset);
}

bool looks_like_mbr(const uint8_t* s) {
    if (!has_signature(s, SIGNATURE)) return false;
    bool any = false;
    for (int i = 0; i < MBR_PRIMARIES; ++i) {
        const uint8_t* e = s + MBR_TABLE + i * MBR_ENTRY_BYTES;
        if (e[MBR_STATUS] != 0x00 && e[MBR_STATUS] != 0x80) return false;
        if (e[MBR_TYPE] != 0 && le32(e + MBR_SECTOR_COUNT) != 0) any = true;
    }
    return any;
}

bool is_extended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

Partition mbr_partition(int number, const uint8_t* e, uint64_t base_lba) {
    Partition p{};
    p.number = number;
    p.type = e[MBR_TYPE];
    p.offset = (base_lba + le32(e + MBR_FIRST_LBA)) * SECTOR;
    p.length = uint64_t{le32(e + MBR_SECTOR_COUNT)} * SECTOR;
    return p;
}

// The logical partitions of an extended partition, as Linux numbers them: every entry of each
// extended boot record that is neither empty nor a link, in chain order; each link counts from
// the extended partition's start.
void read_extended(const DiskReader& d, uint64_t extended_lba, int* next_number, PartitionTable* t) {
    uint64_t ebr = extended_lba;
    std::vector<uint64_t> seen;
    for (int records = 0; records < MBR_MAX_LOGICAL; ++records) {
        uint8_t s[SECTOR];
        if (std::find(seen.begin(), seen.end(), ebr) != seen.end()) return;
        if (!read_within(d, ebr * SECTOR, s, sizeof s) || !has_signature(s, SIGNATURE)) return;
        seen.push_back(ebr);
        t->tables.push_back({ebr * SECTOR, SECTOR});
        uint64_t link = 0;
        for (int i = 0; i < MBR_PRIMARIES; ++i) {
            const uint8_t* e = s + MBR_TABLE + i * MBR_ENTRY_BYTES;
            if (e[MBR_TYPE] == 0 || le32(e + MBR_SECTOR_COUNT) == 0) continue;
            if (is_extended(e[MBR_TYPE])) {
                if (link == 0) link = le32(e + MBR_FIRST_LBA);
                continue;
            }
            t->partitions.push_back(mbr_partition((*next_number)++, e, ebr));
        }
        if (link == 0) return;
        ebr = extended_lba + link;
    }
}

void read_mbr(const DiskReader& d, const uint8_t* s, PartitionTable* t) {
    t->kind = TABLE_MBR;
    t->tables = {{0, SECTOR}};
    int next_number = MBR_PRIMARIES + 1;
    for (int i = 0; i < MBR_PRIMARIES; ++i) {
        const uint8_t* e = s + MBR_TABLE + i * MBR_ENTRY_BYTES;
        if (e[MBR_TYPE] == 0 || le32(e + MBR_SECTOR_COUNT) == 0) continue;
        t->partitions.push_back(mbr_partition(i + 1, e, 0));
        if (is_extended(e[MBR_TYPE]))
            read_extended(d, le32(e + MBR_FIRST_LBA), &next_number, t);
    }
    judge(d, t);
}

bool looks_like_pc98(const uint8_t* s, uint32_t sector_bytes) {
    // A disk of 256-byte sectors ends its IPL sector with the signature at its own end.
    return std::memcmp(s + PC98_IPL_SIGNATURE, "IPL1", 4) == 0 &&
           (has_signature(s, SIGNATURE) || (sector_bytes == 256 && has_signature(s, 254)));
}

bool unused_pc98_entry(const uint8_t* e) {
    for (size_t i = 0; i < PC98_NAME; ++i)
        if (i != 2 && i != 3 && e[i] != 0) return false;
    return true;
}

uint64_t chs_sector(const uint8_t* field, const Chs& g) {
    return (uint64_t{le16(field + 2)} * g.heads + field[1]) * g.sectors + field[0];
}

// An end of head 0 and sector 0 means the whole end cylinder, as the PC-98 format writes it.
Partition pc98_partition(int number, const uint8_t* e, const Chs& g, uint32_t unit) {
    Partition p{};
    p.number = number;
    p.mid = e[PC98_MID];
    p.type = e[PC98_SID];
    const uint64_t start = chs_sector(e + PC98_START, g);
    const uint8_t* end = e + PC98_END;
    const uint64_t last = end[0] == 0 && end[1] == 0
                              ? (uint64_t{le16(end + 2)} + 1) * g.heads * g.sectors - 1
                              : chs_sector(end, g);
    p.offset = start * unit;
    p.length = last >= start ? (last - start + 1) * unit : 0;
    p.name = trimmed(e + PC98_NAME, PC98_NAME_BYTES);
    return p;
}

std::vector<Partition> pc98_entries(const uint8_t* table, const Chs& g, uint32_t unit) {
    std::vector<Partition> parts;
    for (int i = 0; i < PC98_ENTRIES; ++i) {
        const uint8_t* e = table + i * PC98_ENTRY_BYTES;
        if (!unused_pc98_entry(e)) parts.push_back(pc98_partition(i + 1, e, g, unit));
    }
    return parts;
}

// A raw disk says nothing of its geometry: the first one under which a FAT boot sector stands
// at the start of an entry is the disk's, and 8 heads of 17 sectors where none fits.
Chs infer_pc98_geometry(const DiskReader& d, const uint8_t* table, uint64_t table_end) {
    for (const Chs& g : PC98_GEOMETRIES)
        for (const Partition& p : pc98_entries(table, g, SECTOR))
            if (p.offset >= table_end && fat_volume_at(d, p.offset)) return g;
    return PC98_GEOMETRIES[0];
}

bool has_own_geometry(const Container& c) {
    return (c.kind == CONTAINER_HDI || c.kind == CONTAINER_NHD || c.kind == CONTAINER_FDI) &&
           c.heads != 0 && c.sectors_per_track != 0;
}

void read_pc98(const DiskReader& d, const Container& c, PartitionTable* t) {
    const uint32_t unit = has_own_geometry(c) ? c.sector_bytes : SECTOR;
    uint8_t table[PC98_ENTRIES * PC98_ENTRY_BYTES] = {};
    if (!read_within(d, unit, table, sizeof table)) return;
    t->kind = TABLE_PC98;
    const uint64_t table_end = uint64_t{unit} + sizeof table;
    const Chs g = has_own_geometry(c) ? Chs{c.heads, c.sectors_per_track}
                                      : infer_pc98_geometry(d, table, table_end);
    t->partitions = pc98_entries(table, g, unit);
    t->tables = {{0, table_end}};
    judge(d, t);
}

std::string numbers_of(const PartitionTable& t) {
    std::vector<int> numbers;
    for (const Partition& p : t.partitions) numbers.push_back(p.number);
    return partition_numbers(numbers);
}

// A partition that runs past the disk leaves a volume too short for its own boot sector.
void use(const Partition& p, uint64_t disk_bytes, uint64_t* offset, uint64_t* length) {
    *offset = p.offset;
    *length = p.offset >= disk_bytes ? 0 : std::min(p.length, disk_bytes - p.offset);
}

// The partition a drive uses for number (0: the first that holds a FAT volume); nullptr for
// the disk itself, or a number the table lacks.
const Partition* chosen(const PartitionTable& t, int number) {
    for (const Partition& p : t.partitions)
        if (number == 0 ? p.holds_fat : p.number == number) return &p;
    return nullptr;
}

// What of the disk a partition takes: its end is cut at the disk's end.
struct Span {
    uint64_t at, end;
};
Span span_of(const Partition& p, uint64_t disk_bytes) {
    uint64_t offset, length;
    use(p, disk_bytes, &offset, &length);
    return {offset, offset + length};
}

bool is_logical(const PartitionTable& t, const Partition& p) {
    return t.kind == TABLE_MBR && p.number > MBR_PRIMARIES;
}

bool contains_by_design(const PartitionTable& t, const Partition& a, const Partition& b) {
    return is_logical(t, a) && !is_logical(t, b) && is_extended(b.type);
}

}  // namespace

PartitionTable read_partition_table(const DiskReader& d, const Container& container) {
    PartitionTable t;
    uint8_t s[SECTOR];
    if (!read_within(d, 0, s, sizeof s) || is_fat_boot_sector(s)) return t;
    if (looks_like_pc98(s, container.sector_bytes)) read_pc98(d, container, &t);
    else if (looks_like_mbr(s)) read_mbr(d, s, &t);
    return t;
}

std::string choose_volume(const PartitionTable& t, uint64_t disk_bytes, int number,
                          uint64_t* offset, uint64_t* length) {
    *offset = 0;
    *length = disk_bytes;
    if (const Partition* p = chosen(t, number)) {
        use(*p, disk_bytes, offset, length);
        return "";
    }
    // Without a FAT partition the disk itself is the volume, which then has no description.
    if (number == 0) return "";
    const std::string wanted = "there is no partition #" + std::to_string(number);
    if (t.kind == TABLE_NONE) return "the disk has no partition table, so " + wanted;
    if (t.partitions.empty()) return "the partition table is empty, so " + wanted;
    return wanted + "; the disk has " + numbers_of(t);
}

std::string partition_numbers(const std::vector<int>& numbers) {
    std::string list;
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) list += i + 1 == numbers.size() ? " and " : ", ";
        list += '#';
        list += std::to_string(numbers[i]);
    }
    return list;
}

std::vector<int> overlapping(const PartitionTable& t, const Partition& p, uint64_t disk_bytes) {
    std::vector<int> numbers;
    const Span a = span_of(p, disk_bytes);
    for (const Partition& q : t.partitions) {
        if (&q == &p || contains_by_design(t, p, q) || contains_by_design(t, q, p)) continue;
        const Span b = span_of(q, disk_bytes);
        if (a.at < a.end && b.at < b.end && a.at < b.end && b.at < a.end)
            numbers.push_back(q.number);
    }
    return numbers;
}

std::string volume_overlap(const PartitionTable& t, uint64_t disk_bytes, int number) {
    const Partition* p = chosen(t, number);
    if (p == nullptr) return "";
    // As overlapping, but an extended partition's logical partitions are no part of it to write.
    std::vector<int> others;
    const Span a = span_of(*p, disk_bytes);
    for (const Partition& q : t.partitions) {
        if (&q == p || contains_by_design(t, *p, q)) continue;
        const Span b = span_of(q, disk_bytes);
        if (a.at < a.end && b.at < b.end && a.at < b.end && b.at < a.end) others.push_back(q.number);
    }
    const TableSector* table = covered_table(*p, t.tables);
    if (others.empty() && table == nullptr) return "";
    std::string text = "partition #" + std::to_string(p->number);
    if (!others.empty()) text += " overlaps " + partition_numbers(others);
    if (!others.empty() && table != nullptr) text += " and";
    if (table != nullptr)
        text += " covers the partition table in sector " + std::to_string(table->offset / SECTOR);
    return text + ", which a write to it would change";
}
