// Where the fields of a FAT boot sector's parameter block stand. The FAT unit decodes them; the
// containers and partition tables judge by them whether a sector begins a volume.
#pragma once

#include <cstddef>

constexpr size_t BPB_BYTES_PER_SECTOR = 11;
constexpr size_t BPB_SECTORS_PER_CLUSTER = 13;
constexpr size_t BPB_RESERVED_SECTORS = 14;
constexpr size_t BPB_FAT_COUNT = 16;
constexpr size_t BPB_ROOT_ENTRIES = 17;
constexpr size_t BPB_TOTAL_SECTORS_16 = 19;
constexpr size_t BPB_MEDIA = 21;
constexpr size_t BPB_SECTORS_PER_FAT = 22;
constexpr size_t BPB_TOTAL_SECTORS_32 = 32;
