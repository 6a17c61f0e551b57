// The long-name group rule, shared by the lister, the sorter and the deleter.
#include "volume/dir_entry.h"

namespace {

// The offsets of the 13 UCS-2 characters of a long-name entry, in name order.
constexpr size_t CHARACTER_OFFSETS[LFN_CHARS_PER_ENTRY] = {
    LFN_CHARS1,      LFN_CHARS1 + 2,  LFN_CHARS1 + 4,  LFN_CHARS1 + 6, LFN_CHARS1 + 8,
    LFN_CHARS2,      LFN_CHARS2 + 2,  LFN_CHARS2 + 4,  LFN_CHARS2 + 6, LFN_CHARS2 + 8,
    LFN_CHARS2 + 10, LFN_CHARS3,      LFN_CHARS3 + 2,
};

}  // namespace

uint8_t short_name_checksum(const uint8_t* slot) {
    uint8_t sum = 0;
    for (size_t i = 0; i < DIR_NAME_BYTES; ++i)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + slot[DIR_NAME + i]);
    return sum;
}

uint16_t long_name_count(const uint8_t* slots, uint16_t s) {
    const uint8_t checksum = short_name_checksum(slot_at(slots, s));
    // The mask keeps 0x80 and no number with 0x40 can equal k, so k never passes 63.
    for (uint16_t k = 1; k <= s; ++k) {
        const uint8_t* slot = slot_at(slots, static_cast<uint16_t>(s - k));
        if (slot[LFN_ATTRIBUTES] != ATTR_LONG_NAME) return 0;
        const uint8_t sequence = slot[LFN_SEQUENCE];
        if ((sequence & LFN_NUMBER_MASK) != k || slot[LFN_CHECKSUM] != checksum) return 0;
        if (sequence & LFN_LAST) return k;
    }
    return 0;
}

uint16_t long_name_unit(const uint8_t* slots, uint16_t s, uint16_t n) {
    const uint16_t k = static_cast<uint16_t>(1 + n / LFN_CHARS_PER_ENTRY);
    const uint8_t* entry = slot_at(slots, static_cast<uint16_t>(s - k));
    return load_le16(entry + CHARACTER_OFFSETS[n % LFN_CHARS_PER_ENTRY]);
}
