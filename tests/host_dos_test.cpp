// The host DOS's machine around the tools: first contact without drives, the change check
// against other writers, one image under two names, the test aids' own refusals, an image
// that shrinks under a run, and a sparse one whose holes fault when mapped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/in_child.h"
#include "tests/support/run_tool.h"

namespace {

using fat::Volume;

const std::string FIRST_CONTACT =
    "LNDOS_DRIVES is not set: name a disk image for each drive, such as "
    "LNDOS_DRIVES='A=floppy.img' lnview 'A:\\', or name the image with the path, such as "
    "lnview 'floppy.img::DOCS' (see man lndos)\n";

// One command line; empty args run the tool with no argument at all.
struct Tool {
    std::string name;
    std::vector<std::string> args;
};

// Command lines that need a drive, with and without a drive letter. lnorder and lnerase without
// arguments are left out because they print their usage instead, which HelpNeedsNoDrive checks.
const std::vector<Tool> TOOLS_ON_A_DRIVE = {
    {"lnview", {"A:\\"}},
    {"lnview", {}},
    {"lnorder", {"A:\\"}},
    {"lnerase", {"A:\\X.TXT"}},
    {"lnerase", {"X.TXT"}},
};

TEST(FirstContact, ADriveServiceWithoutLndosDrivesExplainsIt) {
    // A variable set to the empty string must be answered like one that is not set. The "unset"
    // round adds nothing to env.
    for (const std::string drives_value : {"unset", "empty"}) {
        for (const Tool& t : TOOLS_ON_A_DRIVE) {
            SCOPED_TRACE(t.name + " " + (t.args.empty() ? "" : t.args[0]) + ", LNDOS_DRIVES " +
                         drives_value);
            run::Env env;
            if (drives_value == "empty") env.push_back({"LNDOS_DRIVES", ""});
            expect::expect_run(run::run_tool(t.name, t.args, env), "", FIRST_CONTACT, 1);
        }
    }
}

TEST(FirstContact, HelpNeedsNoDrive) {
    for (const std::string tool : {"lnview", "lnorder", "lnerase"}) {
        SCOPED_TRACE(tool);
        const run::Result help = run::run_tool(tool, {"/?"}, run::Env{});
        EXPECT_NE(help.out.find("/? print help"), std::string::npos) << run::describe(help);
        EXPECT_EQ(help.err, "");
    }
    // lnview is not in this list: without an argument it lists a directory and so needs a drive,
    // as its row in TOOLS_ON_A_DRIVE shows.
    for (const std::string tool : {"lnorder", "lnerase"}) {
        SCOPED_TRACE(tool + " without an argument");
        const run::Result usage = run::run_tool(tool, {}, run::Env{});
        EXPECT_NE(usage.out.find("Usage: " + tool), std::string::npos) << run::describe(usage);
        EXPECT_EQ(usage.err, "");
    }
}

// A Linux user's ways of asking for help and the version, for every program: each ends with 0,
// as Linux programs do (the tools' own /? ends with 2).
struct AskCase {
    const char* name;
    const char* program;
    const char* argument;
    std::string out;  // the start of the standard output
    int exit_code;
};
void PrintTo(const AskCase& c, std::ostream* os) { *os << c.name; }

class LinuxAsks : public ::testing::TestWithParam<AskCase> {};

TEST_P(LinuxAsks, AsLinuxProgramsAnswer) {
    const AskCase& c = GetParam();
    const run::Result r = run::run_tool(c.program, {c.argument}, run::Env{});
    EXPECT_EQ(r.exit_code, c.exit_code) << run::describe(r);
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << run::describe(r);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, LinuxAsks,
    ::testing::Values(
        AskCase{"LnviewHelp", "lnview", "--help", "<LnView> VFAT Directry Viewer", 0},
        AskCase{"LnviewH", "lnview", "-h", "<LnView> VFAT Directry Viewer", 0},
        AskCase{"LnorderHelp", "lnorder", "--help", "<LnOrder>", 0},
        AskCase{"LneraseH", "lnerase", "-h", "<LnErase> VFAT Delete File", 0},
        AskCase{"LnviewVersion", "lnview", "--version", "lnview (lntools) 0.10.0\n", 0},
        AskCase{"LnorderVersion", "lnorder", "--version", "lnorder (lntools) 0.10.0\n", 0},
        AskCase{"LneraseVersion", "lnerase", "--version", "lnerase (lntools) 0.10.0\n", 0},
        AskCase{"LndosHelp", "lndos", "--help", "usage: lndos ", 0},
        AskCase{"LndosH", "lndos", "-h", "usage: lndos ", 0},
        AskCase{"LndosVersion", "lndos", "--version", "lndos (lntools) 0.10.0\n", 0}),
    expect::ByName{});

// The version is no run: it opens no image, so an image that is missing, or whose run was
// stopped, is not looked at.
TEST(LinuxAsks, VersionOpensNoImage) {
    run::TempDir dir;
    const run::Result r =
        run::run_tool("lnorder", {"--version"}, run::Env{{"LNDOS_DRIVES", "A=" + dir.file("missing.img")}});
    EXPECT_EQ(r.exit_code, 0) << run::describe(r);
    EXPECT_EQ(r.out, "lnorder (lntools) 0.10.0\n");
    EXPECT_EQ(r.err, "");
}

// A floppy whose SUB holds files out of order (lnorder rewrites it) and GONE.TXT (lnerase
// deletes it), and BIG.TXT, a file of two clusters that no run reads.
struct Floppy {
    Volume volume;
    size_t sub_sector;   // byte offset of SUB's first sector
    size_t fat_sector;   // of the first FAT's last sector, which no entry of these files uses
    size_t big_data;     // of BIG.TXT's data
};

// Builds the volume and notes the three byte offsets that WRITERS aims at. The files of SUB start
// at slot 2, behind the "." and ".." entries, and end at slot 4, so slot 5 is the first one
// without a file.
Floppy floppy() {
    Floppy f{fat::make_volume(fat::floppy_1440k()), 0, 0, 0};
    const fat::Dir sub = fat::add_subdirectory(f.volume, fat::root(), 0, "SUB", uint16_t{1});
    fat::add_file(f.volume, sub, 2, "ZETA    TXT", "zeta");
    fat::add_file(f.volume, sub, 3, "GONE    TXT", "gone");
    fat::add_file(f.volume, sub, 4, "ALPHA   TXT", "alpha");
    // 600 bytes do not fit one 512-byte sector, which is a whole cluster on this floppy. The
    // returned cluster is kept to find the data's offset below.
    const uint16_t big = fat::add_file(f.volume, fat::root(), 1, "BIG     TXT", std::string(600, 'b'));
    f.sub_sector = fat::slot_offset(f.volume, sub, 0);
    // The first FAT starts right after the reserved sectors, so its last sector is reserved +
    // sectors per FAT - 1: with 1 and 9, sector 9.
    f.fat_sector = fat::sector_offset(f.volume, f.volume.geometry.reserved_sectors +
                                                    f.volume.geometry.sectors_per_fat - 1);
    f.big_data = fat::cluster_offset(f.volume, big);
    return f;
}

// One case of a foreign write: the tool and its argument, and the byte that changes under it,
// given as a Floppy offset member and a distance from it.
struct Writer {
    std::string name;
    std::string tool;
    std::string path;
    // Where the other program changes a byte, and whether the run must then refuse.
    size_t Floppy::*where;
    // In the directory rows 5 * 32 + 1 = 161 is the second byte of slot 5, still inside SUB's
    // first sector. It belongs to no file's entry, so the check has to compare what was read and
    // not just the entries in use.
    size_t plus;
    // False for data the run did not read: such a change must not stop the run, and must survive
    // it.
    bool noticed;
};

const std::vector<Writer> WRITERS = {
    {"directory_sector_lnorder", "lnorder", "A:\\SUB", &Floppy::sub_sector, 5 * 32 + 1, true},
    {"directory_sector_lnerase", "lnerase", "A:\\SUB\\GONE.TXT", &Floppy::sub_sector, 5 * 32 + 1, true},
    {"fat_sector_lnerase", "lnerase", "A:\\SUB\\GONE.TXT", &Floppy::fat_sector, 100, true},
    {"file_data_nobody_read", "lnorder", "A:\\SUB", &Floppy::big_data, 10, false},
};

class ConcurrentWriter : public ::testing::TestWithParam<Writer> {};

// Another program writes between the run's load and its write-out: the hook of the test aids
// stands in for it, at the last moment before the change check.
TEST_P(ConcurrentWriter, ChangeToWhatTheRunReadStopsItsWrites) {
    const Writer& w = GetParam();
    const Floppy f = floppy();
    run::TempDir dir;
    const std::string image = dir.file("a.img");
    fat::write_file(image, f.volume.bytes);
    // The member pointer picks the offset out of this floppy: w.where is evaluated first, then
    // applied to f, then plus is added.
    const size_t at = f.*w.where + w.plus;
    run::Env env = run::machine_env({"A=" + image, "", ""});
    // The shell's printf turns octal 125 into the byte 0x55. bs=1 makes seek count bytes, and
    // conv=notrunc keeps dd from cutting the image off behind that byte.
    env.push_back({"LNDOS_BEFORE_CHANGE_CHECK",
                   "printf '\\125' | dd of=" + image + " bs=1 seek=" + std::to_string(at) +
                       " conv=notrunc status=none"});
    const run::Result r = run::run_tool(w.tool, {w.path}, env);

    // The image as it would be if the other program alone had written. A refused run must leave
    // exactly this; a run that goes through must leave something else.
    fat::Bytes other_only = f.volume.bytes;
    other_only[at] = 0x55;
    struct stat st{};
    // A failing stat means that the file is absent. This is required of both outcomes, the refused
    // run and the finished one.
    EXPECT_NE(stat((image + ".lndos-undo").c_str(), &st), 0) << "the record stayed";
    if (!w.noticed) {
        // Three checks together: the run succeeded, the foreign byte was not overwritten with an
        // older copy, and the run's own changes reached the image.
        EXPECT_EQ(r.exit_code, 0) << run::describe(r);
        EXPECT_EQ(fat::read_file(image)[at], 0x55);
        EXPECT_FALSE(fat::read_file(image) == other_only) << "the run wrote nothing";
        return;
    }
    EXPECT_EQ(r.exit_code, 1) << run::describe(r);
    EXPECT_NE(r.err.find("LNDOS_DRIVES: '" + image +
                         "' changed during the run: another program wrote to it, so nothing of "
                         "this run was written\n"),
              std::string::npos)
        << run::describe(r);
    EXPECT_TRUE(fat::read_file(image) == other_only) << "the run wrote";
}

INSTANTIATE_TEST_SUITE_P(Writers, ConcurrentWriter, ::testing::ValuesIn(WRITERS),
                         expect::ByName());

// Three drives reach one file: by its plain path, by a path with "/./" in it and by a symbolic
// link. Locks taken through separate opens of one file can conflict even within a process, so the
// tool has to see that the names mean one image.
TEST(OneImageTwoNames, IsOneImageAndDoesNotLockItselfOut) {
    const Floppy f = floppy();
    run::TempDir dir;
    const std::string image = dir.file("a.img");
    fat::write_file(image, f.volume.bytes);
    ASSERT_EQ(symlink(image.c_str(), dir.file("link.img").c_str()), 0);
    const auto start = std::chrono::steady_clock::now();
    const run::Result r = run::run_tool(
        "lnorder", {"C:\\SUB"},
        run::machine_env({"A=" + image + ";B=" + dir.path + "/./a.img;C=" + dir.file("link.img"), "", ""}));
    EXPECT_EQ(r.exit_code, 0) << run::describe(r);
    // A run that waited for a lock of its own could still end with exit code 0, so the time is
    // bounded as well.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const run::Result fsck = run::run_program({"fsck.fat", "-n", image});
    EXPECT_EQ(fsck.exit_code, 0) << run::describe(fsck);
}

// A hard link is a name the undo record does not know: such an image is listed, never written.
TEST(OneImageTwoNames, HardLinkedImageIsListedButNotWritten) {
    const Floppy f = floppy();
    run::TempDir dir;
    const std::string image = dir.file("a.img");
    fat::write_file(image, f.volume.bytes);
    ASSERT_EQ(link(image.c_str(), dir.file("b.img").c_str()), 0);
    // The tools get the second name, while the last check reads the first. Both name the same
    // file, so a write through either would show.
    const run::Machine through_link{"A=" + dir.file("b.img"), "", ""};
    EXPECT_EQ(run::run_tool("lnview", {"A:\\SUB"}, through_link).exit_code, 0);
    const run::Result erase = run::run_tool("lnerase", {"A:\\SUB\\GONE.TXT"}, through_link);
    EXPECT_EQ(erase.exit_code, 1) << run::describe(erase);
    EXPECT_EQ(erase.out, "");
    EXPECT_TRUE(fat::read_file(image) == f.volume.bytes);
}

// flock's shared locks coexist, but an exclusive one would conflict with the lock held here.
// lnview must therefore list without asking for an exclusive lock, and without a long wait. The
// descriptor stays open until after the run, since closing it releases the lock.
TEST(Readers, LnviewWorksBesideAnotherReader) {
    const Floppy f = floppy();
    run::TempDir dir;
    const std::string image = dir.file("a.img");
    fat::write_file(image, f.volume.bytes);
    const int held = open(image.c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_SH), 0);
    const auto start = std::chrono::steady_clock::now();
    const run::Result r = run::run_tool("lnview", {"A:\\SUB"}, run::machine_env({"A=" + image, "", ""}));
    EXPECT_EQ(r.exit_code, 0) << run::describe(r);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    close(held);
}

// The start arguments are answered before the machine reads its drives. LNDOS_DRIVES names an
// image that is missing, one that another program holds locked, or one whose run was stopped
// with its undo record left: none is opened, so none is refused, waited for or restored. /? is
// the tool's help as it is without drives, exit code 2; --help and -h add the host's lines and
// end with 0.
struct StartCase {
    std::string name;
    std::string tool;
    std::string argument;
    int exit_code;
};

const std::vector<StartCase> START_CASES = [] {
    std::vector<StartCase> cases;
    for (const std::string tool : {"lnview", "lnorder", "lnerase"}) {
        cases.push_back({tool + "_dos_help", tool, "/?", 2});
        cases.push_back({tool + "_help", tool, "--help", 0});
        cases.push_back({tool + "_h", tool, "-h", 0});
        cases.push_back({tool + "_version", tool, "--version", 0});
    }
    return cases;
}();

class StartArguments : public ::testing::TestWithParam<StartCase> {};

// A run's standard output for a start argument: the version line, the tool's help as it is, or
// that help and the host's lines, which name both ways to map a drive and the manual pages.
void expect_start_output(const StartCase& c, const std::string& help, const std::string& out) {
    if (c.argument == "--version") {
        EXPECT_EQ(out, c.tool + " (lntools) 0.10.0\n");
        return;
    }
    EXPECT_EQ(run::escaped(out.substr(0, help.size())), run::escaped(help));
    const std::string host = out.substr(std::min(help.size(), out.size()));
    if (c.argument == "/?") {
        EXPECT_EQ(run::escaped(host), "");
        return;
    }
    EXPECT_EQ(host.substr(0, 2), "\r\n") << "a blank line first";
    for (const std::string& word : {std::string("::"), std::string("LNDOS_DRIVES='"),
                                   "man " + c.tool + ",", std::string("man lndos")})
        EXPECT_NE(host.find(word), std::string::npos) << word << " in " << run::escaped(host);
}

TEST_P(StartArguments, OpenNoImage) {
    const StartCase& c = GetParam();
    const Floppy f = floppy();
    run::TempDir dir;
    const std::string missing = dir.file("missing.img");
    const std::string locked = dir.file("locked.img");
    const std::string stopped = dir.file("stopped.img");
    fat::write_file(locked, f.volume.bytes);
    fat::write_file(stopped, f.volume.bytes);
    run::Env stop = run::machine_env({"A=" + stopped, "", ""});
    stop.push_back({"LNDOS_STOP_AFTER_WRITES", "1"});
    ASSERT_EQ(run::run_tool("lnorder", {"A:\\SUB"}, stop).exit_code, 137);
    const fat::Bytes stopped_bytes = fat::read_file(stopped);
    const int held = open(locked.c_str(), O_RDWR);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const std::string help = run::run_tool(c.tool, {"/?"}, run::Env{}).out;
    ASSERT_NE(help.find("/? print help"), std::string::npos);

    for (const std::string& image : {missing, locked, stopped}) {
        SCOPED_TRACE(image);
        const run::Env env = run::machine_env({"A=" + image, "", ""});
        const run::Result r = run::run_tool(c.tool, {c.argument}, env);
        EXPECT_EQ(r.exit_code, c.exit_code) << run::describe(r);
        EXPECT_EQ(r.err, "");
        expect_start_output(c, help, r.out);
    }
    close(held);
    struct stat st{};
    EXPECT_EQ(stat((stopped + ".lndos-undo").c_str(), &st), 0) << "the record was taken up";
    EXPECT_TRUE(fat::read_file(stopped) == stopped_bytes) << "the stopped image was restored";
}

INSTANTIATE_TEST_SUITE_P(Tools, StartArguments, ::testing::ValuesIn(START_CASES), expect::ByName());

// One setting that the host DOS must refuse, with the exact message. The text IMAGE stands in env
// values, err and before because the image's path is not known until the test has its temporary
// directory.
struct Refusal {
    std::string name;
    run::Env env;   // beside LNDOS_DRIVES=A=<image>
    // Appended directly to the image's path in LNDOS_DRIVES, so "#-1" gives A=<image>#-1.
    std::string drives_suffix;
    std::string err;  // with IMAGE for the image's path
    std::string before = "";  // a shell command run first, with IMAGE for the image's path
};

const std::vector<Refusal> REFUSALS = {
    {"trace_names_the_image", {{"LNDOS_TRACE", "IMAGE"}}, "", "LNDOS_TRACE: 'IMAGE' names a mapped image\n"},
    {"trace_names_the_record", {{"LNDOS_TRACE", "IMAGE.lndos-undo"}}, "",
     "LNDOS_TRACE: 'IMAGE.lndos-undo' names the undo record of a mapped image\n"},
    {"trace_is_a_fifo", {{"LNDOS_TRACE", "IMAGE.trace"}}, "",
     "LNDOS_TRACE: 'IMAGE.trace' is not a regular file\n", "mkfifo IMAGE.trace"},
    {"trace_is_a_dangling_link_to_the_record", {{"LNDOS_TRACE", "IMAGE.trace"}}, "",
     "LNDOS_TRACE: 'IMAGE.trace' is a symbolic link, which is never followed\n",
     "ln -s IMAGE.lndos-undo IMAGE.trace"},
    {"trace_is_a_link_to_a_file", {{"LNDOS_TRACE", "IMAGE.trace"}}, "",
     "LNDOS_TRACE: 'IMAGE.trace' is a symbolic link, which is never followed\n",
     "touch IMAGE.log && ln -s IMAGE.log IMAGE.trace"},
    {"image_of_two_names", {}, "",
     "LNDOS_DRIVES: 'IMAGE' has 2 names (hard links), and a run stopped through one would go "
     "unseen through the others: the tools write to an image of one name only\n",
     "ln IMAGE IMAGE.other"},
    {"stop_with_a_sign", {{"LNDOS_STOP_AFTER_WRITES", "+1"}}, "",
     "LNDOS_STOP_AFTER_WRITES: '+1' is not a count of writes\n"},
    {"stop_with_a_blank", {{"LNDOS_STOP_AFTER_WRITES", " 1"}}, "",
     "LNDOS_STOP_AFTER_WRITES: ' 1' is not a count of writes\n"},
    {"stop_that_wraps", {{"LNDOS_STOP_AFTER_WRITES", "18446744073709551617"}}, "",
     "LNDOS_STOP_AFTER_WRITES: '18446744073709551617' is not a count of writes\n"},
    {"version_with_a_sign", {{"LNDOS_VERSION", "+6.22"}}, "",
     "LNDOS_VERSION: '+6.22' is not a DOS version such as 6.22 or 3.30\n"},
    {"version_with_a_blank", {{"LNDOS_VERSION", "6. 2"}}, "",
     "LNDOS_VERSION: '6. 2' is not a DOS version such as 6.22 or 3.30\n"},
    {"partition_minus_one", {}, "#-1", "LNDOS_DRIVES: 'A=IMAGE#-1': partitions are numbered from #1\n"},
    {"items_separated_by_a_comma", {}, ",B=b.img",
     "LNDOS_DRIVES: 'A=IMAGE,B=b.img': items are separated by ';', as in 'A=IMAGE;B=b.img'\n"},
    {"items_separated_by_a_blank", {}, " B=b.img",
     "LNDOS_DRIVES: 'A=IMAGE B=b.img': items are separated by ';', as in 'A=IMAGE;B=b.img'\n"},
    {"items_separated_by_a_comma_and_a_blank", {}, ", c=b.img#1",
     "LNDOS_DRIVES: 'A=IMAGE, c=b.img#1': items are separated by ';', as in 'A=IMAGE;c=b.img#1'\n"},
};

class MachineRefusal : public ::testing::TestWithParam<Refusal> {};

// The floppy as a.img in dir, with the shell command before (IMAGE for the image) run beside it.
std::string floppy_beside(const run::TempDir& dir, const Floppy& f, const std::string& before) {
    const std::string image = dir.file("a.img");
    fat::write_file(image, f.volume.bytes);
    if (!before.empty()) {
        EXPECT_EQ(run::run_shell(expect::with_image(before, image)).exit_code, 0) << before;
    }
    return image;
}

TEST_P(MachineRefusal, EndsWithOneLineAndTouchesNothing) {
    const Refusal& c = GetParam();
    const Floppy f = floppy();
    run::TempDir dir;
    const std::string image = floppy_beside(dir, f, c.before);
    run::Env env = run::machine_env({"A=" + image + c.drives_suffix, "", ""});
    for (const auto& [name, value] : c.env) env.push_back({name, expect::with_image(value, image)});
    const run::Result r = run::run_tool("lnorder", {"A:\\SUB"}, env);
    EXPECT_EQ(r.exit_code, 1) << run::describe(r);
    EXPECT_EQ(r.err, expect::with_image(c.err, image));
    EXPECT_TRUE(fat::read_file(image) == f.volume.bytes);
    struct stat st{};
    EXPECT_NE(stat((image + ".lndos-undo").c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(Variables, MachineRefusal, ::testing::ValuesIn(REFUSALS),
                         expect::ByName());

// The images that arguments (IMAGE::PATH) and LNDOS_DRIVES name, refused before anything is
// read or written: the trace may not be one of them, however named, nor may an image be a FIFO
// or a device other than a disk, which would hold the run for ever.
struct OpenRefusal {
    std::string name;
    std::string tool;
    std::vector<std::string> args;  // with IMAGE for the image's path
    run::Env env;
    std::string err;
    std::string before = "";
};

const std::vector<OpenRefusal> OPEN_REFUSALS = {
    {"trace_names_the_image_of_an_argument", "lnview", {"IMAGE::SUB"}, {{"LNDOS_TRACE", "IMAGE"}},
     "LNDOS_TRACE: 'IMAGE' names a mapped image\n"},
    {"trace_names_a_hard_link_of_the_image", "lnview", {"IMAGE::SUB"}, {{"LNDOS_TRACE", "IMAGE.other"}},
     "LNDOS_TRACE: 'IMAGE.other' names a mapped image\n", "ln IMAGE IMAGE.other"},
    {"trace_names_the_record_of_an_argument", "lnorder", {"IMAGE::SUB"},
     {{"LNDOS_TRACE", "IMAGE.lndos-undo"}},
     "LNDOS_TRACE: 'IMAGE.lndos-undo' names the undo record of a mapped image\n"},
    {"trace_in_the_folder_of_the_records", "lnview", {"IMAGE::SUB"},
     {{"XDG_STATE_HOME", "IMAGE.state"}, {"LNDOS_TRACE", "IMAGE.state/lndos/trace"}},
     "LNDOS_TRACE: 'IMAGE.state/lndos/trace' lies in the folder of the undo records\n",
     "mkdir -p -m 0700 IMAGE.state/lndos"},
    {"fifo_as_an_argument", "lnview", {"IMAGE.fifo::"}, {},
     "the argument 'IMAGE.fifo::': cannot open 'IMAGE.fifo': it is a FIFO, not a regular file or a "
     "block device\n", "mkfifo IMAGE.fifo"},
    {"fifo_in_lndos_drives", "lnorder", {"A:\\"}, {{"LNDOS_DRIVES", "A=IMAGE.fifo"}},
     "LNDOS_DRIVES: cannot open 'IMAGE.fifo': it is a FIFO, not a regular file or a block device\n",
     "mkfifo IMAGE.fifo"},
    {"fifo_for_lndos", "lndos", {"IMAGE.fifo"}, {},
     "lndos: cannot open 'IMAGE.fifo': it is a FIFO, not a regular file or a block device\n",
     "mkfifo IMAGE.fifo"},
    {"character_device", "lnview", {"A:\\"}, {{"LNDOS_DRIVES", "A=/dev/zero"}},
     "LNDOS_DRIVES: cannot open '/dev/zero': it is a character device, not a regular file or a "
     "block device\n"},
    // A drive is one letter: an image named with one colon is told to take two.
    {"image_with_one_colon", "lnview", {"IMAGE:"}, {},
     "'IMAGE:' names the image with one colon: write 'IMAGE::', with two (see man lndos)\n"},
    {"image_with_one_colon_before_a_folder", "lnorder", {"IMAGE:SUB"}, {},
     "'IMAGE:SUB' names the image with one colon: write 'IMAGE::SUB', with two (see man lndos)\n"},
    {"image_with_one_colon_before_a_file", "lnerase", {"IMAGE:SUB/GONE.TXT"},
     {{"LNDOS_DRIVES", ""}},
     "'IMAGE:SUB/GONE.TXT' names the image with one colon: write 'IMAGE::SUB/GONE.TXT', with two "
     "(see man lndos)\n"},
};

class ImageRefusal : public ::testing::TestWithParam<OpenRefusal> {};

TEST_P(ImageRefusal, EndsWithOneLineBeforeTheImageIsRead) {
    const OpenRefusal& c = GetParam();
    const Floppy f = floppy();
    run::TempDir dir;
    const std::string image = floppy_beside(dir, f, c.before);
    run::Env env;
    for (const auto& [name, value] : c.env) env.push_back({name, expect::with_image(value, image)});
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expect::with_image(a, image));
    const run::Result r = run::run_tool(c.tool, args, env);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1) << run::describe(r);
    EXPECT_EQ(r.err, expect::with_image(c.err, image));
    EXPECT_TRUE(fat::read_file(image) == f.volume.bytes) << "the image was written";
}

INSTANTIATE_TEST_SUITE_P(Images, ImageRefusal, ::testing::ValuesIn(OPEN_REFUSALS), expect::ByName());

// Another program cuts the image short while a run has it mapped: the run's reads past the new
// end give the disk's general failure, never a signal.
TEST(ShrunkImage, ReadsPastTheNewEndAreAGeneralFailure) {
    const Floppy f = floppy();
    run::TempDir dir;
    const std::string image = dir.file("a.img");
    fat::write_file(image, f.volume.bytes);
    // The reads happen in a child, so a fault in the mapping would end that process and not the
    // test program. The lambda's string is what comes back for comparison.
    const std::string answer = run::in_child("A=" + image, "", [&image] {
        uint8_t sector[512];
        // Sector 2000 starts at byte 1,024,000, inside the 1,474,560-byte floppy but far behind
        // the 4096 bytes left after the cut. Reading it first proves that the later failure comes
        // from the cut alone.
        if (dos_absolute_read(0, 1, 2000, sector).carry) return std::string("read before failed");
        if (truncate(image.c_str(), 4096) != 0) return std::string("truncate failed");
        const DosStatus after = dos_absolute_read(0, 1, 2000, sector);
        return std::to_string(after.carry) + " " + std::to_string(after.ax);
    });
    EXPECT_EQ(answer, "1 " + std::to_string(DISK_ERROR_GENERAL_FAILURE));
}

// A sparse image on a tmpfs that has no room left: a hole faults when read through the mapping,
// yet holds zeros as for cat and mtools, so lnview lists what it lists elsewhere.
TEST(SparseImage, OnAFullTmpfsReadsAsZerosWhereItHasHoles) {
    // Mounting needs root, so for other users the test is skipped and not failed.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    const Floppy f = floppy();
    run::TempDir dir;
    const std::string whole = dir.file("whole.img");
    fat::write_file(whole, f.volume.bytes);
    const std::string full = dir.file("full");
    ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
    // 256 KiB is less than the floppy's full size: the copy fits because its holes take up no
    // space.
    ASSERT_EQ(run::run_program({"mount", "-t", "tmpfs", "-o", "size=256k,mode=0700", "tmpfs", full}).exit_code, 0);
    const std::string image = full + "/a.img";
    // cp turns stretches of zeros into holes even where the source file has none.
    run::run_program({"cp", "--sparse=always", whole, image});
    // This cat is meant to end with an error once the tmpfs is full, so its result is not checked.
    // From then on no page can be allocated for a hole.
    run::run_shell("cat /dev/zero > " + full + "/filler");
    // The same volume from an ordinary file gives the expected listing, so the test holds no copy
    // of lnview's output.
    const run::Result expected = run::run_tool("lnview", {"A:\\"}, run::machine_env({"A=" + whole, "", ""}));
    const run::Result r = run::run_tool("lnview", {"A:\\"}, run::machine_env({"A=" + image, "", ""}));
    // Unmounted before the results are checked, so that a failed check does not leave the mount
    // behind inside the temporary directory.
    run::run_program({"umount", full});
    EXPECT_EQ(expected.exit_code, 0) << run::describe(expected);
    expect::expect_run(r, expected.out, "", 0);
}

}  // namespace
