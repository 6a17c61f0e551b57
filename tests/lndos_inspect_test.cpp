// lndos shows a person what the host DOS sees: the container, the table, the volume and its
// FAT, and where the tools say "Device not ready.", the check that failed.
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

Bytes floppy() { return fat::make_volume(fat::floppy_1440k()).bytes; }

// 40 × 8 × 17 × 512 gives the 2785280 bytes that the container line must show, and one cylinder is
// 8 × 17 × 512 = 69632 bytes.
const box::Chs HD{40, 8, 17, 512};

TEST(LndosInspect, HdiWithPc98TableShowsEveryLayer) {
    run::TempDir dir;
    const std::string image = dir.file("disk.hdi");
    fat::Geometry g = fat::floppy_1440k();
    g.media = 0xF8;
    box::Pc98Entry e;
    e.volume = fat::make_volume(g).bytes;
    fat::write_file(image, box::anex86(box::pc98_disk(HD, {e}), HD));
    const run::Result r = run::run_tool("lndos", {image}, run::Env{});
    EXPECT_EQ(r.exit_code, 0) << run::describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, image + ":\n"
              "  container: HDI, 40 cylinders, 8 heads, 17 sectors of 512 bytes, header of 4096 bytes; "
              "the disk is 2785280 bytes\n"
              "  partition table: PC-98\n"
              "    #1, mid 0xA0, sid 0xA1, start 69632, size 1531904, \"MS-DOS\", a FAT12 or FAT16 volume\n"
              "  volume: at byte 69632 of the disk, 1474560 bytes, in a space of 1531904 bytes\n"
              "  FAT12: 512 bytes per sector, 1 sector per cluster, 2847 clusters, 2 FATs of 9 sectors, "
              "224 root entries, 2880 sectors, media 0xF8\n");
}

// Where the tools say "Device not ready.", lndos names the check, for each drive of LNDOS_DRIVES
// when no image is named.
TEST(LndosInspect, DrivesWithoutParameterBlockSayWhy) {
    run::TempDir dir;
    Bytes bad = floppy();
    fat::poke16(bad, fat::BS_BYTES_PER_SECTOR, 1000);
    fat::write_file(dir.file("bad.img"), bad);
    fat::write_file(dir.file("good.img"), floppy());
    const run::Env env = {{"LNDOS_DRIVES", "A=" + dir.file("bad.img") + ";B=" + dir.file("good.img")}};
    const run::Result r = run::run_tool("lndos", {}, env);
    EXPECT_EQ(r.exit_code, 0) << run::describe(r);
    EXPECT_NE(r.out.find("A: " + dir.file("bad.img") + "\n  container: raw; the disk is 1474560 bytes\n"
                         "  partition table: none\n  volume: at byte 0 of the disk, 1474560 bytes\n"
                         "  no drive parameter block: bogus bytes per sector\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("B: " + dir.file("good.img") + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  FAT12: 512 bytes per sector"), std::string::npos) << r.out;
    const run::Result view = run::run_tool("lnview", {"A:\\"}, env);
    // The tools' "Device not ready." comes after the same reason.
    EXPECT_EQ(view.err, expect::no_dpb('A', "bogus bytes per sector"));
}

// ---------------------------------------------------------------------------------------------
// What lndos says of a volume, and the line the tools print before "Device not ready."
// ---------------------------------------------------------------------------------------------

// A boot sector of another file system at the start of bytes: the OEM name at 3, and for FAT32
// no 16-bit FAT size and its type text at 82, as mkfs.fat and the card makers write them.
Bytes foreign_volume(const char* file_system, size_t bytes) {
    Bytes v(bytes, 0);
    v[0] = 0xEB;
    v[1] = 0x58;
    v[2] = 0x90;
    fat::poke16(v, fat::BS_BYTES_PER_SECTOR, 512);
    v[510] = 0x55;
    v[511] = 0xAA;
    if (std::string(file_system) == "FAT32") {
        fat::poke8(v, fat::BS_SECTORS_PER_CLUSTER, 8);
        fat::poke16(v, fat::BS_RESERVED_SECTORS, 32);
        fat::poke8(v, fat::BS_FAT_COUNT, 2);
        fat::poke_bytes(v, 3, "mkfs.fat");
        fat::poke_bytes(v, 82, "FAT32   ");
    } else {
        fat::poke_bytes(v, 3, file_system);
    }
    return v;
}

// A card as it comes: an MBR whose one partition, from sector 2048 on, holds a FAT32 volume.
Bytes sd_card(uint8_t type, const char* file_system) {
    return fat::mbr_disk({{type, 2048, foreign_volume(file_system, 4096 * 512), 0}});
}

Bytes floppy_and_more() {
    Bytes b = floppy();
    b.resize(b.size() + 8192, 0);
    return b;
}

// A PC-98 table on a raw disk whose one entry holds no volume yet.
Bytes unformatted_pc98() {
    box::Pc98Entry e;
    e.volume = Bytes(HD.heads * HD.sectors * 512 * 4, 0);
    return box::pc98_disk(HD, {e});
}

struct SeenCase {
    const char* name;
    std::function<Bytes()> image;
    std::string seen;       // a line of lndos's description, as it stands there
    std::string why_not;    // for a volume without a parameter block, the check the tools name
};
void PrintTo(const SeenCase& c, std::ostream* os) { *os << c.name; }

class LndosSees : public ::testing::TestWithParam<SeenCase> {};

TEST_P(LndosSees, SaysWhatTheToolsSay) {
    const SeenCase& c = GetParam();
    run::TempDir dir;
    const std::string image = dir.file("disk.img");
    fat::write_file(image, c.image());
    const run::Result r = run::run_tool("lndos", {image}, run::Env{});
    EXPECT_EQ(r.exit_code, 0) << run::describe(r);
    EXPECT_NE(r.out.find("\n" + c.seen + "\n"), std::string::npos) << r.out;
    if (c.why_not.empty()) return;
    EXPECT_NE(r.out.find("\n  no drive parameter block: " + c.why_not + "\n"), std::string::npos) << r.out;
    const run::Result view = run::run_tool("lnview", {image + "::"}, run::Env{});
    EXPECT_EQ(view.err, expect::no_dpb('A', c.why_not));
}

INSTANTIATE_TEST_SUITE_P(Lndos, LndosSees,
    ::testing::Values(
        SeenCase{"SdCardWithFat32", [] { return sd_card(0x0C, "FAT32"); },
                 "    #1, type 0x0C, start 1048576, size 2097152",
                 "no partition holds a FAT12 or FAT16 volume (#1: FAT32)"},
        SeenCase{"CardWithExfat", [] { return sd_card(0x07, "EXFAT   "); },
                 "  partition table: MBR", "no partition holds a FAT12 or FAT16 volume (#1: exFAT)"},
        SeenCase{"LinuxPartition", [] { return sd_card(fat::PART_LINUX, ""); },
                 "  partition table: MBR", "no partition holds a FAT12 or FAT16 volume (#1: type 0x83)"},
        SeenCase{"Fat32Volume", [] { return foreign_volume("FAT32", 8192 * 512); },
                 "  partition table: none", "a FAT32 volume, not FAT12 or FAT16"},
        SeenCase{"NtfsVolume", [] { return foreign_volume("NTFS    ", 8192 * 512); },
                 "  partition table: none", "an NTFS volume, not FAT12 or FAT16"},
        SeenCase{"VolumeSmallerThanItsSpace", floppy_and_more,
                 "  volume: at byte 0 of the disk, 1474560 bytes, in a space of 1482752 bytes", ""},
        SeenCase{"GuessedPc98Geometry", unformatted_pc98,
                 "  partition table: PC-98; the disk has no geometry and no entry starts a FAT volume, "
                 "so the offsets below rest on a guessed one",
                 "no partition holds a FAT12 or FAT16 volume (#1: sid 0xA1)"}),
    expect::ByName{});

// Linux's own file systems and blank images, made as a Linux user makes them, are named as
// such, where the boot sector's first failed check alone would say "bogus bytes per sector":
// by lndos, and by the line before a tool's "Device not ready.". IMAGE is the file made.
struct MadeCase {
    std::string name;
    std::string command;
    bool in_partition;  // the volume made is put in the one partition of an MBR disk
    std::string why_not;
};

const std::vector<MadeCase> MADE = {
    {"ext2_by_mkfs", "truncate -s 8M IMAGE && mkfs.ext2 -q -F IMAGE", false,
     "an ext2 volume, not FAT12 or FAT16"},
    {"ext3_by_mkfs", "truncate -s 8M IMAGE && mkfs.ext3 -q -F IMAGE", false,
     "an ext3 volume, not FAT12 or FAT16"},
    {"ext4_by_mkfs", "truncate -s 8M IMAGE && mkfs.ext4 -q -F IMAGE", false,
     "an ext4 volume, not FAT12 or FAT16"},
    {"ext4_in_a_partition", "truncate -s 8M IMAGE && mkfs.ext4 -q -F IMAGE", true,
     "no partition holds a FAT12 or FAT16 volume (#1: ext4)"},
    {"zeros_by_truncate", "truncate -s 1440K IMAGE", false, expect::BLANK_VOLUME},
    {"zeros_by_dd", "dd if=/dev/zero of=IMAGE bs=1k count=1440 status=none", false,
     expect::BLANK_VOLUME},
};

class LndosNames : public ::testing::TestWithParam<MadeCase> {};

TEST_P(LndosNames, WhatLinuxMadeAsTheToolsDo) {
    const MadeCase& c = GetParam();
    if (!run::installed("mkfs.ext4")) GTEST_SKIP() << "mkfs.ext4 (e2fsprogs) is not installed";
    run::TempDir dir;
    const std::string image = dir.file("made.img");
    const run::Result made = run::run_shell(expect::with_image(c.command, image));
    ASSERT_EQ(made.exit_code, 0) << run::describe(made);
    if (c.in_partition)
        fat::write_file(image, fat::mbr_disk({{fat::PART_LINUX, 2048, fat::read_file(image), 0}}));
    const run::Result r = run::run_tool("lndos", {image}, run::Env{});
    EXPECT_EQ(r.exit_code, 0) << run::describe(r);
    EXPECT_NE(r.out.find("\n  no drive parameter block: " + c.why_not + "\n"), std::string::npos)
        << r.out;
    expect::expect_run(run::run_tool("lnview", {image + "::"}, run::Env{}), "",
                       expect::no_dpb('A', c.why_not), 1);
}

INSTANTIATE_TEST_SUITE_P(Linux, LndosNames, ::testing::ValuesIn(MADE), expect::ByName());

// mkfs.fat -S 2048 gives a 1440 KiB floppy 224 root entries in three and a half sectors.
TEST(LndosInspect, RootThatDoesNotFillWholeSectorsIsFlagged) {
    run::TempDir dir;
    const std::string image = dir.file("floppy.img");
    const run::Result made = run::run_program({"mkfs.fat", "-C", "-S", "2048", "-i", "1234ABCD", image, "1440"});
    ASSERT_EQ(made.exit_code, 0) << run::describe(made);
    const run::Result r = run::run_tool("lndos", {image}, run::Env{});
    EXPECT_NE(r.out.find("\n  root directory: 224 entries do not fill its 4 sectors; DOS rounds it "
                         "up, so the data starts at sector 7, where tools that do not round "
                         "disagree\n"),
              std::string::npos) << r.out;
}

TEST(LndosInspect, DirectoryIsNoImage) {
    run::TempDir dir;
    const run::Result r = run::run_tool("lndos", {dir.path}, run::Env{});
    EXPECT_EQ(r.exit_code, 1) << run::describe(r);
    EXPECT_EQ(r.err, "lndos: cannot open '" + dir.path + "': Is a directory\n");
    const run::Result view = run::run_tool("lnview", {"A:\\"}, run::Env{{"LNDOS_DRIVES", "A=" + dir.path}});
    expect::expect_run(view, "", "LNDOS_DRIVES: cannot open '" + dir.path + "': Is a directory\n", 1);
}

TEST(LndosInspect, UnreadAndDamagedContainersAreNamed) {
    run::TempDir dir;
    Bytes qcow(4096, 0);
    fat::poke_bytes(qcow, 0, "QFI\xfb");
    fat::write_file(dir.file("a.qcow2"), qcow);
    Bytes hdi = box::anex86(floppy(), {80, 2, 18, 512});
    // Cutting 4096 bytes, as many as the header takes, leaves the header's geometry promising more
    // data than the file holds.
    hdi.erase(hdi.end() - 4096, hdi.end());
    fat::write_file(dir.file("short.fdi"), hdi);
    const run::Result r = run::run_tool("lndos", {dir.file("a.qcow2"), dir.file("short.fdi")}, run::Env{});
    // One unread container is enough for exit code 1, yet both descriptions go to standard output,
    // in argument order.
    EXPECT_EQ(r.exit_code, 1) << run::describe(r);
    EXPECT_EQ(r.out, dir.file("a.qcow2") + ":\n"
              "  container: qcow2 images are not read; qemu-img convert -O raw makes a raw image of it\n" +
              dir.file("short.fdi") + ":\n"
              "  container: the disk (1474560 bytes after a header of 4096) runs past the end of the file\n");
}

// What lndos adds where the tools' messages alone would send a person the wrong way: the
// partitions that overlap, and the sectors a D88 disk lacks. Each row's lines stand in the
// description as given.
struct Shown {
    std::string name;
    // A function rather than the bytes, so that each image is built only when its own test runs.
    std::function<Bytes()> file;
    std::string lines;
};

const box::Chs FLOPPY_2HD{77, 2, 8, 1024};

// The 1232 sectors of 1024 bytes must equal 77 × 2 × 8 of FLOPPY_2HD, since the volume fills the
// whole disk.
Bytes floppy_2hd() { return fat::make_volume({1024, 1, 1, 2, 192, 1232, 0xFE, 2}).bytes; }

// SHOWN joins this string to its rows during static initialization, so it must stay defined above
// that table.
const std::string D88_LINE = "  container: D88, disk 1 of 1 \"LNTEST\", media 0x20, ";

const std::vector<Shown> SHOWN = {
    {"mbr_primaries_overlap",
     [] {
         // The first partition covers sectors 63 to 2942; the second, sectors 500 to 599, lies
         // wholly inside it. The second has no contents, so its line names no volume.
         return fat::mbr_disk(
             {{fat::PART_FAT16, 63, floppy(), 0}, {fat::PART_FAT16, 500, Bytes(), 100}});
     },
     "  partition table: MBR\n"
     "    #1, type 0x06, start 32256, size 1474560, a FAT12 or FAT16 volume, overlaps #2\n"
     "    #2, type 0x06, start 256000, size 51200, overlaps #1\n"},
    {"d88_whole_disk", [] { return box::d88(floppy_2hd(), FLOPPY_2HD); },
     D88_LINE + "77 cylinders, 2 heads, 8 sectors of 1024 bytes; the disk is 1261568 bytes\n"
     "  partition table: none\n"},
    {"d88_track_table_repeats_an_offset",
     [] {
         Bytes f = box::d88(floppy_2hd(), FLOPPY_2HD);
         // Table entries are 4 bytes each. With entry 3 pointing at track 2, nothing leads to
         // track 3 any more, and its 8 sectors, 3 × 8 = 24 to 31, go missing.
         const uint32_t track2 = fat::get32(f.data() + box::D88_TRACK_TABLE + 4 * 2);
         fat::poke32(f, box::D88_TRACK_TABLE + 4 * 3, track2);
         return f;
     },
     D88_LINE + "77 cylinders, 2 heads, 8 sectors of 1024 bytes; the disk is 1261568 bytes\n"
     "  missing sectors, which DOS does not find: 24 to 31 (8 of 1232)\n"},
    {"d88_sector_claims_cylinder_and_head_255",
     [] {
         Bytes f = box::d88(floppy_2hd(), FLOPPY_2HD);
         // Sector 8 is the first of cylinder 0, head 1. Its header starts with the cylinder and
         // head bytes. Claiming 255 for both stretches the disk to 256 × 256 × 8 = 524288 sectors,
         // of which only 1232 exist. Sector 8 is then missing from its old place, and so are heads
         // 2 to 255 of each cylinder, such as 16 to 2047.
         const size_t header = box::d88_data_offset(f, FLOPPY_2HD, 8) - box::D88_SECTOR_HEADER;
         f[header] = 255;
         f[header + 1] = 255;
         return f;
     },
     D88_LINE + "256 cylinders, 256 heads, 8 sectors of 1024 bytes; the disk is 536870912 bytes\n"
     "  missing sectors, which DOS does not find: 8, 16 to 2047, 2064 to 4095, 4112 to 6143, "
     "6160 to 8191, 8208 to 10239, 10256 to 12287, 12304 to 14335 and 71 more runs "
     "(523056 of 524288)\n"},
};

class LndosShows : public ::testing::TestWithParam<Shown> {};

TEST_P(LndosShows, LinesThatNameTheDamage) {
    run::TempDir dir;
    const std::string image = dir.file("disk");
    fat::write_file(image, GetParam().file());
    const run::Result r = run::run_tool("lndos", {image}, run::Env{});
    EXPECT_EQ(r.exit_code, 0) << run::describe(r);
    // The lines must stand together, so the d88_whole_disk row also proves that no line about
    // missing sectors comes between geometry and partition table.
    EXPECT_NE(r.out.find(GetParam().lines), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Damage, LndosShows, ::testing::ValuesIn(SHOWN), expect::ByName());

// lndos reads LNDOS_DRIVES as the tools do: what a tool refuses, lndos refuses with the same line
// behind its name, before it describes any drive. IMAGE stands for a good floppy's path.
struct DrivesCase {
    std::string name;
    std::string drives;
    std::string why;  // after "LNDOS_DRIVES: "
};

const std::vector<DrivesCase> DRIVES_REFUSED = {
    {"digit_for_a_letter", "1=IMAGE", "'1=IMAGE' is not of the form X=image[#N]"},
    {"no_letter", "IMAGE", "'IMAGE' is not of the form X=image[#N]"},
    {"letter_twice", "A=IMAGE;A=IMAGE", "drive A: is mapped twice"},
    {"letter_twice_in_two_cases", "B=IMAGE;b=IMAGE", "drive B: is mapped twice"},
    {"twice_after_a_good_item", "A=IMAGE;C=IMAGE;c=IMAGE", "drive C: is mapped twice"},
    {"items_separated_by_a_comma", "A=IMAGE,B=IMAGE",
     "'A=IMAGE,B=IMAGE': items are separated by ';', as in 'A=IMAGE;B=IMAGE'"},
};

class LndosDrives : public ::testing::TestWithParam<DrivesCase> {};

TEST_P(LndosDrives, RefusedAsTheToolsRefuseThem) {
    const DrivesCase& c = GetParam();
    run::TempDir dir;
    const std::string image = dir.file("f.img");
    fat::write_file(image, floppy());
    const run::Env env = {{"LNDOS_DRIVES", expect::with_image(c.drives, image)}};
    const std::string line = "LNDOS_DRIVES: " + expect::with_image(c.why, image) + "\n";
    expect::expect_run(run::run_tool("lndos", {}, env), "", "lndos: " + line, 1);
    expect::expect_run(run::run_tool("lnview", {"A:\\"}, env), "", line, 1);
}

INSTANTIATE_TEST_SUITE_P(Lndos, LndosDrives, ::testing::ValuesIn(DRIVES_REFUSED), expect::ByName());

TEST(LndosInspect, NoImageAndNoDrivesIsAMistake) {
    const run::Result r = run::run_tool("lndos", {}, run::Env{});
    // Having nothing to describe is an error, unlike a damaged drive or disk above, which is
    // described with exit code 0.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "lndos: name an image, or set LNDOS_DRIVES\n");
}

}  // namespace
