// The deleter's long-name walk: the group in front of a short entry, marked deleted in the image.
#include "deleter/deleter.h"
#include "volume/dir_entry.h"

void erase_long_name(uint8_t* slots, uint16_t i) {
    const uint16_t count = long_name_count(slots, i);
    for (uint16_t k = 1; k <= count; ++k)
        slot_at(slots, static_cast<uint16_t>(i - k))[LFN_SEQUENCE] = SLOT_DELETED;
}
