// lnview against images that mkfs.fat and mtools made: every entry lnview lists must agree with
// what mdir shows for the same directory, and the images must be clean for fsck.fat.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fat_image.h"
#include "tests/support/listing.h"
#include "tests/support/run_tool.h"

namespace {

// Fixed times: the volume's own stamps (mkfs.fat, mtools) come from SOURCE_DATE_EPOCH, the
// entries' times from the files' mtimes, set with touch -d and kept by mcopy -m.
const run::Env FIXED = {{"SOURCE_DATE_EPOCH", "800000000"}, {"MTOOLS_SKIP_CHECK", "1"}};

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
    const listing::Listing want = listing::parse_mdir(m.out);
    ASSERT_FALSE(want.rows.empty()) << m.out;
    ASSERT_FALSE(want.byte_total.empty() || want.free_bytes.empty()) << m.out;
    EXPECT_EQ(listing::difference(listing::parse_lnview(v.out), want), "")
        << "mdir:\n" << m.out << "lnview:\n" << run::escaped(v.out);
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
