// lnorder on images that mkfs.fat and mtools made, FAT12 and FAT16, root and subdirectory, with
// long names, hidden and system files and deleted entries: after the sort fsck.fat finds nothing
// wrong, mdir lists the same entries with the same long names and sizes in the new order, every
// file still has its contents, and only the sorted directory's sectors changed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/listing.h"
#include "tests/support/run_tool.h"

namespace {

using namespace expect;

const run::Env MTOOLS_ENV = {{"MTOOLS_SKIP_CHECK", "1"}};

run::Result tool(const std::vector<std::string>& argv) {
    const run::Result r = run::run_program(argv, MTOOLS_ENV);
    EXPECT_EQ(r.exit_code, 0) << argv.front() << " " << (argv.size() > 1 ? argv.back() : "") << ": "
                              << run::describe(r);
    return r;
}

// A file the test puts on the image: its long name (or 8.3 name) and what mattrib sets.
struct File {
    std::string name;
    std::string attributes;  // such as "+h", "+h +s", "+r"; empty for none
    size_t size;
};

// Hidden and system files come first, so that they stand in front of every entry that moves and
// the sort can place all the others behind them.
const std::vector<File> FIXED_FILES = {
    {"hidden notes.txt", "+h", 40},
    {"IO.SYS", "+h +s", 600},
    {"Secret Config.cfg", "+s", 0},
};

const std::vector<File> MOVING_FILES = {
    {"zeta file.txt", "", 13},
    {"README.TXT", "", 1200},
    {"Alpha Document.txt", "", 77},
    {"to delete 1.txt", "", 30},
    {"mike.dat", "", 5},
    {"MAKEFILE", "", 0},
    {"a.bat", "", 9},
    {"B.BAT", "", 2100},
    {"main.c", "", 300},
    {"to delete 2 with a much longer name.txt", "", 45},
    {"main.h", "", 64},
    {"Notes for the year 2024.doc", "", 512},
    {"read only report.txt", "+r", 100},
    {"x", "", 1},
    {"a very long file name that goes on and on for quite a while before it ends.txt", "", 700},
    {"UPPER.C", "", 3},
    {"data 1.csv", "", 10},
    {"data 2.csv", "", 20},
    {"data 3.csv", "", 30},
    {"data 10.csv", "", 100},
    {"data 11.csv", "", 110},
    {"Mixed Case.Ext", "", 15},
    {"last one", "", 0},
};

const std::vector<std::string> DELETED = {"to delete 1.txt", "to delete 2 with a much longer name.txt", "data 2.csv"};
const std::vector<std::string> SUBDIRECTORIES = {"Second Level", "SRC", "empty dir"};

std::string contents_of(const File& f) {
    std::string text;
    while (text.size() < f.size) text += "contents of " + f.name + "\n";
    text.resize(f.size);
    return text;
}

// ---------------------------------------------------------------------------------------------
// Reading the image the test's own way
// ---------------------------------------------------------------------------------------------

struct Directory {
    fat::Dir dir;
    uint16_t slot_count;
    std::set<uint32_t> sectors;
};

// The root area, or the subdirectory of that 11-byte name in the root, with its chain.
Directory find_directory(const fat::Volume& v, const std::string& name11) {
    const fat::Geometry& g = v.geometry;
    Directory d{fat::root(), g.root_entries, {}};
    if (name11.empty()) {
        for (uint32_t s = 0; s < fat::root_sector_count(g); ++s) d.sectors.insert(fat::first_root_sector(g) + s);
        return d;
    }
    uint16_t cluster = 0;
    for (uint16_t i = 0; i < g.root_entries && cluster == 0; ++i) {
        const fat::Slot s = fat::get_slot(v, fat::root(), i);
        if (std::memcmp(s.data(), name11.data(), 11) == 0 && (s[fat::SLOT_ATTR] & fat::A_DIR))
            cluster = fat::get16(s.data() + fat::SLOT_FIRST_CLUSTER);
    }
    EXPECT_GE(cluster, 2) << "no directory " << name11;
    while (cluster >= 2 && cluster <= fat::highest_cluster(g) && d.dir.clusters.size() < 1000) {
        d.dir.clusters.push_back(cluster);
        for (uint32_t s = 0; s < g.sectors_per_cluster; ++s)
            d.sectors.insert(fat::first_data_sector(g) + (cluster - 2u) * g.sectors_per_cluster + s);
        cluster = fat::get_fat(v, cluster);
    }
    d.slot_count = static_cast<uint16_t>(d.dir.clusters.size() * fat::slots_per_cluster(g));
    return d;
}

struct ShortEntry {
    std::string name11;
    uint8_t attributes;
    bool moves() const {
        return name11[0] != '.' && (attributes & (fat::A_LABEL | fat::A_SYSTEM | fat::A_HIDDEN)) == 0;
    }
    // As mdir shows it: base name, a blank, extension.
    std::string shown() const { return name11.substr(0, 8) + " " + name11.substr(8, 3); }
};

// The short entries of a directory in slot order, up to its end.
std::vector<ShortEntry> short_entries(const fat::Volume& v, const Directory& d) {
    std::vector<ShortEntry> entries;
    for (uint16_t i = 0; i < d.slot_count; ++i) {
        const fat::Slot s = fat::get_slot(v, d.dir, i);
        if (s[0] == 0x00) break;
        if (s[0] == 0xE5 || s[fat::SLOT_ATTR] == fat::A_LONG_NAME) continue;
        entries.push_back({std::string(s.begin(), s.begin() + 11), s[fat::SLOT_ATTR]});
    }
    return entries;
}

// The order the sort must give: the entries that stay where they are (all in front here), then
// the others, directories first, by name or by extension and name. The names are ASCII, so the
// byte order is the code page 932 order.
std::vector<ShortEntry> expected_order(const std::vector<ShortEntry>& before, bool by_extension) {
    std::vector<ShortEntry> moving;
    std::vector<ShortEntry> order;
    for (const ShortEntry& e : before) {
        if (e.moves()) {
            moving.push_back(e);
        } else {
            EXPECT_TRUE(moving.empty()) << e.shown() << " stays behind an entry that moves";
            order.push_back(e);
        }
    }
    auto key = [by_extension](const ShortEntry& e) {
        return std::string(1, (e.attributes & fat::A_DIR) ? '0' : '1') + (by_extension ? e.name11.substr(8, 3) : "") +
               e.name11;
    };
    std::sort(moving.begin(), moving.end(), [&](const ShortEntry& a, const ShortEntry& b) { return key(a) < key(b); });
    order.insert(order.end(), moving.begin(), moving.end());
    return order;
}

// The names of entries as mdir shows them; mdir lists no volume label.
std::vector<std::string> shown_names(const std::vector<ShortEntry>& entries, bool with_label = true) {
    std::vector<std::string> names;
    for (const ShortEntry& e : entries) {
        if (with_label || !(e.attributes & fat::A_LABEL)) names.push_back(e.shown());
    }
    return names;
}

// The entry lines of mdir -a, in its order.
std::vector<std::string> mdir_lines(const std::string& img, const std::string& dos_dir) {
    const run::Result r = tool({"mdir", "-a", "-i", img, "::/" + dos_dir});
    std::vector<std::string> lines;
    for (const std::string& line : listing::split_lines(r.out, "\n")) {
        if (line.empty() || line[0] == ' ' || line.rfind("Directory for", 0) == 0) continue;
        lines.push_back(line);
    }
    return lines;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    return s;
}

// ---------------------------------------------------------------------------------------------
// The cases
// ---------------------------------------------------------------------------------------------

struct InteropCase {
    const char* name;
    bool fat16;
    std::string dos_dir;  // "" for the root, else a directory in the root
    bool by_extension;
};

void PrintTo(const InteropCase& c, std::ostream* os) { *os << c.name; }

class SorterInterop : public ::testing::TestWithParam<InteropCase> {
protected:
    // The whole image, made by mkfs.fat and mtools only.
    void make_image(const InteropCase& c) {
        img_ = tmp_.file("disk.img");
        const std::string volume_id = c.fat16 ? "2468ACE0" : "13579BDF";
        tool({"mkfs.fat", "-F", c.fat16 ? "16" : "12", "-C", "-i", volume_id, "-n", "LNTEST", img_,
              c.fat16 ? "16384" : "1440"});
        const std::string target = "::/" + c.dos_dir + (c.dos_dir.empty() ? "" : "/");
        if (!c.dos_dir.empty()) {
            // Entries in the root beside the sorted directory, which must stay as they are.
            put_files({{"root file.txt", "", 900}, {"ROOT.DAT", "", 10}}, "::/");
            tool({"mmd", "-i", img_, "::/" + c.dos_dir});
        }
        put_files(FIXED_FILES, target);
        for (const std::string& d : SUBDIRECTORIES) tool({"mmd", "-i", img_, target + d});
        put_files({{"inner file.txt", "", 2000}}, target + "Second Level/");
        put_files(MOVING_FILES, target);
        for (const std::string& name : DELETED) {
            tool({"mdel", "-i", img_, target + name});
            files_.erase(target + name);
        }
    }

    // Copies the files with mcopy in the order given, then sets their attributes.
    void put_files(const std::vector<File>& files, const std::string& target) {
        const std::string src = tmp_.file("src");
        std::filesystem::create_directories(src);
        std::vector<std::string> argv = {"mcopy", "-i", img_};
        for (const File& f : files) {
            const std::string path = src + "/" + f.name;
            std::ofstream(path, std::ios::binary) << contents_of(f);
            argv.push_back(path);
            files_[target + f.name] = contents_of(f);
        }
        argv.push_back(target);
        tool(argv);
        for (const File& f : files) {
            if (f.attributes.empty()) continue;
            std::vector<std::string> attrib = {"mattrib", "-i", img_};
            for (size_t at = 0; at < f.attributes.size(); at += 3) attrib.push_back(f.attributes.substr(at, 2));
            attrib.push_back(target + f.name);
            tool(attrib);
        }
        std::filesystem::remove_all(src);
    }

    run::TempDir tmp_;
    std::string img_;
    std::map<std::string, std::string> files_;  // mtools path -> contents
};

// The sorted directory is sound and holds the same entries.
TEST_P(SorterInterop, SoundWithTheSameEntries) {
    const InteropCase& c = GetParam();
    make_image(c);
    ASSERT_FALSE(HasFailure()) << "the image could not be made (mtools and dosfstools installed?)";
    const run::Result fsck_before = tool({"fsck.fat", "-n", img_});
    ASSERT_EQ(fsck_before.exit_code, 0);

    const fat::Bytes before = fat::read_file(img_);
    const fat::Volume v_before = fat::volume_of(before);
    const std::string name11 = c.dos_dir.empty() ? "" : (upper(c.dos_dir) + std::string(11, ' ')).substr(0, 11);
    const Directory dir = find_directory(v_before, name11);
    const std::vector<ShortEntry> entries_before = short_entries(v_before, dir);
    const std::vector<std::string> lines_before = mdir_lines(img_, c.dos_dir);

    std::vector<std::string> args;
    if (c.by_extension) args.push_back("/e");
    const std::string path = "C:\\" + upper(c.dos_dir);
    args.push_back(path);
    const run::Result r = run::run_tool("lnorder", args, run::Machine{"C=" + img_, "", ""});
    EXPECT_EQ(run::escaped(r.out), run::escaped("\r\n Sort the Directory of " + path + "\r\n\r\n"));
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.exit_code, 0) << run::describe(r);

    const run::Result fsck_after = run::run_program({"fsck.fat", "-n", img_});
    EXPECT_EQ(fsck_after.exit_code, 0) << run::describe(fsck_after);

    // The same entries, with their long names, sizes and times, in the new order.
    const fat::Bytes after = fat::read_file(img_);
    const fat::Volume v_after = fat::volume_of(after);
    const std::vector<ShortEntry> order = expected_order(entries_before, c.by_extension);
    EXPECT_EQ(shown_names(short_entries(v_after, dir)), shown_names(order));
    EXPECT_NE(shown_names(entries_before), shown_names(order)) << "the case sorts nothing";
    const std::vector<std::string> lines_after = mdir_lines(img_, c.dos_dir);
    EXPECT_EQ(std::multiset<std::string>(lines_after.begin(), lines_after.end()),
              std::multiset<std::string>(lines_before.begin(), lines_before.end()));
    std::vector<std::string> listed;
    for (const std::string& line : lines_after) listed.push_back(upper(line.substr(0, 12)));
    EXPECT_EQ(listed, shown_names(order, false));

    for (const auto& [file, contents] : files_) {
        const run::Result typed = run::run_program({"mtype", "-i", img_, file}, MTOOLS_ENV);
        EXPECT_EQ(typed.exit_code, 0) << file << ": " << run::describe(typed);
        EXPECT_TRUE(typed.out == contents) << file << " lost its contents";
    }

    // Only sectors of the sorted directory were written.
    const uint32_t bps = v_before.geometry.bytes_per_sector;
    ASSERT_EQ(before.size(), after.size());
    int changed = 0;
    for (uint32_t s = 0; s < before.size() / bps; ++s) {
        if (std::memcmp(before.data() + size_t{s} * bps, after.data() + size_t{s} * bps, bps) == 0) continue;
        ++changed;
        EXPECT_TRUE(dir.sectors.count(s)) << "sector " << s << " outside the directory changed";
    }
    EXPECT_GT(changed, 0);
}

// ---------------------------------------------------------------------------------------------
// Long-name entries that belong to no file
// ---------------------------------------------------------------------------------------------

// What fsck.fat's report is about: the text in quotes of each problem's first line, the long name
// or the part of one that it found wrong. How it words a problem with an orphan depends on what
// stands behind the orphan, which the sort changes.
std::multiset<std::string> fsck_subjects(const std::string& report) {
    std::multiset<std::string> subjects;
    for (const std::string& line : listing::split_lines(report, "\n")) {
        const size_t open = line.find('"');
        const size_t close = line.find('"', open + 1);
        if (line.empty() || line[0] == ' ' || open == std::string::npos || close == std::string::npos) continue;
        subjects.insert(line.substr(open + 1, close - open - 1));
    }
    return subjects;
}

// mdir's and lnview's entry lines as short name and long name (empty for none): the long name
// stands behind the time, the first column with a colon.
std::map<std::string, std::string> long_names_in(const std::vector<std::string>& lines) {
    std::map<std::string, std::string> names;
    for (const std::string& line : lines) {
        const size_t colon = line.find(':', 12);
        EXPECT_NE(colon, std::string::npos) << line;
        std::string name = colon == std::string::npos || line.size() <= colon + 3 ? "" : line.substr(colon + 3);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(" \r\n") + 1);
        names[line.substr(0, 12)] = name;
    }
    return names;
}

// A directory that mcopy made, damaged as a DOS without long names and a broken write leave one:
// IMPORT~1.TXT's slot reused by NEW.TXT in front of which Important.txt's group stays, the entry
// with 0x40 of ANNUAL~1.TXT's group without it, and the middle entry of CUTGRO~1.TXT's group
// deleted. None of these is a long name; the files are named in an order whose sort needs no slot
// that those entries hold. The sort moves every file, valid groups with it, leaves the orphans in
// their slots, and fsck.fat reports the same orphans as before and nothing else. Its exit status
// may drop: it would delete an orphan that a deleted entry follows, not one that a file follows.
TEST(SorterInteropOrphans, StayAndFsckFindsNothingNew) {
    for (const char* t : {"mkfs.fat", "fsck.fat", "mcopy", "mdir", "mtype"})
        ASSERT_TRUE(run::installed(t)) << t << " is missing: this test needs dosfstools and mtools";
    run::TempDir tmp;
    const std::string img = tmp.file("disk.img");
    tool({"mkfs.fat", "-C", "-i", "13579BDF", img, "1440"});
    const std::vector<std::string> names = {"Annual report of the club 1998.txt", "Cut group of three entries.txt",
                                            "ABB.TXT", "zeta long name.txt", "KEEP.BIN", "Mike file.doc",
                                            "Important.txt", "AAA.TXT", "alpha long name.txt"};
    std::vector<std::string> mcopy = {"mcopy", "-i", img};
    for (const std::string& n : names) {
        const std::string path = tmp.file(n);
        std::ofstream(path, std::ios::binary) << contents_of({n, "", 100 + n.size()});
        mcopy.push_back(path);
    }
    mcopy.push_back("::/");
    tool(mcopy);

    fat::Volume v = fat::volume_of(fat::read_file(img));
    auto slot_of = [&v](const std::string& name11) {
        for (uint16_t i = 0; i < v.geometry.root_entries; ++i) {
            const fat::Slot s = fat::get_slot(v, fat::root(), i);
            if (std::memcmp(s.data(), name11.data(), 11) == 0) return i;
        }
        ADD_FAILURE() << "no " << name11;
        return uint16_t{0};
    };
    const uint16_t important = slot_of("IMPORT~1TXT");
    const uint16_t annual = slot_of("ANNUAL~1TXT");
    const uint16_t cut = slot_of("CUTGRO~1TXT");
    ASSERT_FALSE(HasFailure());
    std::memcpy(v.bytes.data() + fat::slot_offset(v, fat::root(), important), "NEW     ", 8);
    v.bytes[fat::slot_offset(v, fat::root(), static_cast<uint16_t>(annual - 3))] &= 0xBF;
    v.bytes[fat::slot_offset(v, fat::root(), static_cast<uint16_t>(cut - 2))] = 0xE5;
    fat::write_file(img, v.bytes);
    const std::vector<uint16_t> orphans = {static_cast<uint16_t>(important - 1), static_cast<uint16_t>(annual - 3),
                                           static_cast<uint16_t>(annual - 2), static_cast<uint16_t>(annual - 1),
                                           static_cast<uint16_t>(cut - 3), static_cast<uint16_t>(cut - 1)};

    const run::Result fsck_before = run::run_program({"fsck.fat", "-n", img});
    EXPECT_EQ(fsck_subjects(fsck_before.out),
              (std::multiset<std::string>{"Important.txt", "1998.txt", " of the club ", "Annual report", ".txt",
                                          "Cut group of "}))
        << fsck_before.out;
    const std::vector<std::string> mdir_before = mdir_lines(img, "");
    const run::Result r = run::run_tool("lnorder", {"C:\\"}, run::Machine{"C=" + img, "", ""});
    expect_run(r, "\r\n Sort the Directory of C:\\\r\n\r\n", "", 0);

    const run::Result fsck_after = run::run_program({"fsck.fat", "-n", img});
    EXPECT_LE(fsck_after.exit_code, fsck_before.exit_code) << fsck_after.out;
    EXPECT_EQ(fsck_subjects(fsck_after.out), fsck_subjects(fsck_before.out)) << fsck_after.out;

    // Every file in sorted order, each with the long name mdir gave it before or with none.
    const std::vector<std::string> mdir_after = mdir_lines(img, "");
    EXPECT_EQ(std::multiset<std::string>(mdir_after.begin(), mdir_after.end()),
              std::multiset<std::string>(mdir_before.begin(), mdir_before.end()));
    std::vector<std::string> order;
    for (const std::string& line : mdir_after) order.push_back(line.substr(0, 12));
    EXPECT_EQ(order, (std::vector<std::string>{"AAA      TXT", "ABB      TXT", "ALPHAL~1 TXT", "ANNUAL~1 TXT",
                                               "CUTGRO~1 TXT", "KEEP     BIN", "MIKEFI~1 DOC", "NEW      TXT",
                                               "ZETALO~1 TXT"}));
    const std::map<std::string, std::string> by_mdir = long_names_in(mdir_after);
    EXPECT_EQ(by_mdir.at("NEW      TXT"), "");
    EXPECT_EQ(by_mdir.at("ANNUAL~1 TXT"), "");
    EXPECT_EQ(by_mdir.at("ALPHAL~1 TXT"), "alpha long name.txt");

    // lnview shows the long names that mdir shows, and none where mdir shows none.
    const run::Result listed = run::run_tool("lnview", {"C:\\"}, run::Machine{"C=" + img, "", ""});
    std::vector<std::string> entry_lines;
    for (const std::string& line : listing::split_lines(listed.out, "\r\n"))
        if (line.size() >= 43 && line[40] == ':') entry_lines.push_back(line);
    EXPECT_EQ(long_names_in(entry_lines), by_mdir) << listed.out;

    const fat::Bytes after = fat::read_file(img);
    for (uint16_t i : orphans)
        EXPECT_TRUE(std::equal(v.bytes.begin() + fat::slot_offset(v, fat::root(), i),
                               v.bytes.begin() + fat::slot_offset(v, fat::root(), i) + 32,
                               after.begin() + fat::slot_offset(v, fat::root(), i)))
            << "orphan slot " << i << " changed";
    // The files whose long names are gone are reached by their short names.
    const std::map<std::string, std::string> short_now = {{"Important.txt", "NEW.TXT"},
                                                          {"Annual report of the club 1998.txt", "ANNUAL~1.TXT"},
                                                          {"Cut group of three entries.txt", "CUTGRO~1.TXT"}};
    for (const std::string& n : names) {
        const std::string name = short_now.count(n) ? short_now.at(n) : n;
        const run::Result typed = run::run_program({"mtype", "-i", img, "::/" + name}, MTOOLS_ENV);
        EXPECT_EQ(typed.exit_code, 0) << name << ": " << run::describe(typed);
        EXPECT_TRUE(typed.out == contents_of({n, "", 100 + n.size()})) << name << " lost its contents";
    }
}

INSTANTIATE_TEST_SUITE_P(Lnorder, SorterInterop,
    ::testing::Values(
        InteropCase{"Fat12Root", false, "", false},
        InteropCase{"Fat12Subdirectory", false, "Docs", false},
        InteropCase{"Fat12SubdirectoryByExtension", false, "Docs", true},
        InteropCase{"Fat16Root", true, "", false},
        InteropCase{"Fat16RootByExtension", true, "", true},
        InteropCase{"Fat16Subdirectory", true, "Docs", false}),
    ByName{});

}  // namespace
