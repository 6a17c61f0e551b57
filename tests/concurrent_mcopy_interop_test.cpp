// mcopy, which takes no lock, writes into the folder that lnorder sorts while it runs: the change
// check refuses the run's writes, so the copied file stays and fsck.fat finds the image clean.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fat_image.h"
#include "tests/support/run_tool.h"

namespace {

TEST(ConcurrentMcopy, TheCopiedFileSurvivesAndTheImageStaysClean) {
    fat::Volume v = fat::make_volume(fat::floppy_1440k());
    const fat::Dir sub = fat::add_subdirectory(v, fat::root(), 0, "SUB", uint16_t{1});
    fat::add_file(v, sub, 2, "ZETA    TXT", "zeta");
    fat::add_file(v, sub, 3, "ALPHA   TXT", "alpha");
    run::TempDir dir;
    const std::string image = dir.file("a.img");
    fat::write_file(image, v.bytes);
    fat::write_file(dir.file("new.txt"), fat::Bytes{'n', 'e', 'w'});
    run::Env env = run::machine_env({"A=" + image, "", ""});
    env.push_back({"LNDOS_BEFORE_CHANGE_CHECK",
                   "MTOOLS_SKIP_CHECK=1 mcopy -i " + image + " " + dir.file("new.txt") + " ::/SUB/NEW.TXT"});
    const run::Result r = run::run_tool("lnorder", {"A:\\SUB"}, env);
    EXPECT_EQ(r.exit_code, 1) << run::describe(r);
    const run::Result listing = run::run_program({"mdir", "-b", "-i", image, "::/SUB"},
                                                 {{"MTOOLS_SKIP_CHECK", "1"}});
    EXPECT_NE(listing.out.find("NEW.TXT"), std::string::npos) << run::describe(listing);
    const run::Result fsck = run::run_program({"fsck.fat", "-n", image});
    EXPECT_EQ(fsck.exit_code, 0) << run::describe(fsck);
}

}  // namespace
