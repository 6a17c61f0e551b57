// The fuzz targets' harness: a tool's main routine run in this process on an image in memory,
// its exits caught, and the boot-sector layout that the targets check their rules against.
#include "fuzz/harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/fat_image.h"
#include "volume/reader.h"

namespace {

constexpr size_t MAX_IMAGE_BYTES = 8u << 20;

struct ToolExit {
    int code;
};

[[noreturn]] void exit_to_harness(int code) { throw ToolExit{code}; }

constexpr size_t BOOT_SECTOR_BYTES = 512;

}  // namespace

std::vector<uint8_t> image_of_input(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image(data, data + size);
    if (size >= BOOT_SECTOR_BYTES) {
        const fat::Geometry g = fat::geometry_of(data);
        const uint64_t claimed = uint64_t{g.bytes_per_sector} * g.total_sectors;
        if (claimed > size && claimed <= MAX_IMAGE_BYTES) image.resize(claimed, 0);
    }
    return image;
}

ToolRun run_tool_in_memory(int (*main_routine)(int, char**), const std::vector<std::string>& args,
                           std::vector<uint8_t>& image) {
    static const bool started = [] {
        unsetenv("LNDOS_DRIVES");
        unsetenv("LNDOS_CWD");
        unsetenv("LNDOS_TRACE");
        unsetenv("LNDOS_STOP_AFTER_WRITES");
        return true;
    }();
    (void)started;
    host_dos_start();
    host_set_exit_hook(exit_to_harness);
    host_discard_console(true);
    host_map_memory_drive('A', image.data(), image.size());
    record_dos_version();

    std::vector<std::string> owned = args;
    std::vector<char*> argv;
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    ToolRun run{};
    try {
        run.exit_code = main_routine(static_cast<int>(owned.size()), argv.data());
    } catch (const ToolExit& e) {
        run.exit_code = e.code;
    }
    run.counts = host_disk_counts();
    return run;
}

Layout layout_of(const std::vector<uint8_t>& image) {
    Layout l{};
    if (image.size() < BOOT_SECTOR_BYTES) return l;
    const fat::Geometry g = fat::geometry_of(image.data());
    l.bytes_per_sector = g.bytes_per_sector;
    l.fat_count = g.fat_count;
    l.fat_start = uint32_t{g.reserved_sectors} * g.bytes_per_sector;
    l.fat_bytes = uint32_t{g.sectors_per_fat} * g.bytes_per_sector;
    l.root_start = fat::first_root_sector(g) * g.bytes_per_sector;
    l.valid = l.bytes_per_sector >= BOOT_SECTOR_BYTES && l.root_start <= image.size();
    return l;
}

void require(bool rule, const char* what) {
    if (rule) return;
    std::fprintf(stderr, "broken rule: %s\n", what);
    std::abort();
}

// The tools leave their directory images to DOS to reclaim when they end with a fatal error;
// in this process that is a leak by design, not a fault to report.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
