// The lister's main routine: the frame's steps in the lister's order, the listing loop and the
// two totals lines.
#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "lister/lister.h"
#include "volume/frame.h"

namespace {

const char* const HELP[] = {
    "<LnView> VFAT Directry Viewer    Version 0.10",
    "Copyright (C) 2026 the lntools authors",
    "",
    "Usage: lnview [optionn] dirname",
    "Options:",
    "/? print help",
};

constexpr int NUMBER_BYTES = 260;

void print_totals(const DiskFree& free_space) {
    char number[NUMBER_BYTES];
    std::snprintf(number, sizeof number, "%" PRIu32, byte_total);
    // The counts are 16-bit and shown unsigned: a directory of up to 65,535 entries never shows
    // a negative count.
    print_out("%10u file(s)%15s bytes\n", unsigned{file_count}, group_thousands(number));

    uint32_t free_bytes = uint32_t{free_space.available_clusters} * free_space.sectors_per_cluster;
    free_bytes *= free_space.bytes_per_sector;  // the low 32 bits
    std::snprintf(number, sizeof number, "%" PRIu32, free_bytes);
    print_out("%10u dir(s)%16s bytes free\n", unsigned{dir_count}, group_thousands(number));
}

}  // namespace

int lister_main(int argc, char** argv) {
    record_dos_version();
    const char* argument = argc > 1 ? argv[1] : "";
    if (is_help_request(argument)) show_help(HELP, std::size(HELP));

    ToolPath t;
    DriveParams params;
    DiskFree free_space;
    ErrorCode failure;
    if (prepare_tool_path(argument, &t, &params, &free_space, &failure) != 0) fatal_error(failure);
    const char* path = t.path;
    const PathKind kind = t.kind;

    print_out("\n Directory of %s\n\n", path);
    file_count = 0;
    dir_count = 0;
    byte_total = 0;

    if (kind == PATH_NOT_DIR) fatal_error(ERR_BAD_DIRECTORY);
    DirImage image = load_tool_directory(path, &params);

    for (uint16_t i = 0; i < image.slot_count; ++i) {
        if (slot_at(image.slots, i)[DIR_NAME] == SLOT_END) break;
        print_entry(image.slots, i);
    }
    print_totals(free_space);
    free_directory(&image);
    return EXIT_DONE;
}
