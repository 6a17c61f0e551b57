// Builds FAT12 and FAT16 volumes and MBR disks in memory, slot by slot, so that a test states
// each directory as a short table: which slot holds which 32 bytes, which clusters chain to
// which. Everything on the disk is written through the little-endian byte helpers below, with
// named offsets; nothing here shares code with the tools, so a fault in theirs is not mirrored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fat {

using Bytes = std::vector<uint8_t>;
using Slot = std::array<uint8_t, 32>;

// ---------------------------------------------------------------------------------------------
// Byte helpers
// ---------------------------------------------------------------------------------------------

void put16(uint8_t* p, uint16_t v);
void put32(uint8_t* p, uint32_t v);
uint16_t get16(const uint8_t* p);
uint32_t get32(const uint8_t* p);

// Bounds-checked forms on a byte vector; they abort the test program on a bad offset.
void poke8(Bytes& b, size_t offset, uint8_t v);
void poke16(Bytes& b, size_t offset, uint16_t v);
void poke32(Bytes& b, size_t offset, uint32_t v);
void poke_bytes(Bytes& b, size_t offset, std::string_view bytes);

// ---------------------------------------------------------------------------------------------
// On-disk offsets
// ---------------------------------------------------------------------------------------------

// Boot sector (BIOS parameter block and the extended block of FAT12/FAT16).
constexpr size_t BS_JUMP = 0;
constexpr size_t BS_OEM = 3;                  // 8 bytes
constexpr size_t BS_BYTES_PER_SECTOR = 11;    // 16 bits
constexpr size_t BS_SECTORS_PER_CLUSTER = 13; // 8 bits
constexpr size_t BS_RESERVED_SECTORS = 14;    // 16 bits
constexpr size_t BS_FAT_COUNT = 16;           // 8 bits
constexpr size_t BS_ROOT_ENTRIES = 17;        // 16 bits
constexpr size_t BS_TOTAL_SECTORS_16 = 19;    // 16 bits, 0 when the 32-bit field holds it
constexpr size_t BS_MEDIA = 21;               // 8 bits
constexpr size_t BS_SECTORS_PER_FAT = 22;     // 16 bits
constexpr size_t BS_SECTORS_PER_TRACK = 24;
constexpr size_t BS_HEADS = 26;
constexpr size_t BS_HIDDEN_SECTORS = 28;      // 32 bits
constexpr size_t BS_TOTAL_SECTORS_32 = 32;    // 32 bits
constexpr size_t BS_DRIVE_NUMBER = 36;
constexpr size_t BS_BOOT_SIGNATURE = 38;      // 0x29
constexpr size_t BS_VOLUME_ID = 39;           // 32 bits
constexpr size_t BS_VOLUME_LABEL = 43;        // 11 bytes
constexpr size_t BS_FS_TYPE = 54;             // 8 bytes
constexpr size_t BS_SIGNATURE = 510;          // 0x55 0xAA

// Short directory entry.
constexpr size_t SLOT_NAME = 0;               // 8 bytes
constexpr size_t SLOT_EXT = 8;                // 3 bytes
constexpr size_t SLOT_ATTR = 11;
constexpr size_t SLOT_TIME = 22;
constexpr size_t SLOT_DATE = 24;
constexpr size_t SLOT_FIRST_CLUSTER = 26;
constexpr size_t SLOT_SIZE = 28;

// Long-name entry.
constexpr size_t LFN_SEQ = 0;
constexpr size_t LFN_PART1 = 1;               // 5 UCS-2 units
constexpr size_t LFN_ATTR = 11;               // 0x0F
constexpr size_t LFN_TYPE = 12;               // 0
constexpr size_t LFN_SUM = 13;
constexpr size_t LFN_PART2 = 14;              // 6 UCS-2 units
constexpr size_t LFN_CLUSTER = 26;            // 0
constexpr size_t LFN_PART3 = 28;              // 2 UCS-2 units

// Attributes.
constexpr uint8_t A_READ_ONLY = 0x01;
constexpr uint8_t A_HIDDEN = 0x02;
constexpr uint8_t A_SYSTEM = 0x04;
constexpr uint8_t A_LABEL = 0x08;
constexpr uint8_t A_DIR = 0x10;
constexpr uint8_t A_ARCHIVE = 0x20;
constexpr uint8_t A_LONG_NAME = 0x0F;

// MBR partition table.
constexpr size_t MBR_TABLE = 446;             // four 16-byte entries
constexpr size_t MBR_ENTRY_TYPE = 4;
constexpr size_t MBR_ENTRY_START = 8;         // 32 bits, LBA
constexpr size_t MBR_ENTRY_SECTORS = 12;      // 32 bits

constexpr uint8_t PART_FAT12 = 0x01;
constexpr uint8_t PART_FAT16_SMALL = 0x04;
constexpr uint8_t PART_FAT16 = 0x06;
constexpr uint8_t PART_FAT16_LBA = 0x0E;
constexpr uint8_t PART_LINUX = 0x83;

// ---------------------------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------------------------

// The boot sector's fields. The defaults are a 1.44 MB FAT12 floppy.
struct Geometry {
    uint16_t bytes_per_sector = 512;
    uint8_t sectors_per_cluster = 1;
    uint16_t reserved_sectors = 1;
    uint8_t fat_count = 2;
    uint16_t root_entries = 224;
    uint32_t total_sectors = 2880;
    uint8_t media = 0xF0;
    uint16_t sectors_per_fat = 9;
};

// 1.44 MB floppy: 2,847 clusters of 512 bytes, FAT12.
Geometry floppy_1440k();

// 16 MiB FAT16 volume: 32,768 sectors, 2 KiB clusters (64 slots each), 512 root entries,
// 8,167 clusters.
Geometry small_fat16();

uint32_t first_root_sector(const Geometry& g);
uint32_t root_sector_count(const Geometry& g);
uint32_t first_data_sector(const Geometry& g);
uint32_t cluster_count(const Geometry& g);
uint32_t highest_cluster(const Geometry& g);  // cluster_count + 1
bool is_fat12(const Geometry& g);             // highest_cluster 4085 or less
uint32_t cluster_bytes(const Geometry& g);
uint16_t slots_per_cluster(const Geometry& g);

// ---------------------------------------------------------------------------------------------
// Volumes
// ---------------------------------------------------------------------------------------------

// A volume: its geometry and all its bytes (total_sectors × bytes_per_sector).
struct Volume {
    Geometry geometry;
    Bytes bytes;
};

// A formatted, empty volume: boot sector with the extended block (volume id, label "NO NAME",
// file system type), FAT entries 0 and 1 (media byte, end mark) in every copy, zero root area.
Volume make_volume(const Geometry& g, uint32_t volume_id = 0x12345678);

// The geometry of a boot sector's fields as they are, whatever they hold (512 bytes are read).
Geometry geometry_of(const uint8_t* boot_sector);

// A volume read back from its bytes (an image made by another program): the geometry decoded
// from its boot sector.
Volume volume_of(const Bytes& bytes);

// The byte offset of a sector, and of a cluster's first byte.
size_t sector_offset(const Volume& v, uint32_t sector);
size_t cluster_offset(const Volume& v, uint16_t cluster);

// FAT entries, 12 or 16 bits by the volume's type. set_fat writes every FAT copy; get_fat
// reads the first.
void set_fat(Volume& v, uint16_t cluster, uint16_t value);
uint16_t get_fat(const Volume& v, uint16_t cluster);

// The end-of-chain mark of the volume's FAT type (0xFFF or 0xFFFF).
uint16_t end_mark(const Volume& v);

// Links the clusters in the order given, the last one to the end mark.
void link_chain(Volume& v, const std::vector<uint16_t>& clusters);

// Takes the n lowest free clusters, links them, zero-fills them and returns them.
std::vector<uint16_t> allocate_chain(Volume& v, uint16_t n);

// Number of free FAT entries (value 0) among clusters 2 to highest_cluster.
uint32_t free_clusters(const Volume& v);

// Marks every free cluster used (as a one-cluster chain) until `keep` free ones remain.
void fill_free_space(Volume& v, uint32_t keep);

// ---------------------------------------------------------------------------------------------
// Slots and directories
// ---------------------------------------------------------------------------------------------

// Where a directory's slots are: the root area (no clusters) or a cluster chain, slot k of the
// directory being slot k % slots_per_cluster of clusters[k / slots_per_cluster].
struct Dir {
    std::vector<uint16_t> clusters;
};
inline Dir root() { return Dir{}; }

// The byte offset of slot index of a directory.
size_t slot_offset(const Volume& v, const Dir& d, uint16_t index);

// Writes one slot, or several from index on (put_slots returns the index after the last).
void put_slot(Volume& v, const Dir& d, uint16_t index, const Slot& s);
uint16_t put_slots(Volume& v, const Dir& d, uint16_t index, const std::vector<Slot>& slots);

// Writes slot k of cluster n directly, whether or not the cluster is in any chain.
void put_cluster_slot(Volume& v, uint16_t cluster, uint16_t k, const Slot& s);

Slot get_slot(const Volume& v, const Dir& d, uint16_t index);

// DOS date and time words.
uint16_t dos_date(int year, int month, int day);
uint16_t dos_time(int hour, int minute, int second = 0);

// A short entry. name11 is the 11 name bytes as stored ("README  TXT"); shorter strings are
// padded with blanks.
Slot short_entry(std::string_view name11, uint8_t attributes = A_ARCHIVE, uint16_t time = 0,
                 uint16_t date = 0, uint16_t first_cluster = 0, uint32_t size = 0);

// The long-name checksum of 11 name bytes.
uint8_t name_checksum(std::string_view name11);

// The long-name entries of name for the short entry name11, in disk order (the entry with
// 0x40 first, number 1 last), so that the short entry follows them directly. The name is
// ended by U+0000 and filled with U+FFFF when it does not fill its last entry.
std::vector<Slot> long_name_entries(std::u16string_view name, std::string_view name11);

// The long-name group and the short entry together, ready for put_slots.
std::vector<Slot> long_named(std::u16string_view name, const Slot& short_slot);

// A slot of any bytes: the given bytes from offset 0, zero after them.
Slot raw_slot(std::string_view bytes);
// A slot with every byte set to fill, then the given bytes from offset 0.
Slot filled_slot(uint8_t fill, std::string_view bytes = {});

// One long-name entry with every field given, for broken groups.
Slot lfn_slot(uint8_t sequence, std::u16string_view chars13, uint8_t checksum);

// A subdirectory: links clusters (given, or the n lowest free ones), zero-fills them, writes
// "." (its own first cluster) and ".." (the parent's first cluster, 0 for the root) with the
// same date and time, and its entry into parent at slot index. Returns the new directory.
Dir add_subdirectory(Volume& v, const Dir& parent, uint16_t index, std::string_view name11,
                     const std::vector<uint16_t>& clusters, uint16_t time = 0,
                     uint16_t date = 0);
Dir add_subdirectory(Volume& v, const Dir& parent, uint16_t index, std::string_view name11,
                     uint16_t cluster_count, uint16_t time = 0, uint16_t date = 0);

// A file with its contents: allocates the clusters the contents need (none when empty),
// writes them and the entry into parent at slot index. Returns the first cluster (0 for none).
uint16_t add_file(Volume& v, const Dir& parent, uint16_t index, std::string_view name11,
                  std::string_view contents, uint16_t time = 0, uint16_t date = 0,
                  uint8_t attributes = A_ARCHIVE);

// ---------------------------------------------------------------------------------------------
// Disks and files
// ---------------------------------------------------------------------------------------------

// One entry of an MBR partition table. A partition with a volume is copied to start_lba; the
// sector count defaults to the volume's. An entry of type 0 is left empty.
struct Partition {
    uint8_t type = PART_FAT16;
    uint32_t start_lba = 63;
    Bytes volume;
    uint32_t sectors = 0;
};

// A disk image with an MBR (0x55AA, up to four table entries in the order given) and the
// partitions' volumes at their start sectors (512-byte sectors).
Bytes mbr_disk(const std::vector<Partition>& partitions);

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);

}  // namespace fat
