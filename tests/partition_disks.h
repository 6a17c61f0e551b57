// Disks for the partition tests: a small volume to put in partitions, the table read from a
// disk in memory, what it holds as numbers, offsets and whether each is FAT, and an extended
// partition that is a volume itself.
#pragma once

#include <algorithm>
#include <ostream>
#include <vector>

#include "dos/host/partition/partition_tables.h"
#include "tests/support/container_image.h"
#include "tests/support/fat_image.h"

using fat::Bytes;

inline PartitionTable table_of(const Bytes& disk, const Container& c = Container{}) {
    return read_partition_table({const_cast<Bytes*>(&disk), box::read_bytes, disk.size()}, c);
}

inline Bytes small_volume() {
    fat::Geometry g = fat::floppy_1440k();
    g.total_sectors = 1024;
    g.sectors_per_fat = 3;
    return fat::make_volume(g).bytes;
}

struct Seen {
    int number;
    uint64_t offset;
    bool holds_fat;
};

inline std::vector<Seen> seen(const PartitionTable& t) {
    std::vector<Seen> s;
    for (const Partition& p : t.partitions) s.push_back({p.number, p.offset, p.holds_fat});
    return s;
}

inline bool operator==(const Seen& a, const Seen& b) {
    return a.number == b.number && a.offset == b.offset && a.holds_fat == b.holds_fat;
}

inline std::ostream& operator<<(std::ostream& o, const Seen& s) {
    return o << "#" << s.number << "@" << s.offset << (s.holds_fat ? " FAT" : "");
}

// #1, an extended partition whose first sector, its extended boot record, is also a FAT boot
// sector, and logical #5 inside it.
inline Bytes extended_that_is_a_volume() {
    Bytes disk = fat::mbr_disk({{0x05, 63, small_volume(), 4000}});
    const Bytes logical = small_volume();
    const size_t ebr = 63 * 512;
    disk[ebr + 0x1BE + 4] = fat::PART_FAT12;
    fat::poke32(disk, ebr + 0x1BE + 8, 2048 - 63);
    fat::poke32(disk, ebr + 0x1BE + 12, static_cast<uint32_t>(logical.size() / 512));
    disk.resize(std::max(disk.size(), size_t{2048} * 512 + logical.size()));
    std::copy(logical.begin(), logical.end(), disk.begin() + 2048 * 512);
    return disk;
}
