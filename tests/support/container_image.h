// Wraps disks in the containers that emulators keep them in (FDI, HDI, NHD, D88, VHD fixed and
// dynamic) and composes PC-98 and extended MBR partition tables, so that a test states a
// container as a few fields. Everything is written through fat_image's byte helpers, with named
// offsets; nothing is shared with the host DOS's parsers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fat_image.h"

namespace box {

using fat::Bytes;

// A disk's geometry as a container header states it.
struct Chs {
    uint32_t cylinders = 0;
    uint32_t heads = 0;
    uint32_t sectors = 0;       // per track
    uint32_t sector_bytes = 512;
};
uint64_t disk_bytes(const Chs& g);

// Anex86 FDI and HDI: the 32-byte header of little-endian fields, padded to header_bytes, then
// the disk. The disk is padded with zeros (or cut) to the geometry's size.
constexpr uint32_t ANEX_HEADER_BYTES = 4096;
Bytes anex86(const Bytes& disk, const Chs& g, uint32_t header_bytes = ANEX_HEADER_BYTES);

// Offsets of the Anex86 header fields.
constexpr size_t ANEX_HEADER_SIZE = 0x08;
constexpr size_t ANEX_DATA_SIZE = 0x0C;
constexpr size_t ANEX_SECTOR_SIZE = 0x10;

// NHD: the "T98HDDIMAGE.R0" header of 0x200 bytes, then the disk.
constexpr uint32_t NHD_HEADER_BYTES = 0x200;
Bytes nhd(const Bytes& disk, const Chs& g);
constexpr size_t NHD_SECTOR_SIZE = 0x11C;

// D88: a disk header with 164 track offsets, each track its sectors with a 16-byte header each.
// The disk's bytes are laid out as sectors of g, track after track (C0 H0, C0 H1, C1 H0, ...).
struct D88Options {
    std::string name = "LNTEST";
    bool write_protected = false;
    uint8_t media = 0x20;                 // 2HD
    bool reverse_sectors = false;         // each track's sectors from the last record to the first
    std::vector<uint32_t> missing;        // logical sectors left out of their tracks
    uint32_t track0_sector_bytes = 0;     // track 0 in shorter sectors (each its sector's start)
};
Bytes d88(const Bytes& disk, const Chs& g, const D88Options& options = {});

constexpr size_t D88_HEADER = 0x2B0;
constexpr size_t D88_WRITE_PROTECT = 0x1A;
constexpr size_t D88_DISK_SIZE = 0x1C;
constexpr size_t D88_TRACK_TABLE = 0x20;  // 164 offsets of 32 bits
constexpr size_t D88_SECTOR_HEADER = 16;
constexpr size_t D88S_DATA_SIZE = 0x0E;

// Where the data of logical sector `logical` of the first disk of a D88 file of geometry g lies;
// aborts the test when the file has no such sector.
size_t d88_data_offset(const Bytes& file, const Chs& g, uint32_t logical);

// The disk of the first disk of a D88 file of geometry g, read sector by sector.
Bytes d88_disk(const Bytes& file, const Chs& g);

// VHD: a fixed disk is the disk and the 512-byte footer; a dynamic one has the footer's copy,
// the dynamic header and the block table at the front, a block (bitmap and data) for each
// block of the disk that holds a byte other than zero, and the footer at the end.
constexpr uint32_t VHD_BLOCK_BYTES = 2 * 1024 * 1024;
Bytes vhd_fixed(const Bytes& disk);
Bytes vhd_dynamic(const Bytes& disk, uint32_t block_bytes = VHD_BLOCK_BYTES);

// The disk a dynamic VHD holds, read through its block table: a block never written is zeros.
Bytes vhd_dynamic_disk(const Bytes& file);

constexpr size_t VHD_CURRENT_SIZE = 48;   // in the footer
constexpr size_t VHD_TYPE = 60;
constexpr size_t VHD_CHECKSUM = 64;
constexpr size_t VHD_DYNAMIC_HEADER = 512;     // the dynamic header follows the footer's copy
constexpr size_t VHD_TABLE_OFFSET = VHD_DYNAMIC_HEADER + 16;
constexpr size_t DYN_CHECKSUM = 36;            // in the dynamic header
constexpr size_t VHD_TABLE = 1536;             // where vhd_dynamic puts the block table
void fix_vhd_checksum(Bytes& file, size_t footer_at);

// Sets the disk size in the footer (in both copies of a dynamic VHD's), checksums kept right.
void set_vhd_size(Bytes& file, uint64_t size);

// The VHD's big-endian fields (block table entries, footer fields).
uint32_t be32(const Bytes& b, size_t at);
void poke_be32(Bytes& b, size_t at, uint32_t v);

// A PC-98 disk: the IPL sector ("IPL1" at 4, 0x55AA at 0x1FE, at the end of the sector when
// sectors are 256 bytes), the table of 32-byte entries in sector 1 and the volumes at their
// start cylinders. An entry with an empty volume is only a table entry.
struct Pc98Entry {
    uint8_t mid = 0xA0;        // bootable DOS
    uint8_t sid = 0xA1;        // active FAT16
    uint16_t start_cylinder = 1;
    uint8_t start_head = 0;
    uint8_t start_sector = 0;
    uint16_t end_cylinder = 0; // the whole end cylinder; 0: as far as the volume reaches
    std::string name = "MS-DOS";
    Bytes volume;
};
Bytes pc98_disk(const Chs& g, const std::vector<Pc98Entry>& entries);
constexpr size_t PC98_ENTRY_BYTES = 32;

// A disk with an MBR whose primary entries are given (fat::Partition) and, when logicals is not
// empty, an extended partition in the first free primary slot holding them in a chain of
// extended boot records, each one sector in front of its logical partition.
struct Logical {
    uint8_t type = fat::PART_FAT16;
    uint32_t start_lba = 0;    // absolute; its extended boot record is the sector in front
    Bytes volume;
    uint32_t sectors = 0;      // 0: the volume's
};
Bytes mbr_with_logicals(const std::vector<fat::Partition>& primaries,
                        const std::vector<Logical>& logicals);

// A read of the host DOS's container and partition parsers (FileReader, DiskReader) from bytes
// held in memory: context is the fat::Bytes; false for a range past their end.
bool read_bytes(void* context, uint64_t at, void* buffer, size_t bytes);

}  // namespace box
