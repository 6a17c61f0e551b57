// Partition tables inside a container's disk: MBR (primaries #1 to #4, logical partitions #5 on
// in chain order) and PC-98 (#1 to #16 in table order). Finds the volume a drive uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dos/host/containers/container.h"

// Reads bytes of the disk (not the file) for the table parsers.
struct DiskReader {
    void* context;
    bool (*read)(void* context, uint64_t at, void* buffer, size_t bytes);
    uint64_t disk_bytes;
};

enum TableKind : uint8_t { TABLE_NONE, TABLE_MBR, TABLE_PC98 };

struct Partition {
    int number;            // #N as LNDOS_DRIVES names it
    uint8_t type;          // MBR type byte, or the PC-98 sid
    uint8_t mid;           // PC-98 only
    uint64_t offset;       // byte offset of its first sector in the disk
    uint64_t length;       // bytes
    std::string name;      // PC-98's 16-byte name, blanks trimmed
    bool holds_fat;        // a FAT12 or FAT16 boot sector stands at its start
};

struct TableSector {
    uint64_t offset;  // bytes, in the disk
    uint64_t bytes;
};

struct PartitionTable {
    TableKind kind = TABLE_NONE;
    std::vector<Partition> partitions;
    std::vector<TableSector> tables;  // the MBR and each extended boot record, or PC-98's IPL and table
};

// Reads the partition table of the disk, if it has one; container supplies the geometry that
// PC-98 entries need (a raw disk has none: the geometry under which a valid FAT boot sector
// stands at the partition's start is taken).
PartitionTable read_partition_table(const DiskReader& disk, const Container& container);

// The volume a drive uses: partition N (0 for none given: the first partition that holds a
// FAT12 or FAT16 volume; a disk without a table is the volume itself). Returns "" on
// success; otherwise the reason, which lists the partitions the disk has.
std::string choose_volume(const PartitionTable& table, uint64_t disk_bytes, int number,
                          uint64_t* offset, uint64_t* length);

// The numbers of the other partitions that share bytes of the disk with p, in table order. A
// logical partition lies inside its extended partition by design, and that is no overlap.
std::vector<int> overlapping(const PartitionTable& table, const Partition& p, uint64_t disk_bytes);

// The numbers as a line names them: "#1, #2 and #5".
std::string partition_numbers(const std::vector<int>& numbers);

// Whether the volume that choose_volume gives for number may be written: "", or the reason
// (another partition overlaps it, or it covers a table's sector, and a write to one would change
// the other). An extended partition overlaps its logical partitions: none is part of it to
// write, though a logical partition inside it is written as any other.
std::string volume_overlap(const PartitionTable& table, uint64_t disk_bytes, int number);
