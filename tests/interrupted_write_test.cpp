// A run stopped in the middle of its writes (power loss, a killed process) is undone from the
// host DOS's undo record: for every k, a run stopped after its k-th sector write leaves an image
// that lnview shows as it was before the run (without writing it) and that lndos --restore puts
// back byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/container_image.h"
#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/run_tool.h"

namespace {

using namespace expect;

using fat::Volume;

// A floppy with 4-sector clusters and SUB, a directory of three clusters whose entries are out
// of order, so that lnorder rewrites all of it; and a long-named file for lnerase.
Volume make_volume() {
    fat::Geometry g = fat::floppy_1440k();
    g.sectors_per_cluster = 4;
    g.sectors_per_fat = 3;
    Volume v = fat::make_volume(g);
    const fat::Dir sub = fat::add_subdirectory(v, fat::root(), 0, "SUB", uint16_t{3});
    uint16_t slot = 2;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "F" + std::to_string(99 - i);
        const std::string name11 = name + std::string(8 - name.size(), ' ') + "TXT";
        const std::u16string long_name = u"File number " + std::u16string(name.begin(), name.end());
        const uint16_t cluster = fat::allocate_chain(v, 1)[0];
        v.bytes[fat::cluster_offset(v, cluster)] = 'x';
        slot = fat::put_slots(
            v, sub, slot,
            fat::long_named(long_name, fat::short_entry(name11, fat::A_ARCHIVE, 0, 0, cluster, 1)));
    }
    fat::add_file(v, fat::root(), 1, "KEEP    TXT", "kept");
    return v;
}

struct Tool {
    std::string name;
    std::string path;
};
void PrintTo(const Tool& t, std::ostream* os) { *os << t.name; }

const std::vector<Tool> TOOLS = {
    {"lnorder", "A:\\SUB"},
    {"lnerase", "A:\\SUB\\F99.TXT"},
};

class InterruptedWrite : public ::testing::TestWithParam<Tool> {};

size_t sector_writes(const std::string& trace) {
    const fat::Bytes bytes = fat::read_file(trace);
    const std::string text(bytes.begin(), bytes.end());
    size_t sectors = 0;
    for (size_t at = text.find("W "); at != std::string::npos; at = text.find("\nW ", at + 1)) {
        const size_t line = text.rfind(' ', text.find('\n', at + 1));
        sectors += std::stoul(text.substr(line + 1));
    }
    return sectors;
}

TEST_P(InterruptedWrite, NextStartRestoresTheImageForEveryK) {
    const Tool& tool = GetParam();
    const Volume before = make_volume();
    run::TempDir dir;
    const std::string image = dir.file("a.img");
    fat::write_file(image, before.bytes);
    const run::Result listing = run::run_tool("lnview", {"A:\\SUB"}, run::machine_env({"A=" + image, "", ""}));
    ASSERT_EQ(listing.exit_code, 0) << run::describe(listing);

    // A whole run, to learn how many sector writes it makes.
    fat::write_file(image, before.bytes);
    run::Env env = run::machine_env({"A=" + image, "", ""});
    env.push_back({"LNDOS_TRACE", dir.file("trace")});
    const run::Result whole = run::run_tool(tool.name, {tool.path}, env);
    ASSERT_EQ(whole.exit_code, 0) << run::describe(whole);
    const size_t writes = sector_writes(dir.file("trace"));
    ASSERT_GE(writes, 3u);
    const fat::Bytes after = fat::read_file(image);
    ASSERT_FALSE(after == before.bytes);
    struct stat st{};
    EXPECT_NE(stat((image + ".lndos-undo").c_str(), &st), 0) << "a finished run leaves no record";

    for (size_t k = 1; k <= writes; ++k) {
        SCOPED_TRACE("stopped after sector write " + std::to_string(k));
        fat::write_file(image, before.bytes);
        run::Env stop = run::machine_env({"A=" + image, "", ""});
        stop.push_back({"LNDOS_STOP_AFTER_WRITES", std::to_string(k)});
        const run::Result stopped = run::run_tool(tool.name, {tool.path}, stop);
        EXPECT_NE(stopped.exit_code, 0) << run::describe(stopped);
        if (k < writes) {
            EXPECT_FALSE(fat::read_file(image) == before.bytes);
        }

        const fat::Bytes stopped_image = fat::read_file(image);
        const run::Result shown = run::run_tool("lnview", {"A:\\SUB"}, run::machine_env({"A=" + image, "", ""}));
        EXPECT_EQ(shown.exit_code, 0) << run::describe(shown);
        EXPECT_EQ(shown.out, listing.out) << "lnview shows the image as it was before the run";
        EXPECT_EQ(shown.err, "LNDOS_DRIVES: '" + image +
                                 "' is shown as it was before an interrupted run; its undo record '" +
                                 image + ".lndos-undo' stays for the next writing run or lndos --restore\n");
        EXPECT_TRUE(fat::read_file(image) == stopped_image) << "lnview wrote to the image";

        const run::Result restored = run::run_tool("lndos", {"--restore", image}, run::Env{});
        EXPECT_EQ(restored.exit_code, 0) << run::describe(restored);
        EXPECT_EQ(restored.err, "lndos: '" + image +
                                    "' restored from the undo record of an interrupted run\n");
        EXPECT_TRUE(fat::read_file(image) == before.bytes) << "the image is not the one before";
        EXPECT_NE(stat((image + ".lndos-undo").c_str(), &st), 0) << "the record is removed";
        const run::Result fsck = run::run_program({"fsck.fat", "-n", image});
        EXPECT_EQ(fsck.exit_code, 0) << run::describe(fsck);
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, InterruptedWrite, ::testing::ValuesIn(TOOLS), ByName());


// DOS's delete marks the short entry before it frees the chain, and that order holds on the disk:
// a run stopped after its first sector write, with no restore after it, leaves the entry deleted
// and the FAT as it was, which only leaks the file's clusters.
TEST(InterruptedDelete, MarksTheEntryBeforeAnyFatSectorChanges) {
    const Volume before = make_volume();
    run::TempDir dir;
    const std::string image = dir.file("a.img");
    fat::write_file(image, before.bytes);
    run::Env stop = run::machine_env({"A=" + image, "", ""});
    stop.push_back({"LNDOS_STOP_AFTER_WRITES", "1"});
    const run::Result stopped = run::run_tool("lnerase", {"A:\\SUB\\F99.TXT"}, stop);
    ASSERT_EQ(stopped.exit_code, 137) << run::describe(stopped);

    const Volume after{before.geometry, fat::read_file(image)};
    size_t changed_fat = 0, changed_other = 0;
    const size_t fat_start = fat::sector_offset(before, before.geometry.reserved_sectors);
    const size_t fat_end = fat::sector_offset(before, fat::first_root_sector(before.geometry));
    for (size_t i = 0; i < before.bytes.size(); ++i) {
        if (before.bytes[i] == after.bytes[i]) continue;
        if (i >= fat_start && i < fat_end) ++changed_fat;
        else ++changed_other;
    }
    EXPECT_EQ(changed_fat, 0u) << "a FAT sector changed before the entry was marked";
    EXPECT_EQ(changed_other, 1u) << "exactly the first byte of the short entry changes first";
}

// A power loss keeps each 512-byte piece of the file whole, but a sector larger than that, or one
// that straddles a piece's boundary (every D88 sector's data follows a 16-byte header), can land
// in part. The record holds the file's pieces, so any mix of old and new pieces that a stop
// leaves is a stopped run that the restore puts back. The mixes are laid on the image of a run
// stopped once all of its sectors were written, with the record it left.
struct TornCase {
    std::string name;
    std::function<fat::Bytes(const fat::Bytes& volume)> file;
};
void PrintTo(const TornCase& c, std::ostream* os) { *os << c.name; }

const box::Chs FLOPPY_2HD{77, 2, 8, 1024};

const std::vector<TornCase> TORN_CASES = {
    {"d88_1024_byte_sectors", [](const fat::Bytes& v) { return box::d88(v, FLOPPY_2HD); }},
    {"hdi_1024_byte_sectors", [](const fat::Bytes& v) { return box::anex86(v, FLOPPY_2HD); }},
};

// Which of the pieces that the run changed keep their new bytes, the i-th of n.
struct Mix {
    const char* name;
    bool (*keeps_new)(size_t i, size_t n);
};
const Mix MIXES[] = {
    {"every other piece", [](size_t i, size_t) { return i % 2 == 0; }},
    {"the first half", [](size_t i, size_t n) { return i < n / 2; }},
    {"all but the first", [](size_t i, size_t) { return i > 0; }},
    {"only the last", [](size_t i, size_t n) { return i + 1 == n; }},
};

class TornSectors : public ::testing::TestWithParam<TornCase> {};

TEST_P(TornSectors, AnyMixOfOldAndNewPiecesIsRestored) {
    fat::Geometry g{1024, 1, 1, 2, 192, 1232, 0xFE, 2};
    Volume v = fat::make_volume(g);
    const fat::Dir sub = fat::add_subdirectory(v, fat::root(), 0, "SUB", uint16_t{2});
    uint16_t slot = 2;
    for (int i = 0; i < 30; ++i) {
        const std::string name = "F" + std::to_string(60 - i);
        const std::u16string long_name = u"Torn " + std::u16string(name.begin(), name.end());
        slot = fat::put_slots(v, sub, slot,
                              fat::long_named(long_name, fat::short_entry(name + std::string(8 - name.size(), ' ') + "TXT")));
    }
    const fat::Bytes before = GetParam().file(v.bytes);
    run::TempDir dir;
    const std::string image = dir.file("disk.img");
    const std::string record = image + ".lndos-undo";
    fat::write_file(image, before);
    run::Env env = run::machine_env({"A=" + image, "", ""});
    env.push_back({"LNDOS_TRACE", dir.file("trace")});
    ASSERT_EQ(run::run_tool("lnorder", {"A:\\SUB"}, env).exit_code, 0);
    const size_t writes = sector_writes(dir.file("trace"));
    fat::write_file(image, before);
    run::Env stop = run::machine_env({"A=" + image, "", ""});
    stop.push_back({"LNDOS_STOP_AFTER_WRITES", std::to_string(writes)});
    ASSERT_EQ(run::run_tool("lnorder", {"A:\\SUB"}, stop).exit_code, 137);
    const fat::Bytes stopped = fat::read_file(image);
    const fat::Bytes saved = fat::read_file(record);
    std::vector<size_t> changed;
    for (size_t at = 0; at < before.size(); at += 512)
        if (!std::equal(before.begin() + at, before.begin() + std::min(at + 512, before.size()), stopped.begin() + at))
            changed.push_back(at);
    ASSERT_GE(changed.size(), 4u);

    for (const Mix& mix : MIXES) {
        SCOPED_TRACE(mix.name);
        fat::Bytes torn = before;
        for (size_t i = 0; i < changed.size(); ++i)
            if (mix.keeps_new(i, changed.size()))
                std::copy(stopped.begin() + changed[i], stopped.begin() + std::min(changed[i] + 512, stopped.size()),
                          torn.begin() + changed[i]);
        fat::write_file(image, torn);
        fat::write_file(record, saved);
        expect_run(run::run_tool("lndos", {"--restore", image}, run::Env{}), "",
                   "lndos: '" + image + "' restored from the undo record of an interrupted run\n", 0);
        EXPECT_TRUE(fat::read_file(image) == before) << "the image is not the one before";
        struct stat st{};
        EXPECT_NE(stat(record.c_str(), &st), 0) << "the record is removed";
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, TornSectors, ::testing::ValuesIn(TORN_CASES), ByName());

}  // namespace
