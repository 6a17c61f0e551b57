#include "fuzz/harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "volume/reader.h"

namespace {

constexpr size_t MAX_IMAGE_BYTES = 8u << 20;

struct ToolExit {
    int code;
};

[[noreturn]] void exit_to_harness(int code) { throw ToolExit{code}; }

uint32_t le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

std::vector<uint8_t> image_of_input(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image(data, data + size);
    if (size >= 512) {
        const uint64_t bps = le(data + 11, 2);
        uint64_t total = le(data + 19, 2);
        if (total == 0) total = le(data + 32, 4);
        const uint64_t claimed = bps * total;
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
    if (image.size() < 512) return l;
    l.bytes_per_sector = le(image.data() + 11, 2);
    const uint32_t reserved = le(image.data() + 14, 2);
    l.fat_count = image[16];
    const uint32_t sectors_per_fat = le(image.data() + 22, 2);
    l.fat_start = reserved * l.bytes_per_sector;
    l.fat_bytes = sectors_per_fat * l.bytes_per_sector;
    l.root_start = l.fat_start + l.fat_count * l.fat_bytes;
    l.valid = l.bytes_per_sector >= 512 && l.root_start <= image.size();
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
