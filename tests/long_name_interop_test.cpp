// lnview's long names on images that mkfs.fat and mcopy made: every long name that lnview
// prints, read back from code page 932, is the name mcopy was given; names with characters
// that the code page lacks show their nearest forms.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/run_tool.h"

namespace {

using namespace expect;

const run::Env MTOOLS = {{"MTOOLS_SKIP_CHECK", "1"}};

// A name given to mcopy (UTF-8) and, when code page 932 cannot hold it, the bytes lnview shows.
struct Name {
    std::string given;
    std::string shown_cp932;  // empty: the given name itself, in code page 932
};

std::string times(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::vector<Name> names() {
    return {
        // 255 characters in twenty entries. mcopy grows a directory by one cluster at a time and
        // cannot place a group of 21 slots in a directory of 512-byte clusters once its last
        // cluster is mostly full, so this name goes in first.
        {std::string(251, 'a') + ".txt", ""},
        // One entry.
        {"あいうえお.txt", ""},
        {"カタカナ.doc", ""},
        {"漢字表示ソ能.txt", ""},  // trail bytes 0x5C
        {"ＡＢＣ１２３全角.txt", ""},
        {"ｶﾀｶﾅ半角.txt", ""},
        {"Thirteen.text", ""},  // fills its entry, no terminator
        // Two entries.
        {"日本語のファイル名です.txt", ""},
        {"①②③ ⅠⅡⅢ ⅰⅱⅲ 纊褜.txt", ""},
        {"全角～チルダ.txt", ""},
        {"温度±5°×2÷3.txt", ""},
        {"Twenty-six characters.text", ""},  // fills both entries, no terminator
        // Three entries and more.
        {"漢字とカタカナ and ASCII in one name.txt", ""},
        // 64 characters in five entries. mcopy cuts a name whose UTF-8 form runs past about 255
        // bytes, so none of its names outgrows the 255 bytes that lnview shows.
        {times("あいうえおかきくけこ", 6) + ".txt", ""},
        // Characters outside the code page.
        {"Crème brûlée recipe.txt", "Creme brulee recipe.txt"},
        {"Prix ¤ 5 € ½.txt", "Prix ? 5 ? ?.txt"},
        {"〜wave−minus‖.txt", "?wave?minus?.txt"},
        {"Ĉapelo Ā.txt", "?apelo ?.txt"},
        {"µs ©2024 Straße.txt", "\x83\xCA" "s c2024 Strase.txt"},
    };
}

const std::string SUBDIRECTORY = "Long names 長い名前";

// One entry line of lnview: the 12-column name and the bytes behind the columns' 43
// characters and the blank.
struct Listed {
    std::string name12;
    std::string long_name;  // code page 932, empty when the line ends after the time column
    std::string line;
};

void shell(const std::string& command) {
    const run::Result r = run::run_shell(command, MTOOLS);
    ASSERT_EQ(r.exit_code, 0) << command << "\n" << run::describe(r);
}

// mtools reads the names on its command line in the locale's character set.
void utf8_tool(const std::vector<std::string>& argv) {
    std::vector<std::string> full = {"env", "LC_ALL=C.UTF-8"};
    full.insert(full.end(), argv.begin(), argv.end());
    const run::Result r = run::run_program(full, MTOOLS);
    ASSERT_EQ(r.exit_code, 0) << argv.back() << "\n" << run::describe(r);
}

std::vector<Listed> entry_lines(const std::string& out) {
    std::vector<Listed> entries;
    size_t start = 0;
    while (start < out.size()) {
        size_t stop = out.find("\r\n", start);
        if (stop == std::string::npos) stop = out.size();
        const std::string line = out.substr(start, stop - start);
        start = stop + 2;
        if (line.size() < 43 || line[40] != ':') continue;  // the time column's colon
        Listed e{line.substr(0, 12), "", line};
        if (line.size() > 43) {
            EXPECT_EQ(line[43], ' ') << run::escaped(line);
            e.long_name = line.substr(44);
        }
        entries.push_back(e);
    }
    return entries;
}

// Reads code page 932 text as UTF-8, line by line; bytes that are no code page 932 text come
// out as \x escapes and so match no name.
std::vector<std::string> cp932_to_utf8(const std::vector<std::string>& texts, const std::string& dir) {
    const std::string in = dir + "/cp932.txt";
    {
        std::ofstream f(in, std::ios::binary);
        for (const std::string& t : texts) f << t << '\n';
    }
    const run::Result r = run::run_program(
        {"python3", "-c",
         "import sys\n"
         "data = open(sys.argv[1], 'rb').read().decode('cp932', 'backslashreplace')\n"
         "sys.stdout.buffer.write(data.encode('utf-8'))\n",
         in});
    EXPECT_EQ(r.exit_code, 0) << run::describe(r);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < r.out.size()) {
        const size_t stop = r.out.find('\n', start);
        if (stop == std::string::npos) break;
        lines.push_back(r.out.substr(start, stop - start));
        start = stop + 1;
    }
    EXPECT_EQ(lines.size(), texts.size()) << r.out;
    lines.resize(texts.size());
    return lines;
}

struct Directory {
    std::vector<Listed> entries;
    std::vector<std::string> utf8;  // each entry's long name read back, in order
};

Directory list(const std::string& drive_spec, const std::string& path, const std::string& tmp) {
    const run::Result r = run::run_tool("lnview", {path}, run::Machine{drive_spec, "", ""});
    EXPECT_EQ(r.exit_code, 0) << run::describe(r);
    EXPECT_EQ(r.err, "");
    Directory d;
    d.entries = entry_lines(r.out);
    std::vector<std::string> long_names;
    for (const Listed& e : d.entries) long_names.push_back(e.long_name);
    d.utf8 = cp932_to_utf8(long_names, tmp);
    return d;
}

std::string dump(const Directory& d) {
    std::string s;
    for (size_t i = 0; i < d.entries.size(); ++i)
        s += run::escaped(d.entries[i].line) + "\n    read back: " + d.utf8[i] + "\n";
    return s;
}

// Every name appears once, as the long name of one entry; the only entries without a long name
// are those given in plain_entries.
void expect_names(const Directory& d, const std::vector<Name>& want, const std::vector<std::string>& plain_entries) {
    for (const Name& n : want) {
        int found = 0;
        for (size_t i = 0; i < d.entries.size(); ++i) {
            if (n.shown_cp932.empty() ? d.utf8[i] == n.given : d.entries[i].long_name == n.shown_cp932) ++found;
        }
        EXPECT_EQ(found, 1) << "name " << n.given
                            << (n.shown_cp932.empty() ? "" : " shown as " + run::escaped(n.shown_cp932)) << "\n"
                            << dump(d);
    }
    std::vector<std::string> plain;
    for (const Listed& e : d.entries)
        if (e.long_name.empty()) plain.push_back(e.name12);
    EXPECT_EQ(plain, plain_entries) << dump(d);
    EXPECT_EQ(d.entries.size(), want.size() + plain_entries.size()) << dump(d);
}

// "NAME    EXT" as the path component NAME.EXT.
std::string component(const std::string& name12) {
    std::string base = name12.substr(0, 8);
    std::string ext = name12.substr(9, 3);
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    return ext.empty() ? base : base + "." + ext;
}

struct ImageCase {
    const char* name;
    std::string mkfs;  // the mkfs.fat options and size, the image between them
    std::string size_kib;
    char drive;
};

std::ostream& operator<<(std::ostream& os, const ImageCase& c) { return os << c.name; }

class LongNameInterop : public ::testing::TestWithParam<ImageCase> {
protected:
    void SetUp() override {
        for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mmd", "python3"})
            ASSERT_TRUE(run::installed(tool))
                << tool << " is missing: these tests need dosfstools, mtools and python3";
    }
    run::TempDir tmp_;
};

TEST_P(LongNameInterop, ListsTheNamesMcopyWasGiven) {
    const ImageCase& c = GetParam();
    const std::string img = tmp_.file("disk.img");
    const std::string src = tmp_.file("src");
    std::ofstream(src, std::ios::binary) << "contents\n";
    shell("mkfs.fat -C " + c.mkfs + " '" + img + "' " + c.size_kib + " >/dev/null");
    utf8_tool({"mmd", "-i", img, "::" + SUBDIRECTORY});
    const std::vector<Name> given = names();
    for (const Name& n : given) {
        utf8_tool({"mcopy", "-i", img, src, "::" + n.given});
        utf8_tool({"mcopy", "-i", img, src, "::" + SUBDIRECTORY + "/" + n.given});
    }
    const run::Result fsck = run::run_program({"fsck.fat", "-n", img});
    EXPECT_EQ(fsck.exit_code, 0) << run::describe(fsck);

    const std::string drives = std::string(1, c.drive) + "=" + img;
    const std::string drive_root = std::string(1, c.drive) + ":\\";

    const Directory root = list(drives, drive_root, tmp_.path);
    std::vector<Name> in_root = given;
    in_root.push_back({SUBDIRECTORY, ""});
    expect_names(root, in_root, {});

    std::string sub_path;
    for (size_t i = 0; i < root.entries.size(); ++i)
        if (root.utf8[i] == SUBDIRECTORY) sub_path = drive_root + component(root.entries[i].name12);
    ASSERT_FALSE(sub_path.empty()) << dump(root);
    const Directory sub = list(drives, sub_path, tmp_.path);
    expect_names(sub, given, {".           ", "..          "});
}

INSTANTIATE_TEST_SUITE_P(Mkfs, LongNameInterop,
                         ::testing::Values(ImageCase{"Fat12Floppy", "-i 1234ABCD", "1440", 'A'},
                                           ImageCase{"Fat16", "-F 16 -i 1234ABCD", "32768", 'C'}),
                         ByName{});

}  // namespace
