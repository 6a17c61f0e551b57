// One entry line of the listing, the counters, and the comma grouping of figures.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "lister/lister.h"
#include "volume/volume.h"

uint16_t file_count = 0;
uint16_t dir_count = 0;
uint32_t byte_total = 0;

namespace {

constexpr int NUMBER_BYTES = 260;
constexpr int DOS_EPOCH_YEAR_SHOWN = 80;  // the year field counts from 1980

// Reverses a string in place by characters: a double-byte character keeps its byte order.
void reverse_text(char* s) {
    char copy[NUMBER_BYTES];
    const size_t n = std::strlen(s);
    if (n >= sizeof copy) return;
    std::memcpy(copy, s, n);
    for (size_t i = 0; i < n;) {
        const size_t width = (is_lead_byte(static_cast<uint8_t>(copy[i])) && i + 1 < n) ? 2 : 1;
        std::memcpy(s + n - i - width, copy + i, width);
        i += width;
    }
}

}  // namespace

char* group_thousands(char* digits) {
    char work[NUMBER_BYTES];
    reverse_text(digits);
    size_t out = 0;
    for (size_t j = 0; digits[j] != '\0' && out + 2 < sizeof work; ++j) {
        if (j != 0 && j % 3 == 0) work[out++] = ',';
        work[out++] = digits[j];
    }
    work[out] = '\0';
    reverse_text(work);
    std::strcpy(digits, work);
    return digits;
}

void print_entry(const uint8_t* slots, uint16_t s) {
    const uint8_t* slot = slot_at(slots, s);
    if (slot[DIR_NAME] == SLOT_DELETED || (slot[DIR_ATTRIBUTES] & ATTR_VOLUME_LABEL)) return;

    char name[13];
    std::memcpy(name, slot + DIR_NAME, 8);
    name[8] = ' ';
    std::memcpy(name + 9, slot + DIR_EXT, 3);
    name[12] = '\0';

    char size[NUMBER_BYTES];
    if (slot[DIR_ATTRIBUTES] & ATTR_DIRECTORY) {
        ++dir_count;
        std::strcpy(size, "   <DIR>      ");
    } else {
        const uint32_t bytes = load_le32(slot + DIR_SIZE);
        byte_total += bytes;
        ++file_count;
        std::snprintf(size, sizeof size, "%" PRIu32, bytes);
        group_thousands(size);
    }

    const uint16_t date_word = load_le16(slot + DIR_DATE);
    char date[16];
    std::snprintf(date, sizeof date, "%02d-%02d-%02d", (date_word >> 5) & 0x0F, date_word & 0x1F,
                  (date_word >> 9) + DOS_EPOCH_YEAR_SHOWN);

    const uint16_t time_word = load_le16(slot + DIR_TIME);
    char time[8];
    std::snprintf(time, sizeof time, "%2d:%02d", time_word >> 11, (time_word >> 5) & 0x3F);

    print_out("%12s%14s%10s%7s", name, size, date, time);

    char long_name[256];
    gather_long_name(slots, s, long_name);
    if (long_name[0] != '\0') print_out(" %s\n", long_name);
    else print_out("\n");
}
