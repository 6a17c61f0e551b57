// lnorder on any image: it ends with one of its messages or its sorted directory; a refusal
// writes nothing, and a sort writes nothing but directory sectors (never the boot sector or a FAT).
#include <cstring>

#include "fuzz/harness.h"
#include "sorter/sorter.h"

namespace {

const char* const PATHS[] = {"A:\\SUB", "A:\\", "A:\\SUB\\DEEP", "A:\\FILE.TXT"};
const char* const OPTIONS[] = {"/f", "/e"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* path = PATHS[data[0] % (sizeof PATHS / sizeof PATHS[0])];
    const char* option = OPTIONS[(data[0] >> 4) & 1];
    std::vector<uint8_t> image = image_of_input(data + 1, size - 1);
    const std::vector<uint8_t> before = image;
    const ToolRun run = run_tool_in_memory(sorter_main, {"lnorder", option, path}, image);
    require(run.exit_code == 0 || run.exit_code == 1, "lnorder ends with 0 or 1");
    const bool wrote = run.counts.small_writes + run.counts.large_writes != 0;
    require(run.exit_code == 0 || !wrote, "a refused sort writes nothing");
    const Layout l = layout_of(before);
    if (wrote && l.valid)
        require(std::memcmp(image.data(), before.data(), l.root_start) == 0,
                "lnorder writes no boot or FAT sector");
    return 0;
}
