// The partition step: where a drive's volume lies in its disk, and sector access within it.
#pragma once

#include <cstdint>
#include <string>

#include "dos/host/disk/disk.h"
#include "dos/host/partition/partition_tables.h"

struct Volume {
    Disk* disk = nullptr;
    uint64_t offset = 0;  // of the volume in the container's disk
    uint64_t length = 0;
    char letter = 0;      // the drive that reaches it, for the trace
    std::string why_whole_disk;  // a partitioned disk taken whole: what its partitions hold
};

// The disk's bytes as the partition tables are read from them.
DiskReader disk_reader(Disk& d);

// Finds the volume that partition N of the disk holds (0 for none given: the first FAT12/FAT16
// partition of a table, or the disk itself). Returns "", or the reason, which is the
// machine's mistake (a partition that is not there, or, for a run that writes, one that
// another partition overlaps).
std::string find_volume(Disk& d, int partition, bool writing, Volume* v);

// Reads or writes count sectors of sector_bytes each from sector first of the volume: 0, or
// DOS's error word ("sector not found" past the volume's end).
uint16_t volume_read(const Volume& v, uint32_t sector_bytes, uint32_t first, uint32_t count,
                     void* buffer);
uint16_t volume_write(const Volume& v, uint32_t sector_bytes, uint32_t first, uint32_t count,
                      const void* buffer);
