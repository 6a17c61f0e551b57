// Volumes whose root does not fill its last sector (224 entries of 2048- or 4096-byte sectors,
// as mkfs.fat makes a 1440 KiB floppy with -S): DOS rounds the root area up to whole sectors and
// the host DOS does too. The tools reach the root's whole sectors; a root whose entries run on
// past them is refused, since the tools would not see those entries.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/run_tool.h"

namespace {

const run::Env MTOOLS = {{"MTOOLS_SKIP_CHECK", "1"}};

struct Case {
    std::string name;
    int sector_bytes;
};

class PartialRoot : public ::testing::TestWithParam<Case> {
protected:
    run::TempDir dir;
    std::string image = dir.file("a.img");

    void SetUp() override {
        const std::string bytes = std::to_string(GetParam().sector_bytes);
        const run::Result made = run::run_program(
            {"mkfs.fat", "-C", "-F", "12", "-S", bytes, "-i", "1234ABCD", image, "1440"});
        ASSERT_EQ(made.exit_code, 0) << run::describe(made);
        // mtools 4.0 puts the data area one sector early on these volumes, where DOS and fsck.fat
        // have the root's last sector: a file of zeros there first keeps both views sound.
        fat::write_file(dir.file("pad"), fat::Bytes(4096, 0));
        const run::Result pad = run::run_program({"mcopy", "-i", image, dir.file("pad"), "::/PAD.BIN"}, MTOOLS);
        ASSERT_EQ(pad.exit_code, 0) << run::describe(pad);
        for (const std::string name : {"zeta", "alpha", "mid"}) {
            fat::write_file(dir.file(name), fat::Bytes(name.begin(), name.end()));
            const run::Result copied = run::run_program(
                {"mcopy", "-i", image, dir.file(name), "::/" + name + "-long-name.txt"}, MTOOLS);
            ASSERT_EQ(copied.exit_code, 0) << run::describe(copied);
        }
        expect_clean();
    }

    run::Result tool(const std::string& name, const std::string& path) {
        return run::run_tool(name, {path}, run::machine_env({"A=" + image, "", ""}));
    }

    void expect_clean() {
        const run::Result fsck = run::run_program({"fsck.fat", "-n", image});
        EXPECT_EQ(fsck.exit_code, 0) << run::describe(fsck);
    }

    std::string mdir() { return run::run_program({"mdir", "-a", "-i", image, "::/"}, MTOOLS).out; }
};

TEST_P(PartialRoot, LnviewListsTheRootAsMdirDoes) {
    const run::Result r = tool("lnview", "A:\\");
    EXPECT_EQ(r.exit_code, 0) << run::describe(r);
    for (const std::string name : {"zeta-long-name.txt", "alpha-long-name.txt", "mid-long-name.txt"}) {
        EXPECT_NE(r.out.find(name), std::string::npos) << name << "\n" << run::describe(r);
        EXPECT_NE(mdir().find(name), std::string::npos) << name;
    }
}

TEST_P(PartialRoot, LnorderAndLneraseLeaveFsckClean) {
    const run::Result sorted = tool("lnorder", "A:\\");
    EXPECT_EQ(sorted.exit_code, 0) << run::describe(sorted);
    expect_clean();
    const std::string listing = mdir();
    EXPECT_LT(listing.find("alpha-long-name.txt"), listing.find("mid-long-name.txt")) << listing;
    EXPECT_LT(listing.find("mid-long-name.txt"), listing.find("zeta-long-name.txt")) << listing;

    const run::Result erased = tool("lnerase", "A:\\MID-LO~1.TXT");
    EXPECT_EQ(erased.exit_code, 0) << run::describe(erased);
    expect_clean();
    EXPECT_EQ(mdir().find("mid-long-name.txt"), std::string::npos);
}

// Every slot of the whole sectors is in use or deleted, and the directory goes on in the last,
// partial sector: those entries are beyond the tools, which refuse the volume.
TEST_P(PartialRoot, EntriesPastTheWholeSectorsAreRefused) {
    fat::Bytes bytes = fat::read_file(image);
    const size_t sector = static_cast<size_t>(GetParam().sector_bytes);
    const size_t root = 3 * sector;  // one reserved sector, two FATs of one sector
    const size_t whole = 224 * 32 / sector * sector;
    for (size_t at = root + 10 * 32; at < root + whole; at += 32) bytes[at] = 0xE5;  // after the files
    fat::poke_bytes(bytes, root + whole, "LATE    TXT");
    fat::write_file(image, bytes);
    for (const std::string name : {"lnview", "lnorder"}) {
        const run::Result r = tool(name, "A:\\");
        EXPECT_EQ(r.exit_code, 1) << run::describe(r);
        EXPECT_EQ(r.err, expect::no_dpb('A', "root directory holds entries past its last whole "
                                              "sector, which the tools cannot reach"));
    }
    EXPECT_TRUE(fat::read_file(image) == bytes);
}

INSTANTIATE_TEST_SUITE_P(Floppies, PartialRoot,
                         ::testing::Values(Case{"sectors_of_2048", 2048}, Case{"sectors_of_4096", 4096}),
                         expect::ByName());

}  // namespace
