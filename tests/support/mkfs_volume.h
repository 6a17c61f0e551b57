// Volumes that mkfs.fat formats with a cluster count given exactly, for the tests at the
// boundary between FAT12 and FAT16.
#pragma once

#include <cstdint>
#include <string>

namespace mkfs {

// The fewest clusters mkfs.fat formats as FAT16: it refuses 4,085 and 4,086, which are FAT16
// all the same.
constexpr uint32_t MIN_FAT16_CLUSTERS = 4087;

// Formats a new file at path, of just the volume's size, as a FAT volume of fat_bits (12 or 16)
// with exactly `clusters` clusters of one 512-byte sector: one reserved sector, two FATs of the
// fewest sectors the clusters need, 512 root entries, one head of one sector a track. A FAT16
// volume of fewer than MIN_FAT16_CLUSTERS is formatted with that many, and then its total sector
// count is lowered and the file cut to it; its FATs are then a little longer than they need to
// be, as a FAT may be. Throws when mkfs.fat fails or lays the volume out otherwise.
void format(const std::string& path, int fat_bits, uint32_t clusters, const std::string& volume_id);

}  // namespace mkfs
