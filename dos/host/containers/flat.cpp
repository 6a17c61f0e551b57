// The containers whose disk lies in the file in one run: a raw image (an HDM among them), which
// is the disk itself, and the PC-98 containers that hold the disk whole after a header, Anex86
// FDI and HDI, and NHD.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "dos/host/bytes.h"
#include "dos/host/fat_layout.h"
#include "container_format.h"

namespace {

// Where a disk that lies in the file after a header starts. A raw image and a fixed VHD keep
// none: their disk starts the file.
struct FlatState {
    uint64_t data_offset = 0;        // disk byte 0 in the file
};

bool starts_with_volume(const FileEnds& ends) {
    return ends.head_bytes >= 512 && is_fat_boot_sector(ends.head);
}

// A raw image is the disk itself, which open_container has already taken as the whole file.
std::string open_raw(const FileReader&, const FileEnds&, int, Container*, bool*) {
    return "";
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

// A disk that lies in the file from header on, for disk bytes: "", or why it does not fit.
std::string place_flat_disk(const FileReader& f, uint64_t header, uint64_t disk, Container* c) {
    if (header > f.file_bytes)
        return "the header (" + std::to_string(header) +
               " bytes) runs past the end of the file";
    if (disk > f.file_bytes - header)
        return "the disk (" + std::to_string(disk) + " bytes after a header of " +
               std::to_string(header) + ") runs past the end of the file";
    c->format_state = FlatState{header};
    c->disk_bytes = disk;
    return "";
}

bool valid_sector_size(uint32_t bytes) {
    return std::has_single_bit(bytes) && bytes >= 128 && bytes <= 4096;
}

// FDI and HDI carry no signature: the header is known by its shape, a zero first field and a
// data size that is exactly its geometry's.
bool looks_like_anex86(const FileEnds& ends) {
    const uint8_t* h = ends.head;
    uint64_t product = 0;
    return ends.head_bytes >= ANEX_FIELDS_END &&
           product_of({le32(h + ANEX_SECTOR_BYTES), le32(h + ANEX_SECTORS), le32(h + ANEX_HEADS),
                       le32(h + ANEX_CYLINDERS)},
                      &product) &&
           le32(h + ANEX_ZERO) == 0 && le32(h + ANEX_HEADER_BYTES) >= ANEX_FIELDS_END &&
           valid_sector_size(le32(h + ANEX_SECTOR_BYTES)) && le32(h + ANEX_SECTORS) != 0 &&
           le32(h + ANEX_HEADS) != 0 && le32(h + ANEX_CYLINDERS) != 0 &&
           product == le32(h + ANEX_DATA_BYTES);
}

std::string open_anex86(const FileReader& f, const FileEnds& ends, int, Container* c, bool*) {
    const uint8_t* h = ends.head;
    set_geometry(c, le32(h + ANEX_SECTOR_BYTES), le32(h + ANEX_CYLINDERS), le32(h + ANEX_HEADS),
                 le32(h + ANEX_SECTORS));
    // One header layout serves both: a floppy has at most two sides.
    c->kind = c->heads <= 2 && c->cylinders <= 96 ? CONTAINER_FDI : CONTAINER_HDI;
    return place_flat_disk(f, le32(h + ANEX_HEADER_BYTES), le32(h + ANEX_DATA_BYTES), c);
}

bool looks_like_nhd(const FileEnds& ends) {
    return ends.head_bytes >= NHD_FIELDS_END && std::memcmp(ends.head, NHD_SIGNATURE, 15) == 0;
}

std::string open_nhd(const FileReader& f, const FileEnds& ends, int, Container* c, bool*) {
    const uint8_t* h = ends.head;
    c->kind = CONTAINER_NHD;
    set_geometry(c, le16(h + NHD_SECTOR_BYTES), le32(h + NHD_CYLINDERS), le16(h + NHD_HEADS),
                 le16(h + NHD_SECTORS));
    if (!valid_sector_size(c->sector_bytes))
        return "bogus sector size " + std::to_string(c->sector_bytes) +
               " in the NHD header";
    if (le32(h + NHD_HEADER_BYTES) < NHD_FIELDS_END)
        return "the NHD header size is shorter than its own fields";
    uint64_t disk = 0;
    if (!product_of({c->sector_bytes, c->cylinders, c->heads, c->sectors_per_track}, &disk))
        return "the disk of the NHD header's geometry runs past the end of the file";
    return place_flat_disk(f, le32(h + NHD_HEADER_BYTES), disk, c);
}

// The geometry its header gives, and the header's size.
std::string describe_headed(const Container& c) {
    return geometry_text(c) + ", header of " +
           std::to_string(state_of<FlatState>(c).data_offset) + " bytes";
}

}  // namespace

void map_flat(const Container& c, uint64_t at, uint64_t length, std::vector<DiskPiece>* pieces) {
    const FlatState* flat = std::any_cast<FlatState>(&c.format_state);
    const uint64_t data_offset = flat != nullptr ? flat->data_offset : 0;
    pieces->push_back({DiskPiece::FILE_BYTES, data_offset + at, length});
}

const ContainerFormat RAW_FORMAT = {starts_with_volume, open_raw, map_flat, nullptr, nullptr,
                                    nullptr};
const ContainerFormat ANEX86_FORMAT = {looks_like_anex86, open_anex86, map_flat, nullptr, nullptr,
                                       describe_headed};
const ContainerFormat NHD_FORMAT = {looks_like_nhd, open_nhd, map_flat, nullptr, nullptr,
                                    describe_headed};
