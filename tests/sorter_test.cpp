// End-to-end tests of lnorder: the built program sorts directories of images composed slot by
// slot, and its standard output, standard error, exit code and the whole image afterwards are
// compared byte for byte. The placement is also checked in-process against the plain rule it
// speeds up: every group goes to the lowest free slot, searched from slot 0.

#include "sorter/reorder.h"
#include "sorter/sort_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/run_tool.h"

namespace {

using namespace expect;

using fat::Slot;
using fat::Volume;
using Slots = std::vector<Slot>;

const std::string HELP =
    "<LnOrder> VFAT Directry Sort    Version 0.10\r\n"
    "Copyright (C) 2026 the lntools authors\r\n"
    "\r\n"
    "Usage: lnorder [option] dirname\r\n"
    "Options:\r\n"
    "/f sort by filename\r\n"
    "/e sort by extention\r\n"
    "/? print help\r\n";

std::string header(const std::string& path) { return "\r\n Sort the Directory of " + path + "\r\n\r\n"; }

// ---------------------------------------------------------------------------------------------
// Slots
// ---------------------------------------------------------------------------------------------

// A file entry whose every field differs from file to file, so that a slot copied from the
// wrong place shows.
Slot file(const std::string& name11, int n, uint8_t attributes = fat::A_ARCHIVE) {
    return fat::short_entry(name11, attributes, fat::dos_time(n % 24, n % 60, 2 * (n % 30)),
                            fat::dos_date(1990 + n % 40, 1 + n % 12, 1 + n % 28),
                            static_cast<uint16_t>(300 + n), static_cast<uint32_t>(1000 * n + 7));
}

Slot directory_entry(const std::string& name11, int n) { return file(name11, n, fat::A_DIR); }

// What the collection leaves of a slot: 0xE5 in front of its other 31 bytes.
Slot freed(Slot s) {
    s[0] = 0xE5;
    return s;
}

using fat::long_named;

// The slots of several groups, one after the other.
Slots join(std::initializer_list<Slots> parts) {
    Slots all;
    for (const Slots& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::u16string utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A slot's bytes, escaped, for a failure message.
std::string slot_text(const Slot& s) { return run::escaped(std::string(s.begin(), s.end())); }

// ---------------------------------------------------------------------------------------------
// Images
// ---------------------------------------------------------------------------------------------

// Where a case's directory lives on a 1.44 MB floppy: the root area, or C:\SUB, whose chain
// runs backwards through scattered clusters, and whose root stands beside a volume label and a
// file. The cluster after the chain's last holds bytes that look like entries: a tool that read
// past its directory would find them.
enum class Where { ROOT, SUB };

const std::vector<uint16_t> SUB_CLUSTERS = {60, 41, 52, 30, 75, 44};
constexpr uint16_t BEHIND_SUB = 200;

struct Image {
    Volume volume;
    fat::Dir dir;
    uint16_t first;  // the first slot a case gives: 2 in a subdirectory, after "." and ".."
};

Image make_image(Where where, uint16_t clusters = 1) {
    Image image{fat::make_volume(fat::floppy_1440k()), fat::root(), 0};
    if (where == Where::ROOT) return image;
    Volume& v = image.volume;
    fat::put_slot(v, fat::root(), 0, fat::short_entry("LNTEST     ", fat::A_LABEL));
    fat::add_file(v, fat::root(), 1, "README  TXT", std::string(700, 'r'), fat::dos_time(9, 5),
                  fat::dos_date(1995, 6, 15));
    const std::vector<uint16_t> chain(SUB_CLUSTERS.begin(), SUB_CLUSTERS.begin() + clusters);
    image.dir = fat::add_subdirectory(v, fat::root(), 2, "SUB", chain, fat::dos_time(10, 0),
                                      fat::dos_date(1995, 6, 15));
    image.first = 2;
    for (uint16_t k = 0; k < fat::slots_per_cluster(v.geometry); ++k)
        fat::put_cluster_slot(v, BEHIND_SUB, k, file("AAAAAAAATXT", k));
    return image;
}

// The slots of a directory, one text per slot, for a readable comparison.
std::vector<std::string> slot_texts(const Volume& v, const fat::Dir& d, uint16_t count) {
    std::vector<std::string> texts;
    for (uint16_t i = 0; i < count; ++i) texts.push_back(std::to_string(i) + ": " + slot_text(fat::get_slot(v, d, i)));
    return texts;
}

void expect_image(const fat::Bytes& actual, const Volume& expected, const fat::Dir& d, uint16_t slots) {
    const Volume found{expected.geometry, actual};
    EXPECT_EQ(slot_texts(found, d, slots), slot_texts(expected, d, slots));
    EXPECT_EQ(image_difference(actual, expected.bytes, expected.geometry.bytes_per_sector), "");
}

run::Result lnorder(const std::vector<std::string>& args, const std::string& image_path,
                    const std::string& version = "", const std::string& cwd = "") {
    return run::run_tool("lnorder", args, run::Machine{"C=" + image_path, cwd, version});
}

// ---------------------------------------------------------------------------------------------
// Layouts: a directory before and after a successful run, slot by slot
// ---------------------------------------------------------------------------------------------

struct LayoutCase {
    std::string name;
    Where where;
    std::vector<std::string> args;
    std::string header_path;
    Slots before;  // from slot 0 of the root, or from slot 2 of C:\SUB
    Slots after;
    uint16_t clusters = 1;  // of C:\SUB
    std::string version = "";
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Slots 2 to 7 of a subdirectory of 16 slots: ZETAFI~1.TXT with one long-name entry, a deleted
// entry, ALPHAD~1.TXT with two. By name ALPHAD~1.TXT's group goes to slots 2 to 4, ZETAFI~1.TXT's
// to 5 and 6, and slot 7 is left free with the other 31 bytes of the old ALPHAD~1.TXT entry.
const Slots ZETA = long_named(u"Zeta file.txt", file("ZETAFI~1TXT", 1));            // 0x41, short
const Slots ALPHA = long_named(u"Alpha document.txt", file("ALPHAD~1TXT", 2));      // 0x42, 0x01, short
const Slot OLD = freed(file("OLD     TXT", 3));

LayoutCase worked_example(const std::string& name, std::vector<std::string> args, const std::string& version) {
    return {name, Where::SUB, std::move(args), "C:\\SUB",
            join({ZETA, {OLD}, ALPHA}),
            join({ALPHA, ZETA, {freed(ALPHA[2])}}),
            1, version};
}

std::vector<LayoutCase> layout_cases() {
    std::vector<LayoutCase> cases;
    cases.push_back(worked_example("WorkedExample", {"C:\\SUB"}, ""));
    cases.push_back(worked_example("WorkedExampleUnderDos330", {"c:\\sub\\"}, "3.30"));
    cases.push_back(worked_example("WorkedExampleByFilenameOption", {"/f", "C:/SUB"}, "5.00"));

    {
        // Deleted slots between the entries gather behind the last moved group, each with the
        // 31 bytes that stood at its new place.
        const Slot del1 = freed(file("GONE1   TXT", 10));
        const Slot del2 = freed(file("GONE2   TXT", 11));
        const Slot del3 = freed(file("GONE3   TXT", 12));
        const Slot c = file("CCC     TXT", 13);
        const Slots b = long_named(u"bravo file name.txt", file("BRAVOF~1TXT", 14));
        const Slot a = file("AAA     TXT", 15);
        cases.push_back({"DeletedSlotsGatherBehindTheGroups", Where::SUB, {"C:\\SUB"}, "C:\\SUB",
                         join({{del1, c, del2}, b, {del3, a}}),
                         join({{a}, b, {c, freed(b[2]), del3, freed(a)}})});
    }
    {
        // In the root a movable entry can stand in slot 0 with no group in front of it, and the
        // first group goes to slot 0; the label keeps its slot, also when its 11 bytes are a
        // file's. Directories first; a read-only file moves like any other.
        const Slot zulu = file("ZULU    TXT", 20, fat::A_READ_ONLY | fat::A_ARCHIVE);
        const Slot label = fat::short_entry("BRAVO   TXT", fat::A_LABEL);
        const Slot bravo = file("BRAVO   TXT", 21);
        const Slots alpha = long_named(u"alpha file", file("ALPHAF~1   ", 22));
        const Slot aardvark = file("AARDVARKTXT", 23);
        const Slot docs = directory_entry("DOCS       ", 24);
        cases.push_back({"RootFromSlotZeroAroundTheLabel", Where::ROOT, {"C:\\"}, "C:\\",
                         join({{zulu, label, bravo}, alpha, {aardvark, docs}}),
                         join({{docs, label, aardvark}, alpha, {bravo, zulu}})});
    }
    {
        const Slot b_bat = file("B       BAT", 30);
        const Slot a_txt = file("A       TXT", 31);
        const Slots main = long_named(u"main program", file("MAINPR~1   ", 32));
        const Slot a_bat = file("A       BAT", 33);
        const Slot src = directory_entry("SRC     ZIP", 34);
        const Slots before = join({{b_bat, a_txt}, main, {a_bat, src}});
        cases.push_back({"RootByExtension", Where::ROOT, {"/e", "C:\\"}, "C:\\", before,
                         join({{src}, main, {a_bat, b_bat, a_txt}})});
        cases.push_back({"RootByName", Where::ROOT, {"C:\\"}, "C:\\", before,
                         join({{src, a_bat, a_txt, b_bat}, main})});
    }
    {
        // A hidden entry with its long name and a system entry keep their slots: the groups that
        // come first fill the free slots in front of them exactly.
        const Slot c = file("CCC     TXT", 40);
        const Slots secret = long_named(u"secret.notes", file("SECRET~1NOT", 41, fat::A_HIDDEN));
        const Slot io = file("IO      SYS", 42, fat::A_HIDDEN | fat::A_SYSTEM);
        const Slot cfg = file("CONFIG  SYS", 43, fat::A_SYSTEM);
        const Slots bravo = long_named(u"bravo long", file("BRAVOL~1   ", 44));
        const Slot a = file("AAA     TXT", 45);
        cases.push_back({"HiddenAndSystemKeepTheirSlots", Where::SUB, {"C:\\SUB"}, "C:\\SUB",
                         join({{c}, secret, {io, cfg}, bravo, {a}}),
                         join({{a}, secret, {io, cfg}, bravo, {c}})});
    }
    {
        // Long-name entries that make no whole group of the entry behind them stay where they
        // are, and the entry moves alone: a broken sequence, an entry of another short name's
        // checksum, a part cut off from its entry with 0x40 though its checksum is right, and
        // long-name entries in front of a deleted short entry.
        const Slot stale3 = fat::lfn_slot(0x43, u"stale three", 0x11);
        const Slot wrong5 = fat::lfn_slot(0x05, u"wrong number", 0x22);
        const Slot foreign1 = fat::lfn_slot(0x41, u"someone else", 0x33);
        const Slot zzz = file("ZZZ     TXT", 50);
        const Slot aaa = file("AAA     TXT", 51);
        const Slot cut1 = fat::lfn_slot(0x01, u"cut off", fat::name_checksum("MMM     TXT"));
        const Slot mmm = file("MMM     TXT", 52);
        const Slot orphan = fat::lfn_slot(0x41, u"deleted one", fat::name_checksum("DELETED TXT"));
        const Slot gone = freed(file("DELETED TXT", 53));
        cases.push_back({"BrokenAndOrphanLongNamesStay", Where::SUB, {"C:\\SUB"}, "C:\\SUB",
                         {stale3, wrong5, foreign1, zzz, aaa, cut1, mmm, orphan, gone},
                         {stale3, wrong5, foreign1, aaa, mmm, cut1, zzz, orphan, gone}});
    }
    {
        // The largest group, 63 long-name entries and the short entry, moves as one block of
        // 64 slots across the cluster boundaries of a scattered chain.
        Slots big;
        for (int k = 63; k >= 1; --k) {
            const std::u16string chars = u"part " + std::u16string(1, static_cast<char16_t>(u'A' + k % 26));
            big.push_back(fat::lfn_slot(static_cast<uint8_t>(k | (k == 63 ? 0x40 : 0)), chars,
                                        fat::name_checksum("BIGNAM~1TXT")));
        }
        big.push_back(file("BIGNAM~1TXT", 60));
        const Slot zzz = file("ZZZ     TXT", 61);
        const Slot gone = freed(file("GONE    TXT", 62));
        const Slot aaa = file("AAA     TXT", 63);
        cases.push_back({"LargestGroupOf64Slots", Where::SUB, {"C:\\SUB"}, "C:\\SUB",
                         join({{zzz, gone}, big, {aaa}}),
                         join({{aaa}, big, {zzz, freed(aaa)}}), 5});
    }
    {
        // Every slot in use: no end of the directory, and the collection stops after the last.
        Slots before;
        Slots after;
        for (int k = 0; k < 7; ++k) {
            const std::string name = std::string(1, static_cast<char>('G' - k)) + "FILE~1 TXT";
            const std::u16string long_name = std::u16string(1, static_cast<char16_t>(u'g' - k)) + u" file.txt";
            const Slots group = long_named(long_name, file(name, 70 + k));
            before.insert(before.end(), group.begin(), group.end());
            after.insert(after.begin(), group.begin(), group.end());
        }
        cases.push_back({"NoEndOfDirectory", Where::SUB, {"C:\\SUB"}, "C:\\SUB", before, after});
    }
    cases.push_back({"EmptySubdirectory", Where::SUB, {"C:\\SUB"}, "C:\\SUB", {}, {}});
    cases.push_back({"EmptyRoot", Where::ROOT, {"C:\\"}, "C:\\", {}, {}});
    {
        const Slots only = long_named(u"just one file.txt", file("JUSTON~1TXT", 80));
        cases.push_back({"OneGroupStaysWhereItIs", Where::SUB, {"C:\\SUB"}, "C:\\SUB", only, only});
    }
    return cases;
}

class SorterLayouts : public ::testing::TestWithParam<LayoutCase> {};

// The directory is written in its new order, and nothing else changes.
TEST_P(SorterLayouts, WriteNewOrderOnly) {
    const LayoutCase& c = GetParam();
    ASSERT_EQ(c.before.size(), c.after.size());
    Image before = make_image(c.where, c.clusters);
    fat::put_slots(before.volume, before.dir, before.first, c.before);
    Image expected = before;
    fat::put_slots(expected.volume, expected.dir, expected.first, c.after);
    const uint16_t slots = c.where == Where::ROOT
                               ? before.volume.geometry.root_entries
                               : static_cast<uint16_t>(c.clusters * fat::slots_per_cluster(before.volume.geometry));

    run::TempDir tmp;
    const std::string img = tmp.file("c.img");
    fat::write_file(img, before.volume.bytes);
    expect_run(lnorder(c.args, img, c.version), header(c.header_path), "", 0);
    expect_image(fat::read_file(img), expected.volume, expected.dir, slots);

    // A directory just sorted in the same order is written back with the bytes it had.
    expect_run(lnorder(c.args, img, c.version), header(c.header_path), "", 0);
    expect_image(fat::read_file(img), expected.volume, expected.dir, slots);
}

INSTANTIATE_TEST_SUITE_P(Lnorder, SorterLayouts, ::testing::ValuesIn(layout_cases()),
                         ByName{});

// ---------------------------------------------------------------------------------------------
// A subdirectory larger than 64 KiB
// ---------------------------------------------------------------------------------------------

// 40 clusters of 2 KiB, 2,560 slots, in a chain that runs backwards across the volume, filled
// with groups of one to three slots in descending order of name and deleted slots between them.
TEST(SorterLarge, SubdirectoryOver64KiBIsSortedAcrossItsClusters) {
    Volume v = fat::make_volume(fat::small_fat16());
    std::vector<uint16_t> chain;
    for (uint16_t k = 0; k < 40; ++k) chain.push_back(static_cast<uint16_t>(600 - 7 * k));
    const fat::Dir dir = fat::add_subdirectory(v, fat::root(), 0, "BIG", chain);
    const uint16_t slot_count = static_cast<uint16_t>(chain.size() * fat::slots_per_cluster(v.geometry));
    ASSERT_GT(slot_count, 2048);

    std::vector<Slots> groups;  // in ascending order of name
    Slots before;
    int deleted = 0;
    for (int n = 1199; n >= 0 && 2 + before.size() < 2400u; --n) {
        char name[12];
        std::snprintf(name, sizeof name, "F%05d  TXT", n);
        const std::string digits = std::to_string(n);
        Slots group;
        if (n % 3 == 0) group = {file(name, n)};
        if (n % 3 == 1) group = long_named(utf16("file " + digits), file(name, n));
        if (n % 3 == 2) group = long_named(utf16("the long file " + digits), file(name, n));
        if (n % 17 == 0) {
            before.push_back(freed(file("GONE    TXT", n)));
            ++deleted;
        }
        before.insert(before.end(), group.begin(), group.end());
        groups.insert(groups.begin(), group);
    }
    fat::put_slots(v, dir, 2, before);

    Volume expected = v;
    uint16_t at = 2;
    for (const Slots& g : groups) at = fat::put_slots(expected, dir, at, g);
    for (int k = 0; k < deleted; ++k, ++at) fat::put_slot(expected, dir, at, freed(fat::get_slot(v, dir, at)));
    ASSERT_EQ(at, 2 + before.size());

    run::TempDir tmp;
    const std::string img = tmp.file("c.img");
    fat::write_file(img, v.bytes);
    expect_run(lnorder({"C:\\BIG"}, img), header("C:\\BIG"), "", 0);
    expect_image(fat::read_file(img), expected, dir, slot_count);
    expect_run(lnorder({"C:\\BIG"}, img, "3.30"), header("C:\\BIG"), "", 0);
    expect_image(fat::read_file(img), expected, dir, slot_count);
}

// ---------------------------------------------------------------------------------------------
// Options: the first argument picks the order, the last is the directory
// ---------------------------------------------------------------------------------------------

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    bool by_extension;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class SorterOptions : public ::testing::TestWithParam<OptionCase> {};

// C:\E holds three files whose orders by name and by extension differ; the current directory
// is C:\SUB, so that "/e" taken as a path is C:\E and nothing else.
// The last argument is sorted in the order that the first one picks.
TEST_P(SorterOptions, LastByFirst) {
    const OptionCase& c = GetParam();
    Image image = make_image(Where::SUB);
    Volume& v = image.volume;
    const fat::Dir e = fat::add_subdirectory(v, fat::root(), 3, "E", 1);
    const Slot b_c = file("B       C  ", 90);
    const Slot a_h = file("A       H  ", 91);
    const Slot c_bat = file("C       BAT", 92);
    fat::put_slots(v, e, 2, {b_c, c_bat, a_h});
    Volume expected = v;
    fat::put_slots(expected, e, 2, c.by_extension ? Slots{c_bat, b_c, a_h} : Slots{a_h, b_c, c_bat});

    run::TempDir tmp;
    const std::string img = tmp.file("c.img");
    fat::write_file(img, v.bytes);
    expect_run(lnorder(c.args, img, "", "C:\\SUB"), header("C:\\E"), "", 0);
    expect_image(fat::read_file(img), expected, e, 16);
}

INSTANTIATE_TEST_SUITE_P(Lnorder, SorterOptions,
    ::testing::Values(
        OptionCase{"ByExtension", {"/e", "C:\\E"}, true},
        OptionCase{"ByFilename", {"/f", "C:\\E"}, false},
        OptionCase{"NoOptionByName", {"C:\\E"}, false},
        OptionCase{"UpperCaseEIsADifferentOption", {"/E", "C:\\E"}, false},
        OptionCase{"UpperCaseFSilentlyByName", {"/F", "..\\E"}, false},
        OptionCase{"LoneEIsAlsoTheDirectory", {"/e"}, true},
        OptionCase{"OptionAfterTheDirectoryIsTheDirectory", {"C:\\SUB", "/e"}, false},
        OptionCase{"ThreeArgumentsTheMiddleIgnored", {"/e", "C:\\SUB", "C:\\E"}, true}),
    ByName{});

// ---------------------------------------------------------------------------------------------
// Help, and runs that end before the store and leave the image as it was
// ---------------------------------------------------------------------------------------------

struct StopCase {
    const char* name;
    Where where;
    Slots slots;  // from slot 0 of the root, or from slot 2 of C:\SUB
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int exit_code;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class SorterStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(SorterStops, LeaveTheImageAsItWas) {
    const StopCase& c = GetParam();
    Image image = make_image(c.where);
    fat::put_slots(image.volume, image.dir, image.first, c.slots);
    run::TempDir tmp;
    const std::string img = tmp.file("c.img");
    fat::write_file(img, image.volume.bytes);
    expect_run(lnorder(c.args, img), c.out, c.err, c.exit_code);
    expect_image(fat::read_file(img), image.volume, image.dir, 16);
}

const Slots B_GROUP = long_named(u"bravo file.txt", file("BRAVOF~1TXT", 100));
const Slot A_FILE = file("AAA     TXT", 101);

INSTANTIATE_TEST_SUITE_P(Lnorder, SorterStops,
    ::testing::Values(
        StopCase{"Help", Where::SUB, join({ZETA, ALPHA}), {"/?"}, HELP, "", 2},
        StopCase{"HelpWithoutArguments", Where::SUB, join({ZETA, ALPHA}), {}, HELP, "", 2},
        StopCase{"HelpBeforeADirectory", Where::SUB, join({ZETA, ALPHA}), {"/?", "C:\\SUB"}, HELP, "", 2},
        // The lowest free slot does not start a run of free slots long enough for the group.
        StopCase{"HiddenInTheWayOfTheWorkedExample", Where::SUB,
                 join({{OLD, file("HIDDEN  TXT", 102, fat::A_HIDDEN), OLD}, ALPHA}), {"C:\\SUB"},
                 header("C:\\SUB"), MOVE_HIDDEN, 1},
        StopCase{"SystemInTheWay", Where::SUB,
                 join({B_GROUP, {file("SYSTEM  DAT", 103, fat::A_SYSTEM), A_FILE}}), {"C:\\SUB"},
                 header("C:\\SUB"), MOVE_HIDDEN, 1},
        StopCase{"OrphanLongNameInTheWay", Where::SUB,
                 join({B_GROUP, {fat::lfn_slot(0x41, u"orphan", 0x12), freed(file("GONE    TXT", 104)), A_FILE}}),
                 {"C:\\SUB"}, header("C:\\SUB"), MOVE_HIDDEN, 1},
        // A whole group of AAA.TXT's checksum in front of ZZZ.TXT belongs to neither; AAA.TXT,
        // first by name, would land behind it and take it for its long name.
        StopCase{"OrphanGroupWouldNameTheEntryPlacedBehindIt", Where::SUB,
                 {fat::lfn_slot(0x41, u"not my name", fat::name_checksum("AAA     TXT")), file("ZZZ     TXT", 105),
                  file("AAA     TXT", 106)},
                 {"C:\\SUB"}, header("C:\\SUB"), MOVE_HIDDEN, 1},
        StopCase{"VolumeLabelInTheWay", Where::ROOT,
                 join({B_GROUP, {fat::short_entry("LABEL      ", fat::A_LABEL), A_FILE}}), {"C:\\"},
                 header("C:\\"), MOVE_HIDDEN, 1},
        // The path and the drive.
        StopCase{"PathToAFile", Where::SUB, join({ZETA, ALPHA}), {"C:\\README.TXT"},
                 header("C:\\README.TXT"), INVALID, 1},
        StopCase{"PathToAFileInTheDirectory", Where::SUB, join({ZETA, ALPHA}), {"c:\\sub\\alphad~1.txt"},
                 header("C:\\SUB\\ALPHAD~1.TXT"), INVALID, 1},
        StopCase{"MissingDirectory", Where::SUB, join({ZETA, ALPHA}), {"C:\\NOSUCH"}, header("C:\\NOSUCH"), INVALID, 1},
        StopCase{"LoneEWithoutSuchDirectory", Where::SUB, join({ZETA, ALPHA}), {"/e"}, header("C:\\E"), INVALID, 1},
        StopCase{"AboveTheRoot", Where::SUB, join({ZETA, ALPHA}), {"C:\\.."}, "", INVALID, 1},
        StopCase{"EmptyComponent", Where::SUB, join({ZETA, ALPHA}), {"C:\\SUB\\\\X"}, "", INVALID, 1},
        StopCase{"UnmappedDriveRelative", Where::SUB, join({ZETA, ALPHA}), {"Q:X"}, "", INVALID, 1},
        StopCase{"UnmappedDrive", Where::SUB, join({ZETA, ALPHA}), {"Q:\\SUB"}, "", unmapped('Q', "C:"), 1},
        StopCase{"NetworkPath", Where::SUB, join({ZETA, ALPHA}), {"\\\\SERVER\\SHARE\\SUB"}, "", NOT_READY, 1}),
    ByName{});

TEST(SorterStops, VolumeWithoutParameterBlockIsNotReady) {
    run::TempDir tmp;
    const std::string img = tmp.file("c.img");
    const fat::Bytes zeros(1474560, 0);
    fat::write_file(img, zeros);
    expect_run(lnorder({"C:\\"}, img), "", no_dpb('C', BLANK_VOLUME), 1);
    EXPECT_TRUE(fat::read_file(img) == zeros);
}

// A write-protected image: the host DOS refuses it when the run asks for its drive, before the
// header and without a byte written. Root opens any file for writing, so there the run drops to an
// unprivileged user (the process runner has no such step; setpriv is util-linux's). The result
// is empty when that user cannot be made to see the image read-only.
std::optional<run::Result> lnorder_write_protected(const std::vector<std::string>& args,
                                                   const std::string& image_path) {
    namespace fs = std::filesystem;
    const fs::perms r_x = fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                          fs::perms::others_exec;
    fs::permissions(fs::path(image_path).parent_path(), fs::perms::owner_all | r_x);
    fs::permissions(image_path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const run::Env env = {{"LNDOS_DRIVES", "C=" + image_path}};
    if (geteuid() != 0) return run::run_tool("lnorder", args, env);
    const std::string tool = std::string(LN_BIN_DIR) + "/lnorder";
    const std::vector<std::string> drop = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> probe = drop;
    probe.insert(probe.end(), {"test", "-r", image_path, "-a", "!", "-w", image_path, "-a", "-x", tool});
    if (run::run_program(probe).exit_code != 0) return std::nullopt;
    std::vector<std::string> argv = drop;
    argv.push_back(tool);
    argv.insert(argv.end(), args.begin(), args.end());
    return run::run_program(argv, env);
}

struct WriteCase {
    const char* name;
    Where where;
    std::string path;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class SorterWriteProtected : public ::testing::TestWithParam<WriteCase> {};

// Refused before the header, with the line that says why, and the image as it was.
TEST_P(SorterWriteProtected, IsRefusedBeforeTheRun) {
    const WriteCase& c = GetParam();
    Image image = make_image(c.where);
    fat::put_slots(image.volume, image.dir, image.first, join({ZETA, {OLD}, ALPHA}));
    run::TempDir tmp;
    const std::string img = tmp.file("c.img");
    fat::write_file(img, image.volume.bytes);
    const std::optional<run::Result> r = lnorder_write_protected({c.path}, img);
    if (!r) GTEST_SKIP() << "running as root without a way to drop privileges";
    expect_run(*r, "", "LNDOS_DRIVES: '" + img + "' cannot be opened for writing: Permission denied\n", 1);
    expect_image(fat::read_file(img), image.volume, image.dir, 16);
}

INSTANTIATE_TEST_SUITE_P(Lnorder, SorterWriteProtected,
    ::testing::Values(WriteCase{"Root", Where::ROOT, "C:\\"}, WriteCase{"Subdirectory", Where::SUB, "C:\\SUB"}),
    ByName{});

// ---------------------------------------------------------------------------------------------
// Placement against the plain rule
// ---------------------------------------------------------------------------------------------

// The sorter's reorder as first stated, written out separately: collect with a walk of its own,
// then put every group at the lowest free slot, searched from slot 0 each time. Returns false
// where that rule ends the run.
bool plain_reorder(const std::vector<uint8_t>& source, uint16_t slot_count, SortOrder order,
                   std::vector<uint8_t>* target) {
    *target = source;
    auto slot = [](std::vector<uint8_t>& image, size_t i) { return image.data() + 32 * i; };
    // The short entry and the long-name entries of its group: all of them up to the one with
    // 0x40, each with the next number and the short name's checksum, or none.
    auto group_in = [](const std::vector<uint8_t>& image, size_t i) {
        const uint8_t sum =
            fat::name_checksum(std::string_view(reinterpret_cast<const char*>(image.data() + 32 * i), 11));
        for (size_t n = 1; n <= i; ++n) {
            const uint8_t* s = image.data() + 32 * (i - n);
            if (s[11] != 0x0F || (s[0] & 0xBF) != n || s[13] != sum) return size_t{1};
            if (s[0] & 0x40) return n + 1;
        }
        return size_t{1};
    };
    auto group = [&](size_t i) { return group_in(source, i); };
    std::vector<size_t> moving;
    for (size_t i = 0; i < slot_count && source[32 * i] != 0x00; ++i) {
        const uint8_t first = source[32 * i];
        const uint8_t attributes = source[32 * i + 11];
        if (first == 0xE5 || first == 0x2E || (attributes & 0x08) || (attributes & 0x04) || (attributes & 0x02))
            continue;
        moving.push_back(i);
        for (size_t m = 0; m < group(i); ++m) slot(*target, i - m)[0] = 0xE5;
    }
    std::stable_sort(moving.begin(), moving.end(), [&](size_t a, size_t b) {
        return order(source.data() + 32 * a, source.data() + 32 * b) < 0;
    });
    for (size_t i : moving) {
        size_t k = 0;
        while (k < slot_count && slot(*target, k)[0] != 0xE5) ++k;
        if (k == slot_count) return false;
        const size_t g = group(i);
        for (size_t m = 0; m < g; ++m) {
            if (k + m >= slot_count || slot(*target, k + m)[0] != 0xE5) return false;
            std::memcpy(slot(*target, k + m), source.data() + 32 * (i - g + 1 + m), 32);
        }
        // Placed where long-name entries of no group would become its name.
        if (group_in(*target, k + g - 1) != g) return false;
    }
    return true;
}

// Random directories of every kind of slot, including ones where the placement fails: the
// sorter's placement agrees with the plain rule on whether it succeeds and, when it does, on
// every byte of the result.
TEST(SorterPlacement, AgreesWithTheLowestFreeSlotFromSlotZero) {
    std::mt19937 random(20260101);
    auto pick = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
    int succeeded = 0;
    int failed = 0;
    for (int round = 0; round < 3000; ++round) {
        const uint16_t slot_count = static_cast<uint16_t>(16 + pick(150));
        std::vector<uint8_t> image(size_t{slot_count} * 32, 0);
        std::vector<int> names(9000);
        for (size_t i = 0; i < names.size(); ++i) names[i] = static_cast<int>(i);
        std::shuffle(names.begin(), names.end(), random);
        size_t used = 0;
        const size_t fill = pick(4) == 0 ? slot_count : pick(slot_count);
        size_t at = 0;
        auto put = [&](const Slot& s) {
            if (at < fill) std::memcpy(image.data() + 32 * at++, s.data(), 32);
        };
        const bool fixed_ones = pick(3) != 0;
        uint8_t plain_sum = 0;  // the checksum of the last entry put without a long name
        while (at < fill) {
            char name[12];
            std::snprintf(name, sizeof name, "N%04d   %c%c%c", names[used++], 'A' + static_cast<char>(pick(3)),
                          'A' + static_cast<char>(pick(3)), 'A' + static_cast<char>(pick(3)));
            const unsigned kind = pick(20);
            const uint8_t attributes = kind < 2 ? fat::A_DIR : kind < 3 ? fat::A_READ_ONLY : fat::A_ARCHIVE;
            if (kind < 12) {
                // Mostly whole groups; now and then one entry of another checksum, or no 0x40.
                const unsigned lfns = pick(4);
                const unsigned flaw = pick(8);                 // 0: a wrong checksum, 1: no 0x40
                const unsigned wrong = 1 + pick(lfns + 1);     // the entry with the wrong checksum
                const uint8_t sum = fat::name_checksum(name);
                for (unsigned k = lfns; k >= 1; --k) {
                    const bool top = k == lfns && flaw != 1;
                    const uint8_t entry_sum = flaw == 0 && wrong == k ? static_cast<uint8_t>(sum ^ 0x5A) : sum;
                    put(fat::lfn_slot(static_cast<uint8_t>(k | (top ? 0x40 : 0)), u"x", entry_sum));
                }
                if (lfns == 0) plain_sum = sum;
                put(file(name, static_cast<int>(at), attributes));
            } else if (kind < 15) {
                put(freed(file(name, static_cast<int>(at))));
            } else if (kind < 17 && fixed_ones) {
                put(file(name, static_cast<int>(at), pick(2) ? fat::A_HIDDEN : fat::A_SYSTEM));
            } else if (kind < 18 && fixed_ones) {
                // A fragment, or a whole group left by an entry of the name of one without a long
                // name, which must never become that entry's name.
                if (pick(2)) put(fat::lfn_slot(static_cast<uint8_t>(1 + pick(3)), u"orphan", 0));
                else put(fat::lfn_slot(0x41, u"orphan", plain_sum));
            } else if (kind < 19 && fixed_ones) {
                put(fat::short_entry(name, fat::A_LABEL));
            } else {
                put(fat::short_entry(pick(2) ? "." : "..", fat::A_DIR));
            }
        }
        const SortOrder order = pick(2) ? compare_by_name : compare_by_extension;

        std::vector<uint8_t> expected;
        const bool plain_ok = plain_reorder(image, slot_count, order, &expected);

        std::vector<uint8_t> target_bytes = image;
        const DirImage source{image.data(), slot_count, 5};
        DirImage target{target_bytes.data(), slot_count, 5};
        MoveList moves = allocate_move_list(slot_count);
        ASSERT_NE(moves, nullptr);
        const uint16_t count = collect_entries(source, &target, moves);
        EXPECT_EQ(moves[count], nullptr);
        sort_entries(moves, count, order);
        const bool ok = count == 0 || place_entries(source, &target, moves) == 0;
        free_move_list(moves);

        ASSERT_EQ(ok, plain_ok) << "round " << round;
        if (ok) {
            ASSERT_TRUE(target_bytes == expected) << "round " << round;
            ++succeeded;
        } else {
            ++failed;
        }
    }
    // Both outcomes are exercised, or the comparison says little.
    EXPECT_GT(succeeded, 300);
    EXPECT_GT(failed, 300);
}

}  // namespace
