// The partition step on whole disks as the tools meet them: PC-98 tables under the geometry of
// their container or the one found on a raw disk, and the tools on an extended partition that is
// a volume.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/host/partition/partition_tables.h"
#include "tests/partition_disks.h"
#include "tests/support/container_image.h"
#include "tests/support/fat_image.h"
#include "tests/support/run_tool.h"

namespace {

struct Pc98Case {
    std::string name;
    box::Chs geometry;
    bool header_geometry;  // the container's header gives it; otherwise it is found
};

class Pc98Table : public ::testing::TestWithParam<Pc98Case> {};

TEST_P(Pc98Table, EntriesAtTheirCylindersUnderTheDisksGeometry) {
    const Pc98Case& c = GetParam();
    const Bytes v = small_volume();
    box::Pc98Entry first;
    first.volume = v;
    first.name = "MS-DOS 6.20";
    box::Pc98Entry second;
    second.start_cylinder = 20;
    second.sid = 0x91;
    second.name = "DATA";
    second.volume = v;
    const Bytes disk = box::pc98_disk(c.geometry, {first, second});
    Container container;
    if (c.header_geometry) {
        container.kind = CONTAINER_HDI;
        container.sector_bytes = c.geometry.sector_bytes;
        container.heads = c.geometry.heads;
        container.sectors_per_track = c.geometry.sectors;
        container.cylinders = c.geometry.cylinders;
    }
    const PartitionTable t = table_of(disk, container);
    ASSERT_EQ(t.kind, TABLE_PC98);
    const uint64_t cylinder = uint64_t{c.geometry.heads} * c.geometry.sectors * c.geometry.sector_bytes;
    const std::vector<Seen> expected = {{1, cylinder, true}, {2, 20 * cylinder, true}};
    EXPECT_EQ(seen(t), expected);
    EXPECT_EQ(t.partitions[0].name, "MS-DOS 6.20");
    EXPECT_EQ(t.partitions[1].mid, 0xA0);
    EXPECT_EQ(t.partitions[1].type, 0x91);
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, Pc98Table,
    ::testing::Values(Pc98Case{"hdi_8_heads_17_sectors", {40, 8, 17, 512}, true},
                      Pc98Case{"hdi_256_byte_sectors", {40, 8, 33, 256}, true},
                      Pc98Case{"raw_8_heads_17_sectors", {40, 8, 17, 512}, false},
                      Pc98Case{"raw_16_heads_63_sectors", {40, 16, 63, 512}, false},
                      Pc98Case{"raw_8_heads_25_sectors", {40, 8, 25, 512}, false},
                      Pc98Case{"raw_4_heads_32_sectors", {40, 4, 32, 512}, false}),
    [](const ::testing::TestParamInfo<Pc98Case>& i) { return i.param.name; });

// The tools on the extended partition that is a volume: lnview lists it, lnorder refuses it and
// writes nothing, and sorts its logical partition.
TEST(ExtendedPartition, IsListedButNotWrittenWhileItsLogicalPartitionIs) {
    run::TempDir dir;
    const std::string image = dir.file("disk.img");
    const Bytes before = extended_that_is_a_volume();
    fat::write_file(image, before);
    const run::Result listed = run::run_tool("lnview", {image + "#1::"}, run::Env{});
    EXPECT_EQ(listed.exit_code, 0) << run::describe(listed);
    const run::Result refused = run::run_tool("lnorder", {image + "#1::"}, run::Env{});
    EXPECT_EQ(refused.exit_code, 1) << run::describe(refused);
    EXPECT_EQ(refused.err, "the argument '" + image + "#1::': '" + image + "#1': partition #1 "
                           "overlaps #5 and covers the partition table in sector 63, which a write "
                           "to it would change\n");
    EXPECT_TRUE(fat::read_file(image) == before);
    const run::Result logical = run::run_tool("lnorder", {image + "#5::"}, run::Env{});
    EXPECT_EQ(logical.exit_code, 0) << run::describe(logical);
}

}  // namespace
