// lnerase on any image: it ends with one of its messages or the deletion; a refusal before DOS's
// delete writes nothing; the boot sector never changes and the FAT copies stay alike.
#include <cstring>

#include "deleter/deleter.h"
#include "fuzz/harness.h"

namespace {

const char* const PATHS[] = {"A:\\SUB\\FILE.TXT", "A:\\FILE.TXT", "A:\\SUB\\ALPHA.TXT",
                             "A:\\SUB\\DEEP\\X.DAT", "A:\\SUB", "A:\\NOSUCH\\FILE.TXT"};

// Only FAT copies that all lie in the image can be compared.
bool fat_copies_alike(const std::vector<uint8_t>& image, const Layout& l) {
    if (uint64_t{l.fat_start} + uint64_t{l.fat_count} * l.fat_bytes > image.size()) return false;
    for (uint32_t i = 1; i < l.fat_count; ++i)
        if (std::memcmp(image.data() + l.fat_start, image.data() + l.fat_start + i * l.fat_bytes,
                        l.fat_bytes) != 0)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* path = PATHS[data[0] % (sizeof PATHS / sizeof PATHS[0])];
    std::vector<uint8_t> image = image_of_input(data + 1, size - 1);
    const std::vector<uint8_t> before = image;
    const ToolRun run = run_tool_in_memory(deleter_main, {"lnerase", path}, image);
    require(run.exit_code == 0 || run.exit_code == 1, "lnerase ends with 0 or 1");
    // After DOS's delete the deleter may still stop ("Write error." when the slot it matched is
    // not the one DOS marked): what DOS changed then stays, as on a real DOS.
    const bool wrote =
        run.counts.small_writes + run.counts.large_writes + run.counts.deletes != 0;
    if (run.exit_code != 0 && !wrote) require(image == before, "a refusal leaves the image as it was");
    const Layout l = layout_of(before);
    if (l.valid && l.fat_start <= before.size()) {
        require(std::memcmp(image.data(), before.data(), l.fat_start) == 0,
                "lnerase never writes the boot sector");
        if (fat_copies_alike(before, l)) require(fat_copies_alike(image, l), "the FAT copies stay alike");
    }
    return 0;
}
