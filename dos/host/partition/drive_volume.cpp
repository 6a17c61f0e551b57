// The partition step: the volume a drive names, found through its disk's partition table, and
// sector reads and writes that stay inside it.
#include "dos/host/partition/drive_volume.h"

#include <cstdio>

#include "dos/dos.h"
#include "dos/host/fat_layout.h"

namespace {

bool read_disk(void* context, uint64_t at, void* buffer, size_t bytes) {
    return disk_read(*static_cast<Disk*>(context), at, buffer, bytes) == 0;
}

bool inside(const Volume& v, uint32_t sector_bytes, uint32_t first, uint32_t count) {
    const uint64_t end = (uint64_t{first} + count) * sector_bytes;
    return end <= v.length;
}

// Names what each partition holds, for a disk none of whose partitions holds FAT12/FAT16.
std::string what_partitions_hold(Disk& d, const PartitionTable& table) {
    std::string text = "no partition holds a FAT12 or FAT16 volume (";
    for (const Partition& p : table.partitions) {
        uint8_t start[EXT_SUPERBLOCK_END] = {};
        const size_t bytes = p.length >= sizeof start ? sizeof start : 512;
        const char* name = p.length >= bytes && disk_read(d, p.offset, start, bytes) == 0
                               ? foreign_file_system(start, bytes)
                               : nullptr;
        char type[24];
        std::snprintf(type, sizeof type, "%s 0x%02X", table.kind == TABLE_MBR ? "type" : "sid", p.type);
        text += (&p == &table.partitions.front() ? "#" : ", #") + std::to_string(p.number) + ": " +
                (name != nullptr ? std::string(name) : std::string(type));
    }
    return text + ")";
}

}  // namespace

DiskReader disk_reader(Disk& d) { return {&d, read_disk, disk_container(d).disk_bytes}; }

std::string find_volume(Disk& d, int partition, bool writing, Volume* v) {
    const uint64_t disk_bytes = disk_container(d).disk_bytes;
    const PartitionTable table = read_partition_table(disk_reader(d), disk_container(d));
    v->disk = &d;
    if (std::string why = choose_volume(table, disk_bytes, partition, &v->offset, &v->length);
        !why.empty())
        return why;
    // A write into a volume that another partition overlaps would change that one too.
    if (std::string why = writing ? volume_overlap(table, disk_bytes, partition) : "";
        !why.empty())
        return why;
    bool any_fat = false;
    for (const Partition& p : table.partitions) any_fat = any_fat || p.holds_fat;
    v->why_whole_disk = partition == 0 && !any_fat && !table.partitions.empty()
                            ? what_partitions_hold(d, table)
                            : "";
    // The volume's boot sector, which no tool writes, tells this image from others; the disk's
    // first sector does not, since partitioning tools rewrite it (its disk identifier).
    if (v->length >= 512) disk_note_identity(d, v->offset);
    return "";
}

uint16_t volume_read(const Volume& v, uint32_t sector_bytes, uint32_t first, uint32_t count,
                     void* buffer) {
    if (!inside(v, sector_bytes, first, count)) return DISK_ERROR_SECTOR_NOT_FOUND;
    disk_trace('R', v.letter, first, count);
    return disk_read(*v.disk, v.offset + uint64_t{first} * sector_bytes, buffer,
                     size_t{count} * sector_bytes);
}

uint16_t volume_write(const Volume& v, uint32_t sector_bytes, uint32_t first, uint32_t count,
                      const void* buffer) {
    if (!inside(v, sector_bytes, first, count)) return DISK_ERROR_SECTOR_NOT_FOUND;
    disk_trace('W', v.letter, first, count);
    return disk_write(*v.disk, v.offset + uint64_t{first} * sector_bytes, sector_bytes, count,
                      buffer);
}
