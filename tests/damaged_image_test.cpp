// Damaged and hostile images: whatever the bytes, each tool ends with one of its messages and
// exit code 1, or its normal result, in bounded time, and writes nothing unless the write is
// sound. Each row breaks one thing of a sound floppy and says what every tool must end with.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/run_tool.h"

namespace {

using namespace expect;

using fat::Volume;

const std::string OK = "";  // the tool's normal result

// The sound volume every row starts from: SUB in the root, a directory of three clusters (2,
// 3 and 4) holding KEEP.TXT and GONE.TXT, and FILE.TXT beside it.
struct Base {
    Volume volume;
    fat::Dir sub;
};

Base sound_base() {
    Base b{fat::make_volume(fat::floppy_1440k()), {}};
    b.sub = fat::add_subdirectory(b.volume, fat::root(), 0, "SUB", std::vector<uint16_t>{2, 3, 4});
    fat::add_file(b.volume, fat::root(), 1, "FILE    TXT", "root file");
    fat::add_file(b.volume, b.sub, 2, "KEEP    TXT", "keep");
    fat::add_file(b.volume, b.sub, 3, "GONE    TXT", "gone");
    return b;
}

struct Case {
    std::string name;
    std::function<void(Base&)> damage;
    std::string lnview;   // stderr of lnview A:\SUB
    std::string lnorder;  // stderr of lnorder A:\SUB
    std::string lnerase;  // stderr of lnerase A:\SUB\GONE.TXT
    bool erase_writes = false;  // the deletion is sound and goes through
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void boot16(Base& b, size_t offset, uint16_t v) { fat::poke16(b.volume.bytes, offset, v); }
void boot8(Base& b, size_t offset, uint8_t v) { fat::poke8(b.volume.bytes, offset, v); }
void sub_first_cluster(Base& b, uint16_t c) {
    fat::Slot s = fat::get_slot(b.volume, fat::root(), 0);
    fat::put16(s.data() + fat::SLOT_FIRST_CLUSTER, c);
    fat::put_slot(b.volume, fat::root(), 0, s);
}

// A volume DOS has no parameter block for: every tool says "Device not ready.", after the host
// DOS's line that names the check the boot sector failed.
Case undescribed(const std::string& name, const std::function<void(Base&)>& damage, const std::string& why) {
    return {name, damage, no_dpb('A', why), no_dpb('A', why), no_dpb('A', why)};
}

const std::vector<Case> CASES = {
    {"sound", [](Base&) {}, OK, OK, OK, true},
    undescribed("bytes_per_sector_0", [](Base& b) { boot16(b, fat::BS_BYTES_PER_SECTOR, 0); },
     "bogus bytes per sector"),
    undescribed("bytes_per_sector_not_power_of_two", [](Base& b) { boot16(b, fat::BS_BYTES_PER_SECTOR, 1000); },
     "bogus bytes per sector"),
    undescribed("bytes_per_sector_over_4096", [](Base& b) { boot16(b, fat::BS_BYTES_PER_SECTOR, 8192); },
     "bogus bytes per sector"),
    undescribed("sectors_per_cluster_0", [](Base& b) { boot8(b, fat::BS_SECTORS_PER_CLUSTER, 0); },
     "bogus sectors per cluster"),
    undescribed("sectors_per_cluster_3", [](Base& b) { boot8(b, fat::BS_SECTORS_PER_CLUSTER, 3); },
     "bogus sectors per cluster"),
    undescribed("reserved_sectors_0", [](Base& b) { boot16(b, fat::BS_RESERVED_SECTORS, 0); },
     "bogus number of reserved sectors"),
    undescribed("fat_count_0", [](Base& b) { boot8(b, fat::BS_FAT_COUNT, 0); }, "bogus number of FATs"),
    undescribed("fat_size_0", [](Base& b) { boot16(b, fat::BS_SECTORS_PER_FAT, 0); },
     "no 16-bit FAT size: not a FAT12 or FAT16 volume"),
    undescribed("total_sectors_beyond_image", [](Base& b) { boot16(b, fat::BS_TOTAL_SECTORS_16, 2881); },
     "volume larger than its image"),
    undescribed("sizes_overflowing_32_bits",
     [](Base& b) {
         boot16(b, fat::BS_BYTES_PER_SECTOR, 4096);
         boot16(b, fat::BS_TOTAL_SECTORS_16, 0);
         fat::poke32(b.volume.bytes, fat::BS_TOTAL_SECTORS_32, 0xFFFFFFFF);
     },
     "volume larger than its image"),
    undescribed("fat_and_root_beyond_16_bits",
     [](Base& b) {
         boot8(b, fat::BS_FAT_COUNT, 255);
         boot16(b, fat::BS_SECTORS_PER_FAT, 0xFFFF);
     },
     "FAT and root area beyond what DOS can address"),
    {"chain_loops_on_itself", [](Base& b) { fat::set_fat(b.volume, 2, 2); },
     NO_MEMORY, NO_MEMORY, NO_MEMORY},
    {"chain_of_two_in_a_cycle", [](Base& b) { fat::set_fat(b.volume, 3, 2); },
     NO_MEMORY, NO_MEMORY, NO_MEMORY},
    {"chain_tail_loops_back", [](Base& b) { fat::set_fat(b.volume, 4, 3); },
     NO_MEMORY, NO_MEMORY, NO_MEMORY},
    {"free_cluster_inside_chain", [](Base& b) { fat::set_fat(b.volume, 3, 0); },
     NO_MEMORY, NO_MEMORY, NO_MEMORY},
    {"cluster_1_inside_chain", [](Base& b) { fat::set_fat(b.volume, 3, 1); },
     NO_MEMORY, NO_MEMORY, NO_MEMORY},
    // A link above the highest cluster ends the chain: SUB is two clusters long then.
    {"link_above_highest_ends_chain", [](Base& b) { fat::set_fat(b.volume, 3, 0xFF0); },
     OK, OK, OK, true},
    // DOS takes a first cluster of 0 for the root, and 1 lies in front of the data area: such an
    // entry names no directory of its own, and the path is refused.
    {"subdirectory_at_cluster_0", [](Base& b) { sub_first_cluster(b, 0); },
     INVALID, INVALID, INVALID},
    {"subdirectory_at_cluster_1", [](Base& b) { sub_first_cluster(b, 1); },
     INVALID, INVALID, INVALID},
    // The same with the sound SUB behind it: the walk takes the first, as DOS does.
    {"subdirectory_at_cluster_0_in_front_of_another",
     [](Base& b) {
         fat::put_slot(b.volume, fat::root(), 2, fat::get_slot(b.volume, fat::root(), 0));
         sub_first_cluster(b, 0);
     },
     INVALID, INVALID, INVALID},
    {"subdirectory_above_highest", [](Base& b) { sub_first_cluster(b, 4000); },
     NO_MEMORY, NO_MEMORY, NO_MEMORY},
    // FAT12 entries that straddle a FAT sector boundary (byte 511 of a 512-byte sector).
    {"fat12_chain_across_sector_boundaries",
     [](Base& b) {
         fat::set_fat(b.volume, 3, 0);
         fat::set_fat(b.volume, 4, 0);
         fat::link_chain(b.volume, {2, 341, 682, 1365});
     },
     OK, OK, OK, true},
    {"directory_of_65536_slots",
     [](Base& b) {
         fat::Geometry g;
         g.sectors_per_cluster = 64;  // 32 KiB clusters, 1,024 slots each
         g.total_sectors = 17 + 100 * 64;
         g.sectors_per_fat = 1;
         b.volume = fat::make_volume(g);
         b.sub = fat::add_subdirectory(b.volume, fat::root(), 0, "SUB", uint16_t{64});
         fat::add_file(b.volume, b.sub, 2, "GONE    TXT", "gone");
     },
     NO_MEMORY, NO_MEMORY, NO_MEMORY},
    {"long_name_ordinals_0_and_above_63",
     [](Base& b) {
         fat::put_slot(b.volume, b.sub, 4, fat::lfn_slot(0x40, u"zero", 0));
         fat::put_slot(b.volume, b.sub, 5, fat::short_entry("ZERO    TXT"));
         fat::put_slot(b.volume, b.sub, 6, fat::lfn_slot(0xC1, u"high", 0));
         fat::put_slot(b.volume, b.sub, 7, fat::short_entry("HIGH    TXT"));
     },
     OK, OK, OK, true},
    {"long_name_group_cut_by_a_deleted_slot",
     [](Base& b) {
         fat::put_slot(b.volume, b.sub, 4, fat::lfn_slot(0x42, u"second part  ", 0));
         fat::put_slot(b.volume, b.sub, 5, fat::filled_slot(0, "\xE5" "DELETED TXT"));
         fat::put_slot(b.volume, b.sub, 6, fat::lfn_slot(0x01, u"first part   ", 0));
         fat::put_slot(b.volume, b.sub, 7, fat::short_entry("CUT     TXT"));
     },
     OK, OK, OK, true},
    {"live_entries_after_the_end_mark",
     [](Base& b) { fat::put_slot(b.volume, b.sub, 5, fat::short_entry("LIVE    TXT")); },
     OK, OK, OK, true},
};

class DamagedImage : public ::testing::TestWithParam<Case> {};

// Runs a tool on the damaged image and checks its message, its exit code and what it wrote.
void check_tool(const Case& c, const std::string& tool, const std::string& path,
                const std::string& expected_err, bool may_write) {
    run::TempDir dir;
    Base b = sound_base();
    c.damage(b);
    const std::string image = dir.file("a.img");
    fat::write_file(image, b.volume.bytes);
    const std::string trace = dir.file("trace");
    run::Env env = run::machine_env({"A=" + image, "", ""});
    env.push_back({"LNDOS_TRACE", trace});
    const run::Result r = run::run_tool(tool, {path}, env);
    SCOPED_TRACE(tool + " " + path + ": " + run::describe(r));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(run::escaped(r.err), run::escaped(expected_err));
    EXPECT_EQ(r.exit_code, expected_err.empty() ? 0 : 1);
    if (!may_write) {
        EXPECT_TRUE(fat::read_file(image) == b.volume.bytes) << "the image changed";
        const fat::Bytes written = fat::read_file(trace);
        EXPECT_EQ(std::string(written.begin(), written.end()).find("W "), std::string::npos)
            << "a sector was written";
    }
}

// Every tool ends with its message or its normal result, and writes nothing unsound.
TEST_P(DamagedImage, ToolsEndSoundly) {
    const Case& c = GetParam();
    check_tool(c, "lnview", "A:\\SUB", c.lnview, false);
    check_tool(c, "lnorder", "A:\\SUB", c.lnorder, c.lnorder.empty());
    check_tool(c, "lnerase", "A:\\SUB\\GONE.TXT", c.lnerase, c.erase_writes);
}

INSTANTIATE_TEST_SUITE_P(Rows, DamagedImage, ::testing::ValuesIn(CASES), ByName());

}  // namespace
