// A write into a dynamic VHD's block that was never written, through the disk layer: the run's
// writes go out with the block appended behind an undo record, qemu-img reads the grown file,
// and a run stopped in the middle is restored to the file as it was, its old length too.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dos/host/disk/disk.h"
#include "dos/host/disk/undo_record.h"
#include "tests/support/expect.h"
#include "tests/support/container_image.h"
#include "tests/support/fat_image.h"
#include "tests/support/in_child.h"
#include "tests/support/run_tool.h"

namespace {

using fat::Bytes;

constexpr uint64_t MIB = 1024 * 1024;
constexpr uint64_t AT = 5 * MIB + 1024;  // in block 2, never written

// An 8 MiB disk of four 2 MiB blocks of which only the first holds anything.
Bytes disk_bytes() {
    Bytes disk(8 * MIB, 0);
    for (size_t i = 0; i < 4096; ++i) disk[i] = static_cast<uint8_t>(i * 7 + 1);
    return disk;
}

// In a child with the host DOS started, writes two sectors of 0xA5 at AT and reads them back.
std::string write_sectors(const std::string& image, bool finish) {
    return run::in_child("", "", [&] {
        Disk* d = nullptr;
        if (const std::string why = disk_open(image, DISK_WRITE, &d); !why.empty()) return why;
        bool refused = false;
        if (const std::string why = disk_open_container(*d, 1, &refused); !why.empty()) return why;
        uint8_t data[1024];
        std::memset(data, 0xA5, sizeof data);
        const uint16_t error = disk_write(*d, AT, 512, 2, data);
        uint8_t back[1024] = {};
        const uint16_t read_error = disk_read(*d, AT, back, sizeof back);
        const bool same = std::memcmp(back, data, sizeof data) == 0;
        const bool out = finish ? disk_finish_all() : true;
        return std::to_string(error) + " " + std::to_string(read_error) + (same ? " same" : " other") +
               (out ? " out" : " not out");
    });
}

TEST(DiskLayerVhd, NewBlockGoesOutAndQemuReadsTheGrownFile) {
    run::TempDir dir;
    const std::string image = dir.file("disk.vhd");
    const Bytes before = box::vhd_dynamic(disk_bytes());
    fat::write_file(image, before);
    EXPECT_EQ(write_sectors(image, true), "0 0 same out");

    const Bytes after = fat::read_file(image);
    EXPECT_EQ(after.size(), before.size() + 512 + 2 * MIB) << "one block with its bitmap";
    Bytes expected = disk_bytes();
    std::memset(expected.data() + AT, 0xA5, 1024);
    EXPECT_TRUE(box::vhd_dynamic_disk(after) == expected);
    struct stat st{};
    EXPECT_NE(stat((image + ".lndos-undo").c_str(), &st), 0) << "a finished run leaves no record";

    if (!run::installed("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
    const run::Result convert = run::run_program({"qemu-img", "convert", "-f", "vpc", "-O", "raw",
                                                  image, dir.file("back.raw")});
    ASSERT_EQ(convert.exit_code, 0) << run::describe(convert);
    EXPECT_TRUE(fat::read_file(dir.file("back.raw")) == expected);
}

TEST(DiskLayerVhd, StoppedGrowthIsRestoredToTheOldFile) {
    run::TempDir dir;
    const std::string image = dir.file("disk.vhd");
    const Bytes before = box::vhd_dynamic(disk_bytes());
    for (const char* k : {"1", "2"}) {
        SCOPED_TRACE(std::string("stopped after write ") + k);
        fat::write_file(image, before);
        setenv("LNDOS_STOP_AFTER_WRITES", k, 1);
        const std::string stopped = write_sectors(image, true);
        unsetenv("LNDOS_STOP_AFTER_WRITES");
        EXPECT_EQ(stopped.rfind("child failed", 0), 0u) << stopped;
        EXPECT_FALSE(fat::read_file(image) == before) << "the stop came before anything went out";
        const run::Result restored = run::run_tool("lndos", {"--restore", image}, run::Env{});
        EXPECT_EQ(restored.exit_code, 0) << run::describe(restored);
        EXPECT_TRUE(fat::read_file(image) == before) << "the file is not the one before";
    }
}

// A power loss in a growth leaves the file at any size between the old and the grown one, and the
// bytes past what reached the disk read as zeros: from each such file the restore gives back the
// old one, cut to its old length. The files are made from a run stopped once all its writes went
// out, with the record it left.
struct GrowthCase {
    std::string name;
    std::function<void(Bytes& file, size_t old_size)> lose;  // what the power loss took
};
void PrintTo(const GrowthCase& c, std::ostream* os) { *os << c.name; }

const std::vector<GrowthCase> GROWTH_CASES = {
    {"at_the_old_size", [](Bytes& f, size_t old_size) { f.resize(old_size); }},
    {"one_piece_past_the_old_size", [](Bytes& f, size_t old_size) { f.resize(old_size + 512); }},
    {"half_way_through_the_block", [](Bytes& f, size_t old_size) { f.resize(old_size + MIB); }},
    {"without_the_footer", [](Bytes& f, size_t) { f.resize(f.size() - 512); }},
    {"grown_but_the_block_lost",
     [](Bytes& f, size_t old_size) { std::fill(f.begin() + old_size, f.end() - 512, uint8_t{0}); }},
    {"restored_but_the_record_kept", [](Bytes& f, size_t) { f = box::vhd_dynamic(disk_bytes()); }},
};

class GrowthStopped : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(GrowthStopped, AtAnySizeBetweenIsRestoredToTheOldFile) {
    run::TempDir dir;
    const std::string image = dir.file("disk.vhd");
    const std::string record = image + ".lndos-undo";
    const Bytes before = box::vhd_dynamic(disk_bytes());
    fat::write_file(image, before);
    setenv("LNDOS_STOP_AFTER_WRITES", "2", 1);
    const std::string stopped = write_sectors(image, true);
    unsetenv("LNDOS_STOP_AFTER_WRITES");
    ASSERT_EQ(stopped.rfind("child failed", 0), 0u) << stopped;
    Bytes file = fat::read_file(image);
    ASSERT_EQ(file.size(), before.size() + 512 + 2 * MIB);
    GetParam().lose(file, before.size());
    fat::write_file(image, file);
    const Bytes saved = fat::read_file(record);

    expect::expect_run(run::run_tool("lndos", {"--restore", image}, run::Env{}), "",
                       "lndos: '" + image + "' restored from the undo record of an interrupted run\n", 0);
    EXPECT_TRUE(fat::read_file(image) == before) << "the file is not the one before";
    struct stat st{};
    EXPECT_NE(stat(record.c_str(), &st), 0) << "the record is removed";

    // A record of format 3 is read as it always was: its entries must lie inside the file, so
    // only the grown one is restored.
    fat::write_file(image, file);
    UndoRecord r;
    ASSERT_EQ(decode_undo_record(saved.data(), saved.size(), &r), nullptr);
    r.version = UNDO_VERSION_BY_SECTOR;
    fat::write_file(record, encode_undo_record(r));
    const run::Result older = run::run_tool("lndos", {"--restore", image}, run::Env{});
    EXPECT_EQ(older.exit_code, file.size() == r.grown_bytes ? 0 : 1) << run::describe(older);
}

INSTANTIATE_TEST_SUITE_P(Growths, GrowthStopped, ::testing::ValuesIn(GROWTH_CASES), expect::ByName());

}  // namespace
