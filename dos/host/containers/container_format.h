// Within the containers: the record each format family fills in (recognise, open, map, prepare
// a write, describe), and the helpers the format files share. Only the container files see it.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "dos/host/containers/container.h"

// The longest header a format is recognised by (a D88 disk's), and the VHD footer's length.
constexpr size_t CONTAINER_HEAD_BYTES = 0x2B0;
constexpr size_t CONTAINER_TAIL_BYTES = 512;

// What a format is recognised by: the file's first bytes, and its last 512.
struct FileEnds {
    const uint8_t* head;  // head_bytes of them, zeros after the file's end
    size_t head_bytes;    // up to CONTAINER_HEAD_BYTES, fewer in a shorter file
    const uint8_t* tail;  // null in a file shorter than CONTAINER_TAIL_BYTES
};

// One format family. The recogniser tries the families in turn and opens the file with the first
// that recognises it; map_disk and prepare_write then go to the family of the container's kind.
struct ContainerFormat {
    bool (*recognises)(const FileEnds& ends);
    // Sets the kind, the geometry and the family's own state; as open_container otherwise.
    std::string (*open)(const FileReader& f, const FileEnds& ends, int disk_index, Container* c,
                        bool* refused);
    // Appends the pieces of [at, at + length), a range within the disk.
    void (*map)(const Container& c, uint64_t at, uint64_t length, std::vector<DiskPiece>* pieces);
    // As prepare_write, for a non-empty range within the disk; null where every range is
    // writable as it is.
    bool (*prepare_write)(Container& c, uint64_t at, uint64_t length,
                          std::vector<FileWrite>* writes);
    // As missing_sectors; null where the disk lacks no sector.
    std::vector<SectorRun> (*missing)(const Container& c);
    // What describe_container says between the name and the disk's size, from ", "; null where
    // the format tells nothing more.
    std::string (*describe)(const Container& c);
};

// A format's own state in a container of its family: the one open() set up.
template <typename State>
State& state_of(Container& c) {
    return *std::any_cast<State>(&c.format_state);
}
template <typename State>
const State& state_of(const Container& c) {
    return *std::any_cast<State>(&c.format_state);
}


extern const ContainerFormat RAW_FORMAT;     // flat.cpp
extern const ContainerFormat ANEX86_FORMAT;  // flat.cpp: FDI and HDI
extern const ContainerFormat NHD_FORMAT;     // flat.cpp
extern const ContainerFormat D88_FORMAT;     // d88.cpp
extern const ContainerFormat VHD_FORMAT;     // vhd.cpp: fixed and dynamic

// Reads bytes the file holds whole; false where it ends before them or the read fails.
bool read_image(const FileReader& f, uint64_t at, void* buffer, size_t bytes);

// The reason for a format that is not read, which names it and the way to a raw image.
std::string not_read(const char* format);

// The product of a header's size fields, or false when it does not fit in 64 bits: such a
// header describes no disk any file could hold.
bool product_of(std::initializer_list<uint64_t> factors, uint64_t* product);

void set_geometry(Container* c, uint32_t sector_bytes, uint32_t cylinders, uint32_t heads,
                  uint32_t sectors);

// The mapping of a disk that lies in the file in one run (flat.cpp): after its header, or from
// the file's start (a raw image, a fixed VHD).
void map_flat(const Container& c, uint64_t at, uint64_t length, std::vector<DiskPiece>* pieces);

// ", 77 cylinders, 2 heads, 8 sectors of 1024 bytes"; empty where the container has no geometry.
std::string geometry_text(const Container& c);

// A count and its noun: "1 sector", "2 sectors".
std::string counted(uint64_t v, const char* one, const char* more);

// Appends a piece, joined to the one before it when they continue each other; only pieces of
// this call (from first on) are joined.
void add_piece(std::vector<DiskPiece>* pieces, size_t first, DiskPiece::Kind kind,
               uint64_t file_offset, uint64_t length);
