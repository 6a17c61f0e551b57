// The tools at a Linux terminal: arguments and LNDOS_CWD typed in UTF-8 reach the tools as code
// page 932 under LNDOS_CONSOLE=utf-8 (and are refused when code page 932 cannot hold them), the
// spellings of that mode, images named with the path (IMAGE::PATH), control characters in
// names that reach the terminal only as U+FFFD, and a standard output that cannot be written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/run_tool.h"

namespace {

using fat::Slot;

// Short names in code page 932: 日 (93 FA) and 資料 (8E 91 97 BF).
const std::string NICHI_TXT = "\x93\xFA      TXT";
const std::string SHIRYOU = "\x8E\x91\x97\xBF    ";

const std::string NO_SPACE = "Cannot write to the standard output: No space left on device\n";

// A floppy whose root holds 日.TXT, the directory 資料 with two files in reverse order, and
// README.TXT.
fat::Volume japanese_volume() {
    fat::Volume v = fat::make_volume(fat::floppy_1440k());
    const fat::Dir root = fat::root();
    fat::add_file(v, root, 0, NICHI_TXT, "hello");
    const fat::Dir docs = fat::add_subdirectory(v, root, 1, SHIRYOU, 1);
    fat::add_file(v, docs, 2, "ZEBRA   TXT", "z");
    fat::add_file(v, docs, 3, "ALPHA   TXT", "a");
    fat::add_file(v, root, 2, "README  TXT", "r");
    return v;
}

struct Drive {
    run::TempDir dir;
    fat::Volume volume = japanese_volume();
    std::string image = dir.file("a.img");
    Drive() { fat::write_file(image, volume.bytes); }
    bool unchanged() const { return fat::read_file(image) == volume.bytes; }
};

run::Env terminal_env(const Drive& d, const std::string& console, const std::string& cwd = "") {
    run::Env env = run::machine_env({"A=" + d.image, cwd, ""});
    if (!console.empty()) env.push_back({"LNDOS_CONSOLE", console});
    return env;
}

// ---------------------------------------------------------------------------------------------
// Arguments typed in UTF-8
// ---------------------------------------------------------------------------------------------

struct TypedCase {
    const char* name;
    const char* tool;
    std::vector<std::string> args;
    std::string cwd;
    std::string out;  // the whole standard output, or, with listing set, text it holds
    bool listing = false;
};
void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

class TypedArgument : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedArgument, ReachesTheToolAsCodePage932) {
    const TypedCase& c = GetParam();
    Drive d;
    const run::Result r = run::run_tool(c.tool, c.args, terminal_env(d, "utf-8", c.cwd));
    ASSERT_EQ(r.exit_code, 0) << run::describe(r);
    EXPECT_EQ(r.err, "");
    if (c.listing) EXPECT_NE(r.out.find(c.out), std::string::npos) << run::describe(r);
    else EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(Utf8, TypedArgument,
    ::testing::Values(
        TypedCase{"LnviewDirectory", "lnview", {"A:\\資料"}, "",
                  "\n Directory of A:\\資料\n\n", true},
        TypedCase{"LnviewRelativeOnALowerCaseDrive", "lnview", {"a:資料"}, "",
                  "\n Directory of A:\\資料\n\n", true},
        TypedCase{"LnviewCurrentDirectoryTyped", "lnview", {}, "A:\\資料",
                  "\n Directory of A:\\資料\n\n", true},
        TypedCase{"LnviewFromTypedCurrentDirectory", "lnview", {"..\\資料"}, "A:\\資料",
                  "\n Directory of A:\\資料\n\n", true},
        TypedCase{"Lnorder", "lnorder", {"A:\\資料"}, "",
                  "\n Sort the Directory of A:\\資料\n\n"},
        TypedCase{"LnorderOptionFirst", "lnorder", {"/e", "A:\\資料"}, "",
                  "\n Sort the Directory of A:\\資料\n\n"},
        TypedCase{"Lnerase", "lnerase", {"A:\\日.TXT"}, "", "Delete A:\\日.TXT\n"},
        TypedCase{"LneraseRelative", "lnerase", {"..\\日.txt"}, "A:\\資料",
                  "Delete A:\\日.TXT\n"},
        // Code page 932 has the yen sign at 0x5C, the backslash's byte.
        TypedCase{"YenSignIsTheBackslash", "lnerase", {"A:¥日.TXT"}, "", "Delete A:\\日.TXT\n"}),
    expect::ByName{});

TEST(TypedArgument, DeletesTheFileItNames) {
    Drive d;
    const run::Result r = run::run_tool("lnerase", {"A:\\日.TXT"}, terminal_env(d, "utf-8"));
    ASSERT_EQ(r.exit_code, 0) << run::describe(r);
    const fat::Volume after = fat::volume_of(fat::read_file(d.image));
    EXPECT_EQ(fat::get_slot(after, fat::root(), 0)[0], 0xE5);
    EXPECT_EQ(fat::get_slot(after, fat::root(), 2)[0], 'R');
}

TEST(TypedArgument, SortsTheDirectoryItNames) {
    Drive d;
    const run::Result r = run::run_tool("lnorder", {"A:\\資料"}, terminal_env(d, "utf-8"));
    ASSERT_EQ(r.exit_code, 0) << run::describe(r);
    const run::Result listed = run::run_tool("lnview", {"A:\\資料"}, terminal_env(d, "utf-8"));
    EXPECT_LT(listed.out.find("ALPHA    TXT"), listed.out.find("ZEBRA    TXT"))
        << run::describe(listed);
}

// On DOS's console the bytes are the tools' already: code page 932 passes as it is, and bytes
// that would not be UTF-8 are no mistake.
TEST(TypedArgument, DosConsoleTakesTheBytesAsTheyAre) {
    Drive d;
    const run::Result r = run::run_tool("lnerase", {"A:\\\x93\xFA.TXT"}, terminal_env(d, "dos"));
    EXPECT_EQ(r.out, "Delete A:\\\x93\xFA.TXT\r\n");
    EXPECT_EQ(r.exit_code, 0) << run::describe(r);
    const run::Result other = run::run_tool("lnerase", {"A:\\\xFF.TXT"}, terminal_env(d, ""));
    EXPECT_EQ(other.err, expect::REMOVE_FILE);
}

// ---------------------------------------------------------------------------------------------
// An image named with the path, IMAGE::PATH
// ---------------------------------------------------------------------------------------------

struct ImagePathCase {
    const char* name;
    const char* tool;
    std::vector<std::string> args;  // @ stands for the image's file name, % for another image's
    std::string drives;             // LNDOS_DRIVES, with % as in args
    std::string console;
    std::string out;                // the whole standard output, or, with listing set, text it holds
    std::string err;
    int exit_code;
    bool listing = false;
};
void PrintTo(const ImagePathCase& c, std::ostream* os) { *os << c.name; }

std::string with_images(std::string text, const std::string& image, const std::string& other) {
    for (size_t at; (at = text.find_first_of("@%")) != std::string::npos;)
        text.replace(at, 1, text[at] == '@' ? image : other);
    return text;
}

class ImagePath : public ::testing::TestWithParam<ImagePathCase> {};

TEST_P(ImagePath, MapsTheImageToADrive) {
    const ImagePathCase& c = GetParam();
    Drive d;
    const std::string other = d.dir.file("other.img");
    fat::write_file(other, fat::make_volume(fat::floppy_1440k()).bytes);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(with_images(a, d.image, other));
    run::Env env;
    if (!c.drives.empty()) env.push_back({"LNDOS_DRIVES", with_images(c.drives, d.image, other)});
    if (!c.console.empty()) env.push_back({"LNDOS_CONSOLE", c.console});
    const run::Result r = run::run_tool(c.tool, args, env);
    EXPECT_EQ(r.exit_code, c.exit_code) << run::describe(r);
    EXPECT_EQ(r.err, with_images(c.err, d.image, other)) << run::describe(r);
    if (c.listing) EXPECT_NE(r.out.find(c.out), std::string::npos) << run::describe(r);
    else EXPECT_EQ(r.out, c.out) << run::describe(r);
}

INSTANTIATE_TEST_SUITE_P(Argument, ImagePath,
    ::testing::Values(
        ImagePathCase{"Root", "lnview", {"@::"}, "", "", "\r\n Directory of A:\\\r\n\r\n", "", 0, true},
        ImagePathCase{"RootBySlash", "lnview", {"@::/"}, "", "", "\r\n Directory of A:\\\r\n\r\n", "", 0, true},
        ImagePathCase{"RootByBackslash", "lnview", {"@::\\"}, "", "", "\r\n Directory of A:\\\r\n\r\n", "", 0, true},
        ImagePathCase{"DirectoryTypedInUtf8", "lnview", {"@::資料"}, "", "utf-8",
                      "\n Directory of A:\\資料\n\n", "", 0, true},
        ImagePathCase{"SlashesInside", "lnview", {"@::/資料/"}, "", "utf-8",
                      "\n Directory of A:\\資料\n\n", "", 0, true},
        ImagePathCase{"LnorderAfterItsOption", "lnorder", {"/e", "@::資料"}, "", "utf-8",
                      "\n Sort the Directory of A:\\資料\n\n", "", 0},
        ImagePathCase{"LneraseBySlash", "lnerase", {"@::/readme.txt"}, "", "", "Delete A:\\README.TXT\r\n", "", 0},
        ImagePathCase{"LneraseByBackslash", "lnerase", {"@::\\README.TXT"}, "", "", "Delete A:\\README.TXT\r\n", "", 0},
        ImagePathCase{"LneraseInADirectory", "lnerase", {"@::資料/ALPHA.TXT"}, "", "utf-8",
                      "Delete A:\\資料\\ALPHA.TXT\n", "", 0},
        ImagePathCase{"LneraseRelativeToTheRoot", "lnerase", {"@::README.TXT"}, "", "", "Delete A:\\README.TXT\r\n", "", 0},
        // A: when LNDOS_DRIVES leaves it free, else the first free letter.
        ImagePathCase{"BesideLndosDrivesOnC", "lnview", {"@::"}, "C=%", "", "\r\n Directory of A:\\\r\n\r\n", "", 0, true},
        ImagePathCase{"FirstFreeLetter", "lnview", {"@::"}, "A=%;C=%", "", "\r\n Directory of B:\\\r\n\r\n", "", 0, true},
        ImagePathCase{"PathThatCodePage932CannotHold", "lnview", {"@::资料"}, "", "utf-8",
                      "", "LNDOS_CONSOLE: the argument '@::资料' holds '资', which code page 932 does not have\n", 1},
        // Every argument maps its image, also one that the tool ignores.
        ImagePathCase{"AnotherLetterIsNotMapped", "lnview", {"B:\\", "@::"}, "", "", "",
                      expect::unmapped('B', "A:"), 1},
        // The image's own mistakes, as LNDOS_DRIVES has them, named by the argument.
        ImagePathCase{"MissingImage", "lnview", {"%.gone::"}, "", "", "",
                      "the argument '%.gone::': cannot open '%.gone': No such file or directory\n", 1},
        ImagePathCase{"NoSuchPartition", "lnview", {"@#2::"}, "", "", "",
                      "the argument '@#2::': '@#2': the disk has no partition table, so there is no partition #2\n", 1},
        ImagePathCase{"NoImage", "lnview", {"::DOCS"}, "", "", "", "the argument '::DOCS': '' names no image\n", 1},
        // An image where a path goes: what to type instead.
        ImagePathCase{"ImageAsThePathOfLnview", "lnview", {"@"}, "", "", "",
                      "'@' is a file here, not a DOS path: name a path in the image after '::', "
                      "such as lnview '@::DOCS' (see man lndos)\n", 1},
        ImagePathCase{"ImageAsThePathOfLnerase", "lnerase", {"@"}, "", "", "",
                      "'@' is a file here, not a DOS path: name a path in the image after '::', "
                      "such as lnerase '@::DOCS/README.TXT' (see man lndos)\n", 1}),
    expect::ByName{});

// The image's name is Linux's: only the path after "::" is converted for DOS.
TEST(ImagePath, ImageNameCodePage932CannotHold) {
    Drive d;
    const std::string image = d.dir.file("Über.img");
    fat::write_file(image, d.volume.bytes);
    const run::Result r = run::run_tool("lnview", {image + "::資料"}, run::Env{{"LNDOS_CONSOLE", "utf-8"}});
    EXPECT_EQ(r.exit_code, 0) << run::describe(r);
    EXPECT_EQ(r.out.find("\n Directory of A:\\資料\n"), 0u) << run::describe(r);
}

TEST(ImagePath, LneraseDeletesInTheImageItNames) {
    Drive d;
    const run::Result r = run::run_tool("lnerase", {d.image + "::/README.TXT"}, run::Env{});
    ASSERT_EQ(r.exit_code, 0) << run::describe(r);
    const fat::Volume after = fat::volume_of(fat::read_file(d.image));
    EXPECT_EQ(fat::get_slot(after, fat::root(), 2)[0], 0xE5);
    EXPECT_EQ(fat::get_slot(after, fat::root(), 0)[0], 0x93);
}

// ---------------------------------------------------------------------------------------------
// Typed text that code page 932 cannot hold
// ---------------------------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    const char* tool;
    std::vector<std::string> args;
    std::string cwd;
    std::string err;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TypedRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TypedRefusal, EndsWithALineNamingItAndTouchesNothing) {
    const RefusalCase& c = GetParam();
    Drive d;
    expect::expect_run(run::run_tool(c.tool, c.args, terminal_env(d, "utf-8", c.cwd)), "", c.err, 1);
    EXPECT_TRUE(d.unchanged());
}

INSTANTIATE_TEST_SUITE_P(Utf8, TypedRefusal,
    ::testing::Values(
        RefusalCase{"LatinLetter", "lnerase", {"A:\\Ü.TXT"}, "",
                    "LNDOS_CONSOLE: the argument 'A:\\Ü.TXT' holds 'Ü', which code page 932 "
                    "does not have\n"},
        RefusalCase{"OutsideTheBasicPlane", "lnview", {"A:\\\xF0\x9F\x98\x80"}, "",
                    "LNDOS_CONSOLE: the argument 'A:\\\xF0\x9F\x98\x80' holds '\xF0\x9F\x98\x80', "
                    "which code page 932 does not have\n"},
        RefusalCase{"HangulSyllable", "lnorder", {"/e", "A:\\한"}, "",
                    "LNDOS_CONSOLE: the argument 'A:\\한' holds '한', which code page 932 does "
                    "not have\n"},
        // Only the first argument is the lister's, but every one comes through the start-up.
        RefusalCase{"AnArgumentTheToolIgnores", "lnview", {"A:\\", "Ü"}, "",
                    "LNDOS_CONSOLE: the argument 'Ü' holds 'Ü', which code page 932 does not "
                    "have\n"},
        RefusalCase{"CodePage932BytesAreNotUtf8", "lnerase", {"A:\\\x93\xFA.TXT"}, "",
                    "LNDOS_CONSOLE: the argument 'A:\\\xEF\xBF\xBD\xEF\xBF\xBD.TXT' is not "
                    "UTF-8\n"},
        RefusalCase{"CutShort", "lnerase", {"A:\\\xE6\x97"}, "",
                    "LNDOS_CONSOLE: the argument 'A:\\\xEF\xBF\xBD\xEF\xBF\xBD' is not UTF-8\n"},
        RefusalCase{"EscapeInTheRefusedArgumentShowsAsReplacement", "lnerase",
                    {"\x1B]0;x\x07Ü"}, "",
                    "LNDOS_CONSOLE: the argument '\xEF\xBF\xBD]0;x\xEF\xBF\xBDÜ' holds 'Ü', which "
                    "code page 932 does not have\n"},
        RefusalCase{"CurrentDirectory", "lnview", {}, "A:\\Ü",
                    "LNDOS_CWD: 'A:\\Ü' holds 'Ü', which code page 932 does not have\n"},
        RefusalCase{"CurrentDirectoryNotUtf8", "lnview", {}, "A:\\\x8E\x91\x97\xBF",
                    "LNDOS_CWD: 'A:\\\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD' is not "
                    "UTF-8\n"},
        // Converted, then refused: the line shows the directory as it was typed.
        RefusalCase{"CurrentDirectoryThatIsNotThere", "lnview", {}, "A:\\日本",
                    "LNDOS_CWD: 'A:\\日本' is not a directory of the image\n"},
        RefusalCase{"CurrentDirectoryWithoutItsDrive", "lnview", {}, "日本",
                    "LNDOS_CWD: '日本' is not of the form X:\\DIR\n"}),
    expect::ByName{});

// ---------------------------------------------------------------------------------------------
// The spellings of LNDOS_CONSOLE
// ---------------------------------------------------------------------------------------------

struct SpellingCase {
    const char* name;
    std::string value;
    bool utf8;
};
void PrintTo(const SpellingCase& c, std::ostream* os) { *os << c.name; }

class ConsoleSpelling : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(ConsoleSpelling, ChoosesTheMode) {
    const SpellingCase& c = GetParam();
    Drive d;
    const std::string typed = c.utf8 ? "A:\\日.TXT" : "A:\\\x93\xFA.TXT";
    run::Env env = terminal_env(d, "");
    env.push_back({"LNDOS_CONSOLE", c.value});
    const run::Result r = run::run_tool("lnerase", {typed}, env);
    EXPECT_EQ(r.out, c.utf8 ? "Delete A:\\日.TXT\n" : "Delete A:\\\x93\xFA.TXT\r\n");
    EXPECT_EQ(r.exit_code, 0) << run::describe(r);
}

INSTANTIATE_TEST_SUITE_P(Console, ConsoleSpelling,
    ::testing::Values(
        SpellingCase{"Utf8WithHyphen", "utf-8", true},
        SpellingCase{"Utf8Capitals", "UTF-8", true},
        SpellingCase{"Utf8WithoutHyphen", "utf8", true},
        SpellingCase{"Utf8CapitalsWithoutHyphen", "UTF8", true},
        SpellingCase{"Dos", "dos", false},
        SpellingCase{"DosCapitals", "DOS", false},
        SpellingCase{"Empty", "", false}),
    expect::ByName{});

TEST(ConsoleSpelling, NearMissesAreTheMachinesMistake) {
    Drive d;
    for (const std::string value : {"utf-16", "utf", "utf_8", " utf-8", "UTF-8 "}) {
        const run::Result r = run::run_tool("lnview", {"A:\\"}, terminal_env(d, value));
        EXPECT_EQ(r.err, "LNDOS_CONSOLE: '" + value + "' is neither dos nor utf-8\n") << value;
        EXPECT_EQ(r.exit_code, 1) << value;
    }
}

// ---------------------------------------------------------------------------------------------
// Control characters in names
// ---------------------------------------------------------------------------------------------

struct ControlCase {
    const char* name;
    std::u16string long_name;
    std::string short_name;
    std::string dos;       // how the name ends its line on DOS's console, CR LF included
    std::string terminal;  // how it ends its line at a UTF-8 terminal, LF included
};
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class ControlInName : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlInName, ReachesTheTerminalAsReplacementAndDosAsItIs) {
    const ControlCase& c = GetParam();
    run::TempDir dir;
    fat::Volume v = fat::make_volume(fat::floppy_1440k());
    const Slot entry = fat::short_entry(c.short_name);
    if (c.long_name.empty()) fat::put_slot(v, fat::root(), 0, entry);
    else fat::put_slots(v, fat::root(), 0, fat::long_named(c.long_name, entry));
    const std::string image = dir.file("a.img");
    fat::write_file(image, v.bytes);
    const run::Env machine = run::machine_env({"A=" + image, "", ""});
    run::Env utf8 = machine;
    utf8.push_back({"LNDOS_CONSOLE", "utf-8"});

    const run::Result terminal = run::run_tool("lnview", {"A:\\"}, utf8);
    ASSERT_EQ(terminal.exit_code, 0) << run::describe(terminal);
    EXPECT_NE(terminal.out.find(c.terminal), std::string::npos) << run::describe(terminal);
    for (const char byte : terminal.out)
        EXPECT_TRUE(byte == '\n' || (static_cast<unsigned char>(byte) >= 0x20 && byte != 0x7F))
            << run::describe(terminal);

    const run::Result dos = run::run_tool("lnview", {"A:\\"}, machine);
    EXPECT_NE(dos.out.find(c.dos), std::string::npos) << run::describe(dos);
}

const std::string FFFD = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(Utf8, ControlInName,
    ::testing::Values(
        ControlCase{"EscapeSequenceInLongName", u"\x1B]0;owned\x07.txt", "OWNED   TXT",
                    " \x1B]0;owned\x07.txt\r\n", " " + FFFD + "]0;owned" + FFFD + ".txt\n"},
        ControlCase{"CarriageReturnInLongName", u"a\rb.txt", "AB      TXT", " a\rb.txt\r\n",
                    " a" + FFFD + "b.txt\n"},
        ControlCase{"TabBackspaceAndDelete", u"\t\b\x7F.txt", "X       TXT", " \t\b\x7F.txt\r\n",
                    " " + FFFD + FFFD + FFFD + ".txt\n"},
        ControlCase{"EscapeInShortName", u"", "\x1B[2J    TXT", "\x1B[2J     TXT",
                    FFFD + "[2J     TXT"},
        ControlCase{"DeleteInShortName", u"", "A\x7F      TXT", "A\x7F       TXT",
                    "A" + FFFD + "       TXT"}),
    expect::ByName{});

// ---------------------------------------------------------------------------------------------
// A standard output that cannot be written
// ---------------------------------------------------------------------------------------------

struct FullCase {
    const char* name;
    // After the tool's path, quoted as a shell line wants it (an unquoted /? is a pattern that
    // names /e where the root holds it); its standard output goes to /dev/full.
    std::string command;
    std::string console;
    std::string err;
};
void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class FullOutput : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullOutput, EndsWithExitCodeOneAndALine) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "this machine has no /dev/full";
    const FullCase& c = GetParam();
    Drive d;
    run::Env env = terminal_env(d, c.console);
    const run::Result r =
        run::run_shell(std::string(LN_BIN_DIR) + "/" + c.command + " > /dev/full", env);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, 1) << run::describe(r);
}

INSTANTIATE_TEST_SUITE_P(DevFull, FullOutput,
    ::testing::Values(
        FullCase{"Listing", "lnview 'A:\\'", "", NO_SPACE},
        FullCase{"ListingAtATerminal", "lnview 'A:\\'", "utf-8", NO_SPACE},
        FullCase{"HelpIsNotShown", "lnview '/?'", "", NO_SPACE},
        FullCase{"HelpWithoutArgument", "lnorder", "utf-8", NO_SPACE},
        // The header goes out in front of the fatal message, and fails first.
        FullCase{"BeforeAFatalMessage", "lnview 'A:\\NOSUCH'", "",
                 NO_SPACE + expect::INVALID},
        FullCase{"SortLine", "lnorder 'A:\\'", "", NO_SPACE},
        FullCase{"DeleteLine", "lnerase 'A:\\README.TXT'", "utf-8", NO_SPACE}),
    expect::ByName{});

// A listing larger than what the console holds back fails in the middle of the run: one line,
// however much more the tool writes.
TEST(FullOutput, OneLineForAListingThatFailsHalfWay) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "this machine has no /dev/full";
    run::TempDir dir;
    fat::Volume v = fat::make_volume(fat::small_fat16());
    const fat::Dir big = fat::add_subdirectory(v, fat::root(), 0, "BIG", 40);
    for (uint16_t i = 2; i < 40 * 64; ++i) {
        const std::string number = std::to_string(10000000 + i);
        fat::put_slot(v, big, i, fat::short_entry("F" + number.substr(1) + "TXT"));
    }
    const std::string image = dir.file("c.img");
    fat::write_file(image, v.bytes);
    const run::Result r = run::run_shell(std::string(LN_BIN_DIR) + "/lnview 'C:\\BIG' > /dev/full",
                                         {{"LNDOS_DRIVES", "C=" + image}});
    EXPECT_EQ(r.err, NO_SPACE);
    EXPECT_EQ(r.exit_code, 1) << run::describe(r);
}

// The run's work is on the disk, as it would be on DOS; only its report is lost.
TEST(FullOutput, TheDeletionStillReachesTheImage) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "this machine has no /dev/full";
    Drive d;
    const run::Result r = run::run_shell(
        std::string(LN_BIN_DIR) + "/lnerase 'A:\\README.TXT' > /dev/full", terminal_env(d, ""));
    EXPECT_EQ(r.exit_code, 1) << run::describe(r);
    const fat::Volume after = fat::volume_of(fat::read_file(d.image));
    EXPECT_EQ(fat::get_slot(after, fat::root(), 2)[0], 0xE5);
}

}  // namespace
