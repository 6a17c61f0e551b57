// The volume reader in process, over the host DOS. Each case runs in a child process of its
// own: the host DOS reads its environment when it starts and the reader records the DOS version
// once per program, so a fresh process is the only honest way to change the DOS under them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "dos/host/machine/host.h"
#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/in_child.h"
#include "tests/support/run_tool.h"
#include "volume/reader.h"

namespace {

using namespace expect;

// Dumps the block in one line, so a difference between two DOS versions shows as a difference in
// text. A field left out here is not compared between versions. The int{} wrappers make byte-wide
// fields print as numbers, where a stream would write a character.
std::string params_text(const DriveParams& p) {
    std::ostringstream s;
    s << "drive=" << int{p.drive} << " unit=" << int{p.unit} << " bytes_per_sector=" << p.bytes_per_sector
      << " highest_sector_in_cluster=" << int{p.highest_sector_in_cluster}
      << " cluster_shift=" << int{p.cluster_shift} << " reserved_sectors=" << p.reserved_sectors
      << " fat_count=" << int{p.fat_count} << " root_entries=" << p.root_entries
      << " first_data_sector=" << p.first_data_sector << " highest_cluster=" << p.highest_cluster
      << " sectors_per_fat=" << p.sectors_per_fat << " first_root_sector=" << p.first_root_sector
      << " driver_header=" << p.driver_header << " media_id=" << int{p.media_id}
      << " access_flag=" << int{p.access_flag} << " next_dpb=" << p.next_dpb;
    return s.str();
}

// The fields that follow from the boot sector, as the builder computed them.
std::string geometry_text(const fat::Geometry& g, int drive) {
    // The smallest shift whose power of two reaches the cluster size: 4 sectors stop the loop at
    // 2, and 1 sector leaves it at 0. It is the exact logarithm only when the size is a power of
    // two.
    int shift = 0;
    while ((1 << shift) < g.sectors_per_cluster) ++shift;
    std::ostringstream s;
    // The keys, their order and the spacing must match geometry_of to the letter, because the test
    // looks for this string inside the reader's text.
    s << "drive=" << drive << " bytes_per_sector=" << g.bytes_per_sector
      << " highest_sector_in_cluster=" << g.sectors_per_cluster - 1 << " cluster_shift=" << shift
      << " reserved_sectors=" << g.reserved_sectors << " fat_count=" << int{g.fat_count}
      << " root_entries=" << g.root_entries << " first_data_sector=" << fat::first_data_sector(g)
      << " highest_cluster=" << fat::highest_cluster(g) << " sectors_per_fat=" << g.sectors_per_fat
      << " first_root_sector=" << fat::first_root_sector(g) << " media_id=" << int{g.media};
    return s.str();
}

// The reader's side of geometry_text. It leaves out unit, driver_header, access_flag and next_dpb,
// for which a fat::Geometry has no value; those are compared between versions through params_text
// alone.
std::string geometry_of(const DriveParams& p) {
    std::ostringstream s;
    s << "drive=" << int{p.drive} << " bytes_per_sector=" << p.bytes_per_sector
      << " highest_sector_in_cluster=" << int{p.highest_sector_in_cluster}
      << " cluster_shift=" << int{p.cluster_shift} << " reserved_sectors=" << p.reserved_sectors
      << " fat_count=" << int{p.fat_count} << " root_entries=" << p.root_entries
      << " first_data_sector=" << p.first_data_sector << " highest_cluster=" << p.highest_cluster
      << " sectors_per_fat=" << p.sectors_per_fat << " first_root_sector=" << p.first_root_sector
      << " media_id=" << int{p.media_id};
    return s.str();
}

// AreTheSameFieldByField spells out the same format by hand for its expected value, so a change of
// key or order here has to be made there too.
std::string free_text(const DiskFree& f) {
    std::ostringstream s;
    s << "total=" << f.total_clusters << " available=" << f.available_clusters
      << " sectors_per_cluster=" << f.sectors_per_cluster << " bytes_per_sector=" << f.bytes_per_sector;
    return s.str();
}

// Holds a function and not a finished volume, so that the image is built when its test runs and
// not while the suite is being registered.
struct VolumeCase {
    const char* name;
    fat::Volume (*make)();
};
// googletest finds this by argument-dependent lookup and prints the name for the parameter;
// without it the failure text would show the raw bytes of the struct, pointers included.
void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

fat::Volume floppy_with_subdirectory() {
    fat::Volume v = fat::make_volume(fat::floppy_1440k());
    fat::add_file(v, fat::root(), 0, "README  TXT", "readme");
    // The chain has one step to a neighbour (30 to 31) and one jump (31 to 40). Its clusters also
    // keep the count of available clusters below the total, so the two cannot be mixed up
    // unnoticed.
    fat::add_subdirectory(v, fat::root(), 1, "SUB", {30, 31, 40});
    return v;
}

fat::Volume fat16_with_subdirectory() {
    fat::Volume v = fat::make_volume(fat::small_fat16());
    fat::add_file(v, fat::root(), 0, "README  TXT", std::string(5000, 'r'));
    // The chain runs forwards and then back, so reading consecutive or ascending clusters would
    // give the wrong directory. With 256 FAT16 entries to a 512-byte sector, entry 300 lies in the
    // second FAT sector and entries 10 and 7 in the first.
    fat::add_subdirectory(v, fat::root(), 1, "SUB", {10, 300, 7});
    return v;
}

// The largest FAT that the DOS 2/3 block's one byte can describe (255 sectors), behind four
// reserved sectors.
fat::Volume fat16_wide_fat() {
    fat::Geometry g = fat::small_fat16();
    g.total_sectors = 65530;
    // One-sector clusters make the big FAT necessary. Even with a single FAT the data area is
    // 65530 - 4 - 255 - 16 = 65,255 sectors, and so as many clusters, which the 255 * 256 = 65,280
    // entries can still describe.
    g.sectors_per_cluster = 1;
    g.reserved_sectors = 4;
    // 256 entries of 32 bytes fill exactly 16 sectors of 512 bytes, so the data area starts on a
    // sector boundary.
    g.root_entries = 256;
    g.sectors_per_fat = 255;
    g.media = 0xF8;
    fat::Volume v = fat::make_volume(g);
    // The last argument is a number of clusters here, not a list of them as in the two volumes
    // above.
    fat::add_subdirectory(v, fat::root(), 0, "SUB", 3);
    return v;
}

class DriveParamsByVersion : public ::testing::TestWithParam<VolumeCase> {};

// Under DOS 2 and 3 the parameter block has the older layout; the reader rebuilds the DOS 4
// arrangement from it, so every field comes out the same whatever the version.
TEST_P(DriveParamsByVersion, AreTheSameFieldByField) {
    const fat::Volume v = GetParam().make();
    run::TempDir tmp;
    fat::write_file(tmp.file("a.img"), v.bytes);
    const std::string drives = "A=" + tmp.file("a.img");
    // Runs in the child and brings its findings back as text; the comparing is done in the parent.
    // The three parts stand on lines of their own, which the search for the geometry relies on.
    auto probe = [] {
        DriveParams p{};
        DiskFree f{};
        // Drives count from 1 in this call, so 1 is A:, while the drive field in the block counts
        // from 0. That is why geometry_text is given 0 for the same drive.
        if (get_drive_params(1, &p, &f) != 0) return std::string("get_drive_params failed");
        return params_text(p) + "\n" + geometry_of(p) + "\n" + free_text(f);
    };
    // 6.22 serves as the yardstick: its text is checked against the builder's figures first, and
    // the other versions are then compared with it whole. This also covers the fields that the
    // builder cannot predict.
    const std::string reference = run::in_child(drives, "6.22", probe);
    const std::string expected_geometry = geometry_text(v.geometry, 0);
    // The newlines on both sides tie the match to a complete line, so a longer number at the end,
    // such as a media_id with an extra digit, does not pass.
    EXPECT_NE(reference.find("\n" + expected_geometry + "\n"), std::string::npos)
        << "got:\n" << reference << "\nwant:\n" << expected_geometry;
    const std::string expected_free = "total=" + std::to_string(fat::cluster_count(v.geometry)) +
                                      " available=" + std::to_string(fat::free_clusters(v)) +
                                      " sectors_per_cluster=" + std::to_string(v.geometry.sectors_per_cluster) +
                                      " bytes_per_sector=" + std::to_string(v.geometry.bytes_per_sector);
    EXPECT_NE(reference.find(expected_free), std::string::npos) << reference << "\nwant: " << expected_free;
    for (const char* version : {"2.00", "3.30", "4.00", "5.00", "7.10"}) {
        EXPECT_EQ(run::in_child(drives, version, probe), reference) << "LNDOS_VERSION=" << version;
    }
}

INSTANTIATE_TEST_SUITE_P(Reader, DriveParamsByVersion,
    ::testing::Values(VolumeCase{"Floppy", floppy_with_subdirectory},
                      VolumeCase{"Fat16", fat16_with_subdirectory},
                      VolumeCase{"Fat16WideFat", fat16_wide_fat}),
    ByName{});

struct FormCase {
    const char* version;
    bool large;
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.version; }

class ReadForm : public ::testing::TestWithParam<FormCase> {};

// DOS 5 and later get the large (packet) form for every read, whatever the volume's size;
// earlier versions the small form.
TEST_P(ReadForm, FollowsTheDosVersion) {
    const fat::Volume v = fat16_with_subdirectory();
    run::TempDir tmp;
    fat::write_file(tmp.file("a.img"), v.bytes);
    const std::string text = run::in_child("A=" + tmp.file("a.img"), GetParam().version, [] {
        DriveParams p{};
        DiskFree f{};
        if (get_drive_params(1, &p, &f) != 0) return std::string("get_drive_params failed");
        // Taken after get_drive_params, so that the reads made for the parameters stay out of the
        // differences and load_directory's own remain.
        const HostDiskCounts before = host_disk_counts();
        DirImage image = load_directory("A:\\SUB", &p);
        if (!image.slots) return std::string("load_directory failed");
        free_directory(&image);
        const HostDiskCounts after = host_disk_counts();
        // The reads are differences, but the writes are the child's whole total, so a write during
        // get_drive_params would show up as well.
        return "small=" + std::to_string(after.small_reads - before.small_reads) +
               " large=" + std::to_string(after.large_reads - before.large_reads) +
               " writes=" + std::to_string(after.small_writes + after.large_writes);
    });
    // The root area, 6 FAT lookups for the 3 clusters (counted and read) and the 3 clusters.
    EXPECT_EQ(text, GetParam().large ? "small=0 large=10 writes=0" : "small=10 large=0 writes=0");
}

INSTANTIATE_TEST_SUITE_P(Reader, ReadForm,
    ::testing::Values(FormCase{"2.00", false}, FormCase{"3.30", false}, FormCase{"4.00", false},
                      FormCase{"5.00", true}, FormCase{"6.22", true}),
    [](const auto& param_info) {
        std::string n = std::string("Dos") + param_info.param.version;
        // Names of parameterised tests may hold only letters, digits and underscores, so "3.30"
        // becomes Dos330. A version without a dot would make erase throw std::out_of_range.
        n.erase(n.find('.'), 1);
        return n;
    });

std::string image_text(const DirImage& image, const fat::Volume& v, const fat::Dir& d,
                       LoadFailure failure = LOAD_FAILED) {
    if (!image.slots) return failure == LOAD_NO_DIRECTORY ? "no directory" : "null";
    std::string s = "slots=" + std::to_string(image.slot_count) + " first=" + std::to_string(image.first_cluster);
    const uint16_t count = std::min<uint16_t>(image.slot_count, d.clusters.empty()
                                                                    ? v.geometry.root_entries
                                                                    : static_cast<uint16_t>(d.clusters.size() *
                                                                                            fat::slots_per_cluster(v.geometry)));
    for (uint16_t i = 0; i < count; ++i) {
        const fat::Slot want = fat::get_slot(v, d, i);
        if (std::memcmp(image.slots + size_t{i} * 32, want.data(), 32) != 0) {
            s += " differs-at-slot=" + std::to_string(i);
            break;
        }
    }
    return s;
}

// The images that load_directory returns, slot for slot against the volume.
TEST(Reader, LoadsRootAndSubdirectoriesWhole) {
    fat::Volume v = fat16_with_subdirectory();
    const fat::Dir sub{{10, 300, 7}};
    // A recognisable entry in each slot at the cluster seams.
    fat::put_slot(v, sub, 63, fat::short_entry("SEAM63"));
    fat::put_slot(v, sub, 64, fat::short_entry("SEAM64"));
    fat::put_slot(v, sub, 191, fat::short_entry("LAST"));
    run::TempDir tmp;
    fat::write_file(tmp.file("a.img"), v.bytes);
    const std::string text = run::in_child("A=" + tmp.file("a.img"), "", [&] {
        DriveParams p{};
        DiskFree f{};
        if (get_drive_params(1, &p, &f) != 0) return std::string("get_drive_params failed");
        std::string out;
        for (const char* path : {"A:\\", "A:\\SUB", "A:\\SUB\\", "A:\\NOSUCH", "A:\\NOSUCH\\SUB"}) {
            LoadFailure failure;
            DirImage image = load_directory(path, &p, &failure);
            out += std::string(path) + " " +
                   image_text(image, v, std::string(path).find("SUB") != std::string::npos ? sub : fat::root(),
                              failure) +
                   "\n";
            if (image.slots) free_directory(&image);
        }
        return out;
    });
    EXPECT_EQ(text,
              "A:\\ slots=512 first=0\n"
              "A:\\SUB slots=192 first=10\n"
              "A:\\SUB\\ slots=192 first=10\n"
              "A:\\NOSUCH no directory\n"
              "A:\\NOSUCH\\SUB no directory\n");
}

// A root whose entries end inside a sector (224 of 2048 bytes: three and a half sectors, as
// mkfs.fat makes them) is read in its whole sectors, and the slots after those are zero, whatever
// the memory the image takes held before.
TEST(Reader, RootSlotsPastItsWholeSectorsAreZero) {
    run::TempDir tmp;
    const std::string image = tmp.file("a.img");
    const run::Result made =
        run::run_program({"mkfs.fat", "-C", "-F", "12", "-S", "2048", "-i", "1234ABCD", image, "1440"});
    ASSERT_EQ(made.exit_code, 0) << run::describe(made);
    const std::string text = run::in_child("A=" + image, "", [] {
        DriveParams p{};
        DiskFree f{};
        if (get_drive_params(1, &p, &f) != 0) return std::string("get_drive_params failed");
        const size_t bytes = size_t{p.root_entries} * 32;
        void* dirty = std::malloc(bytes);
        std::memset(dirty, 0xA5, bytes);
        __asm__ volatile("" : : "r"(dirty) : "memory");
        std::free(dirty);
        DirImage root = load_directory("A:\\", &p);
        if (root.slots == nullptr) return std::string("load_directory failed");
        const size_t whole = size_t{root_sectors(&p)} * p.bytes_per_sector;
        size_t set = 0;
        for (size_t i = whole; i < bytes; ++i) set += root.slots[i] != 0;
        std::ostringstream out;
        out << "slots=" << root.slot_count << " read=" << whole / 32 << " set after=" << set;
        free_directory(&root);
        return out.str();
    });
    EXPECT_EQ(text, "slots=224 read=192 set after=0");
}

// FAT entries as next_cluster reads them: FAT12 pairs packed into three bytes, entries that
// straddle a FAT sector boundary, FAT16 entries beyond the first FAT sector.
TEST(Reader, NextClusterReadsTwelveAndSixteenBitEntries) {
    fat::Volume floppy = fat::make_volume(fat::floppy_1440k());
    fat::set_fat(floppy, 2, 3);
    fat::set_fat(floppy, 3, 4);
    fat::set_fat(floppy, 4, 0xFFF);
    // A FAT12 entry n starts at byte n * 3 / 2. Entry 341 starts at byte 511 and entry 682 at byte
    // 1023, so both need bytes from two sectors; 342 starts at 513, inside the second.
    fat::set_fat(floppy, 341, 0xABC);
    fat::set_fat(floppy, 342, 0x123);
    fat::set_fat(floppy, 682, 0x456);
    // The last cluster of this floppy: 2,880 sectors less 33 before the data area leave 2,847
    // clusters, numbered from 2.
    fat::set_fat(floppy, 2848, 0xFF7);
    fat::Volume hd = fat::make_volume(fat::small_fat16());
    // 255 is the last entry of the first FAT sector and 256 the first of the second. Entry 8168
    // below lies further in, at 8168 / 256 = 31, the thirty-second sector.
    fat::set_fat(hd, 255, 0x1234);
    fat::set_fat(hd, 256, 0x5678);
    fat::set_fat(hd, 300, 0xFFF8);
    fat::set_fat(hd, 8168, 9);
    run::TempDir tmp;
    fat::write_file(tmp.file("a.img"), floppy.bytes);
    fat::write_file(tmp.file("c.img"), hd.bytes);

    // The FAT12 layout itself, as the first bytes of the FAT hold it.
    const size_t fat_start = fat::sector_offset(floppy, 1);
    // Entries 2 (003h) and 3 (004h) share the last three bytes: 03h, then 40h with the low digit
    // of entry 3 above the high digit of entry 2, then 00h. The explicit length 6 is needed
    // because the literal contains a zero byte.
    EXPECT_EQ(std::string(floppy.bytes.begin() + static_cast<std::ptrdiff_t>(fat_start),
                          floppy.bytes.begin() + static_cast<std::ptrdiff_t>(fat_start) + 6),
              std::string("\xF0\xFF\xFF\x03\x40\x00", 6));

    const std::string text =
        run::in_child("A=" + tmp.file("a.img") + ";C=" + tmp.file("c.img"), "", [] {
            std::ostringstream out;
            DriveParams a{}, c{};
            DiskFree f{};
            if (get_drive_params(1, &a, &f) != 0 || get_drive_params(3, &c, &f) != 0) return std::string("no params");
            // Entry 5, like 301 on the other volume, was not set and must read as 0.
            for (int n : {2, 3, 4, 5, 341, 342, 682, 2848})
                out << 'A' << n << '=' << next_cluster(static_cast<uint16_t>(n), &a) << ' ';
            for (int n : {255, 256, 300, 301, 8168})
                out << 'C' << n << '=' << next_cluster(static_cast<uint16_t>(n), &c) << ' ';
            return out.str();
        });
    // Entries come back as stored, in decimal: ABCh is 2748, and the FAT12 end mark FFFh stays
    // 4095 and is not widened to a 16-bit one.
    EXPECT_EQ(text, "A2=3 A3=4 A4=4095 A5=0 A341=2748 A342=291 A682=1110 A2848=4087 "
                    "C255=4660 C256=22136 C300=65528 C301=0 C8168=9 ");
}

// The FAT type at its boundary: 4,084 clusters (highest cluster 4085) are FAT12, 4,085 and
// 4,086 FAT16. Each volume has the FAT room of the FAT16 one, so that only the count decides;
// a chain runs from cluster 2 to the highest, and the free count is DOS's reading of the whole
// FAT.
struct FatTypeCase {
    const char* name;
    uint16_t clusters;
    const char* expected;  // the highest cluster, the chain as next_cluster reads it, the free count
};
void PrintTo(const FatTypeCase& c, std::ostream* os) { *os << c.name; }

class ReaderFatType : public ::testing::TestWithParam<FatTypeCase> {};

TEST_P(ReaderFatType, FollowsTheClusterCount) {
    const FatTypeCase& c = GetParam();
    fat::Geometry g;
    g.root_entries = 16;
    g.sectors_per_fat = 16;
    g.media = 0xF8;
    g.total_sectors = 1 + 2 * 16 + 1 + uint32_t{c.clusters};
    fat::Volume v = fat::make_volume(g);
    ASSERT_EQ(fat::cluster_count(v.geometry), c.clusters);
    const uint16_t highest = static_cast<uint16_t>(c.clusters + 1);
    fat::link_chain(v, {2, 3, highest});
    run::TempDir tmp;
    fat::write_file(tmp.file("a.img"), v.bytes);
    const std::string text = run::in_child("A=" + tmp.file("a.img"), "", [] {
        DriveParams p{};
        DiskFree f{};
        if (get_drive_params(1, &p, &f) != 0) return std::string("no params");
        std::ostringstream out;
        out << "highest=" << p.highest_cluster;
        for (uint16_t n : {uint16_t{2}, uint16_t{3}, p.highest_cluster})
            out << ' ' << n << '=' << next_cluster(n, &p);
        out << " free=" << f.available_clusters;
        return out.str();
    });
    EXPECT_EQ(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Boundary, ReaderFatType,
    ::testing::Values(
        FatTypeCase{"Fat12Of4084Clusters", 4084, "highest=4085 2=3 3=4085 4085=4095 free=4081"},
        FatTypeCase{"Fat16Of4085Clusters", 4085, "highest=4086 2=3 3=4086 4086=65535 free=4082"},
        FatTypeCase{"Fat16Of4086Clusters", 4086, "highest=4087 2=3 3=4087 4087=65535 free=4083"}),
    ByName{});

// The small form carries a 16-bit sector number: under DOS 4 and earlier a sector of 65,536 or
// more must fail, never read the sector that its low 16 bits name.
TEST(Reader, SmallFormRefusesSectorsPast65535) {
    fat::Geometry g = fat::small_fat16();
    g.total_sectors = 70000;
    g.sectors_per_cluster = 4;
    // At most 70000 / 4 = 17,500 clusters need 69 FAT sectors of 256 entries, so 80 leave room.
    g.sectors_per_fat = 80;
    fat::Volume v = fat::make_volume(g);
    fat::poke_bytes(v.bytes, fat::sector_offset(v, 69999), "HIGH SECTOR");
    // 69999 - 65536 = 4463, the sector that a number cut to 16 bits would reach.
    fat::poke_bytes(v.bytes, fat::sector_offset(v, 69999 - 65536), "LOW SECTOR");
    run::TempDir tmp;
    fat::write_file(tmp.file("a.img"), v.bytes);
    auto probe = [] {
        uint8_t buffer[512] = {};
        // The drive counts from 0 here, unlike in get_drive_params.
        const uint16_t status = read_sectors(0, 69999, 1, buffer);
        return std::to_string(status != 0) + ":" + std::string(reinterpret_cast<char*>(buffer), 11);
    };
    // Shows that the sector can be read under the large form, so the failure under 3.30 below
    // comes from the form and not from the image.
    EXPECT_EQ(run::in_child("A=" + tmp.file("a.img"), "6.22", probe), "0:HIGH SECTOR");
    const std::string small = run::in_child("A=" + tmp.file("a.img"), "3.30", probe);
    EXPECT_EQ(small.substr(0, 2), "1:") << small;
    // Checked apart from the status, since an error code could still come with the wrong sector's
    // data in the buffer.
    EXPECT_EQ(small.find("LOW SECTOR"), std::string::npos) << small;
}

// Past the end of the volume DOS answers "sector not found".
TEST(Reader, ReadPastTheVolumeFails) {
    const fat::Volume v = fat::make_volume(fat::floppy_1440k());
    run::TempDir tmp;
    fat::write_file(tmp.file("a.img"), v.bytes);
    for (const char* version : {"3.30", "6.22"}) {
        EXPECT_EQ(run::in_child("A=" + tmp.file("a.img"), version, [] {
                      uint8_t buffer[1024] = {};
                      // Sectors run from 0 to 2879. The first read starts past the end, the second
                      // starts on the last sector and runs one over, which fails the whole
                      // request, and the third takes the last sector alone and must succeed.
                      return std::to_string(read_sectors(0, 2880, 1, buffer)) + " " +
                             std::to_string(read_sectors(0, 2879, 2, buffer)) + " " +
                             std::to_string(read_sectors(0, 2879, 1, buffer));
                  }),
                  std::to_string(DISK_ERROR_SECTOR_NOT_FOUND) + " " + std::to_string(DISK_ERROR_SECTOR_NOT_FOUND) +
                      " 0")
            << version;
    }
}

}  // namespace
