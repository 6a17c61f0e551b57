// The deleter's lookup by long name: a file named by its long name, as the systems that write long
// names match them, and the 8.3 name by which DOS then deletes it.
#include <cstring>

#include "deleter/deleter.h"
#include "names/cp932.h"
#include "volume/dir_entry.h"

namespace {

uint8_t ascii_upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 0x20) : c; }

// An entry DOS's own search can find by name: live, neither a label nor a long-name slot, nor
// the dot entries.
bool is_named_entry(const uint8_t* slot) {
    return slot[DIR_NAME] != SLOT_END && slot[DIR_NAME] != SLOT_DELETED &&
           slot[DIR_NAME] != SLOT_DOT && (slot[DIR_ATTRIBUTES] & ATTR_VOLUME_LABEL) == 0;
}

// A byte DOS takes in an 8.3 name outside a double-byte character: no control character, no
// lower-case letter (DOS's lookup would upper-case it and miss the entry), nothing that DOS reads
// as a separator or a wildcard.
bool is_name_byte(uint8_t c) {
    if (c <= 0x20 || (c >= 'a' && c <= 'z')) return false;
    for (const char* refused = "\"*+,./:;<=>?[\\]|"; *refused != '\0'; ++refused)
        if (c == static_cast<uint8_t>(*refused)) return false;
    return true;
}

// Appends the field's bytes without their blank padding; false when a byte is not one DOS takes
// in a name, or a blank stands inside it.
bool append_field(const uint8_t* field, size_t width, char** out) {
    size_t used = width;
    while (used > 0 && field[used - 1] == ' ') --used;
    for (size_t i = 0; i < used; ++i) {
        if (is_lead_byte(field[i])) {
            if (i + 1 == used) return false;  // half a character
            *(*out)++ = static_cast<char>(field[i++]);
        } else if (!is_name_byte(field[i])) {
            return false;
        }
        *(*out)++ = static_cast<char>(field[i]);
    }
    return true;
}

// A wildcard names no long name: DOS would read it as one, and a long name that holds it
// cannot be told from the names it stands for. A trail byte is never '*' or '?', so a byte scan
// finds them only as characters of their own.
bool holds_wildcard(const char* typed) {
    for (; *typed != '\0'; ++typed) {
        if (*typed == '*' || *typed == '?') return true;
    }
    return false;
}

// The typed character at text in the form of a code page 932 table entry (first byte low, second
// byte high) and its width in bytes: 0 at the end of the text and for a lead byte with nothing
// behind it.
size_t character_at(const char* text, uint16_t* character) {
    const uint8_t first = static_cast<uint8_t>(text[0]);
    if (first == 0) return 0;
    if (!is_lead_byte(first)) {
        *character = first;
        return 1;
    }
    const uint8_t second = static_cast<uint8_t>(text[1]);
    if (second == 0) return 0;
    *character = static_cast<uint16_t>(first | (second << 8));
    return 2;
}

bool is_ascii_letter(uint16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// One stored unit against one typed character. The letters A to Z and a to z match in either
// case, as the systems that write long names match them; anything else only as the character that
// code page 932 holds the unit as, and only when that character is the unit itself.
bool unit_matches(uint16_t unit, uint16_t character) {
    if (is_ascii_letter(unit))
        return is_ascii_letter(character) && ascii_upper(static_cast<uint8_t>(unit)) ==
                                                 ascii_upper(static_cast<uint8_t>(character));
    return to_cp932(unit) == character && cp932_is_exact(unit);
}

}  // namespace

bool long_name_matches(const char* typed, const uint8_t* slots, uint16_t s) {
    if (holds_wildcard(typed)) return false;
    const uint32_t units = uint32_t{long_name_count(slots, s)} * LFN_CHARS_PER_ENTRY;
    if (units == 0) return false;
    size_t at = 0;
    for (uint32_t n = 0; n < units; ++n) {
        const uint16_t unit = long_name_unit(slots, s, static_cast<uint16_t>(n));
        if (unit == 0x0000) break;
        uint16_t character;
        const size_t width = character_at(typed + at, &character);
        if (width == 0 || !unit_matches(unit, character)) return false;
        at += width;
    }
    return typed[at] == '\0';
}

int32_t find_long_name(const uint8_t* slots, uint16_t count, const char* typed) {
    int32_t found = LONG_NAME_NONE;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* slot = slot_at(slots, i);
        if (slot[DIR_NAME] == SLOT_END) break;
        if (!is_named_entry(slot) || !long_name_matches(typed, slots, i)) continue;
        if (found != LONG_NAME_NONE) return LONG_NAME_SEVERAL;
        found = i;
    }
    return found;
}

bool short_name_text(const uint8_t* slot, char text[SHORT_NAME_TEXT_BYTES]) {
    uint8_t name[DIR_NAME_BYTES];
    std::memcpy(name, slot, DIR_NAME_BYTES);
    // 0x05 stands for a first byte 0xE5, which DOS's lookup turns back into 0x05.
    if (name[0] == 0x05) name[0] = SLOT_DELETED;
    char* out = text;
    if (name[0] == ' ' || !append_field(name + DIR_NAME, DIR_BASE_BYTES, &out)) return false;
    char* dot = out;
    *out++ = '.';
    if (!append_field(name + DIR_EXT, DIR_EXT_BYTES, &out)) return false;
    if (out == dot + 1) out = dot;
    *out = '\0';
    return true;
}
