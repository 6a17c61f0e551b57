// End-to-end tests of lnerase: the built program runs on images composed slot by slot; its
// standard output, standard error and exit code are compared byte for byte, and the image
// afterwards with the image that DOS's delete and the tool's write-back must leave, byte for byte.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/run_tool.h"

namespace {

using namespace expect;

using fat::Dir;
using fat::Slot;
using fat::Volume;

const char* const HELP =
    "<LnErase> VFAT Delete File    Version 0.10\r\n"
    "Copyright (C) 2026 the lntools authors\r\n"
    "\r\n"
    "Usage: lnerase [optionn] pathname\r\n"
    "Options:\r\n"
    "/? print help\r\n";

std::string deleting(const std::string& full_path) { return "Delete " + full_path + "\r\n"; }

// The clusters of a file's chain, as the builder linked them.
std::vector<uint16_t> chain_of(const Volume& v, uint16_t first) {
    std::vector<uint16_t> chain;
    for (uint16_t c = first; c >= 2 && c <= fat::highest_cluster(v.geometry); c = fat::get_fat(v, c))
        chain.push_back(c);
    return chain;
}

// A volume, and what a run is to change in it: the slots whose first byte becomes 0xE5 (the
// short entry DOS deletes and the long-name entries the tool marks) and the clusters whose FAT
// entries DOS frees. Nothing else of the image may change.
struct Scene {
    Volume volume;
    std::vector<std::pair<Dir, uint16_t>> marked;
    std::vector<uint16_t> freed;

    void mark(const Dir& d, uint16_t first, uint16_t count = 1) {
        for (uint16_t k = 0; k < count; ++k) marked.emplace_back(d, static_cast<uint16_t>(first + k));
    }
    void free_chain(uint16_t first) {
        for (uint16_t c : chain_of(volume, first)) freed.push_back(c);
    }
    Volume after() const {
        Volume v = volume;
        for (const auto& [dir, index] : marked) v.bytes[fat::slot_offset(v, dir, index)] = 0xE5;
        for (uint16_t c : freed) fat::set_fat(v, c, 0);
        return v;
    }
};

run::Result lnerase(const std::vector<std::string>& args, const run::Machine& m) {
    return run::run_tool("lnerase", args, m);
}

Slot file_entry(std::string_view name11, uint16_t first_cluster = 0, uint32_t size = 0,
                uint8_t attributes = fat::A_ARCHIVE) {
    return fat::short_entry(name11, attributes, fat::dos_time(9, 5), fat::dos_date(1995, 6, 15),
                            first_cluster, size);
}

// A file with contents and a long name: the group from slot index on, the short entry behind
// it. Returns the short entry's slot and, through first, its first cluster.
uint16_t add_long_named(Volume& v, const Dir& d, uint16_t index, std::u16string_view long_name,
                        std::string_view name11, std::string_view contents, uint16_t* first,
                        uint8_t attributes = fat::A_ARCHIVE) {
    const std::vector<Slot> group = fat::long_name_entries(long_name, name11);
    const uint16_t s = fat::put_slots(v, d, index, group);
    *first = fat::add_file(v, d, s, name11, contents, fat::dos_time(9, 5), fat::dos_date(1995, 6, 15),
                           attributes);
    return s;
}

// 27 characters: three long-name entries, sequence bytes 0x43, 0x02, 0x01 on the disk.
const std::u16string NAME_27 = u"Annual report of the club.x";
// 17 characters: two entries.
const std::u16string NAME_17 = u"Read me first.txt";
// 9 characters: one entry.
const std::u16string NAME_9 = u"Short.txt";

// ---------------------------------------------------------------------------------------------
// The shared image for the failures: a FAT12 floppy as drive C:, and drive D: mapped to an
// image that holds no volume.
//
//   C:\        label LNTEST, README.TXT (long name), DOCS, RO.TXT (read-only), BAD (first
//              cluster past the volume), BROKEN (chain into a free cluster), a volume label
//              GHOST.TXT, a deleted OLD.TXT, and the files that names longer than 8.3 would
//              reach if they were cut as DOS cuts them: LONGNAME.STX, LONGNAME.TXT, README.TEX,
//              ABCDEFG.TXT
//   C:\DOCS    ., .., NOTE.TXT
// ---------------------------------------------------------------------------------------------

Volume failure_volume() {
    using namespace fat;
    Volume v = make_volume(floppy_1440k());
    const Dir r = root();
    put_slot(v, r, 0, short_entry("LNTEST", A_LABEL | A_ARCHIVE));
    uint16_t first;
    add_long_named(v, r, 1, NAME_17, "README  TXT", std::string(1234, 'r'), &first);
    const Dir docs = add_subdirectory(v, r, 4, "DOCS", 1);
    add_file(v, docs, 2, "NOTE    TXT", "note");
    add_file(v, r, 5, "RO      TXT", "read only", 0, 0, A_READ_ONLY | A_ARCHIVE);
    put_slot(v, r, 6, short_entry("BAD", A_DIR, 0, 0, 0xFF0));
    const Dir broken = add_subdirectory(v, r, 7, "BROKEN", 2);
    set_fat(v, broken.clusters[1], 0);
    put_slot(v, r, 8, short_entry("GHOST   TXT", A_LABEL));
    put_slot(v, r, 9, file_entry("\xE5" "LD     TXT", 0, 77));
    put_slot(v, r, 10, file_entry("LONGNAMESTX"));
    put_slot(v, r, 11, file_entry("LONGNAMETXT"));
    put_slot(v, r, 12, file_entry("README  TEX"));
    put_slot(v, r, 13, file_entry("ABCDEFG TXT"));
    return v;
}

class DeleterOnTheSharedImage : public ::testing::Test {
protected:
    void SetUp() override {
        volume_ = failure_volume();
        fat::write_file(image(), volume_.bytes);
        fat::write_file(tmp_.file("d.img"), fat::Bytes(4096, 0));
    }
    std::string image() const { return tmp_.file("c.img"); }
    run::Machine machine(const std::string& cwd = "") const {
        return {"C=" + image() + ";D=" + tmp_.file("d.img"), cwd, ""};
    }
    void expect_image_unchanged() const {
        EXPECT_EQ(image_difference(fat::read_file(image()), volume_.bytes, 512), "");
    }

    run::TempDir tmp_;
    Volume volume_;
};

// ---------------------------------------------------------------------------------------------
// Help
// ---------------------------------------------------------------------------------------------

struct HelpCase {
    const char* name;
    std::vector<std::string> args;
};
void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

class DeleterHelp : public DeleterOnTheSharedImage, public ::testing::WithParamInterface<HelpCase> {};

// The help text and exit code 2, and nothing is deleted.
TEST_P(DeleterHelp, ShowsHelpDeletesNothing) {
    expect_run(lnerase(GetParam().args, machine()), HELP, "", 2);
    expect_image_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Lnerase, DeleterHelp,
    ::testing::Values(
        HelpCase{"NoArgument", {}},
        HelpCase{"Alone", {"/?"}},
        HelpCase{"BeforeAFile", {"/?", "C:\\README.TXT"}},
        HelpCase{"BeforeABadPath", {"/?", "Q:X"}}),
    ByName{});

TEST(Deleter, HelpNeedsNoDrive) { expect_run(lnerase({"/?"}, run::Machine{}), HELP, "", 2); }

// ---------------------------------------------------------------------------------------------
// Failures: the message, the exit code, and an image that nothing was written to
// ---------------------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    std::string cwd;
    std::string out;  // the Delete line, when the tool got as far as asking DOS
    std::string err;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DeleterFailure : public DeleterOnTheSharedImage,
                     public ::testing::WithParamInterface<FailureCase> {};

// Each failure ends with its message and writes nothing.
TEST_P(DeleterFailure, WritesNothing) {
    const FailureCase& c = GetParam();
    expect_run(lnerase(c.args, machine(c.cwd)), c.out, c.err, 1);
    expect_image_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Lnerase, DeleterFailure,
    ::testing::Values(
        // No full path.
        FailureCase{"AboveRoot", {"C:\\..\\README.TXT"}, "", "", INVALID},
        FailureCase{"EmptyComponent", {"C:\\DOCS\\\\NOTE.TXT"}, "", "", INVALID},
        FailureCase{"UnmappedDriveRelative", {"Q:README.TXT"}, "", "", INVALID},
        // No drive parameter block: asked before the kind is looked at.
        FailureCase{"UnmappedDrive", {"Q:\\README.TXT"}, "", "", unmapped('Q', "C: and D:")},
        FailureCase{"UndescribedVolume", {"D:\\README.TXT"}, "", "", no_dpb('D', BLANK_VOLUME)},
        FailureCase{"UndescribedVolumeRoot", {"D:\\"}, "", "", no_dpb('D', BLANK_VOLUME)},
        FailureCase{"NetworkPath", {"\\\\SERVER\\SHARE\\README.TXT"}, "", "", NOT_READY},
        // A directory or a root.
        FailureCase{"Root", {"C:\\"}, "", "", REMOVE_DIR},
        FailureCase{"RootLowerCase", {"c:\\"}, "", "", REMOVE_DIR},
        FailureCase{"DriveAloneIsItsCurrentDirectory", {"C:"}, "C:\\DOCS", "", REMOVE_DIR},
        FailureCase{"Directory", {"C:\\DOCS"}, "", "", REMOVE_DIR},
        FailureCase{"DirectoryFinalBackslash", {"c:\\docs\\"}, "", "", REMOVE_DIR},
        FailureCase{"DirectoryRelative", {"."}, "C:\\DOCS", "", REMOVE_DIR},
        // The parent directory cannot be loaded.
        FailureCase{"ParentPastTheVolume", {"C:\\BAD\\X.TXT"}, "", "", NO_MEMORY},
        FailureCase{"ParentChainIntoAFreeCluster", {"C:\\BROKEN\\X.TXT"}, "", "", NO_MEMORY},
        // No slot names the file.
        FailureCase{"Missing", {"C:\\NOFILE.TXT"}, "", "", REMOVE_FILE},
        FailureCase{"MissingInSubdirectory", {"C:\\DOCS\\README.TXT"}, "", "", REMOVE_FILE},
        FailureCase{"Deleted", {"C:\\OLD.TXT"}, "", "", REMOVE_FILE},
        FailureCase{"Star", {"C:\\*.TXT"}, "", "", REMOVE_FILE},
        FailureCase{"QuestionMark", {"C:\\README.?XT"}, "", "", REMOVE_FILE},
        FailureCase{"SlashQuestionXIsAPath", {"/?x"}, "", "", REMOVE_FILE},
        FailureCase{"BelowAFile", {"C:\\README.TXT\\X"}, "", "", INVALID},
        // Longer than 8.3: DOS would cut the name and delete another file, so nothing is asked.
        // LONGNAMES.TXT would also match LONGNAME.STX by its first 11 characters.
        FailureCase{"NameLongerThanEight", {"C:\\LONGNAMES.TXT"}, "", "", REMOVE_FILE},
        FailureCase{"NameLongerThanEightLowerCase", {"longnames.txt"}, "C:\\", "", REMOVE_FILE},
        FailureCase{"NameLongerThanEightWithoutExtension", {"C:\\LONGNAMES"}, "", "", REMOVE_FILE},
        FailureCase{"ExtensionLongerThanThree", {"C:\\README.TEXT"}, "", "", REMOVE_FILE},
        FailureCase{"DoubleByteCharacterPastEight", {"C:\\ABCDEFG\x93\xFA.TXT"}, "", "", REMOVE_FILE},
        FailureCase{"DoubleByteCharacterPastThree", {"C:\\ABCDEFG.TX\x93\xFA"}, "", "", REMOVE_FILE},
        // The parent directory is loaded before the name is looked at, so its failure speaks first.
        FailureCase{"NameLongerThanEightBelowABrokenParent", {"C:\\BROKEN\\LONGNAMES.TXT"}, "", "", NO_MEMORY},
        // DOS never finds a volume label by name, so neither does the tool.
        FailureCase{"VolumeLabelOfTheName", {"C:\\GHOST.TXT"}, "", "", REMOVE_FILE},
        FailureCase{"TheVolumeLabel", {"C:\\LNTEST"}, "", "", REMOVE_FILE},
        // Found in the image, refused by DOS.
        FailureCase{"ReadOnly", {"C:\\RO.TXT"}, "", deleting("C:\\RO.TXT"), REMOVE_FILE},
        FailureCase{"ReadOnlyLowerCase", {"c:\\ro.txt"}, "", deleting("C:\\RO.TXT"), REMOVE_FILE},
        // The root holds README.TXT, but the path names it in a directory that is not there.
        FailureCase{"MissingDirectory", {"C:\\NOSUCH\\README.TXT"}, "", "", INVALID}),
    ByName{});

// ---------------------------------------------------------------------------------------------
// Scenes: what DOS deletes and what the tool marks, image by image
// ---------------------------------------------------------------------------------------------

struct SceneCase {
    const char* name;
    std::function<Scene()> build;
    std::vector<std::string> args;
    std::string out;
    std::string err = "";
    int exit_code = 0;
    std::string version = "";
    std::string cwd = "";
};
void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

class DeleterScene : public ::testing::TestWithParam<SceneCase> {};

// The image afterwards is the one that DOS's delete and the tool's write-back must leave.
TEST_P(DeleterScene, LeavesItsImage) {
    const SceneCase& c = GetParam();
    const Scene scene = c.build();
    run::TempDir tmp;
    const std::string img = tmp.file("c.img");
    fat::write_file(img, scene.volume.bytes);
    expect_run(lnerase(c.args, run::Machine{"C=" + img, c.cwd, c.version}), c.out, c.err, c.exit_code);
    EXPECT_EQ(image_difference(fat::read_file(img), scene.after().bytes, scene.volume.geometry.bytes_per_sector), "");
}

Scene floppy() { return Scene{fat::make_volume(fat::floppy_1440k()), {}, {}}; }
Scene fat16() { return Scene{fat::make_volume(fat::small_fat16()), {}, {}}; }

// The long name of OTHER.TXT, standing in front of the file under test.
uint16_t put_other(Scene& s, const Dir& d, uint16_t index) {
    uint16_t first;
    return static_cast<uint16_t>(add_long_named(s.volume, d, index, u"Other file.txt", "OTHER   TXT", "other", &first) + 1);
}

Scene without_long_name() {
    Scene s = floppy();
    const uint16_t at = put_other(s, fat::root(), 0);
    s.free_chain(fat::add_file(s.volume, fat::root(), at, "PLAIN   TXT", std::string(700, 'p')));
    s.mark(fat::root(), at);
    return s;
}

// A file with a long name of count entries (its short entry at 1 + count), a label in slot 0.
Scene long_name_of(const std::u16string& name, uint16_t count) {
    Scene s = floppy();
    fat::put_slot(s.volume, fat::root(), 0, fat::short_entry("LNTEST", fat::A_LABEL));
    uint16_t first;
    const uint16_t at = add_long_named(s.volume, fat::root(), 1, name, "README  TXT", "text", &first);
    if (at != 1 + count) ADD_FAILURE() << "the long name takes " << at - 1 << " entries";
    s.free_chain(first);
    s.mark(fat::root(), 1, static_cast<uint16_t>(count + 1));
    return s;
}

// In front of a three-entry group, a slot that would continue it if the walk went past the
// slot with 0x40: number 4, no 0x40, a long-name attribute.
Scene orphan_in_front() {
    Scene s = floppy();
    fat::put_slot(s.volume, fat::root(), 0, fat::lfn_slot(0x04, u"leftover part", 0x11));
    uint16_t first;
    add_long_named(s.volume, fat::root(), 1, NAME_27, "README  TXT", "text", &first);
    s.free_chain(first);
    s.mark(fat::root(), 1, 4);
    return s;
}

// Slots in front of the short entry that are no group of it: only the short entry is marked.
Scene no_group(const std::vector<Slot>& in_front) {
    Scene s = floppy();
    const uint16_t at = fat::put_slots(s.volume, fat::root(), 0, in_front);
    s.free_chain(fat::add_file(s.volume, fat::root(), at, "README  TXT", "text"));
    s.mark(fat::root(), at);
    return s;
}

// README.TXT's group of three with its middle entry deleted: what is left is no long name, not
// even the entry next to the short entry, whose 13 characters read as a name of their own. Only
// the short entry is marked when the file goes.
Scene group_cut_by_deleted_entry(bool deleted) {
    Scene s = floppy();
    const uint8_t sum = fat::name_checksum("README  TXT");
    fat::put_slots(s.volume, fat::root(), 0,
                   {fat::lfn_slot(0x43, u"third", sum), fat::lfn_slot(0xE5, u"second part..", sum),
                    fat::lfn_slot(0x01, u"Cut short.txt", sum)});
    const uint16_t first = fat::add_file(s.volume, fat::root(), 3, "README  TXT", "text");
    if (deleted) {
        s.free_chain(first);
        s.mark(fat::root(), 3);
    }
    return s;
}

// Important.txt's group in front of NEW.TXT: a DOS without long names deleted IMPORT~1.TXT and
// gave its slot to NEW.TXT, whose name does not give the group's checksum. The group names no
// file, and deleting NEW.TXT leaves it alone.
Scene reused_slot(bool deleted) {
    Scene s = floppy();
    fat::put_slots(s.volume, fat::root(), 0, fat::long_name_entries(u"Important.txt", "IMPORT~1TXT"));
    const uint16_t first = fat::add_file(s.volume, fat::root(), 1, "NEW     TXT", "new");
    if (deleted) {
        s.free_chain(first);
        s.mark(fat::root(), 1);
    }
    return s;
}

// NAME_17's group for README.TXT without 0x40 on its first entry (0x02 for 0x42): no long name.
Scene without_last_flag(bool deleted) {
    Scene s = floppy();
    std::vector<Slot> group = fat::long_name_entries(NAME_17, "README  TXT");
    group[0][fat::LFN_SEQ] = 0x02;
    const uint16_t at = fat::put_slots(s.volume, fat::root(), 0, group);
    const uint16_t first = fat::add_file(s.volume, fat::root(), at, "README  TXT", "text");
    if (deleted) {
        s.free_chain(first);
        s.mark(fat::root(), at);
    }
    return s;
}

// A group of 63 entries, the most a group holds, 819 units without a terminator, for
// BIGNAME.TXT in the root after a label; deleted, all 64 slots are marked.
Scene sixty_three_entries(bool deleted) {
    Scene s = floppy();
    fat::put_slot(s.volume, fat::root(), 0, fat::short_entry("LNTEST", fat::A_LABEL));
    const uint8_t sum = fat::name_checksum("BIGNAME TXT");
    for (uint16_t k = 63; k >= 1; --k) {
        const auto sequence = static_cast<uint8_t>(k | (k == 63 ? 0x40 : 0));
        fat::put_slot(s.volume, fat::root(), static_cast<uint16_t>(64 - k),
                      fat::lfn_slot(sequence, std::u16string(13, u'A'), sum));
    }
    const uint16_t first = fat::add_file(s.volume, fat::root(), 64, "BIGNAME TXT", "big");
    if (deleted) {
        s.free_chain(first);
        s.mark(fat::root(), 1, 64);
    }
    return s;
}

// A volume label with a group of its own checksum in front of it: DOS deletes no label.
Scene long_named_label() {
    Scene s = floppy();
    fat::put_slots(s.volume, fat::root(), 0,
                   fat::long_named(u"Holiday photos", fat::short_entry("HOLIDAY", fat::A_LABEL)));
    fat::add_file(s.volume, fat::root(), 2, "PHOTO   JPG", "jpeg");
    return s;
}

Scene slot_zero_of_root() {
    Scene s = floppy();
    s.free_chain(fat::add_file(s.volume, fat::root(), 0, "FIRST   TXT", "first"));
    s.mark(fat::root(), 0);
    return s;
}

// C:\DOCS\SUB over three scattered clusters of 16 slots; the group of three entries in slots
// 14, 15 and 16, the short entry in 17: the group spans the first two clusters.
Scene across_fat12_clusters() {
    Scene s = floppy();
    const Dir docs = fat::add_subdirectory(s.volume, fat::root(), 0, "DOCS", 1);
    const Dir sub = fat::add_subdirectory(s.volume, docs, 2, "SUB", {30, 12, 45});
    for (uint16_t i = 2; i < 14; ++i)
        fat::put_slot(s.volume, sub, i, file_entry("F" + std::to_string(1000 + i) + "   DAT"));
    uint16_t first;
    add_long_named(s.volume, sub, 14, NAME_27, "FILE    TXT", std::string(1500, 'f'), &first);
    fat::put_slot(s.volume, sub, 18, file_entry("AFTER   DAT"));
    s.free_chain(first);
    s.mark(sub, 14, 4);
    return s;
}

// FAT16, 64 slots per cluster: C:\SUB over clusters 40, 7 and 300, the group in slots 126 to
// 128 across the second and third cluster, a file of three clusters.
Scene across_fat16_clusters() {
    Scene s = fat16();
    const Dir sub = fat::add_subdirectory(s.volume, fat::root(), 0, "SUB", {40, 7, 300});
    for (uint16_t i = 2; i < 126; ++i)
        fat::put_slot(s.volume, sub, i, file_entry("F" + std::to_string(1000 + i) + "   DAT"));
    uint16_t first;
    add_long_named(s.volume, sub, 126, NAME_27, "FILE    TXT", std::string(5000, 'f'), &first);
    s.free_chain(first);
    s.mark(sub, 126, 4);
    return s;
}

// FAT16 root, 16 slots per sector: the group in slots 15 and 16 across the first two sectors.
Scene across_root_sectors() {
    Scene s = fat16();
    for (uint16_t i = 0; i < 15; ++i)
        fat::put_slot(s.volume, fat::root(), i, file_entry("R" + std::to_string(1000 + i) + "   DAT"));
    uint16_t first;
    add_long_named(s.volume, fat::root(), 15, NAME_17, "README  TXT", "text", &first);
    s.free_chain(first);
    s.mark(fat::root(), 15, 3);
    return s;
}

// Every one of the 224 root slots in use, the file in the last one.
Scene full_root() {
    Scene s = floppy();
    for (uint16_t i = 0; i < 221; ++i)
        fat::put_slot(s.volume, fat::root(), i, file_entry("R" + std::to_string(1000 + i) + "   DAT"));
    uint16_t first;
    const uint16_t at = add_long_named(s.volume, fat::root(), 221, NAME_17, "LAST    TXT", "last", &first);
    if (at != 223) ADD_FAILURE() << "the short entry is in slot " << at;
    s.free_chain(first);
    s.mark(fat::root(), 221, 3);
    return s;
}

// A subdirectory of one cluster with every slot in use; the cluster behind it on the disk (a
// file's data) holds slots that name the file. Nothing is found, nothing is written.
Scene full_subdirectory() {
    Scene s = floppy();
    const Dir sub = fat::add_subdirectory(s.volume, fat::root(), 0, "SUB", {20});
    for (uint16_t i = 2; i < 16; ++i)
        fat::put_slot(s.volume, sub, i, file_entry("F" + std::to_string(1000 + i) + "   DAT"));
    fat::link_chain(s.volume, {21});
    fat::put_slot(s.volume, fat::root(), 1, file_entry("DATA    BIN", 21, 512));
    for (uint16_t k = 0; k < 16; ++k) fat::put_cluster_slot(s.volume, 21, k, file_entry("FILE    TXT", 22, 1));
    return s;
}

Scene in_docs() {
    Scene s = floppy();
    const Dir docs = fat::add_subdirectory(s.volume, fat::root(), 0, "DOCS", 1);
    const uint16_t group = put_other(s, docs, 2);
    uint16_t first;
    const uint16_t at = add_long_named(s.volume, docs, group, NAME_9, "README  TXT", "text", &first);
    s.free_chain(first);
    s.mark(docs, group, static_cast<uint16_t>(at - group + 1));
    return s;
}

// A volume label with the file's name in front of the file: DOS passes over it and deletes the
// file, and so the label and the file's own group are what the image must show.
Scene label_with_the_name() {
    Scene s = floppy();
    fat::put_slot(s.volume, fat::root(), 0, fat::short_entry("README  TXT", fat::A_LABEL | fat::A_ARCHIVE));
    uint16_t first;
    const uint16_t at = add_long_named(s.volume, fat::root(), 1, NAME_17, "README  TXT", "text", &first);
    s.free_chain(first);
    s.mark(fat::root(), 1, at);
    return s;
}

// Two directories SUB in the root, the first with first cluster 0, which DOS takes for the root
// itself: DOS's path SUB\LONGNA~1.TXT leads to the root's LONGNA~1.TXT, another file than the
// one in the second SUB that the path's long name names. Nothing may be deleted.
Scene two_directories_of_one_name() {
    Scene s = floppy();
    fat::put_slot(s.volume, fat::root(), 0, fat::short_entry("SUB        ", fat::A_DIR));
    const Dir sub = fat::add_subdirectory(s.volume, fat::root(), 1, "SUB        ", 1);
    uint16_t first;
    add_long_named(s.volume, fat::root(), 2, u"Unrelated precious file.txt", "LONGNA~1TXT", "precious", &first);
    add_long_named(s.volume, sub, 2, u"Long name.txt", "LONGNA~1TXT", "long", &first);
    return s;
}

// The long name of OTHER.TXT whose first 11 bytes spell "A" and ten blanks: sequence 0x41
// ("A"), then five characters U+2020. The file A follows OTHER.TXT; only A's slot is marked.
Scene long_name_slot_spells_the_name() {
    Scene s = floppy();
    const std::u16string daggers(5, u'\x2020');
    fat::put_slot(s.volume, fat::root(), 0, fat::lfn_slot(0x41, daggers, fat::name_checksum("OTHER   TXT")));
    fat::add_file(s.volume, fat::root(), 1, "OTHER   TXT", "other");
    s.free_chain(fat::add_file(s.volume, fat::root(), 2, "A", "a"));
    s.mark(fat::root(), 2);
    return s;
}

// A name whose first byte is 0xE5 is stored with 0x05. A deleted entry of the same bytes (0xE5
// first) with a long name of its own stands in front of it; only the live one and its long name
// are marked.
Scene first_byte_e5() {
    Scene s = floppy();
    fat::put_slot(s.volume, fat::root(), 0, fat::lfn_slot(0x41, u"gone.txt", fat::name_checksum("\xE5\x40      TXT")));
    fat::put_slot(s.volume, fat::root(), 1, file_entry("\xE5\x40      TXT", 0, 3));
    uint16_t first;
    add_long_named(s.volume, fat::root(), 2, u"kanji.txt", "\x05\x40      TXT", "live", &first);
    s.free_chain(first);
    s.mark(fat::root(), 2, 2);
    return s;
}

// Two entries of one name (a damaged directory): the scan goes on after the first, and DOS,
// asked again, finds and deletes the second.
Scene duplicate_names(uint8_t second_attributes) {
    Scene s = floppy();
    uint16_t first;
    add_long_named(s.volume, fat::root(), 0, NAME_9, "DUP     TXT", "one", &first);
    s.free_chain(first);
    s.mark(fat::root(), 0, 2);
    const uint16_t second = fat::add_file(s.volume, fat::root(), 2, "DUP     TXT", "two", 0, 0, second_attributes);
    if (!(second_attributes & fat::A_READ_ONLY)) {
        s.free_chain(second);
        s.mark(fat::root(), 2);
    }
    return s;
}

// A damaged volume: F.TXT's chain is the tail of its own directory's chain (clusters 31 and 32
// of 30, 31, 32), and DOS's delete frees them. F.TXT's slot is in cluster 30, so the tool finds
// it deleted there; the store writes clusters 30 and 31 and then finds no link behind 31.
Scene write_back_fails() {
    Scene s = floppy();
    const Dir sub = fat::add_subdirectory(s.volume, fat::root(), 0, "SUB", {30, 31, 32});
    fat::put_slots(s.volume, sub, 2, fat::long_name_entries(NAME_9, "F       TXT"));
    fat::put_slot(s.volume, sub, 3, file_entry("F       TXT", 31, 1024));
    for (uint16_t i = 4; i < 40; ++i)
        fat::put_slot(s.volume, sub, i, file_entry("F" + std::to_string(1000 + i) + "   DAT"));
    s.mark(sub, 2, 2);
    s.freed = {31, 32};
    return s;
}

// As above, with F.TXT's slot in cluster 32: after DOS's delete the directory's chain no longer
// reaches it, so the tool cannot see that DOS deleted the slot it matched and writes nothing.
// F.TXT's long name stays on the disk, its short entry deleted by DOS.
Scene slot_cut_off_by_the_delete() {
    Scene s = floppy();
    const Dir sub = fat::add_subdirectory(s.volume, fat::root(), 0, "SUB", {30, 31, 32});
    for (uint16_t i = 2; i < 32; ++i)
        fat::put_slot(s.volume, sub, i, file_entry("F" + std::to_string(1000 + i) + "   DAT"));
    fat::put_slots(s.volume, sub, 32, fat::long_name_entries(NAME_9, "F       TXT"));
    fat::put_slot(s.volume, sub, 33, file_entry("F       TXT", 31, 1024));
    s.mark(sub, 33);
    s.freed = {31, 32};
    return s;
}

// ---------------------------------------------------------------------------------------------
// A file named by its long name
// ---------------------------------------------------------------------------------------------

// The Delete line of a file named by its long name: the short path DOS is asked to delete, then
// the long name as stored.
std::string deleting_long(const std::string& short_path, const std::string& long_name) {
    return "Delete " + short_path + " " + long_name + "\r\n";
}

// アルファ.txt in code page 932: its second bytes 0x41 and 0x74 are the letters A and t, which
// neither the upper-casing nor the match may change.
const std::string ALPHA_CP932 = "\x83\x41\x83\x8B\x83\x74\x83\x40.txt";
// 日本語のファイル.txt, longer than 8.3 in code page 932.
const std::string JAPANESE_CP932 = "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x74\x83\x40\x83\x43\x83\x8B.txt";
// 表ソ能.txt: every second byte is 0x5C, a backslash on its own.
const std::string BACKSLASH_TRAILS_CP932 = "\x95\x5C\x83\x5C\x94\x5C.txt";
// 日 in code page 932; 127 of them are the most double-byte characters a path of the root holds.
const std::string NICHI_CP932 = "\x93\xFA";
// 255 characters in 20 entries, the longest name that writers make.
const std::u16string NAME_255 = std::u16string(251, u'a') + u".txt";

std::string times(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::string narrow(const std::u16string& ascii) { return std::string(ascii.begin(), ascii.end()); }

// Files with long names in the root from slot 0 on, the one of index `deleted` (or none) to be
// deleted with its group.
Scene long_named_files(const std::vector<std::pair<std::u16string, std::string>>& files,
                       int deleted, uint8_t attributes = fat::A_ARCHIVE) {
    Scene s = floppy();
    uint16_t at = 0;
    for (size_t k = 0; k < files.size(); ++k) {
        uint16_t first;
        const uint16_t short_slot = add_long_named(s.volume, fat::root(), at, files[k].first,
                                                   files[k].second, "text", &first, attributes);
        if (static_cast<int>(k) == deleted) {
            s.free_chain(first);
            s.mark(fat::root(), at, static_cast<uint16_t>(short_slot - at + 1));
        }
        at = static_cast<uint16_t>(short_slot + 1);
    }
    return s;
}

// PLAIN.TXT without a long name, after OTHER.TXT whose long name is "plain.txt": the short
// name wins, as DOS's own lookup finds it.
Scene short_name_before_long_name() {
    Scene s = long_named_files({{u"plain.txt", "OTHER   TXT"}}, -1);
    s.free_chain(fat::add_file(s.volume, fat::root(), 2, "PLAIN   TXT", "plain"));
    s.mark(fat::root(), 2);
    return s;
}

// A second entry of the short name that the long name leads to: DOS would delete the first.
Scene long_name_of_a_duplicate_short_name() {
    Scene s = floppy();
    fat::add_file(s.volume, fat::root(), 0, "DUP     TXT", "one");
    uint16_t first;
    add_long_named(s.volume, fat::root(), 1, u"Second of the name.txt", "DUP     TXT", "two", &first);
    return s;
}

Scene long_named_directory() {
    Scene s = floppy();
    const uint16_t at = fat::put_slots(s.volume, fat::root(), 0, fat::long_name_entries(u"My documents", "MYDOCU~1   "));
    fat::add_subdirectory(s.volume, fat::root(), at, "MYDOCU~1   ", 1);
    return s;
}

const std::string E5_PATH = "C:\\\xE5\x40.TXT";

INSTANTIATE_TEST_SUITE_P(Lnerase, DeleterScene,
    ::testing::Values(
        SceneCase{"WithoutLongName", without_long_name, {"C:\\PLAIN.TXT"}, deleting("C:\\PLAIN.TXT")},
        SceneCase{"LongNameOfOneEntry", [] { return long_name_of(NAME_9, 1); }, {"C:\\README.TXT"},
                  deleting("C:\\README.TXT")},
        SceneCase{"LongNameOfThreeEntries", [] { return long_name_of(NAME_27, 3); }, {"C:\\README.TXT"},
                  deleting("C:\\README.TXT")},
        SceneCase{"OrphanInFrontOfTheGroupStays", orphan_in_front, {"C:\\README.TXT"},
                  deleting("C:\\README.TXT")},
        SceneCase{"GroupStartingWithNumberTwo",
                  [] {
                      const uint8_t sum = fat::name_checksum("README  TXT");
                      return no_group({fat::lfn_slot(0x42, u"second", sum), fat::lfn_slot(0x02, u"first", sum)});
                  },
                  {"C:\\README.TXT"}, deleting("C:\\README.TXT")},
        SceneCase{"SlotInFrontIsNoLongNameEntry",
                  [] { return no_group({fat::short_entry("\x41" "BCDEFGHIJK", 0x1F)}); },
                  {"C:\\README.TXT"}, deleting("C:\\README.TXT")},
        SceneCase{"GroupCutByADeletedEntryStays", [] { return group_cut_by_deleted_entry(true); },
                  {"C:\\README.TXT"}, deleting("C:\\README.TXT")},
        SceneCase{"GroupWithoutLastFlagStays", [] { return without_last_flag(true); }, {"C:\\README.TXT"},
                  deleting("C:\\README.TXT")},
        SceneCase{"GroupOfAnotherShortNameStays", [] { return reused_slot(true); }, {"C:\\NEW.TXT"},
                  deleting("C:\\NEW.TXT")},
        SceneCase{"GroupOfSixtyThreeEntries", [] { return sixty_three_entries(true); }, {"C:\\BIGNAME.TXT"},
                  deleting("C:\\BIGNAME.TXT")},
        SceneCase{"SlotZeroOfTheRoot", slot_zero_of_root, {"C:\\FIRST.TXT"}, deleting("C:\\FIRST.TXT")},
        SceneCase{"GroupAcrossFat12Clusters", across_fat12_clusters, {"C:\\DOCS\\SUB\\FILE.TXT"},
                  deleting("C:\\DOCS\\SUB\\FILE.TXT")},
        SceneCase{"GroupAcrossFat16ClustersUnderDos330", across_fat16_clusters, {"C:\\SUB\\FILE.TXT"},
                  deleting("C:\\SUB\\FILE.TXT"), "", 0, "3.30"},
        SceneCase{"GroupAcrossFat16ClustersUnderDos500", across_fat16_clusters, {"C:\\SUB\\FILE.TXT"},
                  deleting("C:\\SUB\\FILE.TXT"), "", 0, "5.00"},
        SceneCase{"GroupAcrossRootSectors", across_root_sectors, {"C:\\README.TXT"},
                  deleting("C:\\README.TXT")},
        SceneCase{"FullRootWithoutEndMark", full_root, {"C:\\LAST.TXT"}, deleting("C:\\LAST.TXT")},
        SceneCase{"NothingBehindAFullSubdirectory", full_subdirectory, {"C:\\SUB\\FILE.TXT"}, "",
                  REMOVE_FILE, 1},
        SceneCase{"LowerCaseArgument", in_docs, {"c:\\docs\\readme.txt"}, deleting("C:\\DOCS\\README.TXT")},
        SceneCase{"RelativeArgument", in_docs, {"readme.txt"}, deleting("C:\\DOCS\\README.TXT"), "", 0, "",
                  "C:\\DOCS"},
        SceneCase{"FurtherArgumentsIgnored", in_docs, {"C:\\DOCS\\README.TXT", "/?", "C:\\OTHER.TXT"},
                  deleting("C:\\DOCS\\README.TXT")},
        // The entry that DOS deletes is the one marked, never another one that the scan could
        // take for it.
        SceneCase{"VolumeLabelWithTheName", label_with_the_name, {"C:\\README.TXT"},
                  deleting("C:\\README.TXT")},
        SceneCase{"LongNameSlotSpellingTheName", long_name_slot_spells_the_name, {"C:\\A"}, deleting("C:\\A")},
        SceneCase{"DirectoryThatDosTakesForTheRoot", two_directories_of_one_name, {"C:\\SUB\\Long name.txt"}, "",
                  INVALID, 1},
        SceneCase{"ShortNameThatDosTakesForTheRoot", two_directories_of_one_name, {"C:\\SUB\\LONGNA~1.TXT"}, "",
                  INVALID, 1},
        SceneCase{"FirstByteE5StoredAs05", first_byte_e5, {E5_PATH}, deleting(E5_PATH)},
        SceneCase{"DuplicateNamesBothDeleted", [] { return duplicate_names(fat::A_ARCHIVE); }, {"C:\\DUP.TXT"},
                  deleting("C:\\DUP.TXT") + deleting("C:\\DUP.TXT")},
        SceneCase{"DuplicateNameRefusedAfterTheFirst",
                  [] { return duplicate_names(fat::A_ARCHIVE | fat::A_READ_ONLY); }, {"C:\\DUP.TXT"},
                  deleting("C:\\DUP.TXT") + deleting("C:\\DUP.TXT"), REMOVE_FILE, 1},
        SceneCase{"WriteBackFailsAfterDosDeleted", write_back_fails, {"C:\\SUB\\F.TXT"},
                  deleting("C:\\SUB\\F.TXT"), WRITE_ERROR, 1},
        SceneCase{"SlotCutOffByDosDelete", slot_cut_off_by_the_delete, {"C:\\SUB\\F.TXT"},
                  deleting("C:\\SUB\\F.TXT"), WRITE_ERROR, 1},
        // By long name: no short entry bears the name, exactly one long name does.
        SceneCase{"LongNameTyped", [] { return long_name_of(NAME_17, 2); }, {"C:\\Read me first.txt"},
                  deleting_long("C:\\README.TXT", "Read me first.txt")},
        SceneCase{"LongNameOfThreeEntriesInAnyCase", [] { return long_name_of(NAME_27, 3); },
                  {"c:\\ANNUAL report OF THE CLUB.X"},
                  deleting_long("C:\\README.TXT", "Annual report of the club.x")},
        SceneCase{"LongNameInASubdirectory", in_docs, {"C:\\docs\\short.TXT"},
                  deleting_long("C:\\DOCS\\README.TXT", "Short.txt")},
        SceneCase{"LongNameRelative", in_docs, {"short.txt"},
                  deleting_long("C:\\DOCS\\README.TXT", "Short.txt"), "", 0, "", "C:\\DOCS"},
        SceneCase{"JapaneseLongName",
                  [] { return long_named_files({{u"Other.txt", "OTHER   TXT"}, {u"日本語のファイル.txt", "______~1TXT"}}, 1); },
                  {"C:\\" + JAPANESE_CP932}, deleting_long("C:\\______~1.TXT", JAPANESE_CP932)},
        SceneCase{"JapaneseLongNameOfEightBytes",
                  [] { return long_named_files({{u"アルファ.txt", "____    TXT"}}, 0); },
                  {"C:\\" + ALPHA_CP932}, deleting_long("C:\\____.TXT", ALPHA_CP932)},
        SceneCase{"ShortNameBeforeLongName", short_name_before_long_name, {"C:\\plain.txt"},
                  deleting("C:\\PLAIN.TXT")},
        SceneCase{"LongNameOfAReadOnlyFile",
                  [] { return long_named_files({{u"Zebra notes.txt", "ZEBRAN~1TXT"}}, -1, fat::A_ARCHIVE | fat::A_READ_ONLY); },
                  {"C:\\Zebra notes.txt"}, deleting_long("C:\\ZEBRAN~1.TXT", "Zebra notes.txt"), REMOVE_FILE, 1},
        // Refused before anything is asked of DOS.
        SceneCase{"TwoLongNamesAlikeButForCase",
                  [] { return long_named_files({{u"Zebra notes.txt", "ZEBRAN~1TXT"}, {u"ZEBRA NOTES.TXT", "ZEBRAN~2TXT"}}, -1); },
                  {"C:\\Zebra notes.txt"}, "", REMOVE_FILE, 1},
        SceneCase{"TwoLongNamesThatConvertAlike",
                  [] { return long_named_files({{u"Ĉapelo.txt", "CAPELO~1TXT"}, {u"Ĝapelo.txt", "GAPELO~1TXT"}}, -1); },
                  {"C:\\?apelo.txt"}, "", REMOVE_FILE, 1},
        SceneCase{"NoLongNameOfThatName", [] { return long_named_files({{NAME_17, "README  TXT"}}, -1); },
                  {"C:\\Read me.txt"},
                  "", REMOVE_FILE, 1},
        SceneCase{"LongNameOfADirectory", long_named_directory, {"C:\\My documents"}, "", REMOVE_DIR, 1},
        SceneCase{"ShortNameNotForDos",
                  [] { return long_named_files({{u"Lower case.txt", "lower   txt"}}, -1); },
                  {"C:\\Lower case.txt"}, "", REMOVE_FILE, 1},
        SceneCase{"LongNameOfADuplicateShortName", long_name_of_a_duplicate_short_name,
                  {"C:\\Second of the name.txt"}, "", REMOVE_FILE, 1},
        // Whole names, however long, wherever their entries lie.
        SceneCase{"LongNameAcrossClusters", across_fat12_clusters, {"C:\\docs\\sub\\ANNUAL REPORT of the club.x"},
                  deleting_long("C:\\DOCS\\SUB\\FILE.TXT", "Annual report of the club.x")},
        SceneCase{"LongNameWithBackslashTrailBytes",
                  [] { return long_named_files({{u"表ソ能.txt", "___     TXT"}}, 0); },
                  {"C:\\" + BACKSLASH_TRAILS_CP932}, deleting_long("C:\\___.TXT", BACKSLASH_TRAILS_CP932)},
        SceneCase{"LongNameOf255CharactersInTwentyEntries",
                  [] { return long_named_files({{u"Other.txt", "OTHER   TXT"}, {NAME_255, "AAAAAA~1TXT"}}, 1); },
                  {"C:\\" + std::string(251, 'A') + ".TXT"}, deleting_long("C:\\AAAAAA~1.TXT", narrow(NAME_255))},
        SceneCase{"LongNameOf127DoubleByteCharacters",
                  [] { return long_named_files({{std::u16string(127, u'日'), "______~1   "}}, 0); },
                  {"C:\\" + times(NICHI_CP932, 127)}, deleting_long("C:\\______~1", times(NICHI_CP932, 127))},
        // One character more than writers make, and one more than lnview shows: matched whole.
        SceneCase{"LongNameOf256Characters",
                  [] { return long_named_files({{std::u16string(252, u'b') + u".txt", "BBBBBB~1TXT"}}, 0); },
                  {"C:\\" + std::string(252, 'B') + ".TXT"},
                  deleting_long("C:\\BBBBBB~1.TXT", std::string(252, 'b') + ".txt")},
        // Long-name entries that are no whole group of the entry behind them name nothing.
        SceneCase{"OrphanGroupInFrontOfAReusedSlot", [] { return reused_slot(false); }, {"C:\\Important.txt"}, "",
                  REMOVE_FILE, 1},
        SceneCase{"GroupWithoutLastFlagByItsName", [] { return without_last_flag(false); },
                  {"C:\\Read me first.txt"}, "", REMOVE_FILE, 1},
        SceneCase{"FragmentOfACutGroup", [] { return group_cut_by_deleted_entry(false); }, {"C:\\Cut short.txt"}, "",
                  REMOVE_FILE, 1},
        SceneCase{"LongNameOfTheVolumeLabel", long_named_label, {"C:\\Holiday photos"}, "", REMOVE_FILE, 1},
        // A name typed is the stored name as a whole or none: not its first 255 bytes, which is
        // all that lnview shows of a longer one.
        SceneCase{"FirstBytesOfALongerName",
                  [] { return long_named_files({{std::u16string(255, u'A') + u"BBBBB", "AAAAAA~1   "}}, -1); },
                  {"C:\\" + std::string(255, 'A')}, "", REMOVE_FILE, 1},
        SceneCase{"FirstCharactersOfALongerDoubleByteName",
                  [] { return long_named_files({{std::u16string(200, u'日'), "______~1   "}}, -1); },
                  {"C:\\" + times(NICHI_CP932, 127)}, "", REMOVE_FILE, 1},
        // The part of a path in front of its last dot holds 255 bytes; a longer one would come
        // to the match cut, and name the file of its first 255.
        SceneCase{"NameOfMoreThan255BytesBeforeItsDot",
                  [] { return long_named_files({{std::u16string(255, u'b'), "BBBBBB~1   "}}, -1); },
                  {"C:\\" + std::string(256, 'B')}, "", REMOVE_FILE, 1},
        SceneCase{"FirstCharactersOfSixtyThreeEntries", [] { return sixty_three_entries(false); },
                  {"C:\\" + std::string(255, 'A')}, "", REMOVE_FILE, 1},
        // What lnview prints for a character that code page 932 lacks is not that character.
        SceneCase{"NearestFormOfALetter", [] { return long_named_files({{u"caf\u00E9.txt", "CAF~1   TXT"}}, -1); },
                  {"C:\\cafe.txt"}, "", REMOVE_FILE, 1},
        SceneCase{"QuestionMarksForCharactersOutsideTheCodePage",
                  [] { return long_named_files({{u"x\U0001F600.txt", "X~1     TXT"}}, -1); }, {"C:\\x??.txt"}, "",
                  REMOVE_FILE, 1},
        SceneCase{"StarTypedForAStar", [] { return long_named_files({{u"*.txt", "_~1     TXT"}}, -1); },
                  {"C:\\*.txt"}, "", REMOVE_FILE, 1}),
    ByName{});

// A volume label named DOCS, with a cluster of its own that holds a copy of the directory's
// first slots, stands in front of the directory DOCS. DOS resolves C:\DOCS\FILE.TXT through the
// directory and deletes the file there. Whatever directory the tool loads for C:\DOCS, what it
// writes must agree with that: either it marks the file's long name in DOCS, or it writes
// nothing, says so, and leaves the label's cluster as it was.
TEST(Deleter, WritesBackOnlyTheDirectoryInWhichDosDeleted) {
    Scene s = floppy();
    const std::vector<uint16_t> copy = fat::allocate_chain(s.volume, 1);
    fat::put_slot(s.volume, fat::root(), 0, fat::short_entry("DOCS", fat::A_LABEL, 0, 0, copy[0]));
    const Dir docs = fat::add_subdirectory(s.volume, fat::root(), 1, "DOCS", 1);
    uint16_t first;
    const uint16_t at = add_long_named(s.volume, docs, 2, NAME_9, "FILE    TXT", "text", &first);
    for (uint16_t k = 0; k <= at; ++k)
        fat::put_cluster_slot(s.volume, copy[0], k, fat::get_slot(s.volume, docs, k));
    s.free_chain(first);

    run::TempDir tmp;
    const std::string img = tmp.file("c.img");
    fat::write_file(img, s.volume.bytes);
    const run::Result r = lnerase({"C:\\DOCS\\FILE.TXT"}, run::Machine{"C=" + img, "", ""});
    EXPECT_EQ(run::escaped(r.out), run::escaped(deleting("C:\\DOCS\\FILE.TXT")));
    Scene dos_alone = s;
    dos_alone.mark(docs, at);
    Scene whole = s;
    whole.mark(docs, 2, 2);
    const Scene& expected = r.exit_code == 0 ? whole : dos_alone;
    if (r.exit_code != 0) {
        EXPECT_EQ(r.exit_code, 1) << run::describe(r);
        EXPECT_EQ(run::escaped(r.err), run::escaped(WRITE_ERROR)) << run::describe(r);
    }
    EXPECT_EQ(image_difference(fat::read_file(img), expected.after().bytes, 512), "") << run::describe(r);
}

// ---------------------------------------------------------------------------------------------
// A write-protected image
// ---------------------------------------------------------------------------------------------

// Whether this process can open the file for writing despite its mode (it runs as root).
bool writable_anyway(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// DOS's own delete is the first write, and the image refuses it: DOS reports the failure, the
// tool ends with "Cannot remove file." and writes nothing. Run as root, where the file's mode
// does not stop writes, the tool runs as the unprivileged user instead.
TEST(Deleter, WriteProtectedImageIsLeftAsItWas) {
    const Scene scene = long_name_of(NAME_17, 2);
    run::TempDir tmp;
    const std::string img = tmp.file("c.img");
    fat::write_file(img, scene.volume.bytes);
    ASSERT_EQ(chmod(img.c_str(), 0444), 0);
    const run::Env env = run::machine_env(run::Machine{"C=" + img, "", ""});
    run::Result r;
    if (!writable_anyway(img)) {
        r = run::run_tool("lnerase", {"C:\\README.TXT"}, env);
    } else {
        ASSERT_EQ(chmod(tmp.path.c_str(), 0755), 0);
        const std::string tool = std::string(LN_BIN_DIR) + "/lnerase";
        const run::Result probe = run::run_program({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                                    "test", "-r", img, "-a", "!", "-w", img, "-a", "-x", tool});
        if (probe.exit_code != 0)
            GTEST_SKIP() << "running as root without a way to drop privileges: " << run::describe(probe);
        r = run::run_program({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", tool,
                              "C:\\README.TXT"},
                             env);
    }
    // Refused before the run prints anything, so no Delete line promises what cannot be done.
    expect_run(r, "", "LNDOS_DRIVES: '" + img + "' cannot be opened for writing: Permission denied\n", 1);
    EXPECT_EQ(image_difference(fat::read_file(img), scene.volume.bytes, 512), "");
}

}  // namespace
