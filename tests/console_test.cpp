// The host DOS's console device: as DOS has it (the tools' code page 932 bytes, CR LF line ends),
// or converted for a Linux terminal with LNDOS_CONSOLE=utf-8; unset, as the locale asks.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/run_tool.h"

namespace {

// A floppy whose root holds a file with a Japanese long name, and one whose short name holds a
// lead byte followed by a blank, which is no code page 932 character.
std::string make_image(const run::TempDir& dir) {
    fat::Volume v = fat::make_volume(fat::floppy_1440k());
    const uint16_t next = fat::put_slots(
        v, fat::root(), 0, fat::long_named(u"日本語.txt", fat::short_entry("________TXT")));
    fat::put_slot(v, fat::root(), next, fat::short_entry("X\x81      TXT"));
    const std::string image = dir.file("a.img");
    fat::write_file(image, v.bytes);
    return image;
}

run::Result lnview(const std::string& image, const std::string& console) {
    run::Env env = run::machine_env({"A=" + image, "", ""});
    if (!console.empty()) env.push_back({"LNDOS_CONSOLE", console});
    return run::run_tool("lnview", {"A:\\"}, env);
}

// Without LNDOS_CONSOLE the console is the one the locale's character set asks for.
struct DefaultCase {
    const char* name;
    run::Env env;
    bool utf8;
};
void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.name; }

class ConsoleDefault : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(ConsoleDefault, FollowsTheLocale) {
    const DefaultCase& c = GetParam();
    run::TempDir dir;
    run::Env env = run::machine_env({"A=" + make_image(dir), "", ""});
    env.insert(env.end(), c.env.begin(), c.env.end());
    const run::Result r = run::run_tool("lnview", {"A:\\"}, env);
    ASSERT_EQ(r.exit_code, 0) << run::describe(r);
    if (c.utf8) {
        EXPECT_NE(r.out.find(" 日本語.txt\n"), std::string::npos) << run::describe(r);
        EXPECT_EQ(r.out.find('\r'), std::string::npos);
    } else {
        EXPECT_NE(r.out.find("\r\n Directory of A:\\\r\n"), std::string::npos);
        EXPECT_NE(r.out.find(" \x93\xfa\x96\x7b\x8c\xea.txt\r\n"), std::string::npos)
            << run::describe(r);
    }
}

INSTANTIATE_TEST_SUITE_P(Console, ConsoleDefault,
    ::testing::Values(
        DefaultCase{"NoLocaleIsDos", {{"LANG", ""}}, false},
        DefaultCase{"CLocaleIsDos", {{"LC_ALL", "C"}}, false},
        DefaultCase{"Utf8LocaleIsUtf8", {{"LC_ALL", "C.UTF-8"}}, true},
        DefaultCase{"LangAloneDecides", {{"LANG", "C.UTF-8"}}, true},
        DefaultCase{"LcAllBeforeLang", {{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, false},
        DefaultCase{"EmptyValueIsTheDefault", {{"LC_ALL", "C.UTF-8"}, {"LNDOS_CONSOLE", ""}}, true},
        // A locale that is not installed still names the terminal's character set.
        DefaultCase{"Utf8LocaleNotInstalled", {{"LANG", "xx_XX.UTF-8"}}, true},
        DefaultCase{"OtherLocaleNotInstalled", {{"LANG", "xx_XX.SJIS"}}, false},
        DefaultCase{"DosNamedOnAUtf8Terminal", {{"LC_ALL", "C.UTF-8"}, {"LNDOS_CONSOLE", "dos"}}, false},
        DefaultCase{"Utf8NamedInTheCLocale", {{"LC_ALL", "C"}, {"LNDOS_CONSOLE", "utf-8"}}, true}),
    expect::ByName{});

// At DOS's console, which a locale that is not UTF-8 chooses, an argument whose bytes are no
// code page 932 (typed at a UTF-8 terminal under the C locale) gets the host's line on the
// standard error, once; the tool then runs on the bytes as it does under LNDOS_CONSOLE=dos.
struct TypedCase {
    std::string name;
    std::string argument;  // with IMAGE for the image's path
    run::Env env;          // beside LNDOS_DRIVES
    bool told;
};

class DosConsoleArgument : public ::testing::TestWithParam<TypedCase> {};

TEST_P(DosConsoleArgument, NotCodePage932IsToldAndRunsAsItIs) {
    run::TempDir dir;
    const std::string image = make_image(dir);
    const TypedCase& c = GetParam();
    const std::string argument = expect::with_image(c.argument, image);
    run::Env env = run::machine_env({"A=" + image, "", ""});
    run::Env dos = env;
    env.insert(env.end(), c.env.begin(), c.env.end());
    dos.push_back({"LNDOS_CONSOLE", "dos"});
    const run::Result r = run::run_tool("lnview", {argument, argument}, env);
    const run::Result as_dos = run::run_tool("lnview", {argument, argument}, dos);
    const std::string told = "the argument '" + argument + "' holds bytes that are not code page "
                             "932: the console is DOS's, as the locale is not UTF-8, and hands "
                             "them to lnview as they are; LNDOS_CONSOLE=utf-8 takes the arguments "
                             "as UTF-8 (see man lndos)\n";
    EXPECT_EQ(r.exit_code, as_dos.exit_code) << run::describe(r);
    EXPECT_EQ(run::escaped(r.out), run::escaped(as_dos.out));
    EXPECT_EQ(run::escaped(r.err), run::escaped((c.told ? told : "") + as_dos.err));
}

INSTANTIATE_TEST_SUITE_P(Console, DosConsoleArgument,
    ::testing::Values(
        TypedCase{"Utf8TypedInTheCLocale", "A:\\日本語", {{"LC_ALL", "C"}}, true},
        TypedCase{"Utf8TypedWithoutALocale", "A:\\日本語", {{"LANG", ""}}, true},
        TypedCase{"Utf8PathOfAnImage", "IMAGE::日本語", {{"LC_ALL", "C"}}, true},
        TypedCase{"CodePage932Typed", "A:\\\x93\xfa\x96\x7b\x8c\xea", {{"LC_ALL", "C"}}, false},
        TypedCase{"AsciiTyped", "A:\\NOTHERE", {{"LC_ALL", "C"}}, false},
        TypedCase{"DosNamed", "A:\\日本語", {{"LC_ALL", "C"}, {"LNDOS_CONSOLE", "dos"}}, false}),
    expect::ByName{});

TEST(Console, DosShowsTheToolsBytesWithCrLf) {
    run::TempDir dir;
    const run::Result dos = lnview(make_image(dir), "dos");
    ASSERT_EQ(dos.exit_code, 0) << run::describe(dos);
    EXPECT_NE(dos.out.find("\r\n Directory of A:\\\r\n"), std::string::npos);
    EXPECT_NE(dos.out.find(" \x93\xfa\x96\x7b\x8c\xea.txt\r\n"), std::string::npos) << run::describe(dos);
}

TEST(Console, Utf8ConvertsCodePage932AndEndsLinesWithLf) {
    run::TempDir dir;
    const std::string image = make_image(dir);
    const run::Result dos = lnview(image, "dos");
    const run::Result utf8 = lnview(image, "utf-8");
    ASSERT_EQ(utf8.exit_code, 0) << run::describe(utf8);
    EXPECT_EQ(utf8.out.find('\r'), std::string::npos);
    EXPECT_NE(utf8.out.find("\n Directory of A:\\\n"), std::string::npos);
    EXPECT_NE(utf8.out.find(" 日本語.txt\n"), std::string::npos) << run::describe(utf8);
    // The lead byte without its character shows as U+FFFD; the blank after it stays.
    EXPECT_NE(utf8.out.find("X\xEF\xBF\xBD       TXT"), std::string::npos) << run::describe(utf8);
    // Nothing else changes: the DOS text with its line ends and those two conversions is it.
    std::string expected;
    for (char c : dos.out)
        if (c != '\r') expected += c;
    expected.replace(expected.find("\x93\xfa\x96\x7b\x8c\xea"), 6, "日本語");
    expected.replace(expected.find("X\x81"), 2, "X\xEF\xBF\xBD");
    EXPECT_EQ(run::escaped(utf8.out), run::escaped(expected));
}

TEST(Console, Utf8MessagesOnTheStandardErrorToo) {
    run::TempDir dir;
    run::Env env = run::machine_env({"A=" + make_image(dir), "", ""});
    env.push_back({"LNDOS_CONSOLE", "utf-8"});
    const run::Result missing = run::run_tool("lnview", {"A:\\NOSUCH"}, env);
    EXPECT_EQ(missing.out, "\n Directory of A:\\NOSUCH\n\n");
    EXPECT_EQ(missing.err, "Invalid directry.\n");
    EXPECT_EQ(missing.exit_code, 1);
}

TEST(Console, AnotherValueIsTheMachinesMistake) {
    run::TempDir dir;
    const run::Result r = lnview(make_image(dir), "latin-1");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "LNDOS_CONSOLE: 'latin-1' is neither dos nor utf-8\n");
    EXPECT_EQ(r.exit_code, 1);
}

}  // namespace
