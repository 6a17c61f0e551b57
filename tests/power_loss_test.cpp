// A power loss at any moment of a writing run: the run's calls that change files and folders are
// logged, the states of the disk that a power loss allows are built from them (see
// tests/support/crash_states.h: at 512-byte pieces, under the POSIX model), and each one is laid
// on the image and the folders of its records. lndos --restore then gives the image as it was
// before the run, or finds the finished run with no record left; it never refuses a record.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dos/host/disk/disk.h"
#include "tests/support/container_image.h"
#include "tests/support/crash_states.h"
#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/in_child.h"
#include "tests/support/run_tool.h"

namespace {

using fat::Bytes;

constexpr size_t STATES = 250;  // a case's states, at most

// Where a case's image and state folder are, under the case's folder.
struct Scene {
    std::string image;
    std::string state_home;  // XDG_STATE_HOME
};

struct Case {
    std::string name;
    std::function<Scene(const std::string& root)> lay;
    // The run whose calls are logged to log: empty, or what went wrong.
    std::function<std::string(const Scene& scene, const std::string& log)> run;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const box::Chs FLOPPY_2HD{77, 2, 8, 1024};

// A volume whose SUB holds long-named files in reverse order, in more sectors than one, for
// lnorder to sort; and SUB\GONE.TXT, a long-named file of 800 clusters (its chain in several
// sectors of each FAT), for lnerase.
Bytes volume(const fat::Geometry& g) {
    fat::Volume v = fat::make_volume(g);
    const fat::Dir sub = fat::add_subdirectory(v, fat::root(), 0, "SUB", uint16_t{6});
    uint16_t slot = 2;
    for (int i = 0; i < 24; ++i) {
        const std::string name = "F" + std::to_string(60 - i);
        const std::u16string long_name = u"A file called " + std::u16string(name.begin(), name.end());
        slot = fat::put_slots(
            v, sub, slot,
            fat::long_named(long_name, fat::short_entry(name + std::string(8 - name.size(), ' ') + "TXT")));
    }
    const std::vector<uint16_t> chain = fat::allocate_chain(v, 800);
    fat::put_slots(
        v, sub, slot,
        fat::long_named(u"The file that goes.txt", fat::short_entry("GONE    TXT", fat::A_ARCHIVE, 0, 0,
                                                                    chain[0], 800 * fat::cluster_bytes(g))));
    return v.bytes;
}

fat::Geometry floppy_2hd() { return {1024, 1, 1, 2, 192, 1232, 0xFE, 2}; }

// The image in root/disks, the user's own; the state folder there already, as after a first run.
Scene private_scene(const std::string& root, const std::string& name, const Bytes& file) {
    EXPECT_EQ(mkdir((root + "/disks").c_str(), 0700), 0);
    EXPECT_EQ(mkdir((root + "/state").c_str(), 0700), 0);
    EXPECT_EQ(mkdir((root + "/state/lndos").c_str(), 0700), 0);
    const Scene s{root + "/disks/" + name, root + "/state"};
    fat::write_file(s.image, file);
    return s;
}

std::function<std::string(const Scene&, const std::string&)> tool_run(const std::string& tool,
                                                                      const std::string& path) {
    return [tool, path](const Scene& s, const std::string& log) {
        run::Env env = run::machine_env({"A=" + s.image, "", ""});
        env.push_back({"XDG_STATE_HOME", s.state_home});
        env.push_back({"LNDOS_CALL_LOG", log});
        const run::Result r = run::run_tool(tool, {path}, env);
        return r.exit_code == 0 && r.err.empty() ? std::string() : run::describe(r);
    };
}

// An 8 MiB dynamic VHD of four 2 MiB blocks of which only the first holds anything.
constexpr uint64_t MIB = 1024 * 1024;
Bytes vhd_disk() {
    Bytes disk(8 * MIB, 0);
    for (size_t i = 0; i < 4096; ++i) disk[i] = static_cast<uint8_t>(i * 7 + 1);
    return disk;
}

// Eight sectors into block 2, never written, through the disk layer: the file grows by a block.
// The log and the state folder are the child's alone.
std::string grow_the_vhd(const Scene& s, const std::string& log) {
    return run::in_child("", "", [&] {
        setenv("LNDOS_CALL_LOG", log.c_str(), 1);
        setenv("XDG_STATE_HOME", s.state_home.c_str(), 1);
        Disk* d = nullptr;
        if (const std::string why = disk_open(s.image, DISK_WRITE, &d); !why.empty()) return why;
        bool refused = false;
        if (const std::string why = disk_open_container(*d, 1, &refused); !why.empty()) return why;
        uint8_t data[8 * 512];
        std::memset(data, 0xA5, sizeof data);
        if (disk_write(*d, 5 * MIB + 1024, 512, 8, data) != 0) return std::string("the write failed");
        return std::string(disk_finish_all() ? "" : "the write-out failed");
    });
}

const std::vector<Case> CASES = {
    {"d88_1024_byte_sectors",
     [](const std::string& root) {
         return private_scene(root, "disk.d88", box::d88(volume(floppy_2hd()), FLOPPY_2HD));
     },
     tool_run("lnorder", "A:\\SUB")},
    {"hdi_1024_byte_sectors",
     [](const std::string& root) {
         return private_scene(root, "disk.hdi", box::anex86(volume(floppy_2hd()), FLOPPY_2HD));
     },
     tool_run("lnorder", "A:\\SUB")},
    {"growing_dynamic_vhd",
     [](const std::string& root) { return private_scene(root, "disk.vhd", box::vhd_dynamic(vhd_disk())); },
     grow_the_vhd},
    {"raw_floppy",
     [](const std::string& root) { return private_scene(root, "floppy.img", volume(fat::floppy_1440k())); },
     tool_run("lnerase", "A:\\SUB\\GONE.TXT")},
    // An image in a folder that others can write keeps its record in the state folder, which
    // this first run makes, with the folders above it.
    {"fresh_state_folder",
     [](const std::string& root) {
         const std::string open = root + "/open";
         EXPECT_EQ(mkdir(open.c_str(), 0700), 0);
         EXPECT_EQ(chmod(open.c_str(), 01777), 0);
         const Scene s{open + "/floppy.img", root + "/home/ann/.local/state"};
         fat::write_file(s.image, volume(fat::floppy_1440k()));
         return s;
     },
     tool_run("lnorder", "A:\\SUB")},
};

// The lines of lndos --restore that are not those of a restore, of nothing to restore, or of a
// temporary or empty record removed.
std::string unexpected_lines(const std::string& err, const std::string& image) {
    std::istringstream lines(err);
    std::string line, odd;
    const std::string start = "lndos: '" + image + "'";
    const auto ends_with = [&line](const std::string& end) {
        return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
    };
    while (std::getline(lines, line)) {
        const bool known = line.rfind(start, 0) == 0 &&
                           (line == start + " restored from the undo record of an interrupted run" ||
                            line == start + " has no undo record: nothing to restore" ||
                            ends_with("', the unfinished undo record of a run stopped before it wrote") ||
                            ends_with("' is empty and holds nothing to restore"));
        if (!known) odd += line + "\n";
    }
    return odd;
}

std::string records_in(const crash::Tree& tree) {
    std::string found;
    const std::string suffix = ".lndos-undo";
    for (const auto& [path, node] : tree)
        if (path.size() > suffix.size() &&
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
            found += path + "\n";
    return found;
}

class PowerLoss : public ::testing::TestWithParam<Case> {};

TEST_P(PowerLoss, EveryStateRestoresTheImageBeforeOrHoldsTheFinishedRun) {
    const Case& c = GetParam();
    run::TempDir dir, logs;
    char* real = realpath(dir.path.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string root = real;
    std::free(real);
    const Scene scene = c.lay(root);
    const std::string image = scene.image.substr(root.size() + 1);
    const crash::Tree before = crash::read_tree(root);
    const std::string log = logs.file("calls");
    ASSERT_EQ(c.run(scene, log), "");
    crash::Tree on_disk = crash::read_tree(root);
    const Bytes& image_before = before.at(image).bytes;
    const Bytes image_after = on_disk.at(image).bytes;
    ASSERT_FALSE(image_after == image_before) << "the run wrote nothing";
    const std::vector<crash::Call> calls = crash::read_log(log);

    size_t restored = 0;
    bool failed = false;
    const size_t states = crash::visit_crash_states(
        root, before, calls, STATES, 1, [&](const crash::Tree& state, const std::string& how) {
            if (failed) return;
            SCOPED_TRACE(how);
            crash::lay_tree(root, on_disk, state);
            const run::Result r =
                run::run_tool("lndos", {"--restore", scene.image}, {{"XDG_STATE_HOME", scene.state_home}});
            on_disk = crash::read_tree(root);
            const Bytes& now = on_disk.at(image).bytes;
            EXPECT_EQ(r.exit_code, 0) << run::describe(r);
            EXPECT_EQ(unexpected_lines(r.err, scene.image), "") << run::describe(r);
            EXPECT_TRUE(now == image_before || now == image_after)
                << "the image is neither the one before the run nor the one after";
            EXPECT_EQ(records_in(on_disk), "") << "a record is left";
            if (r.err.find(" restored from the undo record") != std::string::npos) ++restored;
            failed = ::testing::Test::HasFailure();
        });
    std::printf("%s: %zu states from %zu calls, %zu restored from a record\n", c.name.c_str(), states,
                calls.size(), restored);
    EXPECT_GT(restored, 0u) << "no state met a record";
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerLoss, ::testing::ValuesIn(CASES), expect::ByName());

}  // namespace
