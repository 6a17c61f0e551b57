// The PC-98 containers that hold the disk whole after a header: Anex86 FDI and HDI, and NHD.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "dos/host/bytes.h"
#include "dos/host/containers/container_format.h"

namespace {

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

}  // namespace

const ContainerFormat ANEX86_FORMAT = {looks_like_anex86, open_anex86, map_flat, nullptr, nullptr};
const ContainerFormat NHD_FORMAT = {looks_like_nhd, open_nhd, map_flat, nullptr, nullptr};
