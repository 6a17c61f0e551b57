// The long name of a short entry, gathered from the long-name entries in front of it and
// converted character by character to code page 932.
#include "lister/long_name.h"

#include "lister/cp932.h"
#include "volume/dir_entry.h"

namespace {

// The offsets of the 13 UCS-2 characters of a long-name entry, in name order.
constexpr size_t CHARACTER_OFFSETS[LFN_CHARS_PER_ENTRY] = {
    LFN_CHARS1,      LFN_CHARS1 + 2,  LFN_CHARS1 + 4,  LFN_CHARS1 + 6, LFN_CHARS1 + 8,
    LFN_CHARS2,      LFN_CHARS2 + 2,  LFN_CHARS2 + 4,  LFN_CHARS2 + 6, LFN_CHARS2 + 8,
    LFN_CHARS2 + 10, LFN_CHARS3,      LFN_CHARS3 + 2,
};

}  // namespace

void gather_long_name(const uint8_t* slots, uint16_t s, char name[LONG_NAME_BYTES]) {
    size_t used = 0;
    const uint16_t entries = long_name_count(slots, s);
    for (uint16_t n = 1; n <= entries; ++n) {
        const uint8_t* entry = slot_at(slots, static_cast<uint16_t>(s - n));
        for (size_t offset : CHARACTER_OFFSETS) {
            const uint16_t unit = load_le16(entry + offset);
            const uint16_t code = to_cp932(unit);
            const uint8_t first = static_cast<uint8_t>(code);
            const uint8_t second = static_cast<uint8_t>(code >> 8);
            // The name ends at U+0000, the only unit that converts to a NUL byte. A name longer
            // than the buffer is cut after its last whole character.
            const size_t width = second != 0 ? 2 : 1;
            if (first == 0 || used + width > LONG_NAME_BYTES - 1) {
                name[used] = '\0';
                return;
            }
            name[used++] = static_cast<char>(first);
            if (second != 0) name[used++] = static_cast<char>(second);
        }
    }
    name[used] = '\0';
}
