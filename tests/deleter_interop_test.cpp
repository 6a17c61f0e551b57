// lnerase against the FAT utilities: images made by mkfs.fat and filled by mcopy, one file
// deleted by its short name (as mshortname reports it) or by its long name, and then fsck.fat -n must find nothing
// wrong, mdir must no longer list the file, every other file must come back out of the image by
// its own name with its own contents, and only the directory's sectors and the FAT's may differ.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/run_tool.h"

namespace {

using namespace expect;

struct InteropCase {
    const char* name;
    int fat_bits;           // 12: a 1.44 MB floppy; 16: 32 MiB
    const char* directory;  // the directory that holds the files: "" for the root
    const char* target;     // the host name of the file deleted
    bool by_long_name = false;  // named by that long name, upper-cased, rather than its short name
};
void PrintTo(const InteropCase& c, std::ostream* os) { *os << c.name; }

// Names mcopy stores with long names of one, two and three entries, and one it stores as a short
// entry alone; each case deletes one of them.
const char* const ONE_ENTRY = "Notes.txt";
const char* const TWO_ENTRIES = "Meeting minutes.txt";
const char* const THREE_ENTRIES = "Annual report of the club 1998.txt";
const char* const SHORT_ONLY = "PLAIN.TXT";

// The files of every image: the four above, files that stand in front of them so that their
// groups fall across sector and cluster boundaries, and files behind them.
std::vector<std::string> file_names(int fillers) {
    std::vector<std::string> names;
    for (int i = 0; i < fillers; ++i) names.push_back("Filler file number " + std::to_string(10 + i) + ".dat");
    for (const char* n : {ONE_ENTRY, TWO_ENTRIES, THREE_ENTRIES, SHORT_ONLY}) names.emplace_back(n);
    for (const char* n : {"KEEP.BIN", "A second long name.doc", "Zebra.TXT"}) names.emplace_back(n);
    return names;
}

// Contents of several clusters, different for every file.
std::string contents_of(size_t k) {
    std::string s(700 * (k % 5) + 13 * k + 1, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (i * 7 + k) % 26);
    return s;
}

std::string read_text(const std::string& path) {
    const fat::Bytes b = fat::read_file(path);
    return std::string(b.begin(), b.end());
}

void run_ok(const std::vector<std::string>& argv) {
    const run::Result r = run::run_program(argv);
    ASSERT_EQ(r.exit_code, 0) << argv.front() << " (dosfstools and mtools installed?): " << run::describe(r);
}

// The sectors that the deleter and DOS may change: the FATs, and the directory that holds the
// file (the root area, or the clusters of the subdirectory's chain).
std::set<uint32_t> writable_sectors(const fat::Bytes& image, const std::string& directory) {
    const fat::Volume v = fat::volume_of(image);
    const fat::Geometry& g = v.geometry;

    std::set<uint32_t> sectors;
    for (uint32_t s = g.reserved_sectors; s < fat::first_root_sector(g); ++s) sectors.insert(s);
    if (directory.empty()) {
        for (uint32_t s = 0; s < fat::root_sector_count(g); ++s) sectors.insert(fat::first_root_sector(g) + s);
        return sectors;
    }
    std::string name11 = directory;
    name11.resize(11, ' ');
    for (uint16_t i = 0; i < g.root_entries; ++i) {
        const fat::Slot slot = fat::get_slot(v, fat::root(), i);
        if (!std::equal(name11.begin(), name11.end(), slot.begin()) || !(slot[fat::SLOT_ATTR] & fat::A_DIR)) continue;
        for (uint16_t c = fat::get16(slot.data() + fat::SLOT_FIRST_CLUSTER);
             c >= 2 && c <= fat::highest_cluster(g); c = fat::get_fat(v, c)) {
            const uint32_t first = static_cast<uint32_t>(fat::cluster_offset(v, c) / g.bytes_per_sector);
            for (uint32_t s = 0; s < g.sectors_per_cluster; ++s) sectors.insert(first + s);
        }
    }
    return sectors;
}

class DeleterInterop : public ::testing::TestWithParam<InteropCase> {};

// The volume afterwards is one that the FAT tools agree with.
TEST_P(DeleterInterop, FatToolsAgree) {
    const InteropCase& c = GetParam();
    run::TempDir tmp;
    const std::string img = tmp.file("disk.img");
    const std::string in = tmp.file("in");
    const std::string out = tmp.file("out");
    std::filesystem::create_directory(in);
    std::filesystem::create_directory(out);
    const std::vector<std::string> names = file_names(c.fat_bits == 12 ? 12 : 40);
    std::vector<std::string> mcopy = {"mcopy", "-i", img};
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string text = contents_of(k);
        fat::write_file(in + "/" + names[k], fat::Bytes(text.begin(), text.end()));
        mcopy.push_back(in + "/" + names[k]);
    }
    const std::string dir = std::string("::/") + c.directory + (c.directory[0] ? "/" : "");
    mcopy.push_back(dir);
    if (c.fat_bits == 12) {
        run_ok({"mkfs.fat", "-C", "-i", "1234ABCD", img, "1440"});
    } else {
        run_ok({"mkfs.fat", "-C", "-F", "16", "-i", "1234ABCD", img, "32768"});
    }
    if (c.directory[0]) run_ok({"mmd", "-i", img, std::string("::/") + c.directory});
    run_ok(mcopy);

    const run::Result shortname = run::run_program({"mshortname", "-i", img, dir + c.target});
    ASSERT_EQ(shortname.exit_code, 0) << run::describe(shortname);
    const std::string short_name = shortname.out.substr(shortname.out.rfind('/') + 1,
                                                        shortname.out.find_last_not_of("\r\n") - shortname.out.rfind('/'));
    const std::string path = std::string("C:\\") + c.directory + (c.directory[0] ? "\\" : "") + short_name;
    const fat::Bytes before = fat::read_file(img);

    std::string typed = std::string("C:\\") + c.directory + (c.directory[0] ? "\\" : "") + c.target;
    for (char& ch : typed) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const run::Result r = run::run_tool("lnerase", {c.by_long_name ? typed : path}, run::Machine{"C=" + img, "", ""});
    EXPECT_EQ(run::escaped(r.out),
              run::escaped("Delete " + path + (c.by_long_name ? std::string(" ") + c.target : "") + "\r\n"))
        << run::describe(r);
    EXPECT_EQ(r.err, "") << run::describe(r);
    EXPECT_EQ(r.exit_code, 0) << run::describe(r);

    const run::Result fsck = run::run_program({"fsck.fat", "-n", img});
    EXPECT_EQ(fsck.exit_code, 0) << run::describe(fsck);

    const run::Result listing = run::run_program({"mdir", "-b", "-i", img, dir});
    EXPECT_EQ(listing.exit_code, 0) << run::describe(listing);
    const run::Result copied = run::run_program({"mcopy", "-n", "-i", img, dir + "*", out + "/"});
    EXPECT_EQ(copied.exit_code, 0) << run::describe(copied);
    for (size_t k = 0; k < names.size(); ++k) {
        const bool listed = listing.out.find(dir + names[k] + "\n") != std::string::npos;
        const bool out_again = access((out + "/" + names[k]).c_str(), F_OK) == 0;
        if (names[k] == c.target) {
            EXPECT_FALSE(listed) << listing.out;
            EXPECT_FALSE(out_again);
            continue;
        }
        EXPECT_TRUE(listed) << names[k] << " not listed:\n" << listing.out;
        ASSERT_TRUE(out_again) << names[k];
        EXPECT_EQ(read_text(out + "/" + names[k]), contents_of(k)) << names[k];
    }

    const fat::Bytes after = fat::read_file(img);
    ASSERT_EQ(after.size(), before.size());
    const uint16_t sector_bytes = fat::get16(before.data() + fat::BS_BYTES_PER_SECTOR);
    const std::set<uint32_t> allowed = writable_sectors(before, c.directory);
    bool directory_changed = false;
    bool fat_changed = false;
    const uint32_t first_root = fat::get16(before.data() + fat::BS_RESERVED_SECTORS) +
                                uint32_t{before[fat::BS_FAT_COUNT]} * fat::get16(before.data() + fat::BS_SECTORS_PER_FAT);
    for (size_t at = 0; at < before.size(); at += sector_bytes) {
        if (std::equal(before.begin() + static_cast<std::ptrdiff_t>(at),
                       before.begin() + static_cast<std::ptrdiff_t>(at + sector_bytes),
                       after.begin() + static_cast<std::ptrdiff_t>(at)))
            continue;
        const auto sector = static_cast<uint32_t>(at / sector_bytes);
        EXPECT_TRUE(allowed.count(sector)) << "sector " << sector << " changed";
        (sector < first_root ? fat_changed : directory_changed) = true;
    }
    EXPECT_TRUE(directory_changed);
    EXPECT_TRUE(fat_changed);
}

// A DOS without long names deleted IMPORT~1.TXT, which mcopy made for Important.txt, and gave its
// slot to NEW.TXT; Important.txt's group stays in front of it with the old name's checksum.
// fsck.fat and mdir take the group for no name of NEW.TXT, and so does lnerase: by that name it
// deletes nothing; by NEW.TXT it deletes the file and leaves the group to fsck.fat, which reports
// it as before.
TEST(DeleterInteropOrphans, GroupInFrontOfAReusedSlotNamesNothing) {
    run::TempDir tmp;
    const std::string img = tmp.file("a.img");
    run_ok({"mkfs.fat", "-C", "-i", "1234ABCD", img, "1440"});
    const std::string important = tmp.file("Important.txt");
    fat::write_file(important, fat::Bytes(3000, 'i'));
    run_ok({"mcopy", "-i", img, important, "::/"});
    fat::Volume v = fat::volume_of(fat::read_file(img));
    const std::string reused = "NEW     TXT";
    uint16_t slot = 0;
    while (slot < v.geometry.root_entries &&
           fat::get_slot(v, fat::root(), slot)[fat::SLOT_ATTR] == fat::A_LONG_NAME)
        ++slot;
    const size_t at = fat::slot_offset(v, fat::root(), slot);
    ASSERT_TRUE(slot > 0 && std::equal(v.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                       v.bytes.begin() + static_cast<std::ptrdiff_t>(at + 11), "IMPORT~1TXT"));
    std::copy(reused.begin(), reused.end(), v.bytes.begin() + static_cast<std::ptrdiff_t>(at));
    fat::write_file(img, v.bytes);
    const run::Result fsck_before = run::run_program({"fsck.fat", "-n", img});
    ASSERT_NE(fsck_before.out.find("Wrong checksum for long file name \"Important.txt\""), std::string::npos)
        << fsck_before.out;
    const run::Result listing = run::run_program({"mdir", "-a", "-i", img, "::/"});
    EXPECT_NE(listing.out.find("NEW      TXT      3000"), std::string::npos) << listing.out;
    EXPECT_EQ(listing.out.find("Important"), std::string::npos) << listing.out;

    const run::Machine machine{"C=" + img, "", ""};
    expect_run(run::run_tool("lnerase", {"C:\\Important.txt"}, machine), "", REMOVE_FILE, 1);
    EXPECT_TRUE(fat::read_file(img) == v.bytes) << "the image changed";

    expect_run(run::run_tool("lnerase", {"C:\\NEW.TXT"}, machine), "Delete C:\\NEW.TXT\r\n", "", 0);
    const fat::Volume after = fat::volume_of(fat::read_file(img));
    for (uint16_t k = 0; k < slot; ++k)
        EXPECT_EQ(fat::get_slot(after, fat::root(), k), fat::get_slot(v, fat::root(), k)) << "the group was marked";
    EXPECT_EQ(fat::get_slot(after, fat::root(), slot)[0], 0xE5);
    const run::Result fsck_after = run::run_program({"fsck.fat", "-n", img});
    EXPECT_NE(fsck_after.out.find("\"Important.txt\""), std::string::npos) << fsck_after.out;
    EXPECT_EQ(fsck_after.out.find("NEW"), std::string::npos) << fsck_after.out;
}

INSTANTIATE_TEST_SUITE_P(Lnerase, DeleterInterop,
    ::testing::Values(
        InteropCase{"Fat12RootOneEntry", 12, "", ONE_ENTRY},
        InteropCase{"Fat12RootTwoEntries", 12, "", TWO_ENTRIES},
        InteropCase{"Fat12RootThreeEntries", 12, "", THREE_ENTRIES},
        InteropCase{"Fat12RootShortOnly", 12, "", SHORT_ONLY},
        InteropCase{"Fat16SubdirectoryOneEntry", 16, "DOCS", ONE_ENTRY},
        InteropCase{"Fat16SubdirectoryTwoEntries", 16, "DOCS", TWO_ENTRIES},
        InteropCase{"Fat16SubdirectoryThreeEntries", 16, "DOCS", THREE_ENTRIES},
        InteropCase{"Fat16SubdirectoryShortOnly", 16, "DOCS", SHORT_ONLY},
        InteropCase{"Fat12RootByLongName", 12, "", THREE_ENTRIES, true},
        InteropCase{"Fat16SubdirectoryByLongName", 16, "DOCS", TWO_ENTRIES, true}),
    ByName{});

}  // namespace
