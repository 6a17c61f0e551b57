// mkfs.fat volumes of an exact cluster count.
#include "tests/support/mkfs_volume.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "tests/support/fat_image.h"
#include "tests/support/run_tool.h"

namespace mkfs {

namespace {

constexpr uint32_t SECTOR_BYTES = 512;
constexpr uint32_t RESERVED_SECTORS = 1;
constexpr uint32_t FAT_COUNT = 2;
constexpr uint32_t ROOT_SECTORS = 512 * 32 / SECTOR_BYTES;

// Sectors of one FAT of entries 0 to clusters + 1.
uint32_t fat_sectors(int fat_bits, uint32_t clusters) {
    const uint32_t bytes = ((clusters + 2) * static_cast<uint32_t>(fat_bits) + 7) / 8;
    return (bytes + SECTOR_BYTES - 1) / SECTOR_BYTES;
}

}  // namespace

void format(const std::string& path, int fat_bits, uint32_t clusters, const std::string& volume_id) {
    const uint32_t formatted = fat_bits == 16 ? std::max(clusters, MIN_FAT16_CLUSTERS) : clusters;
    const uint32_t total = RESERVED_SECTORS + FAT_COUNT * fat_sectors(fat_bits, formatted) + ROOT_SECTORS + formatted;
    // The total is lowered in the 16-bit field, where mkfs.fat puts a total that fits it.
    if (total > 0xFFFF) throw std::invalid_argument("mkfs::format is for volumes of 65,535 sectors at most");
    // mkfs.fat takes the size of the file it is given, to the sector, with one sector a track.
    std::filesystem::remove(path);
    fat::write_file(path, fat::Bytes(size_t{total} * SECTOR_BYTES, 0));
    const run::Result r = run::run_program({"mkfs.fat", "-F", std::to_string(fat_bits), "-S", "512", "-s", "1",
                                            "-R", "1", "-f", "2", "-r", "512", "-g", "1/1", "-i", volume_id, path});
    if (r.exit_code != 0) throw std::runtime_error("mkfs.fat failed: " + run::describe(r));
    fat::Bytes bytes = fat::read_file(path);
    fat::Geometry g = fat::geometry_of(bytes.data());
    if (g.total_sectors != total || fat::cluster_count(g) != formatted)
        throw std::runtime_error("mkfs.fat made " + std::to_string(fat::cluster_count(g)) + " clusters in " +
                                 std::to_string(g.total_sectors) + " sectors, not " + std::to_string(formatted) +
                                 " in " + std::to_string(total));
    g.total_sectors -= formatted - clusters;
    fat::poke16(bytes, fat::BS_TOTAL_SECTORS_16, static_cast<uint16_t>(g.total_sectors));
    bytes.resize(size_t{g.total_sectors} * SECTOR_BYTES);
    fat::write_file(path, bytes);
}

}  // namespace mkfs
