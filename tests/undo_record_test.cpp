// The undo record as outside input: a record left by a stopped run is applied only when every
// check holds; a record that fails one is left where it is, the image is not touched, and every
// tool (lnview too) ends with exit code 1 and one line that says which check failed. A file the
// tools never wrote nor would apply (another user's, or one in a folder that others can write)
// stops no read: lnview lists the image as it is beside the line, and the writers refuse.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dos/host/disk/undo_record.h"
#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/run_tool.h"

namespace {

using fat::Volume;

// A floppy whose root holds three files out of order, so that lnorder rewrites its first
// sector; volume_id tells one such floppy from another.
Volume unsorted_floppy(uint32_t volume_id) {
    Volume v = fat::make_volume(fat::floppy_1440k(), volume_id);
    fat::add_file(v, fat::root(), 0, "ZETA    TXT", "zeta");
    fat::add_file(v, fat::root(), 1, "ALPHA   TXT", "alpha");
    fat::add_file(v, fat::root(), 2, "MID     TXT", "mid");
    return v;
}

// The machine of one drive, A: on image, and more variables after its own.
run::Env drive_a(const std::string& image, const run::Env& more = {}) {
    run::Env env = run::machine_env({"A=" + image, "", ""});
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

struct Stopped {
    std::string image;
    std::string record;
};

// An image beside the record of an lnorder run stopped after its first sector write.
Stopped stopped_run(const run::TempDir& dir, const std::string& name, uint32_t volume_id,
                    const run::Env& more = {}) {
    Stopped s{dir.file(name), dir.file(name) + ".lndos-undo"};
    fat::write_file(s.image, unsorted_floppy(volume_id).bytes);
    run::Env env = drive_a(s.image, more);
    env.push_back({"LNDOS_STOP_AFTER_WRITES", "1"});
    const run::Result r = run::run_tool("lnorder", {"A:\\"}, env);
    EXPECT_EQ(r.exit_code, 137) << run::describe(r);
    return s;
}

UndoRecord decoded(const std::string& path) {
    const fat::Bytes bytes = fat::read_file(path);
    UndoRecord r;
    EXPECT_EQ(decode_undo_record(bytes.data(), bytes.size(), &r), nullptr);
    return r;
}

void encode_to(const std::string& path, const UndoRecord& r) {
    fat::write_file(path, encode_undo_record(r));
}

// Where the first entry's length field lies: after the fixed header, its identity sectors, the
// runs read, the medium's path and the kernel's name of it, the header's checksum, and the
// entry's own offset.
size_t first_entry_length_at(const fat::Bytes& record) {
    const uint8_t* p = record.data();
    return 72 + size_t{fat::get32(p + 32)} * 16 + size_t{fat::get32(p + 40)} * 24 + fat::get32(p + 64) +
           fat::get32(p + 68) + 8 + 8;
}

std::string waits_line(const std::string& who, const std::string& device, const std::string& record,
                       const std::string& why) {
    return who + ": '" + device + "': the undo record '" + record +
           "' of an interrupted run on a medium like this one waits, since " + why +
           ": lndos --restore '" + device + "' applies it to this medium, lndos --forget '" +
           record + "' puts it aside; until then nothing is written to it\n";
}

struct Case {
    std::string name;
    std::function<void(const run::TempDir&, const Stopped&)> make;
    std::string why;  // what the line says of the record
    bool needs_root = false;
    bool foreign = false;  // never the tools' own: lnview goes on, the writers refuse
};

const std::vector<Case> CASES = {
    {"offset_past_the_end",
     [](const run::TempDir&, const Stopped& s) {
         UndoRecord r = decoded(s.record);
         r.entries[0].file_offset = uint64_t{1} << 40;
         encode_to(s.record, r);
     },
     "has an entry that lies outside the image"},
    {"entry_ending_past_the_end",
     [](const run::TempDir&, const Stopped& s) {
         UndoRecord r = decoded(s.record);
         r.entries[0].file_offset = 1474560 - 256;
         encode_to(s.record, r);
     },
     "has an entry that lies outside the image"},
    {"huge_length",
     [](const run::TempDir&, const Stopped& s) {
         fat::Bytes b = fat::read_file(s.record);
         EXPECT_EQ(fat::get32(b.data() + first_entry_length_at(b)), 512u);
         fat::poke32(b, first_entry_length_at(b), 0xFFFFFFF0u);
         fat::write_file(s.record, b);
     },
     "is damaged: an entry's length is 0 or larger than any sector"},
    {"bad_checksum",
     [](const run::TempDir&, const Stopped& s) {
         fat::Bytes b = fat::read_file(s.record);
         b[b.size() - 20] ^= 0x01;
         fat::write_file(s.record, b);
     },
     "is damaged: an entry's checksum does not match"},
    {"bad_header_checksum",
     [](const run::TempDir&, const Stopped& s) {
         fat::Bytes b = fat::read_file(s.record);
         b[16] ^= 0x01;  // the file size it names
         fat::write_file(s.record, b);
     },
     "is damaged: its header's checksum does not match"},
    {"cut_short",
     [](const run::TempDir&, const Stopped& s) {
         fat::Bytes b = fat::read_file(s.record);
         b.erase(b.end() - 100, b.end());
         fat::write_file(s.record, b);
     },
     "is cut short"},
    {"not_a_record",
     [](const run::TempDir&, const Stopped& s) {
         fat::write_file(s.record, fat::Bytes(600, 0x41));
     },
     "is not an undo record"},
    {"other_format_version",
     [](const run::TempDir&, const Stopped& s) {
         fat::Bytes b = fat::read_file(s.record);
         fat::poke32(b, 8, 1);
         fat::write_file(s.record, b);
     },
     "is of a format version that this host DOS does not read"},
    {"record_of_another_image",
     [](const run::TempDir& dir, const Stopped& s) {
         const Stopped other = stopped_run(dir, "other.img", 0x0BADF00D);
         fat::write_file(s.record, fat::read_file(other.record));
     },
     "belongs to another image or medium (its boot sector differs)"},
    {"record_of_another_size",
     [](const run::TempDir&, const Stopped& s) {
         UndoRecord r = decoded(s.record);
         r.file_bytes = r.grown_bytes = 737280;
         encode_to(s.record, r);
     },
     "belongs to another image or medium (its size differs)"},
    {"stale_after_mcopy",
     [](const run::TempDir& dir, const Stopped& s) {
         fat::write_file(dir.file("NEW.TXT"), fat::Bytes{'n', 'e', 'w'});
         const run::Result r = run::run_program({"mcopy", "-i", s.image, dir.file("NEW.TXT"), "::/NEW.TXT"},
                                                {{"MTOOLS_SKIP_CHECK", "1"}});
         EXPECT_EQ(r.exit_code, 0) << run::describe(r);
     },
     "is stale: the image changed after the run it records was stopped"},
    {"symbolic_link",
     [](const run::TempDir& dir, const Stopped& s) {
         unlink(s.record.c_str());
         EXPECT_EQ(symlink(dir.file("elsewhere").c_str(), s.record.c_str()), 0);
     },
     "is a symbolic link, which is never followed"},
    {"owned_by_another_user",
     [](const run::TempDir&, const Stopped& s) { EXPECT_EQ(chown(s.record.c_str(), 65534, 65534), 0); },
     "belongs to another user", true, true},
    {"folder_others_can_write",
     [](const run::TempDir& dir, const Stopped&) { EXPECT_EQ(chmod(dir.path.c_str(), 01777), 0); },
     "lies in a folder that others can write", false, true},
};

// Each check of a record's fields names what did not hold; only a checksum's failure says that
// a checksum does not match. The edits are made to a sound record of today's format, on the
// fields the record's layout puts them at; each check comes before the checksum that covers
// its field.
struct FieldCase {
    std::string name;
    std::function<void(fat::Bytes&)> edit;
    std::string why;
};

fat::Bytes sound_record() {
    UndoRecord r;
    r.file_bytes = r.grown_bytes = 1474560;
    r.identity = {{0, 1}};
    r.medium.path = "/images/a.img";
    r.reads = {{0, 512, 2}};
    r.entries = {{512, std::vector<uint8_t>(512, 0xE5), 3}};
    return encode_undo_record(r);
}

const std::vector<FieldCase> FIELD_CASES = {
    {"reserved_field_set", [](fat::Bytes& b) { fat::poke32(b, 12, 1); },
     "is damaged: its reserved field is not zero"},
    {"too_many_identity_sectors", [](fat::Bytes& b) { fat::poke32(b, 32, 65); },
     "is damaged: it names more identity sectors than a record holds"},
    {"too_many_runs_read", [](fat::Bytes& b) { fat::poke32(b, 40, (1u << 20) + 1); },
     "is damaged: it names more runs read than a record holds"},
    {"unknown_medium_flags", [](fat::Bytes& b) { fat::poke32(b, 44, 2); },
     "is damaged: its medium flags are of no medium this host DOS knows"},
    {"medium_path_too_long", [](fat::Bytes& b) { fat::poke32(b, 64, 4097); },
     "is damaged: the name of its medium is longer than any path"},
    {"kernel_name_too_long", [](fat::Bytes& b) { fat::poke32(b, 68, 4097); },
     "is damaged: the name of its medium is longer than any path"},
    {"header_checksum", [](fat::Bytes& b) { b[16] ^= 0x01; },
     "is damaged: its header's checksum does not match"},
    {"entry_of_no_bytes", [](fat::Bytes& b) { fat::poke32(b, first_entry_length_at(b), 0); },
     "is damaged: an entry's length is 0 or larger than any sector"},
    {"entry_checksum", [](fat::Bytes& b) { b[b.size() - 20] ^= 0x01; },
     "is damaged: an entry's checksum does not match"},
    {"bytes_after_the_last_entry", [](fat::Bytes& b) { b.push_back(0); },
     "is damaged: bytes follow its last entry"},
    {"cut_short", [](fat::Bytes& b) { b.pop_back(); }, "is cut short"},
};

class RecordField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(RecordField, NamesTheCheckThatFailed) {
    fat::Bytes b = sound_record();
    UndoRecord r;
    ASSERT_EQ(decode_undo_record(b.data(), b.size(), &r), nullptr);
    GetParam().edit(b);
    const char* why = decode_undo_record(b.data(), b.size(), &r);
    EXPECT_EQ(std::string(why != nullptr ? why : "(it holds)"), GetParam().why);
}

INSTANTIATE_TEST_SUITE_P(Records, RecordField, ::testing::ValuesIn(FIELD_CASES), expect::ByName());

// A record whose sizes say the run shrank the image is no record of ours: encoded whole, with
// its checksums right.
TEST(RecordField, ASizeAfterTheRunBelowTheOneBeforeIsNamed) {
    UndoRecord r;
    fat::Bytes b = sound_record();
    ASSERT_EQ(decode_undo_record(b.data(), b.size(), &r), nullptr);
    r.grown_bytes = r.file_bytes - 512;
    b = encode_undo_record(r);
    EXPECT_STREQ(decode_undo_record(b.data(), b.size(), &r),
                 "is damaged: the size it names after the run is smaller than the size before");
}

class RefusedRecord : public ::testing::TestWithParam<Case> {};

TEST_P(RefusedRecord, EveryToolEndsWithTheCheckAndLeavesImageAndRecord) {
    const Case& c = GetParam();
    if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "needs root to give the record to another user";
    run::TempDir dir;
    const Stopped s = stopped_run(dir, "a.img", 0x12345678);
    c.make(dir, s);
    const fat::Bytes image = fat::read_file(s.image);
    struct stat before{};
    ASSERT_EQ(lstat(s.record.c_str(), &before), 0);
    const std::string line =
        "LNDOS_DRIVES: '" + s.image + "': the undo record '" + s.record + "' " + c.why +
        (c.foreign ? ", so it is never applied; the image is read as it is, and not written while "
                     "the record is there\n"
                   : "; the image is left as it is: keep the record to look into it, or put it "
                     "aside with lndos --forget '" + s.record + "' to accept the image as it is\n");

    // Where a folder open to others sends the record: a private folder of the test's own.
    run::Env env = run::machine_env({"A=" + s.image, "", ""});
    env.push_back({"XDG_STATE_HOME", dir.file("state")});
    for (const std::string tool : {"lnview", "lnorder", "lnerase"}) {
        SCOPED_TRACE(tool);
        const run::Result r = run::run_tool(tool, {tool == "lnerase" ? "A:\\MID.TXT" : "A:\\"}, env);
        const bool lists = c.foreign && tool == "lnview";
        EXPECT_EQ(r.exit_code, lists ? 0 : 1) << run::describe(r);
        if (lists) EXPECT_NE(r.out.find("ZETA"), std::string::npos) << run::describe(r);
        else EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, line);
        EXPECT_TRUE(fat::read_file(s.image) == image) << "the image changed";
        struct stat after{};
        EXPECT_EQ(lstat(s.record.c_str(), &after), 0) << "the record is gone";
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    const run::Result restore =
        run::run_tool("lndos", {"--restore", s.image}, {{"XDG_STATE_HOME", dir.file("state")}});
    EXPECT_EQ(restore.exit_code, 1) << run::describe(restore);
    EXPECT_TRUE(fat::read_file(s.image) == image) << "lndos --restore changed the image";
    struct stat gone{};
    EXPECT_NE(stat(dir.file("elsewhere").c_str(), &gone), 0) << "a file was made through a link";
}

INSTANTIATE_TEST_SUITE_P(Records, RefusedRecord, ::testing::ValuesIn(CASES), expect::ByName());

// A record that passes every check is applied by a writing run, which then does its own work;
// lnview, on an image it cannot write, shows the restored state and leaves the record.
TEST(SoundRecord, LnviewShowsItOnAReadOnlyImageAndAWritingRunAppliesIt) {
    run::TempDir dir;
    const Stopped s = stopped_run(dir, "a.img", 0x12345678);
    const fat::Bytes stopped = fat::read_file(s.image);
    ASSERT_EQ(chmod(s.image.c_str(), 0444), 0);
    const run::Result shown = run::run_tool("lnview", {"A:\\"}, run::machine_env({"A=" + s.image, "", ""}));
    EXPECT_EQ(shown.exit_code, 0) << run::describe(shown);
    EXPECT_NE(shown.out.find("ZETA"), std::string::npos);
    EXPECT_LT(shown.out.find("ZETA"), shown.out.find("ALPHA")) << "the listing is not the one before";
    EXPECT_TRUE(fat::read_file(s.image) == stopped);
    struct stat st{};
    EXPECT_EQ(stat(s.record.c_str(), &st), 0);

    ASSERT_EQ(chmod(s.image.c_str(), 0644), 0);
    const run::Result sorted = run::run_tool("lnorder", {"A:\\"}, run::machine_env({"A=" + s.image, "", ""}));
    EXPECT_EQ(sorted.exit_code, 0) << run::describe(sorted);
    EXPECT_EQ(sorted.err, "LNDOS_DRIVES: '" + s.image +
                              "' restored from the undo record of an interrupted run\n");
    EXPECT_NE(stat(s.record.c_str(), &st), 0);
    const run::Result fsck = run::run_program({"fsck.fat", "-n", s.image});
    EXPECT_EQ(fsck.exit_code, 0) << run::describe(fsck);
}

// A record of an older format beside an image is applied as before: format 3, whose entries are
// sectors (on a floppy of 512-byte sectors, the same entries as the pieces of format 4), and
// format 2, which names no medium and no reads, under the image's own name the image's, as it
// always was.
struct OlderFormat {
    std::string name;
    uint32_t version;
    bool names_medium;
};

const std::vector<OlderFormat> OLDER_FORMATS = {
    {"format_3", UNDO_VERSION_BY_SECTOR, true},
    {"format_2", UNDO_VERSION_UNNAMED, false},
};

class OlderFormatRecord : public ::testing::TestWithParam<OlderFormat> {};

TEST_P(OlderFormatRecord, BesideTheImageIsAppliedAsBefore) {
    run::TempDir dir;
    const Stopped s = stopped_run(dir, "a.img", 0x12345678);
    UndoRecord r = decoded(s.record);
    EXPECT_EQ(r.version, UNDO_VERSION);
    r.version = GetParam().version;
    if (!GetParam().names_medium) {
        r.medium = UndoMedium{};
        r.reads.clear();
    }
    encode_to(s.record, r);
    const run::Result sorted = run::run_tool("lnorder", {"A:\\"}, run::machine_env({"A=" + s.image, "", ""}));
    EXPECT_EQ(sorted.exit_code, 0) << run::describe(sorted);
    EXPECT_EQ(sorted.err, "LNDOS_DRIVES: '" + s.image + "' restored from the undo record of an interrupted run\n");
    const run::Result fsck = run::run_program({"fsck.fat", "-n", s.image});
    EXPECT_EQ(fsck.exit_code, 0) << run::describe(fsck);
}

INSTANTIATE_TEST_SUITE_P(Formats, OlderFormatRecord, ::testing::ValuesIn(OLDER_FORMATS), expect::ByName());

// A record beside a copy of the image, carried with it, is the copy's by its name; found
// through the first image's note by a copy elsewhere, it only waits.
TEST(SoundRecord, OfAnImageWaitsForItBesideACopyElsewhere) {
    run::TempDir dir;
    const Stopped s = stopped_run(dir, "a.img", 0x12345678);
    const std::string copy = dir.file("copy.img");
    fat::write_file(copy, fat::read_file(s.image));
    const run::Result sorted = run::run_tool("lnorder", {"A:\\"}, run::machine_env({"A=" + copy, "", ""}));
    EXPECT_EQ(sorted.exit_code, 1) << run::describe(sorted);
    struct stat st{};
    ASSERT_EQ(stat(s.image.c_str(), &st), 0);
    EXPECT_EQ(sorted.err, waits_line("LNDOS_DRIVES", copy, s.record,
                                     "it was written for '" + s.image + "' (device " + std::to_string(st.st_dev) +
                                         ", inode " + std::to_string(st.st_ino) + ")"));
    const run::Result restored = run::run_tool("lnorder", {"A:\\"}, run::machine_env({"A=" + s.image, "", ""}));
    EXPECT_EQ(restored.exit_code, 0) << run::describe(restored);
    EXPECT_EQ(run::run_tool("lnorder", {"A:\\"}, run::machine_env({"A=" + copy, "", ""})).err, "");
}

// The record of an image reached through a symlink lives beside the real file, and is found
// whichever name the image is given.
TEST(SoundRecord, LivesBesideTheRealFileOfALinkedImage) {
    run::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0700), 0);
    const std::string image = dir.file("real/a.img");
    fat::write_file(image, unsorted_floppy(0x12345678).bytes);
    const fat::Bytes before = fat::read_file(image);
    ASSERT_EQ(symlink(image.c_str(), dir.file("link.img").c_str()), 0);
    run::Env env = run::machine_env({"A=" + dir.file("link.img"), "", ""});
    env.push_back({"LNDOS_STOP_AFTER_WRITES", "1"});
    EXPECT_EQ(run::run_tool("lnorder", {"A:\\"}, env).exit_code, 137);
    struct stat st{};
    EXPECT_EQ(stat((image + ".lndos-undo").c_str(), &st), 0);
    EXPECT_NE(lstat(dir.file("link.img.lndos-undo").c_str(), &st), 0);
    const run::Result restored = run::run_tool("lndos", {"--restore", image}, run::Env{});
    EXPECT_EQ(restored.exit_code, 0) << run::describe(restored);
    EXPECT_TRUE(fat::read_file(image) == before);
}

// In a folder that others can write (and so could plant or remove a record in), a writing run
// keeps its record in the user's private state folder instead, where every tool accepts it.
TEST(SoundRecord, OfAnImageInAFolderOpenToOthersLivesInThePrivateFolder) {
    run::TempDir dir;
    const std::string open = dir.file("open");
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 01777), 0);
    const std::string image = open + "/a.img";
    fat::write_file(image, unsorted_floppy(0x12345678).bytes);
    const fat::Bytes before = fat::read_file(image);
    run::Env env = run::machine_env({"A=" + image, "", ""});
    env.push_back({"XDG_STATE_HOME", dir.file("state")});
    run::Env stop = env;
    stop.push_back({"LNDOS_STOP_AFTER_WRITES", "1"});
    EXPECT_EQ(run::run_tool("lnorder", {"A:\\"}, stop).exit_code, 137);
    struct stat st{};
    EXPECT_NE(lstat((image + ".lndos-undo").c_str(), &st), 0) << "the record lies beside the image";

    const run::Result shown = run::run_tool("lnview", {"A:\\"}, env);
    EXPECT_EQ(shown.exit_code, 0) << run::describe(shown);
    EXPECT_NE(shown.err.find("' is shown as it was before an interrupted run; its undo record '" +
                             dir.file("state") + "/lndos/file-"),
              std::string::npos)
        << run::describe(shown);
    const run::Result restored =
        run::run_tool("lndos", {"--restore", image}, {{"XDG_STATE_HOME", dir.file("state")}});
    EXPECT_EQ(restored.exit_code, 0) << run::describe(restored);
    EXPECT_TRUE(fat::read_file(image) == before);
}

// An empty record holds nothing to restore: every tool says so and goes on; a writing run
// removes it.
TEST(EmptyRecord, IsReportedAndRemovedByAWritingRun) {
    run::TempDir dir;
    const std::string image = dir.file("a.img");
    fat::write_file(image, unsorted_floppy(0x12345678).bytes);
    fat::write_file(image + ".lndos-undo", {});
    const std::string line = "LNDOS_DRIVES: '" + image + "': the undo record '" + image +
                             ".lndos-undo' is empty and holds nothing to restore\n";
    const run::Result view = run::run_tool("lnview", {"A:\\"}, run::machine_env({"A=" + image, "", ""}));
    EXPECT_EQ(view.exit_code, 0) << run::describe(view);
    EXPECT_EQ(view.err, line);
    struct stat st{};
    EXPECT_EQ(stat((image + ".lndos-undo").c_str(), &st), 0) << "lnview removed it";
    const run::Result sort = run::run_tool("lnorder", {"A:\\"}, run::machine_env({"A=" + image, "", ""}));
    EXPECT_EQ(sort.exit_code, 0) << run::describe(sort);
    EXPECT_EQ(sort.err, line);
    EXPECT_NE(stat((image + ".lndos-undo").c_str(), &st), 0) << "the writing run left it";
}

// A temporary record was never acted on: lnview passes over it, a writing run removes it.
TEST(TemporaryRecord, IsIgnoredByLnviewAndRemovedByAWritingRun) {
    run::TempDir dir;
    const std::string image = dir.file("a.img");
    const std::string temporary = image + ".lndos-undo.tmp";
    fat::write_file(image, unsorted_floppy(0x12345678).bytes);
    fat::write_file(temporary, fat::Bytes(100, 0x55));
    const run::Result view = run::run_tool("lnview", {"A:\\"}, run::machine_env({"A=" + image, "", ""}));
    EXPECT_EQ(view.exit_code, 0) << run::describe(view);
    EXPECT_EQ(view.err, "");
    struct stat st{};
    EXPECT_EQ(stat(temporary.c_str(), &st), 0);
    const run::Result sort = run::run_tool("lnorder", {"A:\\"}, run::machine_env({"A=" + image, "", ""}));
    EXPECT_EQ(sort.exit_code, 0) << run::describe(sort);
    EXPECT_EQ(sort.err, "LNDOS_DRIVES: '" + image + "': removed '" + temporary +
                            "', the unfinished undo record of a run stopped before it wrote\n");
    EXPECT_NE(stat(temporary.c_str(), &st), 0);
}

TEST(Restore, SaysWhenThereIsNothingToRestore) {
    run::TempDir dir;
    const std::string image = dir.file("a.img");
    fat::write_file(image, unsorted_floppy(0x12345678).bytes);
    const run::Result r = run::run_tool("lndos", {"--restore", image}, run::Env{});
    EXPECT_EQ(r.exit_code, 0) << run::describe(r);
    EXPECT_EQ(r.err, "lndos: '" + image + "' has no undo record: nothing to restore\n");
}


// A block device's records live in the user's private state folder, named by the medium (so
// that they follow no path), and a folder that others could plant one in is refused.
TEST(BlockDeviceRecord, LivesInAPrivateFolderUnderTheMediumsName) {
    run::TempDir dir;
    const std::string state = dir.file("state");
    const char* old = std::getenv("XDG_STATE_HOME");
    const std::string kept = old != nullptr ? old : "";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    const char* why = nullptr;
    UndoMedium card;
    card.block_device = true;
    card.path = "/dev/sdz";
    card.kernel_id = "cid 0123456789abcdef";
    const std::string prefix = undo_medium_prefix(card, &why);
    EXPECT_EQ(prefix.rfind(state + "/lndos/medium-", 0), 0u) << prefix;
    EXPECT_EQ(prefix.size(), state.size() + std::string("/lndos/medium-").size() + 16);
    UndoMedium other_card = card;
    other_card.kernel_id = "cid 0123456789abcdee";
    EXPECT_NE(undo_medium_prefix(other_card, &why), prefix);
    struct stat st{};
    ASSERT_EQ(stat((state + "/lndos").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_EQ(chmod((state + "/lndos").c_str(), 0777), 0);
    EXPECT_EQ(undo_medium_prefix(card, &why), "");
    EXPECT_STREQ(why, "the folder of the undo records of block devices is not the user's own, mode 0700");
    if (old != nullptr) setenv("XDG_STATE_HOME", kept.c_str(), 1);
    else unsetenv("XDG_STATE_HOME");
}

// A loop device stands in for a card reader, its backing file for the card in it.
struct Reader {
    std::string device;
    explicit Reader(const std::string& card, const std::string& device_wanted = "") {
        const run::Result r =
            device_wanted.empty() ? run::run_program({"losetup", "-f", "--show", card})
                                  : run::run_program({"losetup", device_wanted, card});
        device = device_wanted.empty() ? r.out.substr(0, r.out.find('\n')) : device_wanted;
        EXPECT_EQ(r.exit_code, 0) << run::describe(r);
    }
    ~Reader() { run::run_program({"losetup", "-d", device}); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
};

// A card's record follows the card: after a run on one card stops, the next card in the same
// reader works, and the first card, put into another reader, still finds its record. The two
// cards have the same partition table, so only their volumes tell them apart.
TEST(BlockDeviceRecord, FollowsTheCardFromReaderToReader) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
    run::TempDir dir;
    const std::string first = dir.file("first.img"), second = dir.file("second.img");
    const auto card = [](uint32_t volume_id) {
        return fat::mbr_disk({{fat::PART_FAT12, 63, unsorted_floppy(volume_id).bytes, 0}});
    };
    fat::write_file(first, card(0x11111111));
    fat::write_file(second, card(0x22222222));
    const fat::Bytes first_before = fat::read_file(first);
    const run::Env state = {{"XDG_STATE_HOME", dir.file("state")}};
    std::string device;
    {
        const Reader reader(first);
        device = reader.device;
        run::Env env = drive_a(device, state);
        env.push_back({"LNDOS_STOP_AFTER_WRITES", "1"});
        const run::Result stopped = run::run_tool("lnorder", {"A:\\"}, env);
        ASSERT_EQ(stopped.exit_code, 137) << run::describe(stopped);
    }
    {
        const Reader reader(second, device);
        expect::expect_run(run::run_tool("lnorder", {"A:\\"}, drive_a(device, state)),
                           "\r\n Sort the Directory of A:\\\r\n\r\n", "", 0);
    }
    {
        const Reader reader(first);
        const run::Result shown = run::run_tool("lndos", {reader.device}, state);
        EXPECT_NE(shown.err.find("' is shown as it was before an interrupted run; its undo record"),
                  std::string::npos)
            << run::describe(shown);
        const run::Result restored = run::run_tool("lndos", {"--restore", reader.device}, state);
        EXPECT_EQ(restored.exit_code, 0) << run::describe(restored);
        EXPECT_EQ(restored.err, "lndos: '" + reader.device +
                                    "' restored from the undo record of an interrupted run\n");
    }
    EXPECT_TRUE(fat::read_file(first) == first_before) << "the first card is not as it was";
    const run::Result listed = run::run_tool("lnview", {"A:\\"}, run::Machine{"A=" + second, "", ""});
    EXPECT_LT(listed.out.find("ALPHA"), listed.out.find("ZETA")) << "the second card is not sorted";
}


// Card X and its copies, for the scenes of a run stopped on X in a reader (a loop device): Y is
// a copy of X made before the run, which a scene may change further.
struct Cards {
    run::TempDir dir;
    std::string x, y;
    fat::Bytes before;   // X before the run
    std::string reader;  // where the run on X was stopped; free again when a scene starts
    std::string record;  // the record the stopped run left
    run::Env state;
};

run::Env card_env(const Cards& c, const std::string& device) { return drive_a(device, c.state); }

std::string written_for(const Cards& c) {
    return "it was written for '" + c.reader + "', the loop device of '" + c.x + "'";
}

// A writing run on a medium like X that is not X: one line, nothing written, the record kept;
// lnview lists the medium as it is, with the same line.
void expect_waits(const Cards& c, const std::string& device, const std::string& card,
                  const std::string& why) {
    const fat::Bytes held = fat::read_file(card);
    const run::Result sorted = run::run_tool("lnorder", {"A:\\"}, card_env(c, device));
    expect::expect_run(sorted, "", waits_line("LNDOS_DRIVES", device, c.record, why), 1);
    const run::Result listed = run::run_tool("lnview", {"A:\\"}, card_env(c, device));
    EXPECT_EQ(listed.exit_code, 0) << run::describe(listed);
    EXPECT_NE(listed.out.find("ZETA"), std::string::npos) << run::describe(listed);
    EXPECT_EQ(listed.err, waits_line("LNDOS_DRIVES", device, c.record, why));
    EXPECT_EQ(expect::image_difference(fat::read_file(card), held, 512), "") << "the medium was written";
    struct stat st{};
    EXPECT_EQ(stat(c.record.c_str(), &st), 0) << "the record is gone";
}

// X back in its own reader: the next writing run restores it, then does its work.
void expect_restored_in_its_reader(const Cards& c) {
    const Reader reader(c.x, c.reader);
    const run::Result sorted = run::run_tool("lnorder", {"A:\\"}, card_env(c, c.reader));
    EXPECT_EQ(sorted.exit_code, 0) << run::describe(sorted);
    EXPECT_EQ(sorted.err, "LNDOS_DRIVES: '" + c.reader +
                              "' restored from the undo record of an interrupted run\n");
    const run::Result listed = run::run_tool("lnview", {"A:\\"}, card_env(c, c.reader));
    EXPECT_LT(listed.out.find("ALPHA"), listed.out.find("ZETA")) << run::describe(listed);
    struct stat st{};
    EXPECT_NE(stat(c.record.c_str(), &st), 0) << "the record stayed";
}

void expect_restored_on_purpose(const Cards& c, const std::string& device) {
    const run::Result restored = run::run_tool("lndos", {"--restore", device}, c.state);
    expect::expect_run(restored, "", "lndos: '" + device + "' restored from the undo record of an interrupted run\n", 0);
}

struct CardCase {
    std::string name;
    std::function<void(Cards&)> change_copy;  // Y, after it was copied from X before the run
    std::function<void(Cards&)> scene;        // after the stop, with no card in a reader
};

void finish_the_run_on_the_copy(Cards& c) {
    const run::Result r = run::run_tool("lnorder", {"A:\\"}, run::machine_env({"A=" + c.y, "", ""}));
    EXPECT_EQ(r.exit_code, 0) << run::describe(r);
}

void copy_one_more_file(Cards& c) {
    fat::write_file(c.dir.file("NEW.TXT"), fat::Bytes{'n', 'e', 'w'});
    const run::Result r = run::run_program({"mcopy", "-i", c.y + "@@32256", c.dir.file("NEW.TXT"), "::/NEW.TXT"},
                                           {{"MTOOLS_SKIP_CHECK", "1"}});
    EXPECT_EQ(r.exit_code, 0) << run::describe(r);
}

void copy_in_the_same_reader(Cards& c) {
    {
        const Reader copy(c.y, c.reader);
        expect_waits(c, c.reader, c.y, written_for(c));
        const run::Result described = run::run_tool("lndos", {c.reader}, c.state);
        EXPECT_EQ(described.exit_code, 0) << run::describe(described);
        EXPECT_NE(described.out.find("  undo record '" + c.record + "': for '" + c.reader +
                                     "', the loop device of '" + c.x + "', "),
                  std::string::npos) << run::describe(described);
        EXPECT_NE(described.out.find("    state: waits: '" + c.reader + "', the loop device of '" +
                                     c.y + "' holds a medium like it, not the one it was written for"),
                  std::string::npos) << run::describe(described);
    }
    expect_restored_in_its_reader(c);
}

const std::vector<CardCase> CARD_CASES = {
    {"copy_in_the_same_reader", nullptr, copy_in_the_same_reader},
    {"copy_that_finished_the_run", finish_the_run_on_the_copy, copy_in_the_same_reader},
    {"copy_with_one_more_file", copy_one_more_file, copy_in_the_same_reader},
    {"card_in_another_reader", nullptr,
     [](Cards& c) {
         // The first reader holds something else, so that X goes into another.
         fat::write_file(c.dir.file("blank.img"), fat::Bytes(1 << 20, 0));
         const Reader blank(c.dir.file("blank.img"), c.reader);
         const Reader other(c.x);
         ASSERT_NE(other.device, c.reader);
         expect_waits(c, other.device, c.x, written_for(c));
         expect_restored_on_purpose(c, other.device);
         EXPECT_EQ(expect::image_difference(fat::read_file(c.x), c.before, 512), "");
     }},
    {"both_cards_at_once", nullptr,
     [](Cards& c) {
         const Reader own(c.x, c.reader);
         const Reader copy(c.y);
         expect_waits(c, copy.device, c.y, written_for(c));
         const run::Result sorted = run::run_tool("lnorder", {"A:\\"}, card_env(c, c.reader));
         EXPECT_EQ(sorted.err, "LNDOS_DRIVES: '" + c.reader +
                                   "' restored from the undo record of an interrupted run\n");
         const run::Result listed = run::run_tool("lnview", {"A:\\"}, card_env(c, copy.device));
         expect::expect_run(listed, listed.out, "", 0);
     }},
    {"disk_identifier_changed", nullptr,
     [](Cards& c) {
         const Reader own(c.x, c.reader);
         // A partitioning tool writes a new disk identifier into the MBR.
         const int fd = open(c.reader.c_str(), O_RDWR);
         ASSERT_GE(fd, 0);
         const uint8_t id[4] = {0xDE, 0xAD, 0xBE, 0xEF};
         ASSERT_EQ(pwrite(fd, id, sizeof id, 0x1B8), 4);
         fsync(fd);
         close(fd);
         expect_waits(c, c.reader, c.x, "this medium changed after that run was stopped, in sectors the run read");
         const run::Result records = run::run_tool("lndos", {"--records"}, c.state);
         EXPECT_NE(records.out.find("'" + c.record + "':\n  for " + "'" + c.reader + "', the loop device of '" + c.x + "'"),
                   std::string::npos) << run::describe(records);
         EXPECT_NE(records.out.find("  state: waits, since this medium changed"), std::string::npos)
             << run::describe(records);
         expect_restored_on_purpose(c, c.reader);
         fat::Bytes expected = c.before;
         std::copy(id, id + 4, expected.begin() + 0x1B8);
         EXPECT_EQ(expect::image_difference(fat::read_file(c.x), expected, 512), "");
     }},
    {"record_of_the_older_format", nullptr,
     [](Cards& c) {
         // Format 2 named no medium: found by the card's content, it waits for a restore on
         // purpose, even in the card's own reader.
         UndoRecord r = decoded(c.record);
         r.version = UNDO_VERSION_UNNAMED;
         ASSERT_EQ(unlink(c.record.c_str()), 0);
         c.record = c.dir.file("state/lndos/medium-" + std::to_string(c.before.size()) +
                               "-0123456789abcdef-fedcba9876543210.lndos-undo");
         encode_to(c.record, r);
         const Reader own(c.x, c.reader);
         expect_waits(c, c.reader, c.x, "its older format does not name the medium it was written for");
         expect_restored_on_purpose(c, c.reader);
         EXPECT_EQ(expect::image_difference(fat::read_file(c.x), c.before, 512), "");
     }},
    {"copy_written_once_the_record_is_put_aside", nullptr,
     [](Cards& c) {
         const fat::Bytes stopped = fat::read_file(c.x);
         {
             const Reader copy(c.y, c.reader);
             const run::Result forgot = run::run_tool("lndos", {"--forget", c.record}, c.state);
             expect::expect_run(forgot, "", "lndos: '" + c.record + "' is put aside as '" + c.record +
                                                ".forgotten': no run applies it now, and moving it back "
                                                "makes it a record again\n", 0);
             const run::Result sorted = run::run_tool("lnorder", {"A:\\"}, card_env(c, c.reader));
             EXPECT_EQ(sorted.exit_code, 0) << run::describe(sorted);
             EXPECT_EQ(sorted.err, "");
         }
         EXPECT_TRUE(fat::read_file(c.x) == stopped) << "X changed while its record was aside";
         ASSERT_EQ(rename((c.record + ".forgotten").c_str(), c.record.c_str()), 0);
         expect_restored_in_its_reader(c);
     }},
};

class CardRecord : public ::testing::TestWithParam<CardCase> {};

// A run on card X is stopped half-way; then copies of X, X in another reader, or X with a new
// disk identifier meet the record. Only X in its own reader gets it applied by itself: the
// others are not written, every tool says that the record waits and how to apply or put it
// aside, and X ends restored.
TEST_P(CardRecord, IsAppliedToTheMediumItWasWrittenForAlone) {
    const CardCase& cc = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
    if (access("/dev/loop-control", W_OK) != 0) GTEST_SKIP() << "the machine has no loop devices";
    Cards c;
    c.x = c.dir.file("x.img");
    c.y = c.dir.file("y.img");
    c.state = {{"XDG_STATE_HOME", c.dir.file("state")}};
    c.before = fat::mbr_disk({{fat::PART_FAT12, 63, unsorted_floppy(0x11111111).bytes, 0}});
    fat::write_file(c.x, c.before);
    fat::write_file(c.y, c.before);
    if (cc.change_copy) cc.change_copy(c);
    {
        const Reader reader(c.x);
        c.reader = reader.device;
        run::Env env = card_env(c, c.reader);
        env.push_back({"LNDOS_STOP_AFTER_WRITES", "1"});
        const run::Result stopped = run::run_tool("lnorder", {"A:\\"}, env);
        ASSERT_EQ(stopped.exit_code, 137) << run::describe(stopped);
    }
    const run::Result records = run::run_program({"sh", "-c", "ls " + c.dir.file("state/lndos") + "/*.lndos-undo"});
    c.record = records.out.substr(0, records.out.find('\n'));
    ASSERT_FALSE(c.record.empty()) << run::describe(records);
    ASSERT_FALSE(fat::read_file(c.x) == c.before) << "the stopped run wrote nothing";
    cc.scene(c);
}

INSTANTIATE_TEST_SUITE_P(Scenes, CardRecord, ::testing::ValuesIn(CARD_CASES), expect::ByName());


// One image file under another name than the one a run was stopped through: the record beside
// the first name is found through the file's note, so the other name is shown as it was before
// the run and restored by the next writing run.
struct NameCase {
    std::string name;
    // Gives the image (dir/b.img, whose run was stopped) its other name, or "" with the reason
    // the machine cannot.
    std::function<std::string(const run::TempDir&, std::string* skip)> other_name;
};

const std::vector<NameCase> NAME_CASES = {
    {"bind_mount",
     [](const run::TempDir& dir, std::string* skip) -> std::string {
         if (geteuid() != 0) {
             *skip = "needs root for a bind mount";
             return "";
         }
         EXPECT_EQ(mkdir(dir.file("a").c_str(), 0700), 0);
         fat::write_file(dir.file("a/img.img"), {});
         const run::Result r = run::run_program({"mount", "--bind", dir.file("b.img"), dir.file("a/img.img")});
         if (r.exit_code != 0) *skip = "the machine makes no bind mount: " + r.err;
         return dir.file("a/img.img");
     }},
    {"renamed",
     [](const run::TempDir& dir, std::string*) {
         EXPECT_EQ(rename(dir.file("b.img").c_str(), dir.file("c.img").c_str()), 0);
         return dir.file("c.img");
     }},
};

class OtherName : public ::testing::TestWithParam<NameCase> {};

TEST_P(OtherName, FindsTheRecordOfTheStoppedRun) {
    const NameCase& nc = GetParam();
    run::TempDir dir;
    const run::Env state = {{"XDG_STATE_HOME", dir.file("state")}};
    const Stopped s = stopped_run(dir, "b.img", 0x12345678, state);
    std::string skip;
    const std::string other = nc.other_name(dir, &skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    const run::Result shown = run::run_tool("lnview", {"A:\\"}, drive_a(other, state));
    EXPECT_EQ(shown.exit_code, 0) << run::describe(shown);
    EXPECT_LT(shown.out.find("ZETA"), shown.out.find("ALPHA")) << "the listing is not the one before";
    EXPECT_EQ(shown.err, "LNDOS_DRIVES: '" + other + "' is shown as it was before an interrupted "
                         "run; its undo record '" + s.record + "' stays for the next writing run or "
                         "lndos --restore\n");
    const run::Result sorted = run::run_tool("lnorder", {"A:\\"}, drive_a(other, state));
    EXPECT_EQ(sorted.exit_code, 0) << run::describe(sorted);
    EXPECT_EQ(sorted.err, "LNDOS_DRIVES: '" + other + "' restored from the undo record of an interrupted run\n");
    struct stat st{};
    EXPECT_NE(stat(s.record.c_str(), &st), 0) << "the record stayed";
    const run::Result fsck = run::run_program({"fsck.fat", "-n", other});
    EXPECT_EQ(fsck.exit_code, 0) << run::describe(fsck);
    const run::Result records = run::run_tool("lndos", {"--records"}, state);
    EXPECT_EQ(records.out, "no undo record waits in '" + dir.file("state/lndos") + "'\n")
        << run::describe(records);
    run::run_program({"umount", dir.file("a/img.img")});
}

INSTANTIATE_TEST_SUITE_P(Names, OtherName, ::testing::ValuesIn(NAME_CASES), expect::ByName());

// A record put aside by the name typed beside it takes its note in the state folder with it.
TEST(OtherName, ForgottenRecordLeavesNoNote) {
    run::TempDir dir;
    const run::Env state = {{"XDG_STATE_HOME", dir.file("state")}};
    const Stopped s = stopped_run(dir, "b.img", 0x12345678, state);
    const run::Result forgot = run::run_shell(
        "cd '" + dir.path + "' && '" + std::string(LN_BIN_DIR) + "/lndos' --forget b.img.lndos-undo", state);
    EXPECT_EQ(forgot.exit_code, 0) << run::describe(forgot);
    size_t notes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("state/lndos")))
        notes += entry.path().extension() == ".lndos-note";
    EXPECT_EQ(notes, 0u) << "a note of the record stayed";
}

// Through another name, a noted record that fails a check refuses the run as it would under
// the image's own name, and the line says where the record is.
TEST(OtherName, RefusesWhereTheRecordOfTheFirstNameFailsACheck) {
    run::TempDir dir;
    const run::Env state = {{"XDG_STATE_HOME", dir.file("state")}};
    const Stopped s = stopped_run(dir, "b.img", 0x12345678, state);
    fat::Bytes damaged = fat::read_file(s.record);
    damaged[damaged.size() - 20] ^= 0x01;
    fat::write_file(s.record, damaged);
    ASSERT_EQ(rename(s.image.c_str(), dir.file("c.img").c_str()), 0);
    const fat::Bytes before = fat::read_file(dir.file("c.img"));
    expect::expect_run(run::run_tool("lnorder", {"A:\\"}, drive_a(dir.file("c.img"), state)), "",
                       "LNDOS_DRIVES: '" + dir.file("c.img") + "': the undo record '" + s.record +
                           "' is damaged: an entry's checksum does not match; the image is left "
                           "as it is: keep the record to look into it, or put it aside with lndos --forget '" +
                           s.record + "' to accept the image as it is\n",
                       1);
    EXPECT_TRUE(fat::read_file(dir.file("c.img")) == before);
}

// Another user plants a record beside an image in a folder that everyone can write (and that
// the owner cannot remove it from): it is never applied, and stops no read.
TEST(ForeignRecord, PlantedByAnotherUserStopsNoReadAndNoWriteGoesPastIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    run::TempDir dir;
    const std::string open = dir.file("open");
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::string image = open + "/card.img";
    fat::write_file(image, unsorted_floppy(0x12345678).bytes);
    const fat::Bytes before = fat::read_file(image);
    const run::Result planted = run::run_program(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
         "printf LNDOSUND > '" + image + ".lndos-undo'"});
    ASSERT_EQ(planted.exit_code, 0) << run::describe(planted);
    const std::string line = "LNDOS_DRIVES: '" + image + "': the undo record '" + image +
                             ".lndos-undo' belongs to another user, so it is never applied; the "
                             "image is read as it is, and not written while the record is there\n";
    const run::Result listed = run::run_tool("lnview", {"A:\\"}, run::machine_env({"A=" + image, "", ""}));
    EXPECT_EQ(listed.exit_code, 0) << run::describe(listed);
    EXPECT_NE(listed.out.find("ZETA"), std::string::npos);
    EXPECT_EQ(listed.err, line);
    for (const std::string tool : {"lnorder", "lnerase"}) {
        const run::Result r = run::run_tool(tool, {tool == "lnorder" ? "A:\\" : "A:\\MID.TXT"},
                                            run::machine_env({"A=" + image, "", ""}));
        expect::expect_run(r, "", line, 1);
    }
    EXPECT_TRUE(fat::read_file(image) == before);
}

}  // namespace
