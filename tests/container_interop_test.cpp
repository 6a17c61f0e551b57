// Containers and tables that real tools write: parted's PC-98 and MBR tables, sfdisk's logical
// partitions, volumes that mkfs.fat formats inside them and mtools fills, and qemu-img's fixed
// and dynamic VHDs. The tools list what mdir lists there, lndos describes what it sees, and
// qemu-img reads a dynamic VHD after a write has grown it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos/host/containers/container.h"
#include "tests/support/container_image.h"
#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/run_tool.h"

namespace {

using fat::Bytes;

#define REQUIRE_PROGRAMS(...)                                                             \
    for (const char* p : {__VA_ARGS__})                                                   \
        if (!run::installed(p)) GTEST_SKIP() << p << " is not installed";

void sh(const std::string& command) {
    const run::Result r = run::run_shell(command);
    ASSERT_EQ(r.exit_code, 0) << command << "\n" << run::describe(r);
}

// A disk of 40 MiB with one FAT16 volume from 1 MiB to 30 MiB, formatted by mkfs.fat inside the
// partition and holding two files that mcopy put there.
struct Made {
    std::string disk;
    std::string drive;   // the drive's image for LNDOS_DRIVES
    uint64_t offset;     // of the volume in the disk
};

void fill_volume(const run::TempDir& dir, const std::string& disk, uint64_t offset,
                 uint64_t sectors) {
    sh("mkfs.fat -F 16 -i 12345678 --offset " + std::to_string(offset / 512) + " " + disk + " " +
       std::to_string(sectors / 2) + " >/dev/null 2>&1");
    const std::string at = disk + "@@" + std::to_string(offset);
    const std::string one = dir.file("one.txt");
    sh("printf 'one' > " + one + " && mcopy -i " + at + " " + one + " ::ONE.TXT");
    sh("mmd -i " + at + " ::SUB && mcopy -i " + at + " " + one + " '::SUB/A long name.txt'");
}

struct Case {
    std::string name;
    std::string make;     // shell commands that make DISK (a 40 MiB file) and its table
    uint64_t offset;      // of the FAT volume the drive chooses
    uint64_t sectors;     // of that volume
    std::string suffix;   // #N for LNDOS_DRIVES, or empty
    std::string table;    // what lndos says of the table
};

const std::vector<Case> CASES = {
    {"parted_pc98", "parted -s DISK mklabel pc98 mkpart primary fat16 1MiB 30MiB", 1048576, 59392,
     "", "partition table: PC-98"},
    {"parted_mbr", "parted -s DISK mklabel msdos mkpart primary fat16 1MiB 30MiB", 1048576, 59392,
     "", "partition table: MBR"},
    {"sfdisk_logical_6",
     "printf 'label: dos\\n2048,4096,6\\n8192,,5\\n10240,8192,83\\n20480,59392,6\\n' | sfdisk -q DISK",
     20480 * 512, 59392, "#6", "partition table: MBR"},
};

class RealTables : public ::testing::TestWithParam<Case> {};

TEST_P(RealTables, ToolsListWhatMdirListsAndLndosSeesTheTable) {
    const Case& c = GetParam();
    REQUIRE_PROGRAMS("parted", "sfdisk", "mkfs.fat", "mcopy", "mdir");
    run::TempDir dir;
    const std::string disk = dir.file("disk.img");
    sh("truncate -s 40M " + disk);
    std::string make = c.make;
    make.replace(make.find("DISK"), 4, disk);
    sh(make + " >/dev/null 2>&1");
    fill_volume(dir, disk, c.offset, c.sectors);

    const run::Result mdir = run::run_shell("mdir -b -i " + disk + "@@" + std::to_string(c.offset) + " ::SUB");
    ASSERT_EQ(mdir.exit_code, 0) << run::describe(mdir);
    const run::Result view = run::run_tool("lnview", {"C:\\SUB"}, run::Machine{"C=" + disk + c.suffix, "", ""});
    ASSERT_EQ(view.exit_code, 0) << run::describe(view);
    EXPECT_NE(view.out.find("A long name.txt"), std::string::npos) << run::escaped(view.out);
    EXPECT_NE(mdir.out.find("A long name.txt"), std::string::npos) << mdir.out;

    const run::Result order = run::run_tool("lnorder", {"C:\\"}, run::Machine{"C=" + disk + c.suffix, "", ""});
    EXPECT_EQ(order.exit_code, 0) << run::describe(order);
    const run::Result check = run::run_shell("dd if=" + disk + " of=" + dir.file("vol") + " bs=512 skip=" +
                                             std::to_string(c.offset / 512) + " count=" +
                                             std::to_string(c.sectors) + " 2>/dev/null && fsck.fat -n " +
                                             dir.file("vol"));
    EXPECT_EQ(check.exit_code, 0) << run::describe(check);

    const run::Result seen = run::run_tool("lndos", {disk + c.suffix}, run::Env{});
    EXPECT_EQ(seen.exit_code, 0) << run::describe(seen);
    EXPECT_NE(seen.out.find(c.table), std::string::npos) << seen.out;
    EXPECT_NE(seen.out.find("volume: at byte " + std::to_string(c.offset) + " of the disk"),
              std::string::npos) << seen.out;
    EXPECT_NE(seen.out.find("FAT16: 512 bytes per sector"), std::string::npos) << seen.out;
}

INSTANTIATE_TEST_SUITE_P(Tables, RealTables, ::testing::ValuesIn(CASES), expect::ByName());

// The partitions a disk lacks are refused at start, with the ones it has.
TEST(RealTables, PartitionTheDiskLacksIsRefusedWithTheOnesItHas) {
    REQUIRE_PROGRAMS("sfdisk");
    run::TempDir dir;
    const std::string disk = dir.file("disk.img");
    sh("truncate -s 40M " + disk);
    sh("printf 'label: dos\\n2048,4096,6\\n8192,,5\\n10240,8192,83\\n20480,59392,6\\n' | sfdisk -q " +
       disk + " >/dev/null 2>&1");
    const run::Result r = run::run_tool("lnview", {"C:\\"}, run::Machine{"C=" + disk + "#3", "", ""});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "LNDOS_DRIVES: 'C=" + disk + "#3': there is no partition #3; the disk has #1, #2, #5 and #6\n");
}

// qemu-img's dynamic VHD, written into a block it never allocated: qemu-img reads the new bytes
// there afterwards, and every other byte of the disk as it was.
TEST(QemuVhd, WriteIntoANewBlockIsReadBackByQemu) {
    REQUIRE_PROGRAMS("qemu-img");
    run::TempDir dir;
    const std::string raw = dir.file("disk.raw");
    const std::string vhd = dir.file("disk.vhd");
    Bytes disk(8 * 1024 * 1024, 0);
    for (size_t i = 0; i < 4096; ++i) disk[i] = static_cast<uint8_t>(i * 7);
    fat::write_file(raw, disk);
    sh("qemu-img convert -f raw -O vpc -o subformat=dynamic " + raw + " " + vhd);
    Bytes file = fat::read_file(vhd);

    Container c;
    bool refused;
    ASSERT_EQ(open_container({&file, box::read_bytes, file.size()}, 1, &c, &refused), "");
    ASSERT_EQ(c.kind, CONTAINER_VHD_DYNAMIC);
    const uint64_t at = 5 * 1024 * 1024 + 512;
    const Bytes data(4096, 0xA5);
    std::vector<FileWrite> writes;
    ASSERT_TRUE(prepare_write(c, at, data.size(), &writes));
    ASSERT_FALSE(writes.empty());
    for (const FileWrite& w : writes) {
        if (file.size() < w.file_offset + w.bytes.size()) file.resize(w.file_offset + w.bytes.size(), 0);
        std::copy(w.bytes.begin(), w.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(w.file_offset));
    }
    std::vector<DiskPiece> pieces;
    ASSERT_TRUE(map_disk(c, at, data.size(), &pieces));
    ASSERT_EQ(pieces.size(), 1u);
    std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(pieces[0].file_offset));
    fat::write_file(vhd, file);

    sh("qemu-img convert -f vpc -O raw " + vhd + " " + dir.file("back.raw"));
    Bytes back = fat::read_file(dir.file("back.raw"));
    std::copy(data.begin(), data.end(), disk.begin() + static_cast<std::ptrdiff_t>(at));
    back.resize(disk.size());
    EXPECT_TRUE(back == disk);
}

// qemu-img's fixed and dynamic VHDs of a FAT volume are read as the volume itself.
TEST(QemuVhd, FixedAndDynamicOfAVolumeListAsTheRawOne) {
    REQUIRE_PROGRAMS("qemu-img", "mkfs.fat", "mcopy");
    run::TempDir dir;
    const std::string raw = dir.file("vol.img");
    sh("mkfs.fat -C -F 12 -i 12345678 " + raw + " 1440 >/dev/null");
    sh("printf 'x' > " + dir.file("x") + " && mcopy -i " + raw + " " + dir.file("x") + " '::Long file name.txt'");
    const run::Result on_raw = run::run_tool("lnview", {"A:\\"}, run::Machine{"A=" + raw, "", ""});
    ASSERT_EQ(on_raw.exit_code, 0) << run::describe(on_raw);
    for (const char* kind : {"fixed", "dynamic"}) {
        SCOPED_TRACE(kind);
        const std::string vhd = dir.file(std::string(kind) + ".vhd");
        sh("qemu-img convert -f raw -O vpc -o subformat=" + std::string(kind) + " " + raw + " " + vhd);
        const run::Result on_vhd = run::run_tool("lnview", {"A:\\"}, run::Machine{"A=" + vhd, "", ""});
        EXPECT_EQ(on_vhd.exit_code, 0) << run::describe(on_vhd);
        EXPECT_EQ(on_vhd.out, on_raw.out);
    }
}

// qemu-img's fixed and dynamic VHDs with a footer that fails its checksum: qemu-img refuses
// them, and so does every tool, with the line that names the check.
TEST(QemuVhd, FooterThatFailsItsChecksumIsRefusedAsQemuImgRefusesIt) {
    REQUIRE_PROGRAMS("qemu-img", "mkfs.fat");
    run::TempDir dir;
    const std::string raw = dir.file("vol.img");
    sh("mkfs.fat -C -F 12 -i 12345678 " + raw + " 1440 >/dev/null");
    for (const char* kind : {"fixed", "dynamic"}) {
        SCOPED_TRACE(kind);
        const std::string vhd = dir.file(std::string(kind) + ".vhd");
        sh("qemu-img convert -f raw -O vpc -o subformat=" + std::string(kind) + " " + raw + " " + vhd);
        Bytes file = fat::read_file(vhd);
        // Every copy of the footer: a dynamic disk has one at the front, which qemu-img reads.
        for (size_t at : {size_t{0}, file.size() - 512})
            if (std::memcmp(file.data() + at, "conectix", 8) == 0) file[at + box::VHD_CHECKSUM + 3] ^= 1;
        fat::write_file(vhd, file);
        const run::Result qemu = run::run_shell("qemu-img info -f vpc " + vhd);
        EXPECT_NE(qemu.exit_code, 0) << run::describe(qemu);
        EXPECT_NE(qemu.err.find("Incorrect header checksum"), std::string::npos) << qemu.err;
        for (const char* tool : {"lnview", "lnorder"}) {
            const run::Result r = run::run_tool(tool, {"A:\\"}, run::Machine{"A=" + vhd, "", ""});
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err, "LNDOS_DRIVES: 'A=" + vhd + "': the VHD's footer fails its checksum\n");
        }
        EXPECT_TRUE(fat::read_file(vhd) == file) << "the file was written";
    }
}

// A qcow2 image is refused at start with the line that names the format and the way out.
TEST(QemuVhd, Qcow2IsRefusedWithTheConversionToRaw) {
    REQUIRE_PROGRAMS("qemu-img");
    run::TempDir dir;
    const std::string image = dir.file("disk.qcow2");
    sh("qemu-img create -f qcow2 " + image + " 10M >/dev/null");
    const run::Result r = run::run_tool("lnview", {"A:\\"}, run::Machine{"A=" + image, "", ""});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "LNDOS_DRIVES: 'A=" + image +
                         "': qcow2 images are not read; qemu-img convert -O raw makes a raw image of it\n");
}

}  // namespace
