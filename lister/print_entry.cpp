// One entry line of the listing, the counters, and the comma grouping of figures.
#include <cstring>

#include "lister/lister.h"
#include "volume/dir_entry.h"
#include "volume/frame.h"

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

namespace {

// The column texts are set by hand, byte for byte what "%12s%14s%10s%7s" of the name, size, date
// and time texts gives: a listing of 20,000 entries spends most of its time formatting otherwise.

// Appends text right-aligned in width columns, as "%<width>s" does.
char* put_right(char* out, const char* text, size_t width) {
    const size_t length = std::strlen(text);
    if (length < width) {
        std::memset(out, ' ', width - length);
        out += width - length;
    }
    std::memcpy(out, text, length);
    return out + length;
}

// Writes value in decimal with at least min_digits digits (leading zeros), as "%0<n>u" does,
// and returns the end.
char* put_decimal(char* out, uint32_t value, int min_digits) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < min_digits) digits[n++] = '0';
    while (n > 0) *out++ = digits[--n];
    return out;
}

// "%02d-%02d-%02d": month, day, and the year field plus 80.
void date_text(uint16_t word, char text[16]) {
    char* out = put_decimal(text, (word >> 5) & 0x0F, 2);
    *out++ = '-';
    out = put_decimal(out, word & 0x1F, 2);
    *out++ = '-';
    out = put_decimal(out, static_cast<uint32_t>((word >> 9) + DOS_EPOCH_YEAR_SHOWN), 2);
    *out = '\0';
}

// "%2d:%02d": hour and minute.
void time_text(uint16_t word, char text[8]) {
    const uint32_t hour = word >> 11;
    char* out = text;
    if (hour < 10) *out++ = ' ';
    out = put_decimal(out, hour, 1);
    *out++ = ':';
    out = put_decimal(out, (word >> 5) & 0x3F, 2);
    *out = '\0';
}

}  // namespace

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
        *put_decimal(size, bytes, 1) = '\0';
        group_thousands(size);
    }

    char date[16];
    date_text(load_le16(slot + DIR_DATE), date);
    char time[8];
    time_text(load_le16(slot + DIR_TIME), time);

    // The four columns, then the long name after a blank, or the line end alone.
    char line[12 + 14 + 10 + 7 + 1 + LONG_NAME_BYTES + 1];
    char* out = put_right(line, name, 12);
    out = put_right(out, size, 14);
    out = put_right(out, date, 10);
    out = put_right(out, time, 7);
    char long_name[LONG_NAME_BYTES];
    gather_long_name(slots, s, long_name);
    if (long_name[0] != '\0') {
        *out++ = ' ';
        out = put_right(out, long_name, 0);
    }
    *out++ = '\n';
    put_out(line, static_cast<size_t>(out - line));
}
