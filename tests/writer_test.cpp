// The volume writer in process, over the host DOS: store_directory puts an image back over the
// root area in one write or along a subdirectory's chain cluster by cluster, in the small form of
// the absolute write under DOS 4 and earlier and the large form from DOS 5 on. Each case checks
// the result, the DOS calls made, and the image file afterwards byte for byte.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dos/host/machine/host.h"
#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/in_child.h"
#include "tests/support/run_tool.h"
#include "volume/writer.h"

namespace {

using namespace expect;

using fat::Volume;

// 40 MiB of FAT16, 2 KiB clusters: cluster 16400 begins at sector 65,785, which the 16-bit
// sector number of the small form cannot carry (its low 16 bits name sector 249, in cluster 16).
fat::Geometry beyond_small_form() {
    fat::Geometry g = fat::small_fat16();
    g.total_sectors = 81920;
    g.sectors_per_fat = 80;
    return g;
}

struct StoreCase {
    const char* name;
    const char* version;
    fat::Geometry geometry;
    std::vector<uint16_t> chain;        // the subdirectory's clusters; empty for the root
    uint16_t slot_count;
    std::function<void(Volume&)> damage = nullptr;   // FAT changes after the chain is linked
    uint16_t highest_cluster = 0;       // when not 0, what the drive parameters claim
    uint16_t result = 0;
    size_t clusters_written = 0;        // from the start of the chain; for the root, 1 for the area
    unsigned small_writes = 0;
    unsigned large_writes = 0;
    unsigned lookups = 0;               // FAT reads, one DOS call each
};
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

constexpr uint16_t FAILED = 0xFFFF;

// Bytes that no formatted volume holds where the image goes: every byte 1 to 251.
std::vector<uint8_t> image_bytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t k = 0; k < count; ++k) bytes[k] = static_cast<uint8_t>(1 + k % 251);
    return bytes;
}

class StoreDirectory : public ::testing::TestWithParam<StoreCase> {};

// The calls a store made, as the child that ran it reports them.
std::string calls(uint16_t result, unsigned small_writes, unsigned large_writes, unsigned lookups) {
    return "result=" + std::to_string(result) + " small_writes=" + std::to_string(small_writes) +
           " large_writes=" + std::to_string(large_writes) + " lookups=" + std::to_string(lookups);
}

// The image lands where the directory is, and nowhere else.
TEST_P(StoreDirectory, WritesInPlace) {
    const StoreCase& c = GetParam();
    Volume v = fat::make_volume(c.geometry);
    if (!c.chain.empty()) fat::link_chain(v, c.chain);
    if (c.damage) c.damage(v);
    run::TempDir tmp;
    const std::string img = tmp.file("c.img");
    fat::write_file(img, v.bytes);

    const size_t cluster_bytes = fat::cluster_bytes(c.geometry);
    const size_t root_bytes = size_t{c.geometry.root_entries} * 32;
    const std::vector<uint8_t> image =
        image_bytes(c.chain.empty() ? root_bytes : size_t{c.slot_count} * 32 + cluster_bytes);
    const std::string text = run::in_child("C=" + img, c.version, [&] {
        record_dos_version();
        DriveParams params;
        DiskFree free_space;
        if (get_drive_params(3, &params, &free_space) != 0) return std::string("no drive");
        if (c.highest_cluster != 0) params.highest_cluster = c.highest_cluster;
        const HostDiskCounts before = host_disk_counts();
        const uint16_t result =
            store_directory(&params, c.slot_count, c.chain.empty() ? 0 : c.chain[0], image.data());
        const HostDiskCounts after = host_disk_counts();
        host_dos_finish();
        return calls(result, after.small_writes - before.small_writes, after.large_writes - before.large_writes,
                     after.small_reads - before.small_reads + after.large_reads - before.large_reads);
    });
    EXPECT_EQ(text, calls(c.result, c.small_writes, c.large_writes, c.lookups));

    Volume expected = v;
    if (c.chain.empty()) {
        std::copy_n(image.begin(), root_bytes,
                    expected.bytes.begin() + static_cast<std::ptrdiff_t>(
                                                 fat::sector_offset(v, fat::first_root_sector(c.geometry))));
    } else {
        for (size_t k = 0; k < c.clusters_written; ++k)
            std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(k * cluster_bytes), cluster_bytes,
                        expected.bytes.begin() + static_cast<std::ptrdiff_t>(fat::cluster_offset(v, c.chain[k])));
    }
    EXPECT_EQ(image_difference(fat::read_file(img), expected.bytes, c.geometry.bytes_per_sector), "");
}

const std::vector<uint16_t> THREE = {40, 7, 300};  // FAT16: the entry of 300 is in the second FAT sector

INSTANTIATE_TEST_SUITE_P(Writer, StoreDirectory,
    ::testing::Values(
        // The root area in one write, whatever slot count is passed.
        StoreCase{.name = "RootUnderDos622", .version = "6.22", .geometry = fat::floppy_1440k(), .chain = {},
                  .slot_count = 1, .clusters_written = 1, .large_writes = 1},
        StoreCase{.name = "RootUnderDos400", .version = "4.00", .geometry = fat::floppy_1440k(), .chain = {},
                  .slot_count = 224, .clusters_written = 1, .small_writes = 1},
        StoreCase{.name = "Fat16RootUnderDos330", .version = "3.30", .geometry = fat::small_fat16(), .chain = {},
                  .slot_count = 0, .clusters_written = 1, .small_writes = 1},
        // Cluster by cluster along the chain, one lookup after every write, the last one too.
        StoreCase{.name = "ThreeClustersUnderDos500", .version = "5.00", .geometry = fat::small_fat16(),
                  .chain = THREE, .slot_count = 192, .clusters_written = 3, .large_writes = 3, .lookups = 3},
        StoreCase{.name = "ThreeClustersUnderDos400", .version = "4.00", .geometry = fat::small_fat16(),
                  .chain = THREE, .slot_count = 192, .clusters_written = 3, .small_writes = 3, .lookups = 3},
        StoreCase{.name = "Fat12ChainAcrossFatSectors", .version = "6.22", .geometry = fat::floppy_1440k(),
                  .chain = {682, 5, 341}, .slot_count = 48, .clusters_written = 3, .large_writes = 3,
                  .lookups = 3},
        StoreCase{.name = "IncompleteLastClusterNotWritten", .version = "6.22", .geometry = fat::small_fat16(),
                  .chain = THREE, .slot_count = 191, .clusters_written = 2, .large_writes = 2, .lookups = 2},
        StoreCase{.name = "LessThanOneCluster", .version = "6.22", .geometry = fat::small_fat16(), .chain = THREE,
                  .slot_count = 63},
        // The small form cannot carry the second cluster's sector: nothing lands on the sector
        // its low 16 bits name. The large form reaches it.
        StoreCase{.name = "SectorPastSmallFormUnderDos400", .version = "4.00", .geometry = beyond_small_form(),
                  .chain = {30, 16400, 50}, .slot_count = 192, .result = FAILED, .clusters_written = 1,
                  .small_writes = 1, .lookups = 1},
        StoreCase{.name = "SectorPastSmallFormUnderDos500", .version = "5.00", .geometry = beyond_small_form(),
                  .chain = {30, 16400, 50}, .slot_count = 192, .clusters_written = 3, .large_writes = 3,
                  .lookups = 3},
        // Drive parameters that claim clusters up to the end of the FAT, past the volume's last
        // sector: DOS refuses the second cluster's write, and the first stays rewritten.
        StoreCase{.name = "WriteErrorOnTheSecondCluster", .version = "6.22", .geometry = fat::floppy_1440k(),
                  .chain = {40}, .slot_count = 48, .damage = [](Volume& v) { fat::set_fat(v, 40, 3000); },
                  .highest_cluster = 3071, .result = FAILED, .clusters_written = 1, .large_writes = 2,
                  .lookups = 1},
        // Links that are no cluster of the directory: nothing is written there.
        StoreCase{.name = "ChainShorterThanTheImage", .version = "6.22", .geometry = fat::small_fat16(),
                  .chain = {40}, .slot_count = 192, .result = FAILED, .clusters_written = 1, .large_writes = 1,
                  .lookups = 1},
        StoreCase{.name = "LinkToOne", .version = "6.22", .geometry = fat::small_fat16(), .chain = {40, 7},
                  .slot_count = 128, .damage = [](Volume& v) { fat::set_fat(v, 40, 1); }, .result = FAILED,
                  .clusters_written = 1, .large_writes = 1, .lookups = 1},
        StoreCase{.name = "FreeEntryAfterTheLastCluster", .version = "6.22", .geometry = fat::small_fat16(),
                  .chain = THREE, .slot_count = 192, .damage = [](Volume& v) { fat::set_fat(v, 300, 0); },
                  .result = FAILED, .clusters_written = 3, .large_writes = 3, .lookups = 3}),
    ByName{});

// An image that cannot be opened for writing is a write-protected disk: the root's one write
// comes back with DOS's error word 0x0300 and nothing changes. The store runs in a child that,
// when the tests run as root (whom a file's mode does not stop), gives up root first.
TEST(Writer, WriteProtectedImageGivesTheDosErrorWord) {
    run::TempDir tmp;
    const Volume v = fat::make_volume(fat::floppy_1440k());
    const std::string img = tmp.file("c.img");
    fat::write_file(img, v.bytes);
    ASSERT_EQ(chmod(img.c_str(), 0444), 0);
    ASSERT_EQ(chmod(tmp.path.c_str(), 0755), 0);

    const std::string text = run::in_child("C=" + img, "", [] {
        record_dos_version();
        DriveParams params;
        DiskFree free_space;
        if (get_drive_params(3, &params, &free_space) != 0) return std::string("no drive");
        const std::vector<uint8_t> image = image_bytes(size_t{params.root_entries} * 32);
        return std::to_string(store_directory(&params, params.root_entries, 0, image.data()));
    }, true);
    if (text == run::CANNOT_DROP_ROOT) GTEST_SKIP() << text;
    EXPECT_EQ(text, std::to_string(0x0300));
    EXPECT_EQ(image_difference(fat::read_file(img), v.bytes, 512), "");
}

}  // namespace
