// lnview against images that mkfs.fat and mtools made: every entry lnview lists must agree with
// what mdir shows for the same directory, and the images must be clean for fsck.fat.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fat_image.h"
#include "tests/support/run_tool.h"

namespace {

// Fixed times: the volume's own stamps (mkfs.fat, mtools) come from SOURCE_DATE_EPOCH, the
// entries' times from the files' mtimes, set with touch -d and kept by mcopy -m.
const run::Env FIXED = {{"SOURCE_DATE_EPOCH", "800000000"}, {"MTOOLS_SKIP_CHECK", "1"}};

// One listed entry, in the fields that both listings show.
struct Row {
    std::string name;  // the 12-character name column: 8 name bytes, blank, 3 extension bytes
    bool dir = false;
    unsigned long long size = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

std::string describe(const Row& r) {
    std::ostringstream s;
    s << '"' << r.name << "\" " << (r.dir ? std::string("<DIR>") : std::to_string(r.size)) << ' ' << r.year
      << '-' << r.month << '-' << r.day << ' ' << r.hour << ':' << r.minute;
    return s.str();
}

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string without(const std::string& s, char c) {
    std::string out;
    for (char x : s)
        if (x != c) out += x;
    return out;
}

std::vector<std::string> split_lines(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find(end, start);
        if (stop == std::string::npos) stop = text.size();
        lines.push_back(text.substr(start, stop - start));
        start = stop + end.size();
    }
    return lines;
}

struct Listing {
    std::vector<Row> rows;
    std::string byte_total;  // digits only
    std::string free_bytes;  // digits only
};

// mdir -a: "NAME     EXT      size YYYY-MM-DD  H:MM  long name", "<DIR>" in place of the size,
// then "N files  B bytes" and "F bytes free" with blanks between digit groups. mdir shows a
// short name in the case that the entry's case flags ask for; the bytes on the disk are upper
// case, which is what lnview shows, so the name is compared upper-cased.
Listing parse_mdir(const std::string& out) {
    Listing l;
    for (const std::string& line : split_lines(out, "\n")) {
        if (line.size() > 12) {
            std::istringstream rest(line.substr(12));
            std::string size, date, time;
            rest >> size >> date >> time;
            int y, mo, d, h, mi;
            char c1, c2, c3;
            std::istringstream ds(date), ts(time);
            if ((ds >> y >> c1 >> mo >> c2 >> d) && c1 == '-' && c2 == '-' && (ts >> h >> c3 >> mi) && c3 == ':') {
                Row r;
                r.name = line.substr(0, 12);
                for (char& ch : r.name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                r.dir = size == "<DIR>";
                r.size = r.dir ? 0 : std::stoull(size);
                r.year = y, r.month = mo, r.day = d, r.hour = h, r.minute = mi;
                l.rows.push_back(r);
                continue;
            }
        }
        const size_t files = line.find(" files ");
        const size_t bytes = line.rfind(" bytes");
        if (files != std::string::npos && bytes != std::string::npos)
            l.byte_total = without(trim(line.substr(files + 7, bytes - files - 7)), ' ');
        if (line.size() > 11 && line.compare(line.size() - 11, 11, " bytes free") == 0)
            l.free_bytes = without(trim(line.substr(0, line.size() - 11)), ' ');
    }
    return l;
}

// lnview: name (12), size or "   <DIR>      " (14), "MM-DD-YY" (10, the year less 1900), "H:MM"
// (7), then perhaps a long name; totals with comma groups.
Listing parse_lnview(const std::string& out) {
    Listing l;
    std::vector<std::string> lines = split_lines(out, "\r\n");
    for (const std::string& line : lines) {
        if (line.find(" file(s) ") != std::string::npos) {
            const size_t at = line.find(" file(s) ") + 9;
            l.byte_total = without(trim(line.substr(at, line.rfind(" bytes") - at)), ',');
            continue;
        }
        if (line.find(" dir(s) ") != std::string::npos) {
            const size_t at = line.find(" dir(s) ") + 8;
            l.free_bytes = without(trim(line.substr(at, line.rfind(" bytes free") - at)), ',');
            continue;
        }
        if (line.size() < 43 || line[40] != ':') continue;  // the time column's colon
        Row r;
        r.name = line.substr(0, 12);
        const std::string size = trim(line.substr(12, 14));
        r.dir = size == "<DIR>";
        r.size = r.dir ? 0 : std::stoull(without(size, ','));
        int yy = 0;
        std::sscanf(line.substr(26, 10).c_str(), "%d-%d-%d", &r.month, &r.day, &yy);
        r.year = 1900 + yy;
        std::sscanf(line.substr(36, 7).c_str(), "%d:%d", &r.hour, &r.minute);
        l.rows.push_back(r);
    }
    return l;
}

void require_tools() {
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mdir", "mshowfat"})
        ASSERT_TRUE(run::installed(tool)) << tool << " is missing: these tests need the Debian packages "
                                                     "dosfstools and mtools installed";
}

void shell(const std::string& command) {
    const run::Result r = run::run_shell(command, FIXED);
    ASSERT_EQ(r.exit_code, 0) << command << "\n" << run::describe(r);
}

// Files in a host directory tree, all with fixed mtimes: name, size, mtime.
struct HostFile {
    std::string path;
    size_t size;
    std::string mtime;
};

void make_tree(const std::string& root, const std::vector<HostFile>& files, const std::vector<std::string>& dirs,
               const std::string& dir_mtime) {
    for (const std::string& d : dirs) shell("mkdir -p '" + root + "/" + d + "'");
    for (const HostFile& f : files) {
        std::ofstream(root + "/" + f.path, std::ios::binary) << std::string(f.size, 'x');
        shell("touch -d '" + f.mtime + "' '" + root + "/" + f.path + "'");
    }
    // Directories last: creating their files changed their mtimes.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) shell("touch -d '" + dir_mtime + "' '" + root + "/" + *it + "'");
}

// Compares lnview's listing of drive C: path with mdir's listing of ::dir on the same image.
void expect_same_listing(const std::string& image, const std::string& lnview_path, const std::string& mdir_path) {
    SCOPED_TRACE(lnview_path);
    const run::Result m = run::run_program({"mdir", "-a", "-i", image, mdir_path}, FIXED);
    ASSERT_EQ(m.exit_code, 0) << run::describe(m);
    const run::Result v = run::run_tool("lnview", {lnview_path}, run::Machine{"C=" + image, "", ""});
    ASSERT_EQ(v.exit_code, 0) << run::describe(v);
    ASSERT_EQ(v.err, "");
    const Listing want = parse_mdir(m.out);
    const Listing got = parse_lnview(v.out);
    ASSERT_FALSE(want.rows.empty()) << m.out;
    ASSERT_FALSE(want.byte_total.empty() || want.free_bytes.empty()) << m.out;
    ASSERT_EQ(got.rows.size(), want.rows.size()) << "mdir:\n" << m.out << "lnview:\n" << run::escaped(v.out);
    for (size_t i = 0; i < want.rows.size(); ++i)
        EXPECT_EQ(describe(got.rows[i]), describe(want.rows[i])) << "entry " << i;
    EXPECT_EQ(got.byte_total, want.byte_total) << m.out << run::escaped(v.out);
    EXPECT_EQ(got.free_bytes, want.free_bytes) << m.out << run::escaped(v.out);
}

void expect_fsck_clean(const std::string& image) {
    const run::Result r = run::run_program({"fsck.fat", "-n", image});
    EXPECT_EQ(r.exit_code, 0) << run::describe(r);
}

class Interop : public ::testing::Test {
protected:
    void SetUp() override { require_tools(); }
    run::TempDir tmp_;
};

TEST_F(Interop, Fat12FloppyAgreesWithMdir) {
    const std::string tree = tmp_.file("tree");
    make_tree(tree,
              {
                  {"README.TXT", 1234, "1995-06-15 09:05:00"},
                  {"EMPTY.DAT", 0, "1980-01-01 00:00:00"},
                  {"Long file name.text", 3000, "2000-01-01 00:00:00"},
                  {"lower.txt", 17, "1999-12-31 23:59:58"},
                  {"BIG.BIN", 300000, "2024-02-29 13:45:10"},
                  {"DOCS/MANUAL.DOC", 70000, "2001-02-03 04:05:06"},
                  {"DOCS/NOTES", 1, "2010-10-10 10:10:10"},
                  {"DOCS/A very long name for a file that spans several entries.txt", 5, "2107-12-31 23:58:00"},
                  {"DOCS/DEEP/LEAF.TXT", 1000, "1990-07-04 12:00:00"},
              },
              {"DOCS", "DOCS/DEEP"}, "1996-03-04 05:06:00");
    const std::string img = tmp_.file("floppy.img");
    shell("mkfs.fat -C -i 1A2B3C4D -n INTEROP '" + img + "' 1440 >/dev/null");
    shell("cd '" + tree + "' && mcopy -s -m -i '" + img + "' * ::/");
    expect_fsck_clean(img);
    expect_same_listing(img, "C:\\", "::/");
    expect_same_listing(img, "C:\\DOCS", "::/DOCS");
    expect_same_listing(img, "C:\\DOCS\\DEEP", "::/DOCS/DEEP");
}

TEST_F(Interop, Fat16MultiClusterSubdirectoryAgreesWithMdir) {
    const std::string tree = tmp_.file("tree");
    std::vector<HostFile> files;
    // 200 short names and 20 long ones (two entries each) in one directory: with 2 KiB
    // clusters of 64 slots that is four clusters.
    for (int i = 0; i < 200; ++i) {
        char name[32], when[32];
        std::snprintf(name, sizeof name, "MANY/F%03d.DAT", i);
        std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:00", 1980 + i % 120, 1 + i % 12, 1 + i % 28,
                      i % 24, (i * 7) % 60);
        files.push_back({name, static_cast<size_t>(i) * 37, when});
    }
    for (int i = 0; i < 20; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "MANY/Long name number %02d.text", i);
        files.push_back({name, static_cast<size_t>(i), "2003-04-05 06:07:08"});
    }
    files.push_back({"ROOT.TXT", 42, "1995-06-15 09:05:00"});
    files.push_back({"MANY/SUB/INNER.TXT", 4096, "1998-08-08 08:08:08"});
    make_tree(tree, files, {"MANY", "MANY/SUB"}, "1997-01-02 03:04:00");
    const std::string img = tmp_.file("hd.img");
    shell("mkfs.fat -F 16 -s 4 -C -i 5E6F7A8B -n HARDDISK '" + img + "' 16384 >/dev/null");
    shell("cd '" + tree + "' && mcopy -s -m -i '" + img + "' * ::/");
    expect_fsck_clean(img);

    // The directory must really span several clusters for this test to mean anything:
    // mshowfat prints its chain as "<first-last>" runs, one run per contiguous stretch.
    const run::Result chain = run::run_program({"mshowfat", "-i", img, "::/MANY"}, FIXED);
    ASSERT_EQ(chain.exit_code, 0) << run::describe(chain);
    ASSERT_NE(chain.out.find('-', chain.out.find('<')), std::string::npos) << chain.out;

    expect_same_listing(img, "C:\\", "::/");
    expect_same_listing(img, "C:\\MANY", "::/MANY");
    expect_same_listing(img, "C:\\MANY\\SUB", "::/MANY/SUB");
}

// A directory made by mmd (which stamps it with the current time) and a file made empty.
TEST_F(Interop, MmdDirectoryAgreesWithMdir) {
    const std::string img = tmp_.file("floppy.img");
    shell("mkfs.fat -C -i 01020304 '" + img + "' 1440 >/dev/null");
    shell("mmd -i '" + img + "' ::/NEW ::/NEW/INNER");
    shell(": > '" + tmp_.file("ZERO") + "' && touch -d '1985-05-05 05:05:00' '" + tmp_.file("ZERO") + "' && mcopy -m -i '" +
          img + "' '" + tmp_.file("ZERO") + "' ::/NEW/ZERO.BIN");
    expect_fsck_clean(img);
    expect_same_listing(img, "C:\\NEW", "::/NEW");
    expect_same_listing(img, "C:\\NEW\\INNER", "::/NEW/INNER");
}

// The fixture builder's own volumes, checked by the FAT utilities: what the end-to-end tests
// compose is a FAT volume that other tools read the same way.
TEST_F(Interop, BuilderVolumesAreCleanAndListAlike) {
    using namespace fat;
    const uint16_t when = dos_date(1995, 6, 15), at = dos_time(9, 5);
    for (const Geometry& g : {floppy_1440k(), small_fat16()}) {
        SCOPED_TRACE(is_fat12(g) ? "FAT12" : "FAT16");
        Volume v = make_volume(g);
        add_file(v, root(), 0, "README  TXT", std::string(1234, 'r'), at, when);
        uint16_t next = put_slots(v, root(), 1,
                                  long_named(u"A long name.text", short_entry("ALONGN~1TEX", A_ARCHIVE, at, when)));
        const Dir sub = add_subdirectory(v, root(), next, "SUB", is_fat12(g) ? 5 : 3, at, when);
        uint16_t k = 2;
        for (int i = 0; i < 40; ++i) {
            char name[12];
            std::snprintf(name, sizeof name, "FILE%04dDAT", i);
            if (i % 5 == 0) {
                char16_t long_name[32];
                for (int j = 0; j < 20; ++j) long_name[j] = static_cast<char16_t>(u'a' + (i + j) % 26);
                // The file's short entry moves behind its long-name group.
                add_file(v, sub, k, name, std::string(static_cast<size_t>(i) * 10, 'x'), at, when);
                k = put_slots(v, sub, k, long_named(std::u16string_view(long_name, 20), get_slot(v, sub, k)));
            } else {
                add_file(v, sub, k++, name, std::string(static_cast<size_t>(i) * 10, 'x'), at, when);
            }
        }
        const std::string img = tmp_.file(is_fat12(g) ? "built12.img" : "built16.img");
        write_file(img, v.bytes);
        expect_fsck_clean(img);
        expect_same_listing(img, "C:\\", "::/");
        expect_same_listing(img, "C:\\SUB", "::/SUB");
    }
}

}  // namespace
