// The fixture builder: FAT12 and FAT16 volumes and MBR disks composed in memory, through its own
// byte helpers and named offsets.
#include "tests/support/fat_image.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fat {

namespace {

// A mistake in a test's table, not in the code under test: the test fails with the reason.
[[noreturn]] void misuse(const std::string& what) { throw std::logic_error("fat_image: " + what); }

void check_range(const Bytes& b, size_t offset, size_t length) {
    if (offset > b.size() || length > b.size() - offset)
        misuse("offset " + std::to_string(offset) + "+" + std::to_string(length) +
               " outside " + std::to_string(b.size()) + " bytes");
}

size_t fat_bytes_needed(const Geometry& g) {
    const size_t entries = size_t{highest_cluster(g)} + 1;
    return is_fat12(g) ? (entries * 3 + 1) / 2 : entries * 2;
}

}  // namespace

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
           (uint32_t{p[3]} << 24);
}

void poke8(Bytes& b, size_t offset, uint8_t v) {
    check_range(b, offset, 1);
    b[offset] = v;
}

void poke16(Bytes& b, size_t offset, uint16_t v) {
    check_range(b, offset, 2);
    put16(b.data() + offset, v);
}

void poke32(Bytes& b, size_t offset, uint32_t v) {
    check_range(b, offset, 4);
    put32(b.data() + offset, v);
}

void poke_bytes(Bytes& b, size_t offset, std::string_view bytes) {
    check_range(b, offset, bytes.size());
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
}

Geometry floppy_1440k() { return Geometry{}; }

Geometry small_fat16() {
    Geometry g;
    g.sectors_per_cluster = 4;
    g.reserved_sectors = 1;
    g.fat_count = 2;
    g.root_entries = 512;
    g.total_sectors = 32768;
    g.media = 0xF8;
    g.sectors_per_fat = 32;
    return g;
}

uint32_t first_root_sector(const Geometry& g) {
    return g.reserved_sectors + uint32_t{g.fat_count} * g.sectors_per_fat;
}

uint32_t root_sector_count(const Geometry& g) {
    return (uint32_t{g.root_entries} * 32 + g.bytes_per_sector - 1) / g.bytes_per_sector;
}

uint32_t first_data_sector(const Geometry& g) { return first_root_sector(g) + root_sector_count(g); }

uint32_t cluster_count(const Geometry& g) {
    return (g.total_sectors - first_data_sector(g)) / g.sectors_per_cluster;
}

uint32_t highest_cluster(const Geometry& g) { return cluster_count(g) + 1; }

bool is_fat12(const Geometry& g) { return highest_cluster(g) <= 4085; }

uint32_t cluster_bytes(const Geometry& g) { return uint32_t{g.bytes_per_sector} * g.sectors_per_cluster; }

uint16_t slots_per_cluster(const Geometry& g) { return static_cast<uint16_t>(cluster_bytes(g) / 32); }

Geometry geometry_of(const uint8_t* bs) {
    Geometry g;
    g.bytes_per_sector = get16(bs + BS_BYTES_PER_SECTOR);
    g.sectors_per_cluster = bs[BS_SECTORS_PER_CLUSTER];
    g.reserved_sectors = get16(bs + BS_RESERVED_SECTORS);
    g.fat_count = bs[BS_FAT_COUNT];
    g.root_entries = get16(bs + BS_ROOT_ENTRIES);
    const uint16_t total16 = get16(bs + BS_TOTAL_SECTORS_16);
    g.total_sectors = total16 != 0 ? total16 : get32(bs + BS_TOTAL_SECTORS_32);
    g.media = bs[BS_MEDIA];
    g.sectors_per_fat = get16(bs + BS_SECTORS_PER_FAT);
    return g;
}

Volume volume_of(const Bytes& bytes) { return Volume{geometry_of(bytes.data()), bytes}; }

Volume make_volume(const Geometry& g, uint32_t volume_id) {
    if (g.bytes_per_sector < 128 || g.sectors_per_cluster == 0 || g.fat_count == 0)
        misuse("make_volume needs a usable geometry; break fields afterwards with poke");
    if (first_data_sector(g) >= g.total_sectors) misuse("no room for a data area");
    if (fat_bytes_needed(g) > size_t{g.sectors_per_fat} * g.bytes_per_sector)
        misuse("sectors_per_fat too small for " + std::to_string(cluster_count(g)) + " clusters");

    Volume v{g, Bytes(size_t{g.total_sectors} * g.bytes_per_sector, 0)};
    uint8_t* bs = v.bytes.data();
    bs[BS_JUMP] = 0xEB;
    bs[BS_JUMP + 1] = 0x3C;
    bs[BS_JUMP + 2] = 0x90;
    std::copy_n("MSDOS5.0", 8, bs + BS_OEM);
    put16(bs + BS_BYTES_PER_SECTOR, g.bytes_per_sector);
    bs[BS_SECTORS_PER_CLUSTER] = g.sectors_per_cluster;
    put16(bs + BS_RESERVED_SECTORS, g.reserved_sectors);
    bs[BS_FAT_COUNT] = g.fat_count;
    put16(bs + BS_ROOT_ENTRIES, g.root_entries);
    if (g.total_sectors < 0x10000) {
        put16(bs + BS_TOTAL_SECTORS_16, static_cast<uint16_t>(g.total_sectors));
    } else {
        put32(bs + BS_TOTAL_SECTORS_32, g.total_sectors);
    }
    bs[BS_MEDIA] = g.media;
    put16(bs + BS_SECTORS_PER_FAT, g.sectors_per_fat);
    const bool floppy = g.media == 0xF0;
    put16(bs + BS_SECTORS_PER_TRACK, floppy ? 18 : 32);
    put16(bs + BS_HEADS, floppy ? 2 : 64);
    bs[BS_DRIVE_NUMBER] = floppy ? 0x00 : 0x80;
    bs[BS_BOOT_SIGNATURE] = 0x29;
    put32(bs + BS_VOLUME_ID, volume_id);
    std::copy_n("NO NAME    ", 11, bs + BS_VOLUME_LABEL);
    std::copy_n(is_fat12(g) ? "FAT12   " : "FAT16   ", 8, bs + BS_FS_TYPE);
    bs[BS_SIGNATURE] = 0x55;
    bs[BS_SIGNATURE + 1] = 0xAA;

    set_fat(v, 0, static_cast<uint16_t>((is_fat12(g) ? 0xF00 : 0xFF00) | g.media));
    set_fat(v, 1, end_mark(v));
    return v;
}

size_t sector_offset(const Volume& v, uint32_t sector) {
    return size_t{sector} * v.geometry.bytes_per_sector;
}

size_t cluster_offset(const Volume& v, uint16_t cluster) {
    if (cluster < 2 || cluster > highest_cluster(v.geometry))
        misuse("cluster " + std::to_string(cluster) + " is not a data cluster");
    return sector_offset(v, first_data_sector(v.geometry) +
                                uint32_t{cluster - 2u} * v.geometry.sectors_per_cluster);
}

void set_fat(Volume& v, uint16_t cluster, uint16_t value) {
    const Geometry& g = v.geometry;
    if (cluster > highest_cluster(g)) misuse("FAT entry " + std::to_string(cluster) + " past the FAT");
    for (uint32_t copy = 0; copy < g.fat_count; ++copy) {
        uint8_t* fat = v.bytes.data() + sector_offset(v, g.reserved_sectors + copy * g.sectors_per_fat);
        if (is_fat12(g)) {
            uint8_t* p = fat + cluster + cluster / 2;
            if (cluster % 2 == 0) {
                p[0] = static_cast<uint8_t>(value);
                p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
            } else {
                p[0] = static_cast<uint8_t>((p[0] & 0x0F) | ((value & 0x0F) << 4));
                p[1] = static_cast<uint8_t>(value >> 4);
            }
        } else {
            put16(fat + size_t{cluster} * 2, value);
        }
    }
}

uint16_t get_fat(const Volume& v, uint16_t cluster) {
    const Geometry& g = v.geometry;
    if (cluster > highest_cluster(g)) misuse("FAT entry " + std::to_string(cluster) + " past the FAT");
    const uint8_t* fat = v.bytes.data() + sector_offset(v, g.reserved_sectors);
    if (!is_fat12(g)) return get16(fat + size_t{cluster} * 2);
    const uint16_t word = get16(fat + cluster + cluster / 2);
    return static_cast<uint16_t>(cluster % 2 == 0 ? word & 0x0FFF : word >> 4);
}

uint16_t end_mark(const Volume& v) { return is_fat12(v.geometry) ? 0x0FFF : 0xFFFF; }

void link_chain(Volume& v, const std::vector<uint16_t>& clusters) {
    for (size_t i = 0; i < clusters.size(); ++i) {
        cluster_offset(v, clusters[i]);  // a data cluster, or misuse
        set_fat(v, clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : end_mark(v));
    }
}

std::vector<uint16_t> allocate_chain(Volume& v, uint16_t n) {
    std::vector<uint16_t> chain;
    const uint32_t last = highest_cluster(v.geometry);
    for (uint32_t c = 2; c <= last && chain.size() < n; ++c) {
        if (get_fat(v, static_cast<uint16_t>(c)) == 0) chain.push_back(static_cast<uint16_t>(c));
    }
    if (chain.size() < n) misuse("volume full");
    link_chain(v, chain);
    for (uint16_t c : chain) {
        std::fill_n(v.bytes.begin() + static_cast<std::ptrdiff_t>(cluster_offset(v, c)),
                    cluster_bytes(v.geometry), uint8_t{0});
    }
    return chain;
}

uint32_t free_clusters(const Volume& v) {
    uint32_t n = 0;
    const uint32_t last = highest_cluster(v.geometry);
    for (uint32_t c = 2; c <= last; ++c) n += get_fat(v, static_cast<uint16_t>(c)) == 0;
    return n;
}

void fill_free_space(Volume& v, uint32_t keep) {
    uint32_t available = free_clusters(v);
    if (available < keep) misuse("fewer free clusters than asked to keep");
    const uint32_t last = highest_cluster(v.geometry);
    for (uint32_t c = 2; c <= last && available > keep; ++c) {
        if (get_fat(v, static_cast<uint16_t>(c)) != 0) continue;
        set_fat(v, static_cast<uint16_t>(c), end_mark(v));
        --available;
    }
}

size_t slot_offset(const Volume& v, const Dir& d, uint16_t index) {
    const Geometry& g = v.geometry;
    if (d.clusters.empty()) {
        if (index >= g.root_entries) misuse("root slot " + std::to_string(index) + " past the root area");
        return sector_offset(v, first_root_sector(g)) + size_t{index} * 32;
    }
    const uint16_t per = slots_per_cluster(g);
    if (size_t{index} / per >= d.clusters.size())
        misuse("slot " + std::to_string(index) + " past the directory's clusters");
    return cluster_offset(v, d.clusters[index / per]) + static_cast<size_t>(index % per) * 32;
}

void put_slot(Volume& v, const Dir& d, uint16_t index, const Slot& s) {
    std::copy(s.begin(), s.end(), v.bytes.begin() + static_cast<std::ptrdiff_t>(slot_offset(v, d, index)));
}

uint16_t put_slots(Volume& v, const Dir& d, uint16_t index, const std::vector<Slot>& slots) {
    for (const Slot& s : slots) put_slot(v, d, index++, s);
    return index;
}

void put_cluster_slot(Volume& v, uint16_t cluster, uint16_t k, const Slot& s) {
    if (k >= slots_per_cluster(v.geometry)) misuse("slot past the cluster");
    std::copy(s.begin(), s.end(),
              v.bytes.begin() + static_cast<std::ptrdiff_t>(cluster_offset(v, cluster) + size_t{k} * 32));
}

Slot get_slot(const Volume& v, const Dir& d, uint16_t index) {
    Slot s{};
    const size_t at = slot_offset(v, d, index);
    std::copy_n(v.bytes.begin() + static_cast<std::ptrdiff_t>(at), 32, s.begin());
    return s;
}

uint16_t dos_date(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

uint16_t dos_time(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

Slot short_entry(std::string_view name11, uint8_t attributes, uint16_t time, uint16_t date,
                 uint16_t first_cluster, uint32_t size) {
    if (name11.size() > 11) misuse("short name longer than 11 bytes");
    Slot s{};
    std::fill_n(s.begin(), 11, uint8_t{' '});
    std::copy(name11.begin(), name11.end(), s.begin());
    s[SLOT_ATTR] = attributes;
    put16(s.data() + SLOT_TIME, time);
    put16(s.data() + SLOT_DATE, date);
    put16(s.data() + SLOT_FIRST_CLUSTER, first_cluster);
    put32(s.data() + SLOT_SIZE, size);
    return s;
}

uint8_t name_checksum(std::string_view name11) {
    std::string padded(name11);
    padded.resize(11, ' ');
    uint8_t sum = 0;
    for (char c : padded) {
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(c));
    }
    return sum;
}

Slot lfn_slot(uint8_t sequence, std::u16string_view chars13, uint8_t checksum) {
    if (chars13.size() > 13) misuse("a long-name entry holds 13 units");
    std::u16string units(chars13);
    units.resize(13, u'\xFFFF');
    Slot s{};
    s[LFN_SEQ] = sequence;
    s[LFN_ATTR] = A_LONG_NAME;
    s[LFN_TYPE] = 0;
    s[LFN_SUM] = checksum;
    put16(s.data() + LFN_CLUSTER, 0);
    for (size_t i = 0; i < 13; ++i) {
        const size_t at = i < 5 ? LFN_PART1 + 2 * i : i < 11 ? LFN_PART2 + 2 * (i - 5) : LFN_PART3 + 2 * (i - 11);
        put16(s.data() + at, static_cast<uint16_t>(units[i]));
    }
    return s;
}

std::vector<Slot> long_name_entries(std::u16string_view name, std::string_view name11) {
    if (name.empty()) misuse("empty long name");
    std::u16string units(name);
    if (units.size() % 13 != 0) units.push_back(u'\0');
    const size_t count = (units.size() + 12) / 13;
    if (count > 20) misuse("long name longer than 255 units");
    units.resize(count * 13, u'\xFFFF');
    const uint8_t sum = name_checksum(name11);
    std::vector<Slot> slots;
    for (size_t k = count; k >= 1; --k) {
        const auto sequence = static_cast<uint8_t>(k | (k == count ? 0x40 : 0));
        slots.push_back(lfn_slot(sequence, std::u16string_view(units).substr((k - 1) * 13, 13), sum));
    }
    return slots;
}

std::vector<Slot> long_named(std::u16string_view name, const Slot& short_slot) {
    const std::string name11(short_slot.begin(), short_slot.begin() + 11);
    std::vector<Slot> slots = long_name_entries(name, name11);
    slots.push_back(short_slot);
    return slots;
}

Slot raw_slot(std::string_view bytes) { return filled_slot(0, bytes); }

Slot filled_slot(uint8_t fill, std::string_view bytes) {
    if (bytes.size() > 32) misuse("a slot is 32 bytes");
    Slot s;
    s.fill(fill);
    std::copy(bytes.begin(), bytes.end(), s.begin());
    return s;
}

Dir add_subdirectory(Volume& v, const Dir& parent, uint16_t index, std::string_view name11,
                     const std::vector<uint16_t>& clusters, uint16_t time, uint16_t date) {
    if (clusters.empty()) misuse("a subdirectory needs a cluster");
    link_chain(v, clusters);
    for (uint16_t c : clusters) {
        std::fill_n(v.bytes.begin() + static_cast<std::ptrdiff_t>(cluster_offset(v, c)),
                    cluster_bytes(v.geometry), uint8_t{0});
    }
    Dir d{clusters};
    const uint16_t parent_cluster = parent.clusters.empty() ? 0 : parent.clusters.front();
    put_slot(v, d, 0, short_entry(".", A_DIR, time, date, clusters.front()));
    put_slot(v, d, 1, short_entry("..", A_DIR, time, date, parent_cluster));
    put_slot(v, parent, index, short_entry(name11, A_DIR, time, date, clusters.front()));
    return d;
}

Dir add_subdirectory(Volume& v, const Dir& parent, uint16_t index, std::string_view name11,
                     uint16_t cluster_count_wanted, uint16_t time, uint16_t date) {
    return add_subdirectory(v, parent, index, name11, allocate_chain(v, cluster_count_wanted), time, date);
}

uint16_t add_file(Volume& v, const Dir& parent, uint16_t index, std::string_view name11,
                  std::string_view contents, uint16_t time, uint16_t date, uint8_t attributes) {
    const uint32_t per = cluster_bytes(v.geometry);
    const auto needed = static_cast<uint16_t>((contents.size() + per - 1) / per);
    uint16_t first = 0;
    if (needed > 0) {
        const std::vector<uint16_t> chain = allocate_chain(v, needed);
        first = chain.front();
        for (size_t i = 0; i < chain.size(); ++i) {
            const std::string_view part = contents.substr(i * per, per);
            std::copy(part.begin(), part.end(),
                      v.bytes.begin() + static_cast<std::ptrdiff_t>(cluster_offset(v, chain[i])));
        }
    }
    put_slot(v, parent, index,
             short_entry(name11, attributes, time, date, first, static_cast<uint32_t>(contents.size())));
    return first;
}

Bytes mbr_disk(const std::vector<Partition>& partitions) {
    if (partitions.size() > 4) misuse("an MBR has four entries");
    size_t total = 512;
    for (const Partition& p : partitions) {
        const uint32_t sectors = p.sectors ? p.sectors : static_cast<uint32_t>(p.volume.size() / 512);
        total = std::max(total, (size_t{p.start_lba} + sectors) * 512);
        total = std::max(total, size_t{p.start_lba} * 512 + p.volume.size());
    }
    Bytes disk(total, 0);
    for (size_t i = 0; i < partitions.size(); ++i) {
        const Partition& p = partitions[i];
        if (p.type == 0) continue;
        uint8_t* e = disk.data() + MBR_TABLE + 16 * i;
        const uint32_t sectors = p.sectors ? p.sectors : static_cast<uint32_t>(p.volume.size() / 512);
        // CHS fields at their "use LBA" maximum, as partitioners write them for large disks.
        e[1] = 0xFE;
        e[2] = 0xFF;
        e[3] = 0xFF;
        e[MBR_ENTRY_TYPE] = p.type;
        e[5] = 0xFE;
        e[6] = 0xFF;
        e[7] = 0xFF;
        put32(e + MBR_ENTRY_START, p.start_lba);
        put32(e + MBR_ENTRY_SECTORS, sectors);
        std::copy(p.volume.begin(), p.volume.end(),
                  disk.begin() + static_cast<std::ptrdiff_t>(size_t{p.start_lba} * 512));
        // A partition's boot sector counts the sectors in front of it.
        if (p.volume.size() >= 512 && p.volume[510] == 0x55 && p.volume[511] == 0xAA)
            put32(disk.data() + size_t{p.start_lba} * 512 + BS_HIDDEN_SECTORS, p.start_lba);
    }
    disk[510] = 0x55;
    disk[511] = 0xAA;
    return disk;
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) misuse("cannot write " + path);
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) misuse("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fat
