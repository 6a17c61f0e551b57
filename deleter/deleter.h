// The deleter: one file deleted by DOS, and the long-name entries that DOS leaves in front of its
// short entry marked deleted in the parent directory, which is then written back.
#pragma once

#include <cstdint>

// Marks the long-name group in front of the short entry in slot i deleted (0xE5), in the image
// only: the slots that long_name_count takes for slot i, and no others. Slot i itself is left to
// the caller.
void erase_long_name(uint8_t* slots, uint16_t i);

// Whether typed, a long name as the argument gives it (code page 932, its ASCII letters
// upper-cased), is the long name of the short entry in slot s, as a whole: the name that the
// group rule gives, every UCS-2 unit of it up to its first U+0000, one typed character for each
// unit. A unit matches the character that code page 932 holds it as, an ASCII letter also the
// letter's other case; a unit that the code page holds only as a question mark or a nearest form
// matches nothing, nor does a typed name holding a wildcard. False for an entry without a long
// name.
bool long_name_matches(const char* typed, const uint8_t* slots, uint16_t s);

constexpr int32_t LONG_NAME_NONE = -1;
constexpr int32_t LONG_NAME_SEVERAL = -2;

// The slot of the one entry among the first count slots (up to the end mark) whose long name
// typed matches, for DOS's search finds by name: neither deleted, nor a label, nor a dot entry.
// LONG_NAME_NONE when there is none, LONG_NAME_SEVERAL when it matches more than one.
int32_t find_long_name(const uint8_t* slots, uint16_t count, const char* typed);

// The 8.3 name of a short entry as a path names it ("README.TXT", "FILE"), a first byte 0x05
// written back as 0xE5. False when DOS could not be asked for it by that name: a byte that is
// no name character (a blank inside, a lower-case letter, a wildcard, a separator), or half a
// double-byte character.
constexpr int SHORT_NAME_TEXT_BYTES = 13;  // 8, the dot, 3 and the NUL
bool short_name_text(const uint8_t* slot, char text[SHORT_NAME_TEXT_BYTES]);

// The deleter's main routine; returns the exit code.
int deleter_main(int argc, char** argv);
