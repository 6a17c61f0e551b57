// End-to-end tests of lnview: the built program runs on images composed slot by slot, and its
// standard output, standard error and exit code are compared byte for byte.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/run_tool.h"

namespace {

using namespace expect;

using fat::Volume;

const char* const HELP =
    "<LnView> VFAT Directry Viewer    Version 0.10\r\n"
    "Copyright (C) 2026 the lntools authors\r\n"
    "\r\n"
    "Usage: lnview [optionn] dirname\r\n"
    "Options:\r\n"
    "/? print help\r\n";

std::string header(const std::string& path) { return "\r\n Directory of " + path + "\r\n\r\n"; }

std::string commas(unsigned long long n) {
    const std::string digits = std::to_string(n);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string totals(int files, unsigned long long bytes, int dirs, unsigned long long free_bytes) {
    char text[160];
    std::snprintf(text, sizeof text, "%10d file(s)%15s bytes\r\n%10d dir(s)%16s bytes free\r\n", files,
                  commas(bytes).c_str(), dirs, commas(free_bytes).c_str());
    return text;
}

unsigned long long free_bytes(const Volume& v) {
    return static_cast<unsigned long long>(fat::free_clusters(v)) * fat::cluster_bytes(v.geometry);
}

std::string right(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

run::Result lnview(const std::vector<std::string>& args, const run::Machine& m) {
    return run::run_tool("lnview", args, m);
}

// The lines of a listing, each with its CR LF.
std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find("\r\n", start);
        end = end == std::string::npos ? out.size() : end + 2;
        lines.push_back(out.substr(start, end - start));
        start = end;
    }
    return lines;
}

// ---------------------------------------------------------------------------------------------
// The shared image: a FAT12 floppy as drive C:.
//
//   C:\            label LNTEST, README.TXT, DOS, TEMP, LONGNAME, two directories with code
//                  page 932 names, a deleted file
//   C:\DOS         ., .., SUB, EDIT.COM
//   C:\DOS\SUB     ., ..
//   C:\TEMP        ., .., NOTE.TXT (empty)
//   C:\LONGNAME    ., .., INSIDE.TXT
// ---------------------------------------------------------------------------------------------

const std::string KANJI_5C = "\x95\x5C" "DIR";  // second byte of the double-byte character is '\'
const std::string KANJI_61 = "\x82" "aB";       // second byte is 'a'

Volume shared_volume() {
    using namespace fat;
    Volume v = make_volume(floppy_1440k());
    const Dir r = root();
    put_slot(v, r, 0, short_entry("LNTEST     ", A_LABEL | A_ARCHIVE, dos_time(8, 0), dos_date(1995, 6, 1)));
    add_file(v, r, 1, "README  TXT", std::string(1234, 'r'), dos_time(9, 5), dos_date(1995, 6, 15));
    const Dir dos = add_subdirectory(v, r, 2, "DOS", 1, dos_time(10, 0), dos_date(1995, 6, 15));
    add_subdirectory(v, dos, 2, "SUB", 1, dos_time(10, 1), dos_date(1995, 6, 15));
    add_file(v, dos, 3, "EDIT    COM", std::string(12345, 'e'), dos_time(6, 22), dos_date(1994, 5, 31));
    const Dir temp = add_subdirectory(v, r, 3, "TEMP", 1, dos_time(14, 30), dos_date(1996, 2, 3));
    add_file(v, temp, 2, "NOTE    TXT", "", dos_time(14, 31), dos_date(1996, 2, 3));
    const Dir longname = add_subdirectory(v, r, 4, "LONGNAME", 1, dos_time(8, 0), dos_date(1997, 3, 4));
    add_file(v, longname, 2, "INSIDE  TXT", "12345", dos_time(8, 1), dos_date(1997, 3, 4));
    add_subdirectory(v, r, 5, KANJI_5C, 1, dos_time(12, 0), dos_date(1998, 4, 5));
    add_subdirectory(v, r, 6, KANJI_61, 1, dos_time(7, 7), dos_date(1999, 5, 6));
    put_slot(v, r, 7, short_entry("\xE5LD     TXT", A_ARCHIVE, dos_time(1, 1), dos_date(1990, 1, 1), 0, 77));
    return v;
}

enum class Listing { ROOT, DOS, SUB, TEMP, LONGNAME, KANJI_5C_DIR, KANJI_61_DIR };

// The listing body (entry lines) of each directory of the shared image, spelt out column by
// column: name (12), size (14), date (10), time (7).
std::string body(Listing which) {
    switch (which) {
    case Listing::ROOT:
        return "README   TXT" "         1,234" "  06-15-95" "   9:05" "\r\n"
               "DOS         " "   <DIR>      " "  06-15-95" "  10:00" "\r\n"
               "TEMP        " "   <DIR>      " "  02-03-96" "  14:30" "\r\n"
               "LONGNAME    " "   <DIR>      " "  03-04-97" "   8:00" "\r\n"
               "\x95\x5C" "DIR       " "   <DIR>      " "  04-05-98" "  12:00" "\r\n"
               "\x82" "aB         " "   <DIR>      " "  05-06-99" "   7:07" "\r\n";
    case Listing::DOS:
        return ".           " "   <DIR>      " "  06-15-95" "  10:00" "\r\n"
               "..          " "   <DIR>      " "  06-15-95" "  10:00" "\r\n"
               "SUB         " "   <DIR>      " "  06-15-95" "  10:01" "\r\n"
               "EDIT     COM" "        12,345" "  05-31-94" "   6:22" "\r\n";
    case Listing::SUB:
        return ".           " "   <DIR>      " "  06-15-95" "  10:01" "\r\n"
               "..          " "   <DIR>      " "  06-15-95" "  10:01" "\r\n";
    case Listing::TEMP:
        return ".           " "   <DIR>      " "  02-03-96" "  14:30" "\r\n"
               "..          " "   <DIR>      " "  02-03-96" "  14:30" "\r\n"
               "NOTE     TXT" "             0" "  02-03-96" "  14:31" "\r\n";
    case Listing::LONGNAME:
        return ".           " "   <DIR>      " "  03-04-97" "   8:00" "\r\n"
               "..          " "   <DIR>      " "  03-04-97" "   8:00" "\r\n"
               "INSIDE   TXT" "             5" "  03-04-97" "   8:01" "\r\n";
    case Listing::KANJI_5C_DIR:
        return ".           " "   <DIR>      " "  04-05-98" "  12:00" "\r\n"
               "..          " "   <DIR>      " "  04-05-98" "  12:00" "\r\n";
    case Listing::KANJI_61_DIR:
        return ".           " "   <DIR>      " "  05-06-99" "   7:07" "\r\n"
               "..          " "   <DIR>      " "  05-06-99" "   7:07" "\r\n";
    }
    return {};
}

std::string body_totals(Listing which, const Volume& v) {
    const unsigned long long free = free_bytes(v);
    switch (which) {
    case Listing::ROOT: return totals(1, 1234, 5, free);
    case Listing::DOS: return totals(1, 12345, 3, free);
    case Listing::TEMP: return totals(1, 0, 2, free);
    case Listing::LONGNAME: return totals(1, 5, 2, free);
    case Listing::SUB:
    case Listing::KANJI_5C_DIR:
    case Listing::KANJI_61_DIR: return totals(0, 0, 2, free);
    }
    return {};
}

class SharedImage : public ::testing::Test {
protected:
    void SetUp() override {
        volume_ = shared_volume();
        image_ = tmp_.file("c.img");
        fat::write_file(image_, volume_.bytes);
    }
    run::Machine machine(const std::string& cwd = "") const { return {"C=" + image_, cwd, ""}; }
    std::string listing(const std::string& path, Listing which) const {
        return header(path) + body(which) + body_totals(which, volume_);
    }

    run::TempDir tmp_;
    Volume volume_;
    std::string image_;
};

// ---------------------------------------------------------------------------------------------
// Help
// ---------------------------------------------------------------------------------------------

struct HelpCase {
    const char* name;
    std::vector<std::string> args;
};
void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

class Help : public SharedImage, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(Help, ShowsTheHelpTextAndExitsWithTwo) {
    expect_run(lnview(GetParam().args, machine()), HELP, "", 2);
}

INSTANTIATE_TEST_SUITE_P(Lnview, Help,
    ::testing::Values(
        HelpCase{"Alone", {"/?"}},
        HelpCase{"BeforeAPath", {"/?", "C:\\"}},
        HelpCase{"BeforeABadPath", {"/?", "Q:X"}},
        HelpCase{"Twice", {"/?", "/?"}}),
    ByName{});

TEST_F(SharedImage, HelpNeedsNoDrive) {
    expect_run(lnview({"/?"}, run::Machine{}), HELP, "", 2);
}

// A first argument that is not exactly "/?" is a path, formed against the current directory.
struct NotHelpCase {
    const char* name;
    std::string arg;
    std::string full_path;  // as the header shows it
};
void PrintTo(const NotHelpCase& c, std::ostream* os) { *os << c.name; }

class NotHelp : public SharedImage, public ::testing::WithParamInterface<NotHelpCase> {};

TEST_P(NotHelp, IsTakenAsAPath) {
    expect_run(lnview({GetParam().arg}, machine("C:\\DOS")), header(GetParam().full_path), INVALID, 1);
}

INSTANTIATE_TEST_SUITE_P(Lnview, NotHelp,
    ::testing::Values(
        NotHelpCase{"SlashQuestionX", "/?x", "C:\\?X"},
        NotHelpCase{"DashQuestion", "-?", "C:\\DOS\\-?"},
        NotHelpCase{"SlashH", "/H", "C:\\H"},
        NotHelpCase{"QuestionSlash", "?/", "C:\\DOS\\?"}),
    ByName{});

TEST_F(SharedImage, LoneSlashListsTheRootOfTheCurrentDrive) {
    expect_run(lnview({"/"}, machine("C:\\DOS")), listing("C:\\", Listing::ROOT), "", 0);
}

// ---------------------------------------------------------------------------------------------
// Which directory is listed, and how its path shows in the header
// ---------------------------------------------------------------------------------------------

struct PathCase {
    const char* name;
    std::vector<std::string> args;
    std::string cwd;        // LNDOS_CWD, empty for the default (C:\)
    std::string full_path;  // the header's path
    Listing listed;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class Paths : public SharedImage, public ::testing::WithParamInterface<PathCase> {};

// The directory is listed under its full path.
TEST_P(Paths, ListsUnderTheFullPath) {
    const PathCase& c = GetParam();
    expect_run(lnview(c.args, machine(c.cwd)), listing(c.full_path, c.listed), "", 0);
}

INSTANTIATE_TEST_SUITE_P(Lnview, Paths,
    ::testing::Values(
        PathCase{"Root", {"C:\\"}, "", "C:\\", Listing::ROOT},
        PathCase{"RootLowerCase", {"c:\\"}, "C:\\DOS", "C:\\", Listing::ROOT},
        PathCase{"RootWithDot", {"C:\\."}, "", "C:\\", Listing::ROOT},
        PathCase{"NoArgumentDefaultCwd", {}, "", "C:\\", Listing::ROOT},
        PathCase{"NoArgumentCwd", {}, "C:\\DOS", "C:\\DOS", Listing::DOS},
        PathCase{"NoArgumentNestedCwd", {}, "C:\\DOS\\SUB", "C:\\DOS\\SUB", Listing::SUB},
        PathCase{"EmptyArgument", {""}, "C:\\TEMP", "C:\\TEMP", Listing::TEMP},
        PathCase{"DriveOnly", {"C:"}, "C:\\DOS", "C:\\DOS", Listing::DOS},
        PathCase{"DriveOnlyLowerCase", {"c:"}, "C:\\DOS", "C:\\DOS", Listing::DOS},
        PathCase{"Absolute", {"C:\\DOS"}, "", "C:\\DOS", Listing::DOS},
        PathCase{"AbsoluteLowerCase", {"c:\\dos\\sub"}, "", "C:\\DOS\\SUB", Listing::SUB},
        PathCase{"FinalBackslash", {"C:\\DOS\\"}, "", "C:\\DOS", Listing::DOS},
        PathCase{"Slashes", {"C:/DOS/"}, "", "C:\\DOS", Listing::DOS},
        PathCase{"MixedSeparators", {"C:/DOS\\SUB/"}, "", "C:\\DOS\\SUB", Listing::SUB},
        PathCase{"DotsResolved", {"c:\\dos\\..\\temp\\.\\"}, "", "C:\\TEMP", Listing::TEMP},
        PathCase{"DotDotBackUp", {"C:\\DOS\\.\\SUB\\.."}, "", "C:\\DOS", Listing::DOS},
        // On the way, a path may run longer than any full path: what ".." takes away is gone.
        PathCase{"TooLongComponentBackedOut", {"C:\\" + std::string(257, 'A') + "\\..\\DOS"}, "",
                 "C:\\DOS", Listing::DOS},
        PathCase{"TooLongComponentsBackedOut",
                 {"C:\\" + std::string(250, 'A') + "\\BBBBBBBB\\CC\\..\\..\\..\\DOS\\SUB"}, "",
                 "C:\\DOS\\SUB", Listing::SUB},
        PathCase{"AbsoluteWithoutDrive", {"\\DOS\\SUB"}, "C:\\TEMP", "C:\\DOS\\SUB", Listing::SUB},
        PathCase{"Relative", {"SUB"}, "C:\\DOS", "C:\\DOS\\SUB", Listing::SUB},
        PathCase{"RelativeLowerCase", {"sub"}, "C:\\DOS", "C:\\DOS\\SUB", Listing::SUB},
        PathCase{"RelativeFromRoot", {"temp"}, "C:\\", "C:\\TEMP", Listing::TEMP},
        PathCase{"RelativeWithDrive", {"C:SUB"}, "C:\\DOS", "C:\\DOS\\SUB", Listing::SUB},
        PathCase{"RelativeDotDot", {"..\\TEMP"}, "C:\\DOS", "C:\\TEMP", Listing::TEMP},
        PathCase{"RelativeDot", {"."}, "C:\\DOS\\SUB", "C:\\DOS\\SUB", Listing::SUB},
        PathCase{"RelativeDotDotToRoot", {".."}, "C:\\DOS", "C:\\", Listing::ROOT},
        PathCase{"ComponentCutToEight", {"C:\\LONGNAMES"}, "", "C:\\LONGNAMES", Listing::LONGNAME},
        PathCase{"DoubleByteWith5C", {"C:\\" + KANJI_5C}, "", "C:\\" + KANJI_5C, Listing::KANJI_5C_DIR},
        PathCase{"DoubleByteWith5CFinalBackslash", {"C:\\" + KANJI_5C + "\\"}, "", "C:\\" + KANJI_5C,
                 Listing::KANJI_5C_DIR},
        PathCase{"DoubleByteKeepsLowerSecondByte", {"c:\\\x82" "ab"}, "", "C:\\" + KANJI_61,
                 Listing::KANJI_61_DIR},
        PathCase{"FurtherArgumentsIgnored", {"C:\\TEMP", "C:\\DOS", "/?"}, "", "C:\\TEMP", Listing::TEMP}),
    ByName{});

// ---------------------------------------------------------------------------------------------
// Failures of the path and of the drive
// ---------------------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    std::string cwd;
    std::string out;  // what reaches the standard output before the failure
    std::string err;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public SharedImage, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, EndWithTheirMessageAndExitCodeOne) {
    const FailureCase& c = GetParam();
    expect_run(lnview(c.args, machine(c.cwd)), c.out, c.err, 1);
}

const std::string A256(256, 'A');
const std::string X252(252, 'X');

INSTANTIATE_TEST_SUITE_P(Lnview, Failures,
    ::testing::Values(
        // Forms and exists on the drive, but names no directory: the header is out first.
        FailureCase{"File", {"C:\\README.TXT"}, "", header("C:\\README.TXT"), INVALID},
        FailureCase{"FileLowerCase", {"c:\\readme.txt"}, "", header("C:\\README.TXT"), INVALID},
        FailureCase{"FileRelative", {"EDIT.COM"}, "C:\\DOS", header("C:\\DOS\\EDIT.COM"), INVALID},
        FailureCase{"BelowAFile", {"C:\\README.TXT\\X"}, "", header("C:\\README.TXT\\X"), INVALID},
        FailureCase{"Missing", {"C:\\NOSUCH"}, "", header("C:\\NOSUCH"), INVALID},
        FailureCase{"MissingRelative", {"nosuch"}, "C:\\DOS", header("C:\\DOS\\NOSUCH"), INVALID},
        FailureCase{"MissingParent", {"C:\\NOSUCH\\DOS"}, "", header("C:\\NOSUCH\\DOS"), INVALID},
        FailureCase{"VolumeLabel", {"C:\\LNTEST"}, "", header("C:\\LNTEST"), INVALID},
        FailureCase{"Longest", {"C:\\" + A256}, "", header("C:\\" + A256), INVALID},
        FailureCase{"LongestRelative", {X252}, "C:\\DOS", header("C:\\DOS\\" + X252), INVALID},
        FailureCase{"LongestAfterDotDot", {"C:\\" + A256 + "\\B\\.."}, "", header("C:\\" + A256), INVALID},
        // No full path can be formed: nothing on the standard output.
        FailureCase{"TooLong", {"C:\\" + A256 + "A"}, "", "", INVALID},
        FailureCase{"TooLongRelative", {X252 + "X"}, "C:\\DOS", "", INVALID},
        FailureCase{"TooLongAfterDotDot", {"C:\\" + A256 + "\\B\\C\\.."}, "", "", INVALID},
        FailureCase{"AboveRoot", {"C:\\.."}, "", "", INVALID},
        FailureCase{"AboveRootThenName", {"C:\\..\\X"}, "", "", INVALID},
        FailureCase{"AboveRootRelative", {"..\\.."}, "C:\\DOS", "", INVALID},
        FailureCase{"EmptyComponent", {"C:\\A\\\\B"}, "", "", INVALID},
        FailureCase{"TwoSeparatorsAlone", {"\\\\"}, "", "", INVALID},
        FailureCase{"LeadByteAtEnd", {"C:\\AB\x95"}, "", "", INVALID},
        FailureCase{"UnmappedDriveRelative", {"Q:X"}, "", "", INVALID},
        FailureCase{"UnmappedDriveAlone", {"Q:"}, "", "", INVALID},
        // The drive cannot be described: DOS is asked before the kind is looked at.
        FailureCase{"UnmappedDrive", {"Q:\\X"}, "", "", unmapped('Q', "C:")},
        FailureCase{"UnmappedDriveRoot", {"q:\\"}, "", "", unmapped('Q', "C:")},
        FailureCase{"NetworkPath", {"\\\\SERVER\\SHARE\\DIR"}, "", "", NOT_READY},
        FailureCase{"NetworkShare", {"//server/share"}, "", "", NOT_READY},
        FailureCase{"NetworkServerOnly", {"\\\\SERVER"}, "", "", NOT_READY}),
    ByName{});

TEST_F(SharedImage, MistakeInTheDrivesVariableIsTheMachines) {
    const run::Result r = lnview({"C:\\"}, run::Machine{"C=" + tmp_.file("absent.img"), "", ""});
    EXPECT_EQ(r.exit_code, 1) << run::describe(r);
    EXPECT_EQ(r.out, "") << run::describe(r);
    EXPECT_NE(r.err.find("LNDOS_DRIVES"), std::string::npos) << run::describe(r);
}

// ---------------------------------------------------------------------------------------------
// Volumes that DOS cannot describe
// ---------------------------------------------------------------------------------------------

struct UndescribedCase {
    const char* name;
    fat::Bytes (*make)();
    const char* why;  // the check that failed, as the host DOS's line names it
};
void PrintTo(const UndescribedCase& c, std::ostream* os) { *os << c.name; }

fat::Bytes floppy_with(size_t offset, uint32_t value, int width) {
    Volume v = shared_volume();
    if (width == 8) fat::poke8(v.bytes, offset, static_cast<uint8_t>(value));
    if (width == 16) fat::poke16(v.bytes, offset, static_cast<uint16_t>(value));
    if (width == 32) fat::poke32(v.bytes, offset, value);
    return v.bytes;
}

fat::Bytes fat32_by_mkfs() {
    run::TempDir dir;
    const std::string img = dir.file("fat32.img");
    const run::Result r = run::run_program({"mkfs.fat", "-F", "32", "-C", "-i", "0BADF00D", img, "66000"});
    if (r.exit_code != 0) ADD_FAILURE() << "mkfs.fat -F 32 (dosfstools installed?): " << run::describe(r);
    return r.exit_code == 0 ? fat::read_file(img) : fat::Bytes(512, 0);
}

class Undescribed : public ::testing::TestWithParam<UndescribedCase> {};

TEST_P(Undescribed, IsNotReadyWithoutAHeader) {
    run::TempDir tmp;
    const std::string img = tmp.file("c.img");
    fat::write_file(img, GetParam().make());
    const run::Machine m{"C=" + img, "", ""};
    for (const std::string path : {"C:\\", "C:\\DOS", "C:\\NOSUCH", "C:\\README.TXT", ""}) {
        SCOPED_TRACE("path \"" + path + "\"");
        expect_run(lnview({path}, m), "", no_dpb('C', GetParam().why), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Lnview, Undescribed,
    ::testing::Values(
        UndescribedCase{"Fat32", fat32_by_mkfs, "a FAT32 volume, not FAT12 or FAT16"},
        UndescribedCase{"Garbage", [] {
            fat::Bytes b(1474560);
            uint32_t x = 2463534242u;
            for (uint8_t& byte : b) {
                x ^= x << 13; x ^= x >> 17; x ^= x << 5;
                byte = static_cast<uint8_t>(x);
            }
            return b;
        }, "bogus bytes per sector"},
        UndescribedCase{"AllZero", [] { return fat::Bytes(1474560, 0); }, BLANK_VOLUME.c_str()},
        UndescribedCase{"TruncatedToTenSectors", [] {
            fat::Bytes b = shared_volume().bytes;
            b.resize(10 * 512);
            return b;
        }, "volume larger than its image"},
        UndescribedCase{"TruncatedToHalfABootSector", [] {
            fat::Bytes b = shared_volume().bytes;
            b.resize(256);
            return b;
        }, "image too short for a boot sector"},
        UndescribedCase{"EmptyFile", [] { return fat::Bytes{}; }, "image too short for a boot sector"},
        UndescribedCase{"ZeroBytesPerSector", [] { return floppy_with(fat::BS_BYTES_PER_SECTOR, 0, 16); }, "bogus bytes per sector"},
        UndescribedCase{"OddBytesPerSector", [] { return floppy_with(fat::BS_BYTES_PER_SECTOR, 500, 16); }, "bogus bytes per sector"},
        UndescribedCase{"ZeroSectorsPerCluster", [] { return floppy_with(fat::BS_SECTORS_PER_CLUSTER, 0, 8); }, "bogus sectors per cluster"},
        UndescribedCase{"ThreeSectorsPerCluster", [] { return floppy_with(fat::BS_SECTORS_PER_CLUSTER, 3, 8); }, "bogus sectors per cluster"},
        UndescribedCase{"ZeroReservedSectors", [] { return floppy_with(fat::BS_RESERVED_SECTORS, 0, 16); }, "bogus number of reserved sectors"},
        UndescribedCase{"ZeroFats", [] { return floppy_with(fat::BS_FAT_COUNT, 0, 8); }, "bogus number of FATs"},
        UndescribedCase{"ZeroSectorsPerFat", [] { return floppy_with(fat::BS_SECTORS_PER_FAT, 0, 16); }, "no 16-bit FAT size: not a FAT12 or FAT16 volume"},
        UndescribedCase{"ZeroTotalSectors", [] { return floppy_with(fat::BS_TOTAL_SECTORS_16, 0, 16); }, "bogus number of total sectors"},
        UndescribedCase{"MoreSectorsThanTheImage", [] { return floppy_with(fat::BS_TOTAL_SECTORS_16, 5760, 16); }, "volume larger than its image"}),
    ByName{});

// ---------------------------------------------------------------------------------------------
// The columns of one entry
// ---------------------------------------------------------------------------------------------

struct EntryCase {
    const char* name;
    fat::Slot slot;
    std::string line;  // the whole entry line, CR LF included
    int files;
    unsigned long long bytes;
    int dirs;
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class Entry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(Entry, PrintsItsColumns) {
    const EntryCase& c = GetParam();
    Volume v = fat::make_volume(fat::floppy_1440k());
    fat::put_slot(v, fat::root(), 0, c.slot);
    run::TempDir tmp;
    fat::write_file(tmp.file("c.img"), v.bytes);
    expect_run(lnview({"C:\\"}, run::Machine{"C=" + tmp.file("c.img"), "", ""}),
               header("C:\\") + c.line + totals(c.files, c.bytes, c.dirs, free_bytes(v)), "", 0);
}

using fat::A_ARCHIVE;
using fat::A_DIR;
using fat::dos_date;
using fat::dos_time;
using fat::short_entry;

const uint16_t D95 = dos_date(1995, 6, 15);
const uint16_t T905 = dos_time(9, 5);

INSTANTIATE_TEST_SUITE_P(Lnview, Entry,
    ::testing::Values(
        EntryCase{"Readme", short_entry("README  TXT", A_ARCHIVE, T905, D95, 0, 1234),
                  "README   TXT" "         1,234" "  06-15-95" "   9:05" "\r\n", 1, 1234, 0},
        EntryCase{"SizeZero", short_entry("EMPTY   DAT", A_ARCHIVE, T905, D95, 0, 0),
                  "EMPTY    DAT" "             0" "  06-15-95" "   9:05" "\r\n", 1, 0, 0},
        EntryCase{"Size999", short_entry("A       B", A_ARCHIVE, T905, D95, 0, 999),
                  "A        B  " "           999" "  06-15-95" "   9:05" "\r\n", 1, 999, 0},
        EntryCase{"Size1000", short_entry("A       B", A_ARCHIVE, T905, D95, 0, 1000),
                  "A        B  " "         1,000" "  06-15-95" "   9:05" "\r\n", 1, 1000, 0},
        EntryCase{"Size1234567", short_entry("A       B", A_ARCHIVE, T905, D95, 0, 1234567),
                  "A        B  " "     1,234,567" "  06-15-95" "   9:05" "\r\n", 1, 1234567, 0},
        EntryCase{"SizeLargest", short_entry("HUGE    BIN", A_ARCHIVE, T905, D95, 0, 4294967295u),
                  "HUGE     BIN" " 4,294,967,295" "  06-15-95" "   9:05" "\r\n", 1, 4294967295u, 0},
        EntryCase{"DateZero", short_entry("OLD", A_ARCHIVE, 0, 0, 0, 1),
                  "OLD         " "             1" "  00-00-80" "   0:00" "\r\n", 1, 1, 0},
        EntryCase{"Date1980", short_entry("OLD", A_ARCHIVE, 0, dos_date(1980, 1, 1), 0, 1),
                  "OLD         " "             1" "  01-01-80" "   0:00" "\r\n", 1, 1, 0},
        EntryCase{"Date1999", short_entry("Y2K", A_ARCHIVE, dos_time(23, 59, 58), dos_date(1999, 12, 31), 0, 1),
                  "Y2K         " "             1" "  12-31-99" "  23:59" "\r\n", 1, 1, 0},
        EntryCase{"Date2000", short_entry("Y2K", A_ARCHIVE, 0, dos_date(2000, 1, 1), 0, 1),
                  "Y2K         " "             1" " 01-01-100" "   0:00" "\r\n", 1, 1, 0},
        EntryCase{"Date2107", short_entry("LAST", A_ARCHIVE, dos_time(13, 45), dos_date(2107, 12, 31), 0, 1),
                  "LAST        " "             1" " 12-31-207" "  13:45" "\r\n", 1, 1, 0},
        EntryCase{"AllDateBits", short_entry("BITS", A_ARCHIVE, 0xFFFF, 0xFFFF, 0, 1),
                  "BITS        " "             1" " 15-31-207" "  31:63" "\r\n", 1, 1, 0},
        EntryCase{"SecondsNotShown", short_entry("SEC", A_ARCHIVE, dos_time(0, 0, 58), 0, 0, 1),
                  "SEC         " "             1" "  00-00-80" "   0:00" "\r\n", 1, 1, 0},
        EntryCase{"Directory", short_entry("DIR", A_DIR, dos_time(13, 45), D95, 5, 0),
                  "DIR         " "   <DIR>      " "  06-15-95" "  13:45" "\r\n", 0, 0, 1},
        EntryCase{"DirectorySizeNotCounted", short_entry("DIR", A_DIR | A_ARCHIVE, 0, 0, 5, 4096),
                  "DIR         " "   <DIR>      " "  00-00-80" "   0:00" "\r\n", 0, 0, 1},
        EntryCase{"HiddenSystemReadOnly", short_entry("IO      SYS", 0x07, T905, D95, 0, 40470),
                  "IO       SYS" "        40,470" "  06-15-95" "   9:05" "\r\n", 1, 40470, 0},
        EntryCase{"NoAttributes", short_entry("PLAIN", 0, T905, D95, 0, 1),
                  "PLAIN       " "             1" "  06-15-95" "   9:05" "\r\n", 1, 1, 0},
        EntryCase{"LowerCaseAsStored", short_entry("readme  txt", A_ARCHIVE, T905, D95, 0, 1),
                  "readme   txt" "             1" "  06-15-95" "   9:05" "\r\n", 1, 1, 0},
        EntryCase{"First05AsStored", short_entry("\x05" "SC     TXT", A_ARCHIVE, T905, D95, 0, 1),
                  "\x05" "SC      TXT" "             1" "  06-15-95" "   9:05" "\r\n", 1, 1, 0},
        EntryCase{"DoubleByteName", short_entry("\x95\x5C\x82\xA0    \x83\x41", A_ARCHIVE, T905, D95, 0, 1),
                  "\x95\x5C\x82\xA0     \x83\x41 " "             1" "  06-15-95" "   9:05" "\r\n", 1, 1, 0},
        EntryCase{"HalfWidthKatakana", short_entry("\xB1\xB2\xB3     \xB4", A_ARCHIVE, T905, D95, 0, 1),
                  "\xB1\xB2\xB3      \xB4  " "             1" "  06-15-95" "   9:05" "\r\n", 1, 1, 0}),
    ByName{});

// ---------------------------------------------------------------------------------------------
// Slots that print nothing and count nothing
// ---------------------------------------------------------------------------------------------

struct SkipCase {
    const char* name;
    fat::Slot slot;
};
void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class Skipped : public ::testing::TestWithParam<SkipCase> {};

TEST_P(Skipped, PrintsNothingAndCountsNothing) {
    using namespace fat;
    Volume v = make_volume(floppy_1440k());
    // The slot under test stands between two files; a deleted entry behind it keeps it from
    // being taken for a long name of the second.
    put_slot(v, root(), 0, short_entry("FIRST   TXT", A_ARCHIVE, T905, D95, 0, 100));
    put_slot(v, root(), 1, GetParam().slot);
    put_slot(v, root(), 2, short_entry("\xE5" "ORMER  TXT", A_ARCHIVE, T905, D95, 0, 300));
    put_slot(v, root(), 3, short_entry("LAST    TXT", A_ARCHIVE, T905, D95, 0, 900));
    run::TempDir tmp;
    write_file(tmp.file("c.img"), v.bytes);
    expect_run(lnview({"C:\\"}, run::Machine{"C=" + tmp.file("c.img"), "", ""}),
               header("C:\\") +
                   "FIRST    TXT" "           100" "  06-15-95" "   9:05" "\r\n"
                   "LAST     TXT" "           900" "  06-15-95" "   9:05" "\r\n" +
                   totals(2, 1000, 0, free_bytes(v)),
               "", 0);
}

INSTANTIATE_TEST_SUITE_P(Lnview, Skipped,
    ::testing::Values(
        SkipCase{"DeletedFile", short_entry("\xE5" "ONE    TXT", A_ARCHIVE, T905, D95, 0, 5000)},
        SkipCase{"DeletedDirectory", short_entry("\xE5" "IR", A_DIR, T905, D95, 7, 0)},
        SkipCase{"VolumeLabel", short_entry("MY DISK", fat::A_LABEL, T905, D95, 0, 0)},
        SkipCase{"VolumeLabelArchive", short_entry("MY DISK", fat::A_LABEL | A_ARCHIVE, T905, D95, 0, 7)},
        SkipCase{"LabelAndDirectoryBits", short_entry("ODD", fat::A_LABEL | A_DIR, T905, D95, 0, 0)},
        SkipCase{"LongNameEntry", fat::lfn_slot(0x41, u"orphan", 0x12)},
        SkipCase{"DeletedLongNameEntry", fat::lfn_slot(0xE5, u"gone", 0x12)},
        SkipCase{"LongNameOfEveryByte", fat::filled_slot(0xFF, std::string("\x41", 1) + std::string(10, '\xFF') + "\x0F")}),
    ByName{});

// Long names are rendered behind the time column; here only the short columns and the counts
// are checked, so that the test holds with and without that rendering.
TEST(Lnview, LongNameGroupPrintsOnlyItsShortEntryLine) {
    using namespace fat;
    Volume v = make_volume(floppy_1440k());
    uint16_t at = put_slots(v, root(), 0,
                            long_named(u"A rather long file name.text",
                                       short_entry("ARATHE~1TEX", A_ARCHIVE, T905, D95, 0, 10)));
    put_slot(v, root(), at, short_entry("NEXT", A_ARCHIVE, T905, D95, 0, 1));
    run::TempDir tmp;
    write_file(tmp.file("c.img"), v.bytes);
    const run::Result r = lnview({"C:\\"}, run::Machine{"C=" + tmp.file("c.img"), "", ""});
    ASSERT_EQ(r.exit_code, 0) << run::describe(r);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 7u) << run::describe(r);
    const std::string columns = "ARATHE~1 TEX" "            10" "  06-15-95" "   9:05";
    EXPECT_EQ(lines[3].substr(0, columns.size()), columns) << run::describe(r);
    EXPECT_TRUE(lines[3].size() == columns.size() + 2 || lines[3][columns.size()] == ' ')
        << run::describe(r);
    EXPECT_EQ(lines[4], "NEXT        " "             1" "  06-15-95" "   9:05" "\r\n");
    EXPECT_EQ(lines[5] + lines[6], totals(2, 11, 0, free_bytes(v)));
}

// ---------------------------------------------------------------------------------------------
// Totals
// ---------------------------------------------------------------------------------------------

struct TotalCase {
    const char* name;
    std::vector<uint32_t> sizes;
    std::string files_line;
};
void PrintTo(const TotalCase& c, std::ostream* os) { *os << c.name; }

class Totals : public ::testing::TestWithParam<TotalCase> {};

TEST_P(Totals, GroupTheByteSumModulo2To32) {
    using namespace fat;
    Volume v = make_volume(floppy_1440k());
    uint16_t i = 0;
    for (uint32_t size : GetParam().sizes) {
        char name[12];
        std::snprintf(name, sizeof name, "F%07u", static_cast<unsigned>(i));
        put_slot(v, root(), i++, short_entry(name, A_ARCHIVE, 0, 0, 0, size));
    }
    run::TempDir tmp;
    write_file(tmp.file("c.img"), v.bytes);
    const run::Result r = lnview({"C:\\"}, run::Machine{"C=" + tmp.file("c.img"), "", ""});
    ASSERT_EQ(r.exit_code, 0) << run::describe(r);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3 + GetParam().sizes.size() + 2) << run::describe(r);
    EXPECT_EQ(run::escaped(lines[lines.size() - 2]), run::escaped(GetParam().files_line));
}

INSTANTIATE_TEST_SUITE_P(Lnview, Totals,
    ::testing::Values(
        TotalCase{"NoFiles", {}, "         0 file(s)              0 bytes\r\n"},
        TotalCase{"Zero", {0, 0}, "         2 file(s)              0 bytes\r\n"},
        TotalCase{"ThreeDigits", {999}, "         1 file(s)            999 bytes\r\n"},
        TotalCase{"FourDigits", {400, 600}, "         2 file(s)          1,000 bytes\r\n"},
        TotalCase{"Millions", {1234000, 567}, "         2 file(s)      1,234,567 bytes\r\n"},
        TotalCase{"Largest", {4294967295u}, "         1 file(s)  4,294,967,295 bytes\r\n"},
        TotalCase{"LargestBySum", {2147483648u, 2147483647u}, "         2 file(s)  4,294,967,295 bytes\r\n"},
        TotalCase{"WrapsPast2To32", {4294967295u, 6}, "         2 file(s)              5 bytes\r\n"},
        TotalCase{"WrapsToZero", {2147483648u, 2147483648u}, "         2 file(s)              0 bytes\r\n"}),
    ByName{});

struct FreeCase {
    const char* name;
    fat::Geometry geometry;
    uint32_t free_clusters;
    std::string dirs_line;
};
void PrintTo(const FreeCase& c, std::ostream* os) { *os << c.name; }

class FreeSpace : public ::testing::TestWithParam<FreeCase> {};

TEST_P(FreeSpace, IsFreeClustersTimesClusterBytes) {
    Volume v = fat::make_volume(GetParam().geometry);
    fat::fill_free_space(v, GetParam().free_clusters);
    run::TempDir tmp;
    fat::write_file(tmp.file("c.img"), v.bytes);
    const run::Result r = lnview({"C:\\"}, run::Machine{"C=" + tmp.file("c.img"), "", ""});
    expect_run(r, header("C:\\") + "         0 file(s)              0 bytes\r\n" + GetParam().dirs_line, "", 0);
}

INSTANTIATE_TEST_SUITE_P(Lnview, FreeSpace,
    ::testing::Values(
        FreeCase{"EmptyFloppy", fat::floppy_1440k(), 2847, "         0 dir(s)       1,457,664 bytes free\r\n"},
        FreeCase{"FullFloppy", fat::floppy_1440k(), 0, "         0 dir(s)               0 bytes free\r\n"},
        FreeCase{"OneCluster", fat::floppy_1440k(), 1, "         0 dir(s)             512 bytes free\r\n"},
        FreeCase{"ThousandClustersOf2K", fat::small_fat16(), 1000, "         0 dir(s)       2,048,000 bytes free\r\n"},
        FreeCase{"EmptyFat16", fat::small_fat16(), 8167, "         0 dir(s)      16,726,016 bytes free\r\n"}),
    ByName{});

// ---------------------------------------------------------------------------------------------
// Directories: ends, clusters, chains
// ---------------------------------------------------------------------------------------------

std::string file_name(int i) {
    char name[12];
    std::snprintf(name, sizeof name, "FILE%04d", i);
    return std::string(name) + "DAT";
}

std::string file_line(int i) {
    return file_name(i).substr(0, 8) + " DAT" + right(commas(static_cast<unsigned>(i) * 100u), 14) +
           "  06-15-95   9:05\r\n";
}

struct Listed {
    std::string body;
    int files = 0;
    unsigned long long bytes = 0;
};

// Fills slots from..to-1 of a directory with files FILE0000.DAT, ... of i × 100 bytes, and
// returns their listing.
Listed fill_files(Volume& v, const fat::Dir& d, int from, int to, int first_number = 0) {
    Listed l;
    for (int slot = from, i = first_number; slot < to; ++slot, ++i) {
        fat::put_slot(v, d, static_cast<uint16_t>(slot),
                      short_entry(file_name(i), A_ARCHIVE, T905, D95, 0, static_cast<uint32_t>(i) * 100u));
        l.body += file_line(i);
        ++l.files;
        l.bytes += static_cast<unsigned long long>(i) * 100u;
    }
    return l;
}

const std::string DOT_LINES = ".           " "   <DIR>      " "  06-15-95" "   9:05" "\r\n"
                              "..          " "   <DIR>      " "  06-15-95" "   9:05" "\r\n";

run::Result list_on(const Volume& v, const std::string& path, const std::string& version = "") {
    run::TempDir tmp;
    fat::write_file(tmp.file("c.img"), v.bytes);
    return lnview({path}, run::Machine{"C=" + tmp.file("c.img"), "", version});
}

TEST(Lnview, EmptySubdirectoryListsDotAndDotDot) {
    Volume v = fat::make_volume(fat::floppy_1440k());
    fat::add_subdirectory(v, fat::root(), 0, "EMPTY", 1, T905, D95);
    expect_run(list_on(v, "C:\\EMPTY"), header("C:\\EMPTY") + DOT_LINES + totals(0, 0, 2, free_bytes(v)), "", 0);
}

// A FAT12 chain whose entries for clusters 341 and 682 straddle FAT sector boundaries (byte
// offsets 511 and 1023), in an order that is not the order on the disk.
TEST(Lnview, Fat12SubdirectoryOverScatteredClusters) {
    Volume v = fat::make_volume(fat::floppy_1440k());
    const fat::Dir d = fat::add_subdirectory(v, fat::root(), 0, "SCATTER", {682, 5, 341, 1500}, T905, D95);
    const Listed l = fill_files(v, d, 2, 64);  // every slot of the four clusters in use
    expect_run(list_on(v, "C:\\SCATTER"),
               header("C:\\SCATTER") + DOT_LINES + l.body + totals(l.files, l.bytes, 2, free_bytes(v)), "", 0);
}

// FAT16, 64 slots per cluster: three clusters whose FAT entries lie in two FAT sectors (the
// entry of cluster 300 is in the second), the entries at the cluster seams, an end mark in the
// third cluster and entries behind it that must not show.
TEST(Lnview, Fat16SubdirectoryOverThreeClusters) {
    Volume v = fat::make_volume(fat::small_fat16());
    const fat::Dir d = fat::add_subdirectory(v, fat::root(), 0, "MULTI", {10, 300, 7}, T905, D95);
    Listed l = fill_files(v, d, 2, 170);
    fat::put_slot(v, d, 70, short_entry("\xE5" "ELETED DAT", A_ARCHIVE, T905, D95, 0, 1));
    fat::put_slot(v, d, 71, short_entry("LABEL", fat::A_LABEL, T905, D95, 0, 0));
    // Slots 70 and 71 held FILE0068 and FILE0069.
    l.body.erase(l.body.find(file_line(68)), file_line(68).size() + file_line(69).size());
    l.files -= 2;
    l.bytes -= 6800 + 6900;
    fat::put_slot(v, d, 171, short_entry("BEHIND  END", A_ARCHIVE, T905, D95, 0, 1));
    fat::put_slot(v, d, 191, short_entry("LASTSLOTDAT", A_ARCHIVE, T905, D95, 0, 1));
    expect_run(list_on(v, "C:\\MULTI"),
               header("C:\\MULTI") + DOT_LINES + l.body + totals(l.files, l.bytes, 2, free_bytes(v)), "", 0);
}

// Every slot in use and no end mark: the listing covers the chain exactly, and what follows
// it on the disk (the next cluster, here full of entries) is not read.
TEST(Lnview, FullSubdirectoryWithoutEndMark) {
    Volume v = fat::make_volume(fat::floppy_1440k());
    const fat::Dir d = fat::add_subdirectory(v, fat::root(), 0, "FULL", {20}, T905, D95);
    const Listed l = fill_files(v, d, 2, 16);
    for (uint16_t k = 0; k < 16; ++k)
        fat::put_cluster_slot(v, 21, k, short_entry("STRAY   DAT", A_ARCHIVE, T905, D95, 0, 1));
    expect_run(list_on(v, "C:\\FULL"),
               header("C:\\FULL") + DOT_LINES + l.body + totals(l.files, l.bytes, 2, free_bytes(v)), "", 0);
}

TEST(Lnview, FullRootWithoutEndMark) {
    fat::Geometry g = fat::floppy_1440k();
    g.root_entries = 16;
    Volume v = fat::make_volume(g);
    const Listed l = fill_files(v, fat::root(), 0, 16);
    for (uint16_t k = 0; k < 16; ++k)  // cluster 2 follows the root area on the disk
        fat::put_cluster_slot(v, 2, k, short_entry("STRAY   DAT", A_ARCHIVE, T905, D95, 0, 1));
    fat::set_fat(v, 2, fat::end_mark(v));
    expect_run(list_on(v, "C:\\"), header("C:\\") + l.body + totals(l.files, l.bytes, 0, free_bytes(v)), "", 0);
}

TEST(Lnview, EndMarkEndsTheListing) {
    Volume v = fat::make_volume(fat::floppy_1440k());
    const Listed l = fill_files(v, fat::root(), 0, 3);
    fat::put_slot(v, fat::root(), 4, short_entry("HIDDEN  DAT", A_ARCHIVE, T905, D95, 0, 1));
    expect_run(list_on(v, "C:\\"), header("C:\\") + l.body + totals(3, l.bytes, 0, free_bytes(v)), "", 0);
}

// The walk finds the listed directory through several levels, each loaded in full.
TEST(Lnview, NestedSubdirectories) {
    Volume v = fat::make_volume(fat::small_fat16());
    fat::Dir d = fat::root();
    std::string path = "C:";
    for (const char* name : {"ONE", "TWO", "THREE", "FOUR"}) {
        const uint16_t first_free = d.clusters.empty() ? 0 : 2;  // behind "." and ".."
        fat::put_slot(v, d, first_free, short_entry("SIBLING", A_ARCHIVE, T905, D95, 0, 1));
        d = fat::add_subdirectory(v, d, static_cast<uint16_t>(first_free + 1), name, 2, T905, D95);
        path += std::string("\\") + name;
    }
    const Listed l = fill_files(v, d, 2, 100);
    expect_run(list_on(v, path), header(path) + DOT_LINES + l.body + totals(l.files, l.bytes, 2, free_bytes(v)), "",
               0);
}

// A directory whose chain cannot be followed is not listed.
struct BrokenChainCase {
    const char* name;
    void (*damage)(Volume&, const fat::Dir&);
};
void PrintTo(const BrokenChainCase& c, std::ostream* os) { *os << c.name; }

class BrokenChain : public ::testing::TestWithParam<BrokenChainCase> {};

TEST_P(BrokenChain, FailsAfterTheHeader) {
    Volume v = fat::make_volume(fat::small_fat16());
    const fat::Dir d = fat::add_subdirectory(v, fat::root(), 0, "BROKEN", {40, 41, 42}, T905, D95);
    GetParam().damage(v, d);
    expect_run(list_on(v, "C:\\BROKEN"), header("C:\\BROKEN"), NO_MEMORY, 1);
}

INSTANTIATE_TEST_SUITE_P(Lnview, BrokenChain,
    ::testing::Values(
        BrokenChainCase{"RunsIntoAFreeCluster", [](Volume& v, const fat::Dir&) { fat::set_fat(v, 41, 0); }},
        BrokenChainCase{"FirstClusterPastTheVolume", [](Volume& v, const fat::Dir&) {
            fat::put_slot(v, fat::root(), 0, short_entry("BROKEN", A_DIR, T905, D95, 0xFFF0, 0));
        }}),
    ByName{});

// With clusters of 64 KiB the slots per cluster come out as 0 in 16 bits: the root, which is
// no cluster chain, lists; a subdirectory cannot be held.
TEST(Lnview, ClustersOf64KiB) {
    fat::Geometry g = fat::floppy_1440k();
    g.sectors_per_cluster = 128;
    g.total_sectors = 20000;
    g.root_entries = 512;
    g.sectors_per_fat = 1;
    g.media = 0xF8;
    Volume v = fat::make_volume(g);
    fat::add_subdirectory(v, fat::root(), 0, "SUB", 1, T905, D95);
    expect_run(list_on(v, "C:\\"),
               header("C:\\") + "SUB            <DIR>        06-15-95   9:05\r\n" + totals(0, 0, 1, free_bytes(v)), "",
               0);
    expect_run(list_on(v, "C:\\SUB"), header("C:\\SUB"), NO_MEMORY, 1);
}

// ---------------------------------------------------------------------------------------------
// DOS versions and disk layouts
// ---------------------------------------------------------------------------------------------

Volume versions_volume() {
    Volume v = fat::make_volume(fat::small_fat16());
    fat::add_file(v, fat::root(), 0, "README  TXT", "hello", T905, D95);
    const fat::Dir d = fat::add_subdirectory(v, fat::root(), 1, "MULTI", {10, 300, 7}, T905, D95);
    fill_files(v, d, 2, 150);
    return v;
}

class Versions : public ::testing::TestWithParam<const char*> {};

// Under DOS 2 and 3 the drive parameter block has its older layout and the reads the small
// form; the listing is the same whatever the DOS.
TEST_P(Versions, GiveTheSameListing) {
    const Volume v = versions_volume();
    for (const std::string path : {"C:\\", "C:\\MULTI"}) {
        SCOPED_TRACE(path);
        const run::Result expected = list_on(v, path, "6.22");
        ASSERT_EQ(expected.exit_code, 0) << run::describe(expected);
        expect_run(list_on(v, path, GetParam()), expected.out, "", 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Lnview, Versions, ::testing::Values("2.00", "3.30", "4.00", "5.00", "7.10"),
                         [](const auto& param_info) {
                             std::string n = std::string("Dos") + param_info.param;
                             n.erase(n.find('.'), 1);
                             return n;
                         });

TEST(Lnview, DefaultVersionListsAsVersion622) {
    const Volume v = versions_volume();
    const run::Result r = list_on(v, "C:\\MULTI");
    ASSERT_EQ(r.exit_code, 0) << run::describe(r);
    EXPECT_EQ(r.out, list_on(v, "C:\\MULTI", "6.22").out);
}

// Partitioned disks: the volume is found through the MBR.
struct DiskCase {
    const char* name;
    std::string suffix;  // after the image path in LNDOS_DRIVES
    std::vector<fat::Partition> (*layout)(const fat::Bytes& first, const fat::Bytes& second);
    int listed;          // which volume the listing must show: 1 first, 2 second, 0 not ready
};
void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

Volume partition_volume(const std::string& file) {
    Volume v = fat::make_volume(fat::small_fat16());
    fat::add_file(v, fat::root(), 0, file, "partition", T905, D95);
    fat::add_subdirectory(v, fat::root(), 1, "DIR", 1, T905, D95);
    return v;
}

class Disks : public ::testing::TestWithParam<DiskCase> {};

// The volume is found through the partition table.
TEST_P(Disks, FindTheVolume) {
    const Volume first = partition_volume("FIRST   TXT");
    fat::Geometry small = fat::floppy_1440k();
    Volume second = fat::make_volume(small);
    fat::add_file(second, fat::root(), 0, "SECOND  TXT", "partition", T905, D95);
    fat::add_subdirectory(second, fat::root(), 1, "DIR", 1, T905, D95);

    run::TempDir tmp;
    fat::write_file(tmp.file("disk.img"), fat::mbr_disk(GetParam().layout(first.bytes, second.bytes)));
    const run::Machine m{"C=" + tmp.file("disk.img") + GetParam().suffix, "", ""};
    const Volume* v = GetParam().listed == 1 ? &first : &second;
    const std::string name = GetParam().listed == 1 ? "FIRST    TXT" : "SECOND   TXT";
    if (GetParam().listed == 0) {
        expect_run(lnview({"C:\\"}, m), "", no_dpb('C', "bogus bytes per sector"), 1);
        return;
    }
    expect_run(lnview({"C:\\"}, m),
               header("C:\\") + name + "             9  06-15-95   9:05\r\n" +
                   "DIR            <DIR>        06-15-95   9:05\r\n" + totals(1, 9, 1, free_bytes(*v)),
               "", 0);
    expect_run(lnview({"C:\\DIR"}, m), header("C:\\DIR") + DOT_LINES + totals(0, 0, 2, free_bytes(*v)), "", 0);
}

std::vector<fat::Partition> two_fat(const fat::Bytes& a, const fat::Bytes& b) {
    return {{fat::PART_FAT16, 63, a, 0}, {fat::PART_FAT12, 63 + 32768 + 1, b, 0}};
}

std::vector<fat::Partition> linux_first(const fat::Bytes& a, const fat::Bytes& b) {
    fat::Bytes junk(512 * 100, 0x6C);
    (void)a;
    return {{fat::PART_LINUX, 2048, junk, 0}, {fat::PART_FAT12, 4096, b, 0}};
}

std::vector<fat::Partition> gap_first(const fat::Bytes& a, const fat::Bytes& b) {
    (void)b;
    return {{0, 0, {}, 0}, {fat::PART_FAT16_LBA, 2048, a, 0}};
}

INSTANTIATE_TEST_SUITE_P(Lnview, Disks,
    ::testing::Values(
        DiskCase{"PartitionOne", "#1", two_fat, 1},
        DiskCase{"PartitionTwo", "#2", two_fat, 2},
        DiskCase{"DefaultIsTheFirst", "", two_fat, 1},
        DiskCase{"DefaultSkipsANonFatPartition", "", linux_first, 2},
        DiskCase{"DefaultSkipsAnEmptyEntry", "", gap_first, 1},
        DiskCase{"LbaTypeByNumber", "#2", gap_first, 1},
        DiskCase{"NonFatPartitionByNumber", "#1", linux_first, 0}),
    ByName{});

TEST(Lnview, MissingPartitionIsTheMachinesMistake) {
    const Volume first = partition_volume("FIRST   TXT");
    run::TempDir tmp;
    fat::write_file(tmp.file("disk.img"), fat::mbr_disk({{fat::PART_FAT16, 63, first.bytes, 0}}));
    const run::Result r = lnview({"C:\\"}, run::Machine{"C=" + tmp.file("disk.img") + "#3", "", ""});
    EXPECT_EQ(r.exit_code, 1) << run::describe(r);
    EXPECT_EQ(r.out, "") << run::describe(r);
    EXPECT_NE(r.err.find("LNDOS_DRIVES"), std::string::npos) << run::describe(r);
}

// Two drives: the current drive is the first one named in LNDOS_CWD, and each drive keeps its
// own current directory.
TEST(Lnview, EachDriveHasItsOwnCurrentDirectory) {
    Volume a = fat::make_volume(fat::floppy_1440k());
    fat::add_subdirectory(a, fat::root(), 0, "ADIR", 1, T905, D95);
    Volume c = fat::make_volume(fat::small_fat16());
    fat::add_subdirectory(c, fat::root(), 0, "CDIR", 1, T905, D95);
    run::TempDir tmp;
    fat::write_file(tmp.file("a.img"), a.bytes);
    fat::write_file(tmp.file("c.img"), c.bytes);
    const run::Machine m{"A=" + tmp.file("a.img") + ";C=" + tmp.file("c.img"), "C:\\CDIR;A:\\ADIR", ""};
    expect_run(lnview({}, m), header("C:\\CDIR") + DOT_LINES + totals(0, 0, 2, free_bytes(c)), "", 0);
    expect_run(lnview({"a:"}, m), header("A:\\ADIR") + DOT_LINES + totals(0, 0, 2, free_bytes(a)), "", 0);
    expect_run(lnview({"A:.."}, m),
               header("A:\\") + "ADIR           <DIR>        06-15-95   9:05\r\n" + totals(0, 0, 1, free_bytes(a)), "",
               0);
    expect_run(lnview({"\\"}, m),
               header("C:\\") + "CDIR           <DIR>        06-15-95   9:05\r\n" + totals(0, 0, 1, free_bytes(c)), "",
               0);
}


// A subdirectory of 40,000 files: the 16-bit file count goes past 32,767 and shows as the number
// it is, never as a negative one.
TEST(Lnview, CountsAbove32767ShowUnsigned) {
    Volume v = fat::make_volume(fat::small_fat16());
    const int files = 40000;
    const uint16_t clusters = static_cast<uint16_t>((files + 2 + 63) / 64);
    const fat::Dir d = fat::add_subdirectory(v, fat::root(), 0, "MANY", clusters, T905, D95);
    for (int i = 0; i < files; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "F%07dDAT", i);
        fat::put_slot(v, d, static_cast<uint16_t>(i + 2), short_entry(name, A_ARCHIVE, T905, D95, 0, 1));
    }
    const run::Result r = list_on(v, "C:\\MANY");
    ASSERT_EQ(r.exit_code, 0) << run::describe(r);
    const std::string tail = totals(files, files, 2, free_bytes(v));
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(run::escaped(r.out.substr(r.out.size() - tail.size())), run::escaped(tail));
    EXPECT_NE(r.out.find("     40000 file(s)         40,000 bytes\r\n"), std::string::npos);
}

}  // namespace
