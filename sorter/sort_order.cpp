// The two sort orders, the code page 932 field comparison under them, their sort keys, and the
// sorter's command line and help text.
#include "sorter/sort_order.h"

#include <cstring>

#include "volume/frame.h"

const char* const SORT_HELP[SORT_HELP_LINES] = {
    "<LnOrder> VFAT Directry Sort    Version 0.10",
    "Copyright (C) 2026 the lntools authors",
    "",
    "Usage: lnorder [option] dirname",
    "Options:",
    "/f sort by filename",
    "/e sort by extention",
    "/? print help",
};

SortOrder sort_order = compare_by_name;

namespace {

// The value of the character at field[i] and its length in bytes.
struct Character {
    unsigned value;
    size_t length;
};

Character character_at(const uint8_t* field, size_t i, size_t width) {
    if (is_lead_byte(field[i]) && i + 1 < width)
        return {field[i] * 256u + field[i + 1], 2};
    return {field[i], 1};
}

// Directories before everything else; 0 when both or neither are directories.
int compare_kind(const uint8_t* a, const uint8_t* b) {
    const bool a_dir = (a[DIR_ATTRIBUTES] & ATTR_DIRECTORY) != 0;
    const bool b_dir = (b[DIR_ATTRIBUTES] & ATTR_DIRECTORY) != 0;
    if (a_dir == b_dir) return 0;
    return a_dir ? -1 : 1;
}

}  // namespace

int compare_field(const uint8_t* a, const uint8_t* b, size_t width) {
    // Equal bytes are equal characters, so the walk only needs to keep to the character
    // boundaries until the first byte that differs; sorting thousands of names that share
    // their first bytes spends nearly all its time here.
    size_t i = 0;
    while (i < width && a[i] == b[i]) {
        if (a[i] == 0) return 0;
        if (is_lead_byte(a[i]) && i + 1 < width) {
            // Same lead byte: the second bytes decide, and a 0 there ends both fields.
            if (a[i + 1] != b[i + 1]) return a[i + 1] < b[i + 1] ? -1 : 1;
            if (a[i + 1] == 0) return 0;
            i += 2;
        } else {
            i += 1;
        }
    }
    if (i == width) return 0;
    const Character ca = character_at(a, i, width);
    const Character cb = character_at(b, i, width);
    return ca.value < cb.value ? -1 : 1;
}

size_t field_key(const uint8_t* field, size_t width, uint8_t* key) {
    constexpr uint8_t ESCAPE_SINGLE = 0xFE;
    constexpr uint8_t ESCAPE_DOUBLE = 0xFF;
    size_t n = 0;
    for (size_t i = 0; i < width;) {
        const Character c = character_at(field, i, width);
        if (c.length == 2) {
            key[n++] = ESCAPE_DOUBLE;
            key[n++] = field[i];
            key[n++] = field[i + 1];
        } else {
            if (c.value >= ESCAPE_SINGLE) key[n++] = ESCAPE_SINGLE;
            key[n++] = field[i];
        }
        // A character that ends in a 0 byte ends the text: nothing after it counts.
        if (field[i + c.length - 1] == 0) break;
        i += c.length;
    }
    return n;
}

void sort_key(const uint8_t* entry, SortOrder order, uint8_t key[SORT_KEY_BYTES]) {
    std::memset(key, 0, SORT_KEY_BYTES);
    key[0] = (entry[DIR_ATTRIBUTES] & ATTR_DIRECTORY) ? 0 : 1;
    size_t n = 1;
    if (order == compare_by_extension) n += field_key(entry + DIR_EXT, DIR_EXT_BYTES, key + n);
    field_key(entry + DIR_NAME, DIR_NAME_BYTES, key + n);
}

int compare_by_name(const uint8_t* a, const uint8_t* b) {
    const int kind = compare_kind(a, b);
    if (kind != 0) return kind;
    return compare_field(a + DIR_NAME, b + DIR_NAME, DIR_NAME_BYTES);
}

int compare_by_extension(const uint8_t* a, const uint8_t* b) {
    const int kind = compare_kind(a, b);
    if (kind != 0) return kind;
    const int by_extension = compare_field(a + DIR_EXT, b + DIR_EXT, DIR_EXT_BYTES);
    if (by_extension != 0) return by_extension;
    return compare_field(a + DIR_NAME, b + DIR_NAME, DIR_NAME_BYTES);
}

CommandLine read_command_line(int argc, const char* const* argv) {
    if (argc < 2 || is_help_request(argv[1])) return {true, compare_by_name, nullptr};
    const SortOrder order = std::strcmp(argv[1], "/e") == 0 ? compare_by_extension : compare_by_name;
    return {false, order, argv[argc - 1]};
}
