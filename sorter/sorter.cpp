// The sorter's main routine: the frame's steps in the sorter's order, two loads of the same
// directory, collection, sort and placement, and the one store that is the run's only write.
#include "sorter/sorter.h"

#include <iterator>

#include "sorter/reorder.h"
#include "sorter/sort_order.h"
#include "volume/frame.h"
#include "volume/writer.h"

namespace {

// Both images come from the same directory under the writer's lock, so they agree; placement
// indexes the target by the source's slots, and would run off a smaller target if they did not.
bool same_directory(const DirImage& source, const DirImage& target) {
    return source.slot_count == target.slot_count && source.first_cluster == target.first_cluster;
}

}  // namespace

int sorter_main(int argc, char** argv) {
    record_dos_version();
    const CommandLine line = read_command_line(argc, argv);
    if (line.help) show_help(SORT_HELP, std::size(SORT_HELP));
    sort_order = line.order;

    ToolPath t;
    DriveParams params;
    DiskFree free_space;
    ErrorCode failure;
    if (prepare_tool_path(line.directory, &t, &params, &free_space, &failure) != 0) fatal_error(failure);
    const char* path = t.path;
    const PathKind kind = t.kind;

    print_out("\n Sort the Directory of %s\n\n", path);
    if (kind == PATH_NOT_DIR) fatal_error(ERR_BAD_DIRECTORY);

    // The source is only read, so every decision sees the directory as it was on the disk. It
    // is loaded last, being given back first: the memory on top is what the store takes next.
    DirImage target = load_tool_directory(path, &params);
    DirImage source = load_tool_directory(path, &params);
    if (!same_directory(source, target)) fatal_error(ERR_NO_MEMORY);

    MoveList moves = allocate_move_list(source.slot_count);
    if (moves == nullptr) fatal_error(ERR_NO_MEMORY);
    const uint16_t count = collect_entries(source, &target, moves);
    sort_entries(moves, count, sort_order);
    if (count > 0 && place_entries(source, &target, moves) != 0) fatal_error(ERR_MOVE_HIDDEN);

    // The store looks the chain up as it writes, a FAT sector in a block of its own each time.
    // With the source and the move list given back first, that block is there whenever the
    // target's load found one: a directory that DOS's memory barely holds is never left half
    // written because a lookup between two clusters found no memory.
    free_move_list(moves);
    free_directory(&source);
    if (store_directory(&params, target.slot_count, target.first_cluster, target.slots) != 0)
        fatal_error(ERR_WRITE);
    free_directory(&target);
    return EXIT_DONE;
}
