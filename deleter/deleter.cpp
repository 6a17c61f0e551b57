// The deleter's main routine: the frame's steps in the deleter's order, the search for the file's
// short entry in its parent directory, DOS's delete, and the write-back of the directory with the
// long-name entries and the short entry marked deleted.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "deleter/deleter.h"
#include "volume/volume.h"

namespace {

const char* const HELP[] = {
    "<LnErase> VFAT Delete File    Version 0.10",
    "Copyright (C) 2026 the lntools authors",
    "",
    "Usage: lnerase [optionn] pathname",
    "Options:",
    "/? print help",
};

// The file's short name as a directory entry's name field, formed as DOS forms it when it
// resolves the path: cut to 8 and 3, a first byte 0xE5 stored as 0x05. So the scan finds the very
// entry that DOS deletes, also for a name typed longer than 8.3.
void form_target(const char* name, const char* extension, char target[PATH_BUFFER_BYTES]) {
    char component[2 * PATH_PART_BYTES];
    std::snprintf(component, sizeof component, "%s%s", name, extension);
    uint8_t field[DIR_NAME_BYTES];
    component_name(component, static_cast<int>(std::strlen(component)), field);
    std::memcpy(target, field, DIR_NAME_BYTES);
    target[DIR_NAME_BYTES] = '\0';
}

// A slot that DOS's own search can find by name. DOS passes over volume labels and long-name
// entries (both carry the label bit), so such a slot is never the entry it deletes, even when its
// first 11 bytes spell the name.
bool names_target(const uint8_t* slot, const char* target) {
    if (slot[DIR_ATTRIBUTES] & ATTR_VOLUME_LABEL) return false;
    return std::memcmp(slot, target, DIR_NAME_BYTES) == 0;
}

// The sector that holds slot i of a directory image and the slot's byte offset in it, found along
// the directory's chain as the FAT has it now. False when the chain no longer reaches the slot.
bool slot_on_disk(const DriveParams* params, const DirImage& image, uint16_t i, uint32_t* sector,
                  uint16_t* offset) {
    const uint32_t byte = uint32_t{i} * uint32_t{SLOT_BYTES};
    *offset = static_cast<uint16_t>(byte % params->bytes_per_sector);
    if (image.first_cluster == 0) {
        *sector = params->first_root_sector + byte / params->bytes_per_sector;
        return true;
    }
    const uint16_t per_cluster = slots_per_cluster(params);
    if (per_cluster == 0) return false;
    uint16_t cluster = image.first_cluster;
    for (uint16_t k = 0; k < i / per_cluster; ++k) {
        cluster = next_cluster(cluster, params);
        if (cluster < 2 || cluster > params->highest_cluster) return false;
    }
    const uint32_t in_cluster = byte % (uint32_t{per_cluster} * uint32_t{SLOT_BYTES});
    *sector = cluster_sector(cluster, params) + in_cluster / params->bytes_per_sector;
    return true;
}

// Whether DOS's delete marked slot i of the image's directory on the disk. DOS finds the file
// by its own walk from the root; where that walk and the load reach different directories (a
// damaged volume can make them), DOS has deleted another slot than the one the scan matched,
// and the image describes nothing that DOS did.
bool deleted_by_dos(const DriveParams* params, const DirImage& image, uint16_t i) {
    uint32_t sector;
    uint16_t offset;
    if (!slot_on_disk(params, image, i, &sector, &offset)) return false;
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(params->bytes_per_sector));
    if (buffer == nullptr) return false;
    const bool deleted = read_sectors(params->drive, sector, 1, buffer) == 0 &&
                         buffer[offset] == SLOT_DELETED;
    std::free(buffer);
    return deleted;
}

}  // namespace

int deleter_main(int argc, char** argv) {
    record_dos_version();
    if (argc < 2 || is_help_request(argv[1])) show_help(HELP, 6);

    ToolPath t;
    DriveParams params;
    DiskFree free_space;
    if (const ErrorCode error = prepare_tool_path(argv[1], &t, &params, &free_space))
        fatal_error(error);
    const char* path = t.path;
    const PathKind kind = t.kind;
    if (kind == PATH_DIR || kind == PATH_ROOT) fatal_error(ERR_REMOVE_DIR);

    // First the parent directory's path, then, once it is loaded, the target name.
    char buffer[PATH_BUFFER_BYTES];
    std::snprintf(buffer, sizeof buffer, "%s%s", t.drive, t.directory);
    DirImage image = load_directory(buffer, &params);
    if (image.slots == nullptr) fatal_error(ERR_NO_MEMORY);
    form_target(t.name, t.extension, buffer);

    bool found = false;
    for (uint16_t i = 0; i < image.slot_count; ++i) {
        uint8_t* slot = slot_at(image.slots, i);
        if (slot[DIR_NAME] == SLOT_END) break;
        if (!names_target(slot, buffer)) continue;
        print_out("Delete %s\n", path);
        if (dos_delete_file(path).carry) {
            free_directory(&image);
            fatal_error(ERR_REMOVE_FILE);
        }
        // From here on DOS has deleted the file whatever happens. A directory that is not written
        // back, because it is not the one DOS changed or because the write fails, still holds
        // the long-name entries, and the user must hear of it.
        if (!deleted_by_dos(&params, image, i)) fatal_error(ERR_WRITE);
        erase_long_name(image.slots, i);
        slot[DIR_NAME] = SLOT_DELETED;
        if (store_directory(&params, image.slot_count, image.first_cluster, image.slots) != 0)
            fatal_error(ERR_WRITE);
        found = true;
    }
    if (!found) {
        free_directory(&image);
        fatal_error(ERR_REMOVE_FILE);
    }
    free_directory(&image);
    return EXIT_DONE;
}
