// The long name of a short entry, gathered from the long-name entries in front of it and
// converted character by character to code page 932.
#include "names/long_name.h"

#include "names/cp932.h"
#include "volume/dir_entry.h"

bool long_name_in_cp932(const uint8_t* slots, uint16_t s, char* text, size_t size) {
    size_t used = 0;
    const uint32_t units = uint32_t{long_name_count(slots, s)} * LFN_CHARS_PER_ENTRY;
    bool whole = true;
    for (uint32_t n = 0; n < units; ++n) {
        const uint16_t code = to_cp932(long_name_unit(slots, s, static_cast<uint16_t>(n)));
        const uint8_t first = static_cast<uint8_t>(code);
        const uint8_t second = static_cast<uint8_t>(code >> 8);
        // The name ends at U+0000, the only unit that converts to a NUL byte.
        if (first == 0) break;
        const size_t width = second != 0 ? 2 : 1;
        if (used + width > size - 1) {
            whole = false;
            break;
        }
        text[used++] = static_cast<char>(first);
        if (second != 0) text[used++] = static_cast<char>(second);
    }
    text[used] = '\0';
    return whole;
}

void gather_long_name(const uint8_t* slots, uint16_t s, char name[LONG_NAME_BYTES]) {
    long_name_in_cp932(slots, s, name, LONG_NAME_BYTES);
}
