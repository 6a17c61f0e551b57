// The containers a disk image may come in: raw, FDI/HDI, NHD, D88/D77, VHD fixed and dynamic.
// A container knows where each byte of the disk it holds lies in the image file; the disk layer
// reads and writes the file, and nothing above it knows which container it is.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <vector>

// Reads bytes of the image file for the parsers: true when all of them could be read. The disk
// layer supplies it (a file, a block device, or bytes held in memory).
struct FileReader {
    void* context;
    bool (*read)(void* context, uint64_t at, void* buffer, size_t bytes);
    uint64_t file_bytes;
};

enum ContainerKind : uint8_t {
    CONTAINER_RAW,
    CONTAINER_FDI,          // Anex86 FDI and HDI share one header layout
    CONTAINER_HDI,
    CONTAINER_NHD,
    CONTAINER_D88,
    CONTAINER_VHD_FIXED,
    CONTAINER_VHD_DYNAMIC,
};

// One piece of the disk as the file holds it.
struct DiskPiece {
    enum Kind : uint8_t {
        FILE_BYTES,  // at file_offset in the image file
        ZEROS,       // never written (a dynamic VHD block not allocated): reads give zeros
        MISSING,     // not in the container (a D88 sector the map lacks): "sector not found"
    } kind;
    uint64_t file_offset;
    uint64_t length;
};

// A write to the image file outside the disk's own bytes that a write into the disk needs (a
// dynamic VHD's new block: its bitmap, the table entry, the footer at the new end).
struct FileWrite {
    uint64_t file_offset;
    std::vector<uint8_t> bytes;
};

// What the container says of its disk, then its format's own state, which only the format's
// file reads (behind the table of formats in container.cpp): a copy of a container is a
// container of its own, whose writes prepared change nothing of the first.
struct Container {
    ContainerKind kind = CONTAINER_RAW;
    uint64_t disk_bytes = 0;         // the disk the container holds
    uint32_t sector_bytes = 512;     // the container's own sector size
    uint32_t cylinders = 0;          // geometry, 0 where the container has none
    uint32_t heads = 0;
    uint32_t sectors_per_track = 0;
    bool write_protected = false;    // a D88 whose flag is set
    std::any format_state;           // empty for a raw image
};

// Recognises the container from the file's content (never its name) and reads its header and
// tables only. disk_index picks the K-th disk of a D88 file (1 for the first). Returns ""
// on success; otherwise the reason in plain words. *refused is set when the drive is to be
// refused at start: the format is one that is not read at all (qcow2, VMDK, VHDX, differencing
// VHD), with the reason naming it, or the file lacks disk disk_index. Otherwise a reason means a
// damaged container, whose drive has no volume.
std::string open_container(const FileReader& file, int disk_index, Container* c, bool* refused);

// A run of logical sectors, first to last, of the container's own sector size.
struct SectorRun {
    uint64_t first;
    uint64_t last;
};

// The sectors of the disk that the container lacks, in order: DOS finds no such sector. Only a
// D88 disk lacks any (its tracks need not hold every sector its geometry gives).
std::vector<SectorRun> missing_sectors(const Container& c);

// The container's name as lndos shows it: "raw", "FDI", "HDI", "NHD", "D88", "VHD (fixed)", ...
const char* container_name(ContainerKind kind);

// The container as lndos shows it: its name, what its format tells of the disk (geometry, a
// header's size, a D88 disk's name, a dynamic VHD's blocks), and the disk's size.
std::string describe_container(const Container& c);

// Where the disk bytes [disk_offset, disk_offset + length) lie: appended to pieces in order.
// False when the range runs past the disk.
bool map_disk(const Container& c, uint64_t disk_offset, uint64_t length,
              std::vector<DiskPiece>* pieces);

// Makes the range writable where it is not (allocates the dynamic VHD blocks it touches, as the
// format prescribes) and appends the file writes that allocation needs; c is updated so that
// map_disk then gives FILE_BYTES for the range. False when it cannot (write-protected, or no
// room in the format).
bool prepare_write(Container& c, uint64_t disk_offset, uint64_t length,
                   std::vector<FileWrite>* writes);
