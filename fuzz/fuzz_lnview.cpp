// lnview on any image: it ends with one of its messages or its listing, and writes nothing.
#include "fuzz/harness.h"
#include "lister/lister.h"

namespace {

const char* const PATHS[] = {"A:\\", "A:\\SUB", "A:\\SUB\\DEEP", "A:\\FILE.TXT", "A:\\SUB\\..\\SUB"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* path = PATHS[data[0] % (sizeof PATHS / sizeof PATHS[0])];
    std::vector<uint8_t> image = image_of_input(data + 1, size - 1);
    const std::vector<uint8_t> before = image;
    const ToolRun run = run_tool_in_memory(lister_main, {"lnview", path}, image);
    require(run.exit_code == 0 || run.exit_code == 1, "lnview ends with 0 or 1");
    require(run.counts.small_writes == 0 && run.counts.large_writes == 0, "lnview writes nothing");
    require(image == before, "lnview leaves the image as it was");
    return 0;
}
