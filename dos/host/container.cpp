// Containers: for now only the raw disk, the whole file being the disk.
#include "dos/host/container.h"

const char* open_container(const FileReader& file, int disk_index, Container* c, bool* refused) {
    *refused = false;
    if (disk_index != 1) return "a raw image holds one disk";
    *c = Container{};
    c->kind = CONTAINER_RAW;
    c->disk_bytes = file.file_bytes;
    return nullptr;
}

const char* container_name(ContainerKind kind) { return kind == CONTAINER_RAW ? "raw" : "unknown"; }

bool map_disk(const Container& c, uint64_t disk_offset, uint64_t length,
              std::vector<DiskPiece>* pieces) {
    if (disk_offset > c.disk_bytes || length > c.disk_bytes - disk_offset) return false;
    pieces->push_back({DiskPiece::FILE_BYTES, c.data_offset + disk_offset, length});
    return true;
}

bool prepare_write(Container& c, uint64_t disk_offset, uint64_t length,
                   std::vector<FileWrite>*) {
    return !c.write_protected && disk_offset <= c.disk_bytes && length <= c.disk_bytes - disk_offset;
}
