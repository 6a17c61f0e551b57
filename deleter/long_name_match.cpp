// The deleter's lookup by long name: a file named by its long name, as the systems that write long
// names match them, and the 8.3 name by which DOS then deletes it.
#include <cstring>

#include "deleter/deleter.h"
#include "lister/long_name.h"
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

}  // namespace

bool long_names_equal(const char* typed, const char* stored) {
    size_t i = 0;
    for (; typed[i] != '\0' && stored[i] != '\0'; ++i) {
        const uint8_t a = static_cast<uint8_t>(typed[i]);
        const uint8_t b = static_cast<uint8_t>(stored[i]);
        if (is_lead_byte(a)) {
            // A double-byte character is compared whole and exactly, its second byte included.
            if (a != b || typed[i + 1] != stored[i + 1]) return false;
            if (typed[++i] == '\0') return true;
            continue;
        }
        if (ascii_upper(a) != ascii_upper(b)) return false;
    }
    return typed[i] == stored[i];
}

int32_t find_long_name(const uint8_t* slots, uint16_t count, const char* name) {
    int32_t found = LONG_NAME_NONE;
    char stored[LONG_NAME_BYTES];
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* slot = slot_at(slots, i);
        if (slot[DIR_NAME] == SLOT_END) break;
        if (!is_named_entry(slot)) continue;
        gather_long_name(slots, i, stored);
        if (stored[0] == '\0' || !long_names_equal(name, stored)) continue;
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
