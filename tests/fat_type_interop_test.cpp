// The three tools at the boundary between FAT12 and FAT16, on volumes that mkfs.fat formats with
// 4,084 clusters (the most a FAT12 volume has) and 4,085 and 4,086 (the fewest a FAT16 volume
// has), filled by mcopy: lnview lists what mdir lists; after lnerase of a file whose chain runs
// up near the highest cluster, and after lnorder of a directory of several clusters, fsck.fat -n
// finds nothing wrong and mtools still agrees with lnview about every entry and the free space.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/listing.h"
#include "tests/support/mkfs_volume.h"
#include "tests/support/run_tool.h"

namespace {

using namespace expect;

struct FatTypeCase {
    const char* name;
    int fat_bits;  // the type fsck.fat must see
    uint32_t clusters;
};
void PrintTo(const FatTypeCase& c, std::ostream* os) { *os << c.name; }

const run::Env MTOOLS_ENV = {{"SOURCE_DATE_EPOCH", "800000000"}, {"MTOOLS_SKIP_CHECK", "1"}};

// A host file to copy in: its name on the volume (from the root) and its size.
struct File {
    std::string path;
    size_t size;
};

// The root holds a few files and the chain the test deletes, about 3,800 clusters long and
// copied last, so that it runs up near the highest cluster. DOCS holds 24 long-named files of
// three slots each and then a subdirectory, five clusters of 16 slots, its entries in reverse
// order of their short names (XXNOTE~1.TXT first, AANOTE~1.TXT last).
const char* const DELETED = "ARCHIVE.BIN";
std::vector<File> files() {
    std::vector<File> all = {{"Read me first.txt", 1234}, {"ZULU.TXT", 40}, {"alpha.dat", 700}};
    for (int i = 23; i >= 0; --i) {
        const std::string twice(2, static_cast<char>('A' + i));
        all.push_back({"DOCS/" + twice + " notes of the week.txt", 100u * static_cast<size_t>(i)});
    }
    all.push_back({DELETED, 1950000});
    return all;
}

std::string contents_of(const File& f) {
    std::string text;
    while (text.size() < f.size) text += f.path + " ";
    text.resize(f.size);
    return text;
}

void run_ok(const std::vector<std::string>& argv) {
    const run::Result r = run::run_program(argv, MTOOLS_ENV);
    ASSERT_EQ(r.exit_code, 0) << argv.front() << " (dosfstools and mtools installed?): " << run::describe(r);
}

// lnview's listing of C:path against mdir's of ::path.
std::string listing_difference(const std::string& image, const std::string& path) {
    std::string mdir_path = "::" + path;
    std::replace(mdir_path.begin(), mdir_path.end(), '\\', '/');
    const run::Result m = run::run_program({"mdir", "-a", "-i", image, mdir_path}, MTOOLS_ENV);
    const run::Result v = run::run_tool("lnview", {"C:" + path}, run::Machine{"C=" + image, "", ""});
    if (m.exit_code != 0) return "mdir: " + run::describe(m);
    if (v.exit_code != 0 || !v.err.empty()) return "lnview: " + run::describe(v);
    const std::string d = listing::difference(listing::parse_lnview(v.out), listing::parse_mdir(m.out));
    return d.empty() ? d : path + ": " + d + "\nmdir:\n" + m.out + "lnview:\n" + run::escaped(v.out);
}

std::string fsck(const std::string& image) {
    const run::Result r = run::run_program({"fsck.fat", "-n", image});
    return r.exit_code == 0 ? "" : run::describe(r);
}

std::vector<listing::Row> docs_rows(const std::string& image) {
    const run::Result m = run::run_program({"mdir", "-a", "-i", image, "::/DOCS"}, MTOOLS_ENV);
    EXPECT_EQ(m.exit_code, 0) << run::describe(m);
    return listing::parse_mdir(m.out).rows;
}

// lnorder's order by name: "." and ".." in front, then the directories, then the files, each by
// the 11-byte name (which orders as mdir's name column does).
bool in_sort_order(const std::vector<listing::Row>& rows) {
    if (rows.size() < 2 || rows[0].name != ".           " || rows[1].name != "..          ") return false;
    return std::is_sorted(rows.begin() + 2, rows.end(), [](const listing::Row& a, const listing::Row& b) {
        return a.dir != b.dir ? a.dir : a.name < b.name;
    });
}

class FatTypeInterop : public ::testing::TestWithParam<FatTypeCase> {};

TEST_P(FatTypeInterop, ToolsAgreeWithTheFatUtilities) {
    const FatTypeCase& c = GetParam();
    run::TempDir tmp;
    const std::string img = tmp.file("disk.img");
    mkfs::format(img, c.fat_bits, c.clusters, "1234ABCD");
    const run::Result checked = run::run_program({"fsck.fat", "-v", "-n", img});
    ASSERT_EQ(checked.exit_code, 0) << run::describe(checked);
    ASSERT_NE(checked.out.find(std::to_string(c.fat_bits) + " bit entries"), std::string::npos) << checked.out;
    ASSERT_NE(checked.out.find(" " + std::to_string(c.clusters) + " data clusters"), std::string::npos)
        << checked.out;

    const std::vector<File> all = files();
    std::filesystem::create_directories(tmp.file("in/DOCS"));
    run_ok({"mmd", "-i", img, "::/DOCS"});
    for (const File& f : all) {
        const std::string text = contents_of(f);
        fat::write_file(tmp.file("in/" + f.path), fat::Bytes(text.begin(), text.end()));
        run_ok({"mcopy", "-i", img, tmp.file("in/" + f.path), "::/" + f.path});
    }
    run_ok({"mmd", "-i", img, "::/DOCS/Inner"});
    ASSERT_EQ(fsck(img), "");
    EXPECT_EQ(listing_difference(img, "\\"), "");
    EXPECT_EQ(listing_difference(img, "\\DOCS"), "");

    expect_run(run::run_tool("lnerase", {std::string("C:\\") + DELETED}, run::Machine{"C=" + img, "", ""}),
               std::string("Delete C:\\") + DELETED + "\r\n", "", 0);
    EXPECT_EQ(fsck(img), "");
    EXPECT_EQ(listing_difference(img, "\\"), "");
    std::filesystem::create_directories(tmp.file("out"));
    run_ok({"mcopy", "-s", "-n", "-i", img, "::/*", tmp.file("out")});
    for (const File& f : all) {
        const bool copied = std::filesystem::exists(tmp.file("out/" + f.path));
        if (f.path == DELETED) {
            EXPECT_FALSE(copied) << f.path << " is still on the volume";
            continue;
        }
        ASSERT_TRUE(copied) << f.path;
        const fat::Bytes text = fat::read_file(tmp.file("out/" + f.path));
        EXPECT_EQ(std::string(text.begin(), text.end()), contents_of(f)) << f.path;
    }

    // The directory must start out of order for the sort to mean anything.
    ASSERT_FALSE(in_sort_order(docs_rows(img)));
    expect_run(run::run_tool("lnorder", {"C:\\DOCS"}, run::Machine{"C=" + img, "", ""}),
               "\r\n Sort the Directory of C:\\DOCS\r\n\r\n", "", 0);
    EXPECT_EQ(fsck(img), "");
    EXPECT_EQ(listing_difference(img, "\\DOCS"), "");
    EXPECT_TRUE(in_sort_order(docs_rows(img)));
}

INSTANTIATE_TEST_SUITE_P(Boundary, FatTypeInterop,
    ::testing::Values(
        FatTypeCase{"Fat12Of4084Clusters", 12, 4084},
        FatTypeCase{"Fat16Of4085Clusters", 16, 4085},
        FatTypeCase{"Fat16Of4086Clusters", 16, 4086}),
    ByName{});

}  // namespace
