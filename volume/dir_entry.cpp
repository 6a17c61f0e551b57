// The long-name group rule, shared by the lister, the sorter and the deleter.
#include "volume/dir_entry.h"

uint16_t long_name_count(const uint8_t* slots, uint16_t s) {
    uint16_t k = 1;
    while (k <= s) {
        const uint8_t* slot = slot_at(slots, static_cast<uint16_t>(s - k));
        if (slot[LFN_ATTRIBUTES] != ATTR_LONG_NAME) break;
        const uint8_t sequence = slot[LFN_SEQUENCE];
        if ((sequence & LFN_NUMBER_MASK) != k) break;
        if (sequence & LFN_LAST) return k;
        ++k;
    }
    return static_cast<uint16_t>(k - 1);
}
