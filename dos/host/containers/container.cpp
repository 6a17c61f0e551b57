// Recognising the container of a disk image from its content by a table of formats, each family
// in its own file (flat.cpp, d88.cpp, vhd.cpp), and what the formats share.
#include "dos/host/containers/container.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

#include "container_format.h"

namespace {

// Formats that are not read: magic numbers at byte 0.
struct UnreadFormat {
    const char* name;
    const char* magic;
    size_t magic_bytes;
};
constexpr UnreadFormat UNREAD_FORMATS[] = {
    {"qcow2", "QFI\xfb", 4},
    {"VMDK", "KDMV", 4},
    {"VMDK", "COWD", 4},
    {"VMDK", "# Disk DescriptorFile", 21},
    {"VHDX", "vhdxfile", 8},
};

// The formats in the order they are tried. A fixed VHD begins with its disk, volume and all, so
// its footer is looked for first; then a volume that begins the file is the disk itself,
// whatever its first bytes might also be. A file that none recognises is a raw image.
constexpr const ContainerFormat* FORMATS[] = {
    &VHD_FORMAT, &RAW_FORMAT, &NHD_FORMAT, &ANEX86_FORMAT, &D88_FORMAT,
};

// The name and the format family of each kind, in the order of ContainerKind.
struct KindEntry {
    const char* name;
    const ContainerFormat* format;
};
constexpr KindEntry KINDS[] = {
    {"raw", &RAW_FORMAT},
    {"FDI", &ANEX86_FORMAT},
    {"HDI", &ANEX86_FORMAT},
    {"NHD", &NHD_FORMAT},
    {"D88", &D88_FORMAT},
    {"VHD (fixed)", &VHD_FORMAT},
    {"VHD (dynamic)", &VHD_FORMAT},
};
static_assert(std::size(KINDS) == CONTAINER_VHD_DYNAMIC + 1);

const ContainerFormat& format_of(const Container& c) { return *KINDS[c.kind].format; }

bool in_disk(const Container& c, uint64_t at, uint64_t length) {
    return at <= c.disk_bytes && length <= c.disk_bytes - at;
}

std::string open_by_content(const FileReader& f, int disk_index, Container* c, bool* refused) {
    c->disk_bytes = f.file_bytes;
    uint8_t head[CONTAINER_HEAD_BYTES] = {};
    const size_t head_bytes = static_cast<size_t>(std::min<uint64_t>(f.file_bytes, sizeof head));
    if (!read_image(f, 0, head, head_bytes)) return "the image cannot be read";
    for (const UnreadFormat& u : UNREAD_FORMATS) {
        if (head_bytes >= u.magic_bytes && std::memcmp(head, u.magic, u.magic_bytes) == 0) {
            *refused = true;
            return not_read(u.name);
        }
    }
    uint8_t tail[CONTAINER_TAIL_BYTES];
    FileEnds ends{head, head_bytes, nullptr};
    if (f.file_bytes >= CONTAINER_TAIL_BYTES) {
        if (!read_image(f, f.file_bytes - CONTAINER_TAIL_BYTES, tail, sizeof tail))
            return "the image cannot be read";
        ends.tail = tail;
    }
    for (const ContainerFormat* format : FORMATS)
        if (format->recognises(ends)) return format->open(f, ends, disk_index, c, refused);
    return "";
}

}  // namespace

bool read_image(const FileReader& f, uint64_t at, void* buffer, size_t bytes) {
    return at <= f.file_bytes && bytes <= f.file_bytes - at &&
           (bytes == 0 || f.read(f.context, at, buffer, bytes));
}

std::string not_read(const char* format) {
    return std::string(format) +
           " images are not read; qemu-img convert -O raw makes a raw image"
           " of it";
}

bool product_of(std::initializer_list<uint64_t> factors, uint64_t* product) {
    uint64_t p = 1;
    for (uint64_t f : factors) {
        if (f != 0 && p > UINT64_MAX / f) return false;
        p *= f;
    }
    *product = p;
    return true;
}

void set_geometry(Container* c, uint32_t sector_bytes, uint32_t cylinders, uint32_t heads,
                  uint32_t sectors) {
    c->sector_bytes = sector_bytes;
    c->cylinders = cylinders;
    c->heads = heads;
    c->sectors_per_track = sectors;
}

std::string counted(uint64_t v, const char* one, const char* more) {
    return std::to_string(v) + " " + (v == 1 ? one : more);
}

std::string geometry_text(const Container& c) {
    if (c.heads == 0 || c.sectors_per_track == 0) return "";
    return ", " + counted(c.cylinders, "cylinder", "cylinders") + ", " +
           counted(c.heads, "head", "heads") + ", " +
           counted(c.sectors_per_track, "sector", "sectors") + " of " +
           std::to_string(c.sector_bytes) + " bytes";
}

void add_piece(std::vector<DiskPiece>* pieces, size_t first, DiskPiece::Kind kind,
               uint64_t file_offset, uint64_t length) {
    if (pieces->size() > first) {
        DiskPiece& last = pieces->back();
        if (last.kind == kind && (kind != DiskPiece::FILE_BYTES ||
                                  last.file_offset + last.length == file_offset)) {
            last.length += length;
            return;
        }
    }
    pieces->push_back({kind, kind == DiskPiece::FILE_BYTES ? file_offset : 0, length});
}

std::string open_container(const FileReader& f, int disk_index, Container* c, bool* refused) {
    *c = Container{};
    *refused = false;
    const std::string why = open_by_content(f, disk_index, c, refused);
    if (why.empty() && c->kind != CONTAINER_D88 && disk_index != 1) {
        *refused = true;
        return std::string("a ") + container_name(c->kind) +
               " image holds one disk, so there is no disk @" +
               std::to_string(disk_index);
    }
    return why;
}

std::vector<SectorRun> missing_sectors(const Container& c) {
    const ContainerFormat& format = format_of(c);
    return format.missing != nullptr ? format.missing(c) : std::vector<SectorRun>{};
}

const char* container_name(ContainerKind kind) {
    return kind < std::size(KINDS) ? KINDS[kind].name : "unknown";
}

std::string describe_container(const Container& c) {
    const ContainerFormat& format = format_of(c);
    return container_name(c.kind) + (format.describe != nullptr ? format.describe(c) : "") +
           "; the disk is " + std::to_string(c.disk_bytes) + " bytes";
}

bool map_disk(const Container& c, uint64_t at, uint64_t length, std::vector<DiskPiece>* pieces) {
    if (!in_disk(c, at, length)) return false;
    if (length == 0) return true;
    format_of(c).map(c, at, length, pieces);
    return true;
}

bool prepare_write(Container& c, uint64_t at, uint64_t length, std::vector<FileWrite>* writes) {
    if (!in_disk(c, at, length) || c.write_protected) return false;
    if (length == 0) return true;
    const ContainerFormat& format = format_of(c);
    return format.prepare_write == nullptr || format.prepare_write(c, at, length, writes);
}
