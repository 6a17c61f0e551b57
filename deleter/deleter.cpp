// The deleter's main routine: the frame's steps in the deleter's order, the search for the file's
// short entry in its parent directory (by its long name when no short entry bears the name
// typed), DOS's delete, and the write-back of the directory with the long-name entries and the
// short entry marked deleted.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "deleter/deleter.h"
#include "names/long_name.h"
#include "volume/dos_view.h"
#include "volume/frame.h"
#include "volume/writer.h"

namespace {

const char* const HELP[] = {
    "<LnErase> VFAT Delete File    Version 0.10",
    "Copyright (C) 2026 the lntools authors",
    "",
    "Usage: lnerase [optionn] pathname",
    "Options:",
    "/? print help",
};

// The file's short name as a directory entry's name field, a first byte 0xE5 stored as 0x05 as
// DOS stores it. False for a name longer than 8 bytes or an extension longer than 3: DOS would cut
// such a name and delete a file the user did not name, so it names no file here.
bool form_target(const char* name, const char* extension, uint8_t target[DIR_NAME_BYTES]) {
    const size_t name_bytes = std::strlen(name);
    const size_t extension_bytes = std::strlen(extension);  // with its dot
    if (name_bytes > DIR_BASE_BYTES || extension_bytes > 1 + DIR_EXT_BYTES) return false;
    char component[DIR_BASE_BYTES + 1 + DIR_EXT_BYTES + 1];
    std::snprintf(component, sizeof component, "%s%s", name, extension);
    component_name(component, static_cast<int>(std::strlen(component)), target);
    return true;
}

// A slot that DOS's own search can find by name. DOS passes over volume labels and long-name
// entries (both carry the label bit), so such a slot is never the entry it deletes, even when its
// first 11 bytes spell the name.
bool names_target(const uint8_t* slot, const uint8_t target[DIR_NAME_BYTES]) {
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
        if (!is_link(cluster, params)) return false;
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

// How many slots of the image DOS's search could find by the target name.
uint16_t slots_naming(const DirImage& image, const uint8_t target[DIR_NAME_BYTES]) {
    uint16_t count = 0;
    for (uint16_t i = 0; i < image.slot_count; ++i) {
        const uint8_t* slot = slot_at(image.slots, i);
        if (slot[DIR_NAME] == SLOT_END) break;
        if (names_target(slot, target)) ++count;
    }
    return count;
}

// The last component of the path as typed and upper-cased, or null when the split path's parts
// do not add up to it: a part longer than its buffer is cut, and a name cut short is another name.
const char* typed_component(const ToolPath& t) {
    const size_t in_front = std::strlen(t.drive) + std::strlen(t.directory);
    if (in_front + std::strlen(t.name) + std::strlen(t.extension) != std::strlen(t.path)) return nullptr;
    return t.path + in_front;
}

// A name that no short entry bears may be a long name: the one entry that bears it is deleted as
// if its short name had been typed, so short_path, the target and DOS's delete all name that entry.
// False when no long name, or more than one, equals the name, or when that entry cannot be named
// to DOS alone by its short name. A directory ends the run as its short name would.
bool by_long_name(const ToolPath& t, const DirImage& image, char short_path[PATH_BUFFER_BYTES],
                  char long_name[PATH_BUFFER_BYTES], uint8_t target[DIR_NAME_BYTES]) {
    const char* typed = typed_component(t);
    if (typed == nullptr) return false;
    const int32_t found = find_long_name(image.slots, image.slot_count, typed);
    if (found < 0) return false;
    const uint8_t* slot = slot_at(image.slots, static_cast<uint16_t>(found));
    char name[SHORT_NAME_TEXT_BYTES];
    if (!short_name_text(slot, name)) return false;
    const int length = std::snprintf(short_path, PATH_BUFFER_BYTES, "%s%s%s", t.drive, t.directory, name);
    if (length < 0 || length >= PATH_BUFFER_BYTES) return false;
    // Another entry of that short name would be deleted in its place or beside it.
    if (slots_naming(image, slot) != 1) return false;
    if (slot[DIR_ATTRIBUTES] & ATTR_DIRECTORY) fatal_error(ERR_REMOVE_DIR);
    // The name matched the one typed, so it is as long as that and fits where that stood.
    if (!long_name_in_cp932(image.slots, static_cast<uint16_t>(found), long_name, PATH_BUFFER_BYTES)) return false;
    std::memcpy(target, slot, DIR_NAME_BYTES);
    return true;
}

}  // namespace

int deleter_main(int argc, char** argv) {
    record_dos_version();
    if (argc < 2 || is_help_request(argv[1])) show_help(HELP, std::size(HELP));

    ToolPath t;
    DriveParams params;
    DiskFree free_space;
    ErrorCode failure;
    if (prepare_tool_path(argv[1], &t, &params, &free_space, &failure) != 0) fatal_error(failure);
    const char* path = t.path;
    const PathKind kind = t.kind;
    if (kind == PATH_DIR || kind == PATH_ROOT) fatal_error(ERR_REMOVE_DIR);

    char parent[PATH_BUFFER_BYTES];
    std::snprintf(parent, sizeof parent, "%s%s", t.drive, t.directory);
    DirImage image = load_tool_directory(parent, &params);
    uint8_t target[DIR_NAME_BYTES];
    const bool short_form = form_target(t.name, t.extension, target);
    char short_path[PATH_BUFFER_BYTES];
    char long_name[PATH_BUFFER_BYTES] = "";
    if (!short_form || slots_naming(image, target) == 0) {
        if (!by_long_name(t, image, short_path, long_name, target)) {
            free_directory(&image);
            fatal_error(ERR_REMOVE_FILE);
        }
        path = short_path;
        // The frame checked the path typed; DOS must read the short name built from the entry as
        // the tool does too.
        if (!dos_reads_alike(path)) refuse_misread_path();
    }

    // The scan goes on after a match: a damaged directory can hold two live entries of one name,
    // and DOS, asked again, deletes the second, whose long name must go with it.
    bool found = false;
    for (uint16_t i = 0; i < image.slot_count; ++i) {
        uint8_t* slot = slot_at(image.slots, i);
        if (slot[DIR_NAME] == SLOT_END) break;
        if (!names_target(slot, target)) continue;
        // DOS finds the file by its own lookup: it must find this very entry, or it would delete
        // another file than the one the user named.
        if (!dos_sees_slot(path, FIND_FILES, slot)) {
            free_directory(&image);
            fatal_error(ERR_REMOVE_FILE);
        }
        if (long_name[0] != '\0') print_out("Delete %s %s\n", path, long_name);
        else print_out("Delete %s\n", path);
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
