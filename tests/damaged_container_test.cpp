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

Bytes volume() {
    fat::Geometry g = fat::floppy_1440k();
    g.total_sectors = 1024;
    g.sectors_per_fat = 3;
    fat::Volume v = fat::make_volume(g);
    fat::add_subdirectory(v, fat::root(), 0, "SUB", uint16_t{1});
    return v.bytes;
}

const box::Chs HD{40, 8, 17, 512};
const box::Chs FLOPPY{77, 2, 8, 1024};

Bytes hdi() {
    box::Pc98Entry e;
    e.volume = volume();
    return box::anex86(box::pc98_disk(HD, {e}), HD);
}

struct Case {
    std::string name;
    std::function<Bytes()> file;
    std::string refusal;  // after "LNDOS_DRIVES: 'A=<file>': ", or empty for "Device not ready."
    std::string why_not = "";  // then: the host DOS's reason before it
};

// "#1: sid 0xA1, ..., #16: sid 0xA1": sixteen entries of the PC-98 FAT16 sid.
std::string sixteen_sids() {
    std::string text;
    for (int n = 1; n <= 16; ++n) text += (n > 1 ? ", #" : "#") + std::to_string(n) + ": sid 0xA1";
    return text;
}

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
         fat::poke32(f, box::D88_TRACK_TABLE + 4 * 3, 0xFFFFFF00);
         return f;
     },
     "track 3 lies past the end of the D88 disk"},
    {"d88_sector_header_runs_past_its_track",
     [] {
         Bytes f = box::d88(volume(), FLOPPY);
         const size_t last = box::d88_data_offset(f, FLOPPY, 7) - box::D88_SECTOR_HEADER;
         fat::poke16(f, last + box::D88S_DATA_SIZE, 0x8000);
         return f;
     },
     "a sector of track 0 of the D88 disk runs past its track"},
    {"vhd_block_table_entry_past_the_file",
     [] {
         Bytes f = box::vhd_dynamic(fat::mbr_disk({{fat::PART_FAT16, 63, volume(), 0}}), 65536);
         for (int i = 0; i < 4; ++i) f[box::VHD_TABLE + i] = i == 0 ? 0x00 : 0xF0;
         return f;
     },
     "block 0 of the VHD's block table lies past the end of the file"},
    {"pc98_entry_past_the_disk",
     [] {
         box::Pc98Entry e;
         e.start_cylinder = 900;
         e.end_cylinder = 901;
         return box::anex86(box::pc98_disk(HD, {e}), HD);
     },
     "", "no partition holds a FAT12 or FAT16 volume (#1: sid 0xA1)"},
    {"pc98_sixteen_entries_at_sector_zero",
     [] {
         std::vector<box::Pc98Entry> entries(16);
         for (box::Pc98Entry& e : entries) e.start_cylinder = 0;
         return box::pc98_disk(HD, entries);
     },
     "", "no partition holds a FAT12 or FAT16 volume (" + sixteen_sids() + ")"},
};

class DamagedContainer : public ::testing::TestWithParam<Case> {};

TEST_P(DamagedContainer, EveryToolRefusesAndNothingIsWritten) {
    const Case& c = GetParam();
    run::TempDir dir;
    const std::string image = dir.file("damaged");
    const Bytes before = c.file();
    fat::write_file(image, before);
    const std::string expected =
        c.refusal.empty() ? expect::no_dpb('A', c.why_not) : "LNDOS_DRIVES: 'A=" + image + "': " + c.refusal + "\n";
    for (const auto& [tool, path] : std::vector<std::pair<std::string, std::string>>{
             {"lnview", "A:\\SUB"}, {"lnorder", "A:\\SUB"}, {"lnerase", "A:\\SUB\\X.TXT"}}) {
        SCOPED_TRACE(tool);
        const run::Result r = run::run_tool(tool, {path}, run::Machine{"A=" + image, "", ""});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 1) << run::describe(r);
        EXPECT_EQ(run::escaped(r.err), run::escaped(expected));
        EXPECT_TRUE(fat::read_file(image) == before) << "the file was written";
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, DamagedContainer, ::testing::ValuesIn(CASES), expect::ByName());

}  // namespace
