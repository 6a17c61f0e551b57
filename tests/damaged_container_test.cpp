// Damaged containers and tables: every tool ends with a clear refusal of the drive or "Device
// not ready.", in bounded time, and the file stays as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/container_image.h"
#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/run_tool.h"

namespace {

using fat::Bytes;

// The floppy layout is cut to 1024 sectors so that it fits inside the small disks below. Three FAT
// sectors of 512 bytes hold 1024 entries of 12 bits, enough for every cluster left.
Bytes volume() {
    fat::Geometry g = fat::floppy_1440k();
    g.total_sectors = 1024;
    g.sectors_per_fat = 3;
    fat::Volume v = fat::make_volume(g);
    fat::add_subdirectory(v, fat::root(), 0, "SUB", uint16_t{1});
    return v.bytes;
}

// Cylinders, heads, sectors per track and bytes per sector. One cylinder of HD is 8 * 17 = 136
// sectors; FLOPPY has 77 * 2 * 8 = 1232 sectors of 1024 bytes.
const box::Chs HD{40, 8, 17, 512};
const box::Chs FLOPPY{77, 2, 8, 1024};

Bytes hdi() {
    box::Pc98Entry e;
    e.volume = volume();
    return box::anex86(box::pc98_disk(HD, {e}), HD);
}

struct Case {
    std::string name;
    // Called inside the test, so each image is built only when its row runs.
    std::function<Bytes()> file;
    std::string refusal;  // after "LNDOS_DRIVES: 'A=<file>': ", or empty for expect::NOT_READY
    bool listed = false;  // lnview lists it; only the tools that write refuse it
};

// Two partitions of the same volume: the second starts inside the first.
Bytes mbr_primaries_overlap() {
    // The first partition covers sectors 63 to 1086 (63 + 1024 - 1); the second claims 500 to 599,
    // all of them inside it.
    return fat::mbr_disk(
        {{fat::PART_FAT16, 63, volume(), 0}, {fat::PART_FAT16, 500, Bytes(), 100}});
}

Bytes pc98_entries_overlap() {
    box::Pc98Entry first;
    first.volume = volume();
    box::Pc98Entry second;
    // The first volume's 1024 sectors spread over eight cylinders of 136 sectors, so a start at
    // cylinder 3 falls inside it.
    second.start_cylinder = 3;
    second.end_cylinder = 12;
    second.name = "DATA";
    return box::anex86(box::pc98_disk(HD, {first, second}), HD);
}

Bytes dynamic_vhd() {
    return box::vhd_dynamic(fat::mbr_disk({{fat::PART_FAT16, 63, volume(), 0}}), 65536);
}

// Each row damages one otherwise sound image, so the refusal can be pinned to that damage. In the
// NHD row the geometry multiplies to 2^22 * 2^15 * 2^15 * 2^12 = 2^64, which is 0 in 64-bit
// arithmetic: a size check that wrapped would accept the empty disk.
const std::vector<Case> CASES = {
    {"hdi_header_size_past_the_end",
     [] {
         Bytes f = hdi();
         fat::poke32(f, box::ANEX_HEADER_SIZE, 0x7FFFFFFF);
         return f;
     },
     "the header (2147483647 bytes) runs past the end of the file"},
    {"d88_track_offset_past_the_end",
     [] {
         Bytes f = box::d88(volume(), FLOPPY);
         // Table entries are 4 bytes wide, so this is track 3. The offset is just below 4 GiB,
         // where adding 256 or more in 32 bits wraps round to the start of the file.
         fat::poke32(f, box::D88_TRACK_TABLE + 4 * 3, 0xFFFFFF00);
         return f;
     },
     "track 3 lies past the end of the D88 disk"},
    {"d88_sector_header_runs_past_its_track",
     [] {
         Bytes f = box::d88(volume(), FLOPPY);
         // Sector 7 is the last of the eight on track 0. Its header sits directly before its data,
         // hence the subtraction.
         const size_t last = box::d88_data_offset(f, FLOPPY, 7) - box::D88_SECTOR_HEADER;
         // 32768 bytes is more than the whole track's 8 * 1024 bytes of data.
         fat::poke16(f, last + box::D88S_DATA_SIZE, 0x8000);
         return f;
     },
     "a sector of track 0 of the D88 disk runs past its track"},
    {"vhd_block_table_entry_past_the_file",
     [] {
         Bytes f = box::vhd_dynamic(fat::mbr_disk({{fat::PART_FAT16, 63, volume(), 0}}), 65536);
         // Table entries are big-endian sector numbers, so this one reads 0x00F0F0F0, about 8 GB
         // into the file. It must not become 0xFFFFFFFF, which marks a block that is simply
         // absent.
         for (int i = 0; i < 4; ++i) f[box::VHD_TABLE + i] = i == 0 ? 0x00 : 0xF0;
         return f;
     },
     "block 0 of the VHD's block table lies past the end of the file"},
    {"vhd_dynamic_disk_of_2_64_minus_1_bytes",
     [] {
         Bytes f = dynamic_vhd();
         // Rounding this size up to 65536-byte blocks by adding 65535 first would wrap to 65534,
         // which makes zero blocks, and any table would seem long enough.
         box::set_vhd_size(f, ~uint64_t{0});
         return f;
     },
     "the VHD's block table is shorter than its disk"},
    {"vhd_footer_checksum_wrong",
     [] {
         Bytes f = box::vhd_fixed(volume());
         // The footer is the file's last 512 bytes and its checksum is big-endian, so + 3 picks
         // the lowest byte. Flipping one bit leaves the rest of the footer as it was.
         f[f.size() - 512 + box::VHD_CHECKSUM + 3] ^= 1;
         return f;
     },
     "the VHD's footer fails its checksum"},
    {"vhd_dynamic_header_checksum_wrong",
     [] {
         Bytes f = dynamic_vhd();
         f[box::VHD_DYNAMIC_HEADER + box::DYN_CHECKSUM + 3] ^= 1;
         return f;
     },
     "the dynamic VHD's header fails its checksum"},
    {"nhd_geometry_that_wraps_past_2_64",
     [] { return box::nhd(Bytes(), {1u << 22, 32768, 32768, 4096}); },
     "the disk of the NHD header's geometry runs past the end of the file"},
    {"mbr_primaries_overlap", mbr_primaries_overlap,
     "partition #1 overlaps #2, which a write to it would change", true},
    {"pc98_entries_overlap", pc98_entries_overlap,
     "partition #1 overlaps #2, which a write to it would change", true},
    {"pc98_entry_past_the_disk",
     [] {
         box::Pc98Entry e;
         // HD has only 40 cylinders, numbered 0 to 39.
         e.start_cylinder = 900;
         e.end_cylinder = 901;
         return box::anex86(box::pc98_disk(HD, {e}), HD);
     },
     ""},
    {"pc98_sixteen_entries_at_sector_zero",
     [] {
         std::vector<box::Pc98Entry> entries(16);
         // All sixteen entries claim cylinder 0, where the partition table itself lies. This disk
         // is returned bare, without the Anex86 header of the other PC-98 rows.
         for (box::Pc98Entry& e : entries) e.start_cylinder = 0;
         return box::pc98_disk(HD, entries);
     },
     ""},
};

class DamagedContainer : public ::testing::TestWithParam<Case> {};

// The three tools run in turn on one image file that is not rewritten between them, so the bytes
// are compared after each run: a write is then blamed on the tool that made it.
TEST_P(DamagedContainer, EveryToolRefusesAndNothingIsWritten) {
    const Case& c = GetParam();
    run::TempDir dir;
    const std::string image = dir.file("damaged");
    const Bytes before = c.file();
    fat::write_file(image, before);
    const std::string expected =
        c.refusal.empty() ? expect::NOT_READY : "LNDOS_DRIVES: 'A=" + image + "': " + c.refusal + "\n";
    // volume() puts no X.TXT into SUB, so for lnerase the refusal of the drive has to come before
    // any complaint about a missing file.
    for (const auto& [tool, path] : std::vector<std::pair<std::string, std::string>>{
             {"lnview", "A:\\SUB"}, {"lnorder", "A:\\SUB"}, {"lnerase", "A:\\SUB\\X.TXT"}}) {
        SCOPED_TRACE(tool);
        const run::Result r = run::run_tool(tool, {path}, run::Machine{"A=" + image, "", ""});
        const bool lists = c.listed && tool == "lnview";
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, lists ? 0 : 1) << run::describe(r);
        EXPECT_EQ(run::escaped(r.err), run::escaped(lists ? "" : expected));
        EXPECT_TRUE(fat::read_file(image) == before) << "the file was written";
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, DamagedContainer, ::testing::ValuesIn(CASES), expect::ByName());

// A D88 disk that loses sectors to its own damage answers every tool as one that simply lacks
// them: a read of such a sector is "sector not found", never another sector's bytes.
struct LostSectors {
    std::string name;
    std::function<void(Bytes&)> damage;
    std::vector<uint32_t> missing;  // the lost sectors the tools reach before they stop
};

// 1232 sectors fill FLOPPY exactly. One reserved sector and two FATs of two sectors put the root
// directory at sector 5; its 192 entries of 32 bytes take six sectors, 5 to 10, so losing sector 8
// hits the root.
Bytes floppy_2hd_volume() {
    fat::Volume v = fat::make_volume({1024, 1, 1, 2, 192, 1232, 0xFE, 2});
    fat::add_subdirectory(v, fat::root(), 0, "SUB", uint16_t{1});
    return v.bytes;
}

const std::vector<LostSectors> LOST = {
    {"d88_track_table_repeats_an_offset",
     [](Bytes& f) {
         // The second track's entry now points at the first track. Sectors 8 to 15 must then count
         // as lost; following the offset would return the bytes of sectors 0 to 7.
         fat::poke32(f, box::D88_TRACK_TABLE + 4, fat::get32(f.data() + box::D88_TRACK_TABLE));
     },
     {8, 9, 10, 11, 12, 13, 14, 15}},
    {"d88_sector_claims_cylinder_and_head_255",
     [](Bytes& f) {
         // The stray sector makes 256 heads of 256 cylinders: the volume keeps its first track
         // and the rest of the second, and the root directory's sector 8 is the first it lacks.
         const size_t header = box::d88_data_offset(f, FLOPPY, 8) - box::D88_SECTOR_HEADER;
         // The header's first two bytes are cylinder and head. With 256 heads, sector 16 is looked
         // for at cylinder 0, head 2 instead of cylinder 1, head 0, so the later tracks are lost
         // too, but the tools stop at sector 8.
         f[header] = 255;
         f[header + 1] = 255;
     },
     {8}},
};

class LostD88Sectors : public ::testing::TestWithParam<LostSectors> {};

// The expected answer is not written out: it comes from running the same tool on an undamaged disk
// built without the listed sectors.
TEST_P(LostD88Sectors, ToolsAnswerAsOnADiskWithoutThem) {
    const LostSectors& c = GetParam();
    run::TempDir dir;
    Bytes damaged = box::d88(floppy_2hd_volume(), FLOPPY);
    c.damage(damaged);
    box::D88Options o;
    o.missing = c.missing;
    const Bytes plain = box::d88(floppy_2hd_volume(), FLOPPY, o);
    for (const auto& [tool, path] : std::vector<std::pair<std::string, std::string>>{
             {"lnview", "A:\\SUB"}, {"lnorder", "A:\\SUB"}, {"lnerase", "A:\\SUB\\X.TXT"}}) {
        SCOPED_TRACE(tool);
        const std::string damaged_image = dir.file("damaged"), plain_image = dir.file("plain");
        // Both images are written afresh for each tool, so no run can depend on what an earlier
        // one left.
        fat::write_file(damaged_image, damaged);
        fat::write_file(plain_image, plain);
        const run::Result r = run::run_tool(tool, {path}, run::Machine{"A=" + damaged_image, "", ""});
        const run::Result p = run::run_tool(tool, {path}, run::Machine{"A=" + plain_image, "", ""});
        EXPECT_EQ(r.exit_code, p.exit_code) << run::describe(r);
        EXPECT_EQ(r.out, p.out);
        // The two image files have different names, so this equality also requires that the
        // message quotes neither path.
        EXPECT_EQ(run::escaped(r.err), run::escaped(p.err));
        EXPECT_TRUE(fat::read_file(damaged_image) == damaged) << "the file was written";
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, LostD88Sectors, ::testing::ValuesIn(LOST), expect::ByName());

}  // namespace
