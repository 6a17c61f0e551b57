// The container and partition table parsers on any file: they end with a disk or a reason, every
// piece they map lies in the file, and a write never needs bytes outside the file's end but the
// dynamic VHD's new block.
#include <cstring>
#include <vector>

#include "dos/host/containers/container.h"
#include "dos/host/partition/partition_tables.h"
#include "fuzz/harness.h"
#include "tests/support/container_image.h"

namespace {

struct DiskOf {
    const fat::Bytes* file;
    const Container* container;
};

bool read_disk(void* context, uint64_t at, void* buffer, size_t bytes) {
    const DiskOf& d = *static_cast<const DiskOf*>(context);
    std::vector<DiskPiece> pieces;
    if (!map_disk(*d.container, at, bytes, &pieces)) return false;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (const DiskPiece& p : pieces) {
        require(p.kind != DiskPiece::FILE_BYTES || p.file_offset + p.length <= d.file->size(),
                "a mapped piece lies in the file");
        if (p.kind == DiskPiece::MISSING) return false;
        if (p.kind == DiskPiece::ZEROS) std::memset(out, 0, p.length);
        else std::memcpy(out, d.file->data() + p.file_offset, p.length);
        out += p.length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int disk_index = 1 + data[0] % 3;
    fat::Bytes file(data + 1, data + size);
    Container c;
    bool refused = false;
    if (!open_container({&file, box::read_bytes, file.size()}, disk_index, &c, &refused).empty())
        return 0;
    // A flat disk maps in one piece and a dynamic VHD in one a block (its table must cover the
    // disk), so the whole disk is mapped for every kind but D88's, which maps a sector at a time.
    if (c.kind != CONTAINER_D88) {
        std::vector<DiskPiece> pieces;
        require(map_disk(c, 0, c.disk_bytes, &pieces), "the disk maps");
        for (const DiskPiece& p : pieces)
            require(p.kind != DiskPiece::FILE_BYTES || p.file_offset + p.length <= file.size(),
                    "the disk's bytes lie in the file");
    }
    DiskOf disk{&file, &c};
    const PartitionTable table = read_partition_table({&disk, read_disk, c.disk_bytes}, c);
    for (int n = 0; n <= 17; ++n) {
        uint64_t offset = 0, length = 0;
        if (choose_volume(table, c.disk_bytes, n, &offset, &length).empty())
            require(length == 0 || (offset <= c.disk_bytes && length <= c.disk_bytes - offset),
                    "a chosen volume lies in the disk");
    }
    // A write over the whole disk maps wholly into the file or its growth.
    Container written = c;
    std::vector<FileWrite> writes;
    if (c.disk_bytes <= (64u << 20) && prepare_write(written, 0, c.disk_bytes, &writes)) {
        std::vector<DiskPiece> pieces;
        require(map_disk(written, 0, written.disk_bytes, &pieces), "the written disk maps");
        for (const DiskPiece& p : pieces) {
            require(p.kind == DiskPiece::FILE_BYTES, "a prepared range is in the file");
            require(c.kind == CONTAINER_VHD_DYNAMIC || p.file_offset + p.length <= file.size(),
                    "only a dynamic VHD grows");
        }
    }
    return 0;
}
