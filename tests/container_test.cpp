// The containers: each is known by its content, and the disk read back through its map is the
// disk that was put in, byte for byte; damaged and unread containers are refused with their
// reason; writes never need more than the dynamic VHD's allocation, which a reader then follows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dos/host/containers/container.h"
#include "tests/support/container_image.h"
#include "tests/support/expect.h"
#include "tests/support/fat_image.h"

namespace {

using fat::Bytes;

FileReader reader_of(const Bytes& file) {
    return {const_cast<Bytes*>(&file), box::read_bytes, file.size()};
}

// The disk as the container's map gives it; a sector the map lacks shows as its name.
Bytes disk_through_map(const Bytes& file, const Container& c) {
    std::vector<DiskPiece> pieces;
    EXPECT_TRUE(map_disk(c, 0, c.disk_bytes, &pieces));
    Bytes disk;
    for (const DiskPiece& p : pieces) {
        if (p.kind == DiskPiece::FILE_BYTES) {
            EXPECT_LE(p.file_offset + p.length, file.size());
            disk.insert(disk.end(), file.begin() + static_cast<std::ptrdiff_t>(p.file_offset),
                        file.begin() + static_cast<std::ptrdiff_t>(p.file_offset + p.length));
        } else {
            const char* mark = p.kind == DiskPiece::ZEROS ? "" : "MISSING";
            for (uint64_t i = 0; i < p.length; ++i)
                disk.push_back(static_cast<uint8_t>(*mark ? mark[i % 7] : 0));
        }
    }
    return disk;
}

// Bytes that differ from sector to sector, so that a sector read from the wrong place shows.
Bytes pattern(size_t bytes, uint32_t seed = 1) {
    Bytes b(bytes);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// A disk whose blocks of 64 KiB are alternately zero and not, for sparse dynamic VHDs.
Bytes sparse_disk(size_t bytes) {
    Bytes b = pattern(bytes, 7);
    for (size_t at = 0; at < bytes; at += 2 * 65536)
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(at),
                  b.begin() + static_cast<std::ptrdiff_t>(std::min(bytes, at + 65536)), 0);
    return b;
}

Bytes floppy() { return fat::make_volume(fat::floppy_1440k()).bytes; }

const box::Chs FLOPPY_2HD{77, 2, 8, 1024};
const box::Chs SASI_5MB{153, 4, 33, 256};
const box::Chs SMALL_HD{20, 8, 17, 512};

struct Recognised {
    std::string name;
    std::function<Bytes()> file;
    Bytes disk;              // what the map must give
    int disk_index;
    ContainerKind kind;
    uint32_t sector_bytes;
    box::Chs geometry;       // 0 where the container has none
};

std::vector<Recognised> recognised_cases() {
    std::vector<Recognised> rows;
    rows.push_back({"raw_floppy", [] { return floppy(); }, floppy(), 1, CONTAINER_RAW, 512, {}});
    {
        // A partition's volume with 16 heads and 2,048 hidden sectors: bytes 0x1A to 0x1F that
        // also fit a D88 header's write-protect, media and size fields.
        Bytes v = floppy();
        fat::poke16(v, fat::BS_HEADS, 16);
        fat::poke32(v, fat::BS_HIDDEN_SECTORS, 2048);
        rows.push_back({"raw_volume_shaped_like_a_d88_header", [v] { return v; }, v, 1,
                        CONTAINER_RAW, 512, {}});
    }
    {
        fat::Geometry g{1024, 1, 1, 2, 192, 1232, 0xFE, 2};
        const Bytes hdm = fat::make_volume(g).bytes;
        rows.push_back({"hdm_1024_byte_sectors", [hdm] { return hdm; }, hdm, 1, CONTAINER_RAW,
                        512, {}});
    }
    const Bytes fd = pattern(box::disk_bytes(FLOPPY_2HD));
    rows.push_back({"fdi_2hd", [fd] { return box::anex86(fd, FLOPPY_2HD); }, fd, 1, CONTAINER_FDI,
                    1024, FLOPPY_2HD});
    const Bytes sasi = pattern(box::disk_bytes(SASI_5MB), 2);
    rows.push_back({"hdi_256_byte_sectors", [sasi] { return box::anex86(sasi, SASI_5MB); }, sasi,
                    1, CONTAINER_HDI, 256, SASI_5MB});
    const Bytes hd = pattern(box::disk_bytes(SMALL_HD), 3);
    rows.push_back({"hdi_header_of_512_bytes", [hd] { return box::anex86(hd, SMALL_HD, 512); }, hd,
                    1, CONTAINER_HDI, 512, SMALL_HD});
    rows.push_back({"nhd", [hd] { return box::nhd(hd, SMALL_HD); }, hd, 1, CONTAINER_NHD, 512,
                    SMALL_HD});
    rows.push_back({"d88_sectors_in_track_order", [fd] { return box::d88(fd, FLOPPY_2HD); }, fd,
                    1, CONTAINER_D88, 1024, FLOPPY_2HD});
    rows.push_back({"d88_sectors_in_reverse_order",
                    [fd] {
                        box::D88Options o;
                        o.reverse_sectors = true;
                        return box::d88(fd, FLOPPY_2HD, o);
                    },
                    fd, 1, CONTAINER_D88, 1024, FLOPPY_2HD});
    const Bytes fd2 = pattern(box::disk_bytes(FLOPPY_2HD), 4);
    rows.push_back({"d88_second_disk_of_two",
                    [fd, fd2] {
                        Bytes file = box::d88(fd, FLOPPY_2HD);
                        const Bytes second = box::d88(fd2, FLOPPY_2HD);
                        file.insert(file.end(), second.begin(), second.end());
                        return file;
                    },
                    fd2, 2, CONTAINER_D88, 1024, FLOPPY_2HD});
    {
        // A sector the track lacks is "sector not found", not another sector's bytes.
        Bytes holed = fd;
        for (size_t i = 0; i < 1024; ++i) holed[17 * 1024 + i] = static_cast<uint8_t>("MISSING"[i % 7]);
        rows.push_back({"d88_with_a_missing_sector",
                        [fd] {
                            box::D88Options o;
                            o.missing = {17};
                            return box::d88(fd, FLOPPY_2HD, o);
                        },
                        holed, 1, CONTAINER_D88, 1024, FLOPPY_2HD});
    }
    {
        // Track 0 in sectors of 128 bytes: the disk keeps its 1,024-byte sectors, and those of
        // track 0 are not among them.
        Bytes holed = fd;
        for (size_t i = 0; i < 8 * 1024; ++i) holed[i] = static_cast<uint8_t>("MISSING"[i % 7]);
        rows.push_back({"d88_track_0_of_short_sectors",
                        [fd] {
                            box::D88Options o;
                            o.track0_sector_bytes = 128;
                            return box::d88(fd, FLOPPY_2HD, o);
                        },
                        holed, 1, CONTAINER_D88, 1024, FLOPPY_2HD});
    }
    {
        // A track whose table entry repeats the one before it is not in the table: its sectors
        // are missing, the repeated track is there once.
        Bytes holed = fd;
        for (size_t i = 3 * 8 * 1024; i < 4 * 8 * 1024; ++i)
            holed[i] = static_cast<uint8_t>("MISSING"[(i - 3 * 8 * 1024) % 7]);
        rows.push_back({"d88_track_table_repeats_an_offset",
                        [fd] {
                            Bytes f = box::d88(fd, FLOPPY_2HD);
                            fat::poke32(f, box::D88_TRACK_TABLE + 4 * 3,
                                        fat::get32(f.data() + box::D88_TRACK_TABLE + 4 * 2));
                            return f;
                        },
                        holed, 1, CONTAINER_D88, 1024, FLOPPY_2HD});
    }
    {
        // Fields whose product wraps past 2^64 to the data size make no Anex86 header.
        const Bytes f = box::anex86(Bytes(), {1, 1u << 24, 1u << 31, 512});
        rows.push_back({"anex86_geometry_that_wraps_is_a_raw_image", [f] { return f; }, f, 1,
                        CONTAINER_RAW, 512, {}});
    }
    const Bytes vol = floppy();
    rows.push_back({"vhd_fixed", [vol] { return box::vhd_fixed(vol); }, vol, 1,
                    CONTAINER_VHD_FIXED, 512, {}});
    const Bytes sparse = sparse_disk(1024 * 1024);
    rows.push_back({"vhd_dynamic_sparse_small_blocks",
                    [sparse] { return box::vhd_dynamic(sparse, 65536); }, sparse, 1,
                    CONTAINER_VHD_DYNAMIC, 512, {}});
    const Bytes big = sparse_disk(5 * 1024 * 1024 + 512);
    rows.push_back({"vhd_dynamic_2_mib_blocks_partial_last", [big] { return box::vhd_dynamic(big); },
                    big, 1, CONTAINER_VHD_DYNAMIC, 512, {}});
    return rows;
}

class ContainerRecognised : public ::testing::TestWithParam<Recognised> {};

TEST_P(ContainerRecognised, MapGivesTheDiskThatWasPutIn) {
    const Recognised& row = GetParam();
    const Bytes file = row.file();
    Container c;
    bool refused = true;
    ASSERT_EQ(open_container(reader_of(file), row.disk_index, &c, &refused), "");
    EXPECT_FALSE(refused);
    EXPECT_EQ(c.kind, row.kind) << container_name(c.kind);
    EXPECT_EQ(c.disk_bytes, row.disk.size());
    EXPECT_EQ(c.sector_bytes, row.sector_bytes);
    if (row.kind != CONTAINER_VHD_FIXED && row.kind != CONTAINER_VHD_DYNAMIC) {
        EXPECT_EQ(c.cylinders, row.geometry.cylinders);
        EXPECT_EQ(c.heads, row.geometry.heads);
        EXPECT_EQ(c.sectors_per_track, row.geometry.sectors);
    }
    EXPECT_TRUE(disk_through_map(file, c) == row.disk);
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerRecognised, ::testing::ValuesIn(recognised_cases()),
                         expect::ByName());

// A range that runs past the disk is no range of it, in any container.
TEST(ContainerMap, RangePastTheDiskIsRefused) {
    const Bytes file = box::anex86(pattern(box::disk_bytes(SMALL_HD)), SMALL_HD);
    Container c;
    bool refused;
    ASSERT_EQ(open_container(reader_of(file), 1, &c, &refused), "");
    std::vector<DiskPiece> pieces;
    EXPECT_FALSE(map_disk(c, c.disk_bytes - 512, 1024, &pieces));
    EXPECT_FALSE(map_disk(c, ~uint64_t{0} - 10, 512, &pieces));
    std::vector<FileWrite> writes;
    EXPECT_FALSE(prepare_write(c, c.disk_bytes, 1, &writes));
    EXPECT_TRUE(pieces.empty());
    EXPECT_TRUE(writes.empty());
}

struct Damaged {
    std::string name;
    std::function<Bytes()> file;
    int disk_index;
    bool refused;            // refused at start rather than a damaged drive
    std::string reason;      // the reason, or a part of it
};

Bytes with_magic(const std::string& magic) {
    Bytes b(4096, 0);
    fat::poke_bytes(b, 0, magic);
    return b;
}

const std::string RAW_HINT = " images are not read; qemu-img convert -O raw makes a raw image of it";

Bytes dynamic_vhd_with_entry(size_t index, uint32_t entry) {
    Bytes file = box::vhd_dynamic(sparse_disk(1024 * 1024), 65536);
    box::poke_be32(file, box::VHD_TABLE + 4 * index, entry);
    return file;
}

std::vector<Damaged> damaged_cases() {
    const Bytes fd = pattern(box::disk_bytes(FLOPPY_2HD));
    const Bytes hd = pattern(box::disk_bytes(SMALL_HD));
    return {
        {"qcow2", [] { return with_magic("QFI\xfb"); }, 1, true, "qcow2" + RAW_HINT},
        {"vmdk_sparse", [] { return with_magic("KDMV"); }, 1, true, "VMDK" + RAW_HINT},
        {"vmdk_descriptor", [] { return with_magic("# Disk DescriptorFile\nversion=1\n"); }, 1, true,
         "VMDK" + RAW_HINT},
        {"vhdx", [] { return with_magic("vhdxfile"); }, 1, true, "VHDX" + RAW_HINT},
        {"vhd_differencing",
         [] {
             Bytes f = box::vhd_fixed(floppy());
             const size_t footer = f.size() - 512;
             fat::poke8(f, footer + box::VHD_TYPE + 3, 4);
             box::fix_vhd_checksum(f, footer);
             return f;
         },
         1, true, "differencing VHD" + RAW_HINT},
        {"hdi_header_size_past_the_end",
         [hd] {
             Bytes f = box::anex86(hd, SMALL_HD);
             fat::poke32(f, box::ANEX_HEADER_SIZE, 0x40000000);
             return f;
         },
         1, false, "the header (1073741824 bytes) runs past the end of the file"},
        {"hdi_disk_past_the_end",
         [hd] {
             Bytes f = box::anex86(hd, SMALL_HD);
             f.erase(f.end() - 512, f.end());
             return f;
         },
         1, false, "runs past the end of the file"},
        {"nhd_sector_size_not_a_power_of_two",
         [hd] {
             Bytes f = box::nhd(hd, SMALL_HD);
             fat::poke16(f, box::NHD_SECTOR_SIZE, 1000);
             return f;
         },
         1, false, "bogus sector size 1000 in the NHD header"},
        {"d88_track_offset_past_the_end",
         [fd] {
             Bytes f = box::d88(fd, FLOPPY_2HD);
             fat::poke32(f, box::D88_TRACK_TABLE + 4 * 5, static_cast<uint32_t>(f.size() + 100));
             return f;
         },
         1, false, "track 5 lies past the end of the D88 disk"},
        {"d88_sector_header_runs_past_its_track",
         [fd] {
             Bytes f = box::d88(fd, FLOPPY_2HD);
             // The last sector of track 0 claims more data than stands before track 1.
             const size_t last = box::d88_data_offset(f, FLOPPY_2HD, 7) - box::D88_SECTOR_HEADER;
             fat::poke16(f, last + box::D88S_DATA_SIZE, 0x2000);
             return f;
         },
         1, false, "a sector of track 0 of the D88 disk runs past its track"},
        {"d88_disk_size_past_the_end",
         [fd] {
             Bytes f = box::d88(fd, FLOPPY_2HD);
             fat::poke32(f, box::D88_DISK_SIZE, static_cast<uint32_t>(f.size() + 1));
             return f;
         },
         1, false, "runs past the end of the file"},
        {"d88_third_disk_of_two",
         [fd] {
             Bytes f = box::d88(fd, FLOPPY_2HD);
             const Bytes again = f;
             f.insert(f.end(), again.begin(), again.end());
             return f;
         },
         3, true, "the D88 file holds 2 disks, so there is no disk @3"},
        {"raw_image_second_disk", [] { return floppy(); }, 2, true,
         "a raw image holds one disk, so there is no disk @2"},
        {"vhd_block_table_entry_past_the_file", [] { return dynamic_vhd_with_entry(1, 0x00FFFFFF); }, 1,
         false, "block 1 of the VHD's block table lies past the end of the file"},
        {"vhd_block_on_its_own_table", [] { return dynamic_vhd_with_entry(1, 3); }, 1, false,
         "block 1 of the VHD's block table lies on the VHD's own tables"},
        {"vhd_two_blocks_in_one_place",
         [] {
             Bytes f = box::vhd_dynamic(sparse_disk(1024 * 1024), 65536);
             for (int i = 0; i < 4; ++i) f[box::VHD_TABLE + 4 * 3 + i] = f[box::VHD_TABLE + 4 * 1 + i];
             return f;
         },
         1, false, "two blocks of the VHD's block table overlap"},
        {"vhd_dynamic_disk_of_2_64_minus_1_bytes",
         [] {
             Bytes f = box::vhd_dynamic(sparse_disk(1024 * 1024), 65536);
             box::set_vhd_size(f, ~uint64_t{0});
             return f;
         },
         1, false, "the VHD's block table is shorter than its disk"},
        {"vhd_fixed_disk_of_2_64_minus_1_bytes",
         [] {
             Bytes f = box::vhd_fixed(floppy());
             box::set_vhd_size(f, ~uint64_t{0});
             return f;
         },
         1, false, "the VHD's disk (18446744073709551615 bytes) runs past its footer"},
        {"vhd_footer_checksum_wrong",
         [] {
             Bytes f = box::vhd_fixed(floppy());
             f[f.size() - 512 + box::VHD_CHECKSUM + 3] ^= 1;
             return f;
         },
         1, false, "the VHD's footer fails its checksum"},
        {"vhd_dynamic_header_checksum_wrong",
         [] {
             Bytes f = box::vhd_dynamic(sparse_disk(1024 * 1024), 65536);
             f[box::VHD_DYNAMIC_HEADER + box::DYN_CHECKSUM + 3] ^= 1;
             return f;
         },
         1, false, "the dynamic VHD's header fails its checksum"},
        {"nhd_geometry_that_wraps_past_2_64",
         [] { return box::nhd(Bytes(), {1u << 22, 32768, 32768, 4096}); }, 1, false,
         "the disk of the NHD header's geometry runs past the end of the file"},
        {"vhd_footer_only_at_the_front",
         [] {
             Bytes f = box::vhd_dynamic(sparse_disk(1024 * 1024), 65536);
             std::fill(f.end() - 512, f.end(), 0);
             return f;
         },
         1, false, "the VHD's footer is missing from the end of the file"},
    };
}

class ContainerDamaged : public ::testing::TestWithParam<Damaged> {};

TEST_P(ContainerDamaged, RefusedWithItsReason) {
    const Damaged& row = GetParam();
    const Bytes file = row.file();
    Container c;
    bool refused = !row.refused;
    const std::string why = open_container(reader_of(file), row.disk_index, &c, &refused);
    ASSERT_NE(why, "");
    EXPECT_NE(why.find(row.reason), std::string::npos) << why;
    EXPECT_EQ(refused, row.refused);
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerDamaged, ::testing::ValuesIn(damaged_cases()),
                         expect::ByName());

// Applies the file writes, then the data where the map puts it, as the disk layer does.
void write_through(Bytes& file, Container& c, uint64_t at, const Bytes& data,
                   std::vector<FileWrite>* writes) {
    ASSERT_TRUE(prepare_write(c, at, data.size(), writes));
    for (const FileWrite& w : *writes) {
        if (file.size() < w.file_offset + w.bytes.size()) file.resize(w.file_offset + w.bytes.size(), 0);
        std::copy(w.bytes.begin(), w.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(w.file_offset));
    }
    std::vector<DiskPiece> pieces;
    ASSERT_TRUE(map_disk(c, at, data.size(), &pieces));
    size_t done = 0;
    for (const DiskPiece& p : pieces) {
        ASSERT_EQ(p.kind, DiskPiece::FILE_BYTES);
        std::copy(data.begin() + static_cast<std::ptrdiff_t>(done),
                  data.begin() + static_cast<std::ptrdiff_t>(done + p.length),
                  file.begin() + static_cast<std::ptrdiff_t>(p.file_offset));
        done += p.length;
    }
}

// Writing into blocks never written: each is appended where the footer stood, its table entry
// set, the footer moved behind the last one; the file opens again and holds the new disk.
TEST(DynamicVhdWrite, BlocksNeverWrittenAreAppendedAndTheFileStillOpens) {
    const uint32_t block = 65536;
    Bytes disk = sparse_disk(1024 * 1024);
    Bytes file = box::vhd_dynamic(disk, block);
    const Bytes before = file;
    Container c;
    bool refused;
    ASSERT_EQ(open_container(reader_of(file), 1, &c, &refused), "");

    // Blocks 2 and 4 are zero and so not allocated; the write runs from the end of block 2
    // through block 3 (allocated) into block 4.
    const Bytes data = pattern(2 * block + 1024, 9);
    const uint64_t at = 3 * block - 512;
    std::vector<FileWrite> writes;
    write_through(file, c, at, data, &writes);
    std::copy(data.begin(), data.end(), disk.begin() + static_cast<std::ptrdiff_t>(at));

    const size_t bitmap = 512;
    EXPECT_EQ(file.size(), before.size() + 2 * (bitmap + block));
    ASSERT_EQ(writes.size(), 5u);  // two bitmaps, the footer, two table entries
    EXPECT_EQ(writes[0].file_offset, before.size() - 512);
    EXPECT_EQ(writes[2].file_offset, file.size() - 512);
    EXPECT_TRUE(Bytes(file.end() - 512, file.end()) == Bytes(before.end() - 512, before.end()));
    EXPECT_EQ(box::be32(file, box::VHD_TABLE + 4 * 2), (before.size() - 512) / 512);
    EXPECT_EQ(box::be32(file, box::VHD_TABLE + 4 * 4), (before.size() - 512 + bitmap + block) / 512);

    Container again;
    ASSERT_EQ(open_container(reader_of(file), 1, &again, &refused), "");
    EXPECT_TRUE(disk_through_map(file, again) == disk);

    // Into blocks that are there now, a write needs nothing more.
    std::vector<FileWrite> none;
    EXPECT_TRUE(prepare_write(again, at, data.size(), &none));
    EXPECT_TRUE(none.empty());
}

// Only the table entries, the bitmaps and the footer change outside the disk's own bytes.
TEST(DynamicVhdWrite, NothingOfTheFileBeforeTheOldFooterChangesButTheEntry) {
    Bytes file = box::vhd_dynamic(sparse_disk(1024 * 1024), 65536);
    const Bytes before = file;
    Container c;
    bool refused;
    ASSERT_EQ(open_container(reader_of(file), 1, &c, &refused), "");
    std::vector<FileWrite> writes;
    write_through(file, c, 2 * 65536 + 4096, Bytes(512, 0x5A), &writes);
    for (size_t i = 0; i < before.size() - 512; ++i) {
        if (i >= box::VHD_TABLE + 8 && i < box::VHD_TABLE + 12) continue;
        ASSERT_EQ(file[i], before[i]) << "byte " << i;
    }
}

TEST(D88Write, WriteProtectedDiskTakesNoWrite) {
    box::D88Options o;
    o.write_protected = true;
    const Bytes file = box::d88(pattern(box::disk_bytes(FLOPPY_2HD)), FLOPPY_2HD, o);
    Container c;
    bool refused;
    ASSERT_EQ(open_container(reader_of(file), 1, &c, &refused), "");
    EXPECT_TRUE(c.write_protected);
    std::vector<FileWrite> writes;
    EXPECT_FALSE(prepare_write(c, 0, 1024, &writes));
    EXPECT_TRUE(writes.empty());
}

TEST(D88Write, MissingSectorCannotBeWrittenTheOthersCan) {
    box::D88Options o;
    o.missing = {17};
    const Bytes file = box::d88(pattern(box::disk_bytes(FLOPPY_2HD)), FLOPPY_2HD, o);
    Container c;
    bool refused;
    ASSERT_EQ(open_container(reader_of(file), 1, &c, &refused), "");
    EXPECT_FALSE(c.write_protected);
    std::vector<FileWrite> writes;
    EXPECT_FALSE(prepare_write(c, 16 * 1024, 2048, &writes));
    EXPECT_TRUE(prepare_write(c, 18 * 1024, 4096, &writes));
    EXPECT_TRUE(writes.empty());
}

// What lndos shows of a container comes from its format's own state: the header's size, a
// D88 disk's place in its file, name and media, a dynamic VHD's blocks written.
struct Described {
    std::string name;
    std::function<Bytes()> file;
    std::string description;
};

const Described DESCRIBED[] = {
    {"raw", [] { return floppy(); }, "raw; the disk is 1474560 bytes"},
    {"hdi_header_of_512_bytes",
     [] { return box::anex86(pattern(box::disk_bytes(SMALL_HD)), SMALL_HD, 512); },
     "HDI, 20 cylinders, 8 heads, 17 sectors of 512 bytes, header of 512 bytes; the disk is "
     "1392640 bytes"},
    {"nhd", [] { return box::nhd(pattern(box::disk_bytes(SMALL_HD)), SMALL_HD); },
     "NHD, 20 cylinders, 8 heads, 17 sectors of 512 bytes, header of 512 bytes; the disk is "
     "1392640 bytes"},
    {"d88_first_of_two_named",
     [] {
         box::D88Options o;
         o.name = "LONG NAMES  ";
         o.media = 0x20;
         Bytes file = box::d88(pattern(box::disk_bytes(FLOPPY_2HD)), FLOPPY_2HD, o);
         const Bytes again = file;
         file.insert(file.end(), again.begin(), again.end());
         return file;
     },
     "D88, disk 1 of 2 \"LONG NAMES\", media 0x20, 77 cylinders, 2 heads, 8 sectors of 1024 "
     "bytes; the disk is 1261568 bytes"},
    {"vhd_fixed", [] { return box::vhd_fixed(floppy()); }, "VHD (fixed); the disk is 1474560 bytes"},
    {"vhd_dynamic_half_written", [] { return box::vhd_dynamic(sparse_disk(1024 * 1024), 65536); },
     "VHD (dynamic), blocks of 65536 bytes, 8 of 16 written; the disk is 1048576 bytes"},
};

class ContainerDescribed : public ::testing::TestWithParam<Described> {};

TEST_P(ContainerDescribed, AsLndosShowsIt) {
    const Bytes file = GetParam().file();
    Container c;
    bool refused;
    ASSERT_EQ(open_container(reader_of(file), 1, &c, &refused), "");
    EXPECT_EQ(describe_container(c), GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerDescribed, ::testing::ValuesIn(DESCRIBED),
                         expect::ByName());

}  // namespace
