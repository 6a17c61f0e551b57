// The three tools on a volume inside each container and partition table: the same output and
// the same new volume bytes as on that volume in a raw image, nothing outside the volume
// changed, a run stopped while writing restored, and another program's write never lost.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/container_image.h"
#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/run_tool.h"

namespace {

using fat::Bytes;

// SUB holds twelve long-named files in reverse order, for lnorder to sort, and GONE.TXT for
// lnerase.
Bytes sample(const fat::Geometry& g) {
    fat::Volume v = fat::make_volume(g);
    const fat::Dir sub = fat::add_subdirectory(v, fat::root(), 0, "SUB", uint16_t{2});
    fat::add_file(v, fat::root(), 1, "FILE    TXT", "root file");
    uint16_t slot = 2;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "F" + std::to_string(40 - i);
        const std::string name11 = name + std::string(8 - name.size(), ' ') + "TXT";
        const std::u16string long_name = u"長い名前 " + std::u16string(name.begin(), name.end());
        slot = fat::put_slots(v, sub, slot,
                              fat::long_named(long_name, fat::short_entry(name11)));
    }
    fat::put_slots(v, sub, slot, fat::long_named(u"消えるファイル.txt", fat::short_entry("GONE    TXT")));
    return v.bytes;
}

fat::Geometry floppy_2hd() { return {1024, 1, 1, 2, 192, 1232, 0xFE, 2}; }
fat::Geometry fat12_256() { return {256, 4, 1, 2, 128, 4096, 0xF8, 6}; }
fat::Geometry fat16_1024() {
    fat::Geometry g = fat::small_fat16();
    g.bytes_per_sector = 1024;
    g.total_sectors = 16384;
    g.sectors_per_fat = 16;
    return g;
}

// A 360 KiB floppy, for the D88 disks of shorter sectors below.
fat::Geometry floppy_360k() { return {512, 2, 1, 2, 112, 720, 0xFD, 2}; }

const box::Chs FLOPPY{77, 2, 8, 1024};
const box::Chs PC98_HD{260, 8, 17, 512};     // 17 MiB, the emulators' 8 heads of 17 sectors
const box::Chs SASI{310, 8, 33, 256};        // 20 MiB of 256-byte sectors
const box::Chs FLOPPY_256{64, 2, 32, 256};   // 1 MiB of 256-byte sectors

// Where the volume lies in the disk, and the disk around a volume.
struct Case {
    std::string name;
    fat::Geometry volume;
    std::function<Bytes(const Bytes& volume)> file;  // the container file around a volume
    std::string suffix;                              // after the file's name in LNDOS_DRIVES
    bool dynamic_vhd = false;                        // its file is compared through the table
    bool vhd = false;                                // qemu-img reads it back
};

Bytes pc98(const box::Chs& g, const Bytes& volume) {
    box::Pc98Entry e;
    e.volume = volume;
    return box::pc98_disk(g, {e});
}

Bytes pc98_second(const box::Chs& g, const Bytes& volume) {
    box::Pc98Entry first;
    first.name = "OTHER";
    first.end_cylinder = 9;
    box::Pc98Entry second;
    second.start_cylinder = 10;
    second.volume = volume;
    return box::pc98_disk(g, {first, second});
}

Bytes mbr_logical(const Bytes& volume) {
    box::Logical other{fat::PART_FAT16, 64, Bytes(512 * 64, 0)};
    box::Logical ours{fat::PART_LINUX, 200, volume};
    return box::mbr_with_logicals({{fat::PART_FAT12, 63, Bytes(512, 0), 0}}, {other, ours});
}

std::vector<Case> cases() {
    const box::Chs raw_geometry{260, 16, 63, 512};
    const auto d88_of = [](const box::Chs& g) {
        return [g](const Bytes& v) { return box::d88(v, g); };
    };
    return {
        {"raw", fat::small_fat16(), [](const Bytes& v) { return v; }, ""},
        {"hdi_pc98_table", fat::small_fat16(),
         [](const Bytes& v) { return box::anex86(pc98(PC98_HD, v), PC98_HD); }, ""},
        {"hdi_pc98_table_partition_2", fat::small_fat16(),
         [](const Bytes& v) { return box::anex86(pc98_second(PC98_HD, v), PC98_HD); }, "#2"},
        {"hdi_256_byte_sectors_volume_of_1024", fat16_1024(),
         [](const Bytes& v) { return box::anex86(pc98(SASI, v), SASI); }, ""},
        {"nhd_pc98_table", fat::small_fat16(),
         [](const Bytes& v) { return box::nhd(pc98(PC98_HD, v), PC98_HD); }, ""},
        {"raw_pc98_table_16_heads_63_sectors", fat::small_fat16(),
         [raw_geometry](const Bytes& v) { return pc98(raw_geometry, v); }, ""},
        {"fdi_volume_of_256_byte_sectors", fat12_256(),
         [](const Bytes& v) { return box::anex86(v, FLOPPY_256); }, ""},
        {"fdi_2hd", floppy_2hd(), [](const Bytes& v) { return box::anex86(v, FLOPPY); }, ""},
        {"d88_2hd_sectors_reversed", floppy_2hd(),
         [](const Bytes& v) {
             box::D88Options o;
             o.reverse_sectors = true;
             return box::d88(v, FLOPPY, o);
         },
         ""},
        {"d88_128_byte_sectors", floppy_360k(), d88_of({40, 2, 36, 128}), ""},
        {"d88_256_byte_sectors", floppy_360k(), d88_of({40, 2, 18, 256}), ""},
        {"d88_512_byte_sectors", floppy_360k(), d88_of({40, 2, 9, 512}), ""},
        {"d88_second_disk", floppy_2hd(),
         [](const Bytes& v) {
             Bytes file = box::d88(sample(floppy_2hd()), FLOPPY);
             const Bytes second = box::d88(v, FLOPPY);
             file.insert(file.end(), second.begin(), second.end());
             return file;
         },
         "@2"},
        {"mbr_logical_5_under_type_83", fat::small_fat16(), mbr_logical, "#6"},
        {"vhd_fixed_mbr", fat::small_fat16(),
         [](const Bytes& v) { return box::vhd_fixed(fat::mbr_disk({{fat::PART_FAT16, 63, v, 0}})); },
         "", false, true},
        {"vhd_dynamic_mbr", fat::small_fat16(),
         [](const Bytes& v) { return box::vhd_dynamic(fat::mbr_disk({{fat::PART_FAT16, 63, v, 0}})); },
         "", true, true},
    };
}

struct Tool {
    std::string name;
    std::vector<std::string> args;
};

const std::vector<Tool> TOOLS = {
    {"lnview", {"A:\\SUB"}},
    {"lnorder", {"A:\\SUB"}},
    {"lnerase", {"A:\\SUB\\GONE.TXT"}},
};

class ContainerTools : public ::testing::TestWithParam<Case> {};

// What stands in the file after a run, compared with the raw run's volume: either the container
// made around that volume, byte for byte, or for a dynamic VHD the disk its table gives, with
// its headers, its footer and the entries of the blocks it had as they were.
void expect_same_as_raw(const Case& c, const Bytes& before, const Bytes& after,
                        const Bytes& raw_after) {
    const Bytes expected = c.file(raw_after);
    if (!c.dynamic_vhd) {
        EXPECT_TRUE(after == expected) << "the container differs from the one around the raw result";
        return;
    }
    EXPECT_TRUE(box::vhd_dynamic_disk(after) == box::vhd_dynamic_disk(expected));
    ASSERT_GE(after.size(), before.size());
    EXPECT_TRUE(Bytes(after.begin(), after.begin() + box::VHD_TABLE) ==
                Bytes(before.begin(), before.begin() + box::VHD_TABLE));
    EXPECT_TRUE(Bytes(after.end() - 512, after.end()) == Bytes(before.end() - 512, before.end()));
    for (size_t at = box::VHD_TABLE; at < box::VHD_TABLE + 512; at += 4) {
        if (box::be32(before, at) == 0xFFFFFFFF) continue;
        EXPECT_EQ(box::be32(after, at), box::be32(before, at));
    }
}

// qemu-img reads the written VHD as the disk it holds.
void expect_qemu_reads(const std::string& image, const Bytes& file, bool dynamic,
                       const run::TempDir& dir) {
    const std::string out = dir.file("qemu.raw");
    const run::Result convert =
        run::run_program({"qemu-img", "convert", "-f", "vpc", "-O", "raw", image, out});
    if (convert.exit_code == 127) GTEST_SKIP() << "qemu-img is not installed";
    ASSERT_EQ(convert.exit_code, 0) << run::describe(convert);
    const Bytes disk = dynamic ? box::vhd_dynamic_disk(file) : Bytes(file.begin(), file.end() - 512);
    EXPECT_TRUE(fat::read_file(out) == disk) << "qemu-img reads another disk";
}

TEST_P(ContainerTools, SameOutputAndVolumeAsOnTheRawVolume) {
    const Case& c = GetParam();
    const Bytes volume = sample(c.volume);
    run::TempDir dir;
    for (const Tool& tool : TOOLS) {
        SCOPED_TRACE(tool.name);
        const std::string raw = dir.file("raw.img");
        const std::string image = dir.file("disk." + c.name);
        fat::write_file(raw, volume);
        const Bytes before = c.file(volume);
        fat::write_file(image, before);
        const run::Result on_raw = run::run_tool(tool.name, tool.args, run::Machine{"A=" + raw, "", ""});
        const run::Result on_container =
            run::run_tool(tool.name, tool.args, run::Machine{"A=" + image + c.suffix, "", ""});
        ASSERT_EQ(on_raw.exit_code, 0) << run::describe(on_raw);
        expect::expect_run(on_container, on_raw.out, on_raw.err, on_raw.exit_code);
        const Bytes after = fat::read_file(image);
        expect_same_as_raw(c, before, after, fat::read_file(raw));
        if (c.vhd) expect_qemu_reads(image, after, c.dynamic_vhd, dir);
    }
}

// A run stopped after its first and after its third sector write (where it makes that many):
// the restore puts the file back byte for byte, a grown dynamic VHD to its old length.
TEST_P(ContainerTools, InterruptedRunIsRestored) {
    const Case& c = GetParam();
    const Bytes before = c.file(sample(c.volume));
    run::TempDir dir;
    const std::string image = dir.file("disk." + c.name);
    for (const char* k : {"1", "3"}) {
        SCOPED_TRACE(std::string("stopped after write ") + k);
        fat::write_file(image, before);
        run::Env stop = run::machine_env({"A=" + image + c.suffix, "", ""});
        stop.push_back({"LNDOS_STOP_AFTER_WRITES", k});
        const run::Result stopped = run::run_tool("lnorder", {"A:\\SUB"}, stop);
        if (stopped.exit_code == 0 && std::string(k) != "1") continue;
        EXPECT_EQ(stopped.exit_code, 137) << run::describe(stopped);
        const run::Result restored = run::run_tool("lndos", {"--restore", image}, run::Env{});
        EXPECT_EQ(restored.exit_code, 0) << run::describe(restored);
        EXPECT_TRUE(fat::read_file(image) == before) << "the file is not the one before";
    }
}

// Another program renames GONE.TXT between the run's reading and its writing: whatever the
// container's sector size, the change check sees it, and the run writes nothing.
TEST_P(ContainerTools, AnotherProgramsWriteIsNeverOverwritten) {
    const Case& c = GetParam();
    const Bytes before = c.file(sample(c.volume));
    const std::string name = "GONE    TXT";
    const size_t gone = std::string(before.begin(), before.end()).rfind(name);
    ASSERT_NE(gone, std::string::npos);
    Bytes other_only = before;
    other_only[gone + 1] = 'Q';
    run::TempDir dir;
    const std::string image = dir.file("disk." + c.name);
    for (const Tool& tool : TOOLS) {
        if (tool.name == "lnview") continue;
        SCOPED_TRACE(tool.name);
        fat::write_file(image, before);
        run::Env env = run::machine_env({"A=" + image + c.suffix, "", ""});
        env.push_back({"LNDOS_BEFORE_CHANGE_CHECK", "printf Q | dd of=" + image + " bs=1 seek=" +
                                                        std::to_string(gone + 1) +
                                                        " conv=notrunc status=none"});
        const run::Result r = run::run_tool(tool.name, tool.args, env);
        EXPECT_EQ(r.exit_code, 1) << run::describe(r);
        EXPECT_NE(r.err.find("' changed during the run: another program wrote to it"),
                  std::string::npos)
            << run::describe(r);
        EXPECT_TRUE(fat::read_file(image) == other_only) << "the run wrote over the other's write";
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerTools, ::testing::ValuesIn(cases()), expect::ByName());

// A write-protected D88 takes no write: DOS's write-protect error reaches the tools, and the
// file stays as it was.
TEST(WriteProtectedD88, ToolsGetTheWriteProtectErrorAndNothingIsWritten) {
    box::D88Options o;
    o.write_protected = true;
    const Bytes before = box::d88(sample(floppy_2hd()), FLOPPY, o);
    run::TempDir dir;
    const std::string image = dir.file("protected.d88");
    fat::write_file(image, before);
    const run::Result order = run::run_tool("lnorder", {"A:\\SUB"}, run::Machine{"A=" + image, "", ""});
    EXPECT_EQ(order.exit_code, 1) << run::describe(order);
    EXPECT_EQ(order.err, expect::WRITE_ERROR);
    const run::Result erase = run::run_tool("lnerase", {"A:\\SUB\\GONE.TXT"}, run::Machine{"A=" + image, "", ""});
    EXPECT_EQ(erase.exit_code, 1) << run::describe(erase);
    EXPECT_EQ(erase.err, expect::REMOVE_FILE) << "DOS's delete meets the write protection";
    EXPECT_TRUE(fat::read_file(image) == before);
    const run::Result view = run::run_tool("lnview", {"A:\\SUB"}, run::Machine{"A=" + image, "", ""});
    EXPECT_EQ(view.exit_code, 0) << run::describe(view);
}

}  // namespace
