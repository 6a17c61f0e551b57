// The partition tables: numbering as Linux gives it, the volume chosen by its boot sector rather
// than its type byte, the partitions that share bytes and the writes they refuse, and hostile
// tables that end in a clear refusal or a volume with no description.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dos/host/partition/partition_tables.h"
#include "tests/partition_disks.h"
#include "tests/support/container_image.h"
#include "tests/support/fat_image.h"

namespace {

// Primaries keep their slot numbers; the logical partitions follow the chain from #5.
TEST(MbrTable, PrimariesBySlotLogicalsFromFiveInChainOrder) {
    const Bytes v = small_volume();
    const Bytes disk = box::mbr_with_logicals(
        {{fat::PART_FAT12, 63, v, 0}, {fat::PART_LINUX, 2048, Bytes(512, 0), 64}},
        {{fat::PART_FAT16, 4000, v}, {0x0C, 6000, Bytes(512, 0), 16}, {fat::PART_LINUX, 7000, v}});
    const PartitionTable t = table_of(disk);
    EXPECT_EQ(t.kind, TABLE_MBR);
    const std::vector<Seen> expected = {{1, 63 * 512, true},   {2, 2048 * 512, false},
                                        {3, 3999 * 512, false}, {5, 4000 * 512, true},
                                        {6, 6000 * 512, false}, {7, 7000 * 512, true}};
    EXPECT_EQ(seen(t), expected);

    uint64_t offset, length;
    ASSERT_EQ(choose_volume(t, disk.size(), 7, &offset, &length), "");
    EXPECT_EQ(offset, 7000u * 512);
    EXPECT_EQ(length, v.size());
    ASSERT_EQ(choose_volume(t, disk.size(), 0, &offset, &length), "");
    EXPECT_EQ(offset, 63u * 512);
    EXPECT_EQ(choose_volume(t, disk.size(), 4, &offset, &length),
              "there is no partition #4; the disk has #1, #2, #3, #5, #6 and #7");
}

// The first partition that holds a FAT volume, whatever its type byte says.
TEST(MbrTable, VolumeChosenByItsBootSectorNotItsType) {
    const Bytes v = small_volume();
    for (uint8_t type : {uint8_t{0x0B}, uint8_t{0x0C}, uint8_t{0x83}}) {
        SCOPED_TRACE(static_cast<int>(type));
        const Bytes disk = fat::mbr_disk({{fat::PART_FAT16, 63, Bytes(512 * 8, 0), 0},
                                          {type, 200, v, 0}});
        uint64_t offset, length;
        ASSERT_EQ(choose_volume(table_of(disk), disk.size(), 0, &offset, &length), "");
        EXPECT_EQ(offset, 200u * 512);
    }
}

// An extended boot record that links to itself ends the chain instead of looping.
TEST(MbrTable, ChainThatLinksToItselfEnds) {
    Bytes disk = box::mbr_with_logicals(
        {}, {{fat::PART_FAT16, 100, small_volume()}, {fat::PART_FAT16, 3000, small_volume()}});
    // The second record, at sector 2999, links to 2999 - 99 from the extended partition's start.
    uint8_t* link = disk.data() + 2999 * 512 + fat::MBR_TABLE + 16;
    link[fat::MBR_ENTRY_TYPE] = 0x05;
    fat::put32(link + fat::MBR_ENTRY_START, 2999 - 99);
    fat::put32(link + fat::MBR_ENTRY_SECTORS, 1);
    const std::vector<Seen> expected = {{1, 99 * 512, false}, {5, 100 * 512, true}, {6, 3000 * 512, true}};
    EXPECT_EQ(seen(table_of(disk)), expected);
}

// An entry past the disk's end is listed but holds no volume; named, it gives a volume too short
// for its boot sector.
TEST(MbrTable, EntryPastTheDiskHoldsNoVolume) {
    Bytes disk = fat::mbr_disk({{fat::PART_FAT16, 63, small_volume(), 0},
                                {fat::PART_FAT16, 1100, Bytes(), 100}});
    fat::put32(disk.data() + fat::MBR_TABLE + 16 + fat::MBR_ENTRY_START, 900000);
    const PartitionTable t = table_of(disk);
    ASSERT_EQ(t.partitions.size(), 2u);
    EXPECT_FALSE(t.partitions[1].holds_fat);
    uint64_t offset, length;
    ASSERT_EQ(choose_volume(t, disk.size(), 2, &offset, &length), "");
    EXPECT_EQ(length, 0u);
}

// A volume's own boot sector is never taken for a table, even with bytes of one at 0x1BE.
TEST(MbrTable, VolumeAtSectorZeroIsNoTable) {
    Bytes v = small_volume();
    v[fat::MBR_TABLE + fat::MBR_ENTRY_TYPE] = 0x06;
    fat::put32(v.data() + fat::MBR_TABLE + fat::MBR_ENTRY_SECTORS, 100);
    v[510] = 0x55;
    v[511] = 0xAA;
    EXPECT_EQ(table_of(v).kind, TABLE_NONE);
    uint64_t offset, length;
    EXPECT_EQ(choose_volume(table_of(v), v.size(), 1, &offset, &length),
                 "the disk has no partition table, so there is no partition #1");
}

// Sixteen entries that all point at sector 0, the IPL and the table: none is a volume, and the
// drive falls back to the disk itself, which has no description.
TEST(Pc98Table, SixteenEntriesAtSectorZeroHoldNoVolume) {
    const box::Chs g{40, 8, 17, 512};
    std::vector<box::Pc98Entry> entries(16);
    for (box::Pc98Entry& e : entries) {
        e.start_cylinder = 0;
        e.end_cylinder = 1;
    }
    const Bytes disk = box::pc98_disk(g, entries);
    const PartitionTable t = table_of(disk);
    ASSERT_EQ(t.partitions.size(), 16u);
    for (const Partition& p : t.partitions) EXPECT_FALSE(p.holds_fat);
    uint64_t offset, length;
    ASSERT_EQ(choose_volume(t, disk.size(), 0, &offset, &length), "");
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(length, disk.size());
    EXPECT_EQ(choose_volume(t, disk.size(), 17, &offset, &length),
                 "there is no partition #17; the disk has #1, #2, #3, #4, #5, #6, #7, #8, #9, "
                 "#10, #11, #12, #13, #14, #15 and #16");
}

// Which partitions share bytes of the disk, as a run that writes refuses them and lndos shows
// them: each partition's overlapping ones, in table order.
struct OverlapCase {
    std::string name;
    std::function<Bytes()> disk;
    std::vector<std::vector<int>> overlaps;
};

// Two PC-98 entries of whole cylinders, first to last, on a disk of 40 cylinders.
Bytes pc98_pair(uint16_t first_start, uint16_t first_end, uint16_t second_start,
                uint16_t second_end) {
    box::Pc98Entry first;
    first.start_cylinder = first_start;
    first.end_cylinder = first_end;
    box::Pc98Entry second;
    second.start_cylinder = second_start;
    second.end_cylinder = second_end;
    return box::pc98_disk({40, 8, 17, 512}, {first, second});
}

const std::vector<OverlapCase> OVERLAP_CASES = {
    {"mbr_primaries_overlap",
     [] {
         return fat::mbr_disk({{fat::PART_FAT16, 63, small_volume(), 0},
                               {fat::PART_FAT16, 500, Bytes(), 100}});
     },
     {{2}, {1}}},
    {"mbr_primaries_side_by_side",
     [] {
         return fat::mbr_disk({{fat::PART_FAT16, 63, small_volume(), 0},
                               {fat::PART_FAT16, 1087, small_volume(), 0}});
     },
     {{}, {}}},
    {"mbr_logicals_inside_their_extended_partition",
     [] {
         return box::mbr_with_logicals({{fat::PART_FAT16, 63, small_volume(), 0}},
                                       {{fat::PART_FAT16, 2000, small_volume()},
                                        {fat::PART_FAT16, 4000, small_volume()}});
     },
     {{}, {}, {}, {}}},
    {"mbr_primary_over_a_logical",
     [] {
         return box::mbr_with_logicals({{fat::PART_FAT16, 63, small_volume(), 0},
                                        {fat::PART_LINUX, 4100, Bytes(), 200}},
                                       {{fat::PART_FAT16, 4000, small_volume()}});
     },
     {{}, {3, 5}, {2}, {2}}},
    {"pc98_entries_overlap", [] { return pc98_pair(1, 8, 3, 12); }, {{2}, {1}}},
    {"pc98_entries_side_by_side", [] { return pc98_pair(1, 8, 9, 12); }, {{}, {}}},
    {"pc98_entries_that_overlap_only_past_the_disk",
     [] { return pc98_pair(900, 905, 902, 907); }, {{}, {}}},
};

class Overlap : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(Overlap, EachPartitionNamesThoseThatShareItsBytes) {
    const OverlapCase& c = GetParam();
    const Bytes disk = c.disk();
    const PartitionTable t = table_of(disk);
    ASSERT_EQ(t.partitions.size(), c.overlaps.size());
    for (size_t i = 0; i < t.partitions.size(); ++i)
        EXPECT_EQ(overlapping(t, t.partitions[i], disk.size()), c.overlaps[i])
            << "#" << t.partitions[i].number;
}

INSTANTIATE_TEST_SUITE_P(Tables, Overlap, ::testing::ValuesIn(OVERLAP_CASES),
                         [](const ::testing::TestParamInfo<OverlapCase>& i) { return i.param.name; });

// Whether a run may write the volume that #N (0: none given) chooses: a table's sector or
// another partition's bytes inside it refuse it, as does an extended partition's logical
// partitions; a logical partition inside its extended partition is written as any other.
struct WriteCase {
    std::string name;
    std::function<Bytes()> disk;
    int number;
    const char* refusal;  // nullptr: it may be written
};

Bytes logicals_in_extended() {
    return box::mbr_with_logicals({{fat::PART_FAT16, 63, small_volume(), 0}},
                                  {{fat::PART_FAT16, 2000, small_volume()},
                                   {fat::PART_FAT16, 4000, small_volume()}});
}

const std::vector<WriteCase> WRITE_CASES = {
    {"extended_partition_that_is_a_volume", extended_that_is_a_volume, 1,
     "partition #1 overlaps #5 and covers the partition table in sector 63, which a write to it "
     "would change"},
    {"its_logical_partition", extended_that_is_a_volume, 5, nullptr},
    {"its_logical_partition_chosen_as_the_first_volume", extended_that_is_a_volume, 0, nullptr},
    {"extended_partition_of_two_logicals", logicals_in_extended, 2,
     "partition #2 overlaps #5 and #6 and covers the partition table in sector 1999, which a "
     "write to it would change"},
    {"second_logical_partition", logicals_in_extended, 6, nullptr},
    {"primary_over_the_mbr",
     [] { return fat::mbr_disk({{fat::PART_FAT16, 0, Bytes(), 100}}); }, 1,
     "partition #1 covers the partition table in sector 0, which a write to it would change"},
    {"logical_over_the_next_extended_boot_record",
     [] {
         return box::mbr_with_logicals({}, {{fat::PART_FAT16, 2000, small_volume(), 2000},
                                            {fat::PART_FAT16, 4000, small_volume()}});
     },
     5, "partition #5 covers the partition table in sector 3999, which a write to it would change"},
};

class WriteRefusal : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteRefusal, CoversNoTableAndNoOtherPartition) {
    const WriteCase& c = GetParam();
    const Bytes disk = c.disk();
    const PartitionTable t = table_of(disk);
    EXPECT_EQ(volume_overlap(t, disk.size(), c.number), c.refusal == nullptr ? "" : c.refusal);
}

INSTANTIATE_TEST_SUITE_P(Tables, WriteRefusal, ::testing::ValuesIn(WRITE_CASES),
                         [](const ::testing::TestParamInfo<WriteCase>& i) { return i.param.name; });

}  // namespace
