// The deleter: one file deleted by DOS, and the long-name entries that DOS leaves in front of its
// short entry marked deleted in the parent directory, which is then written back.
#pragma once

#include <cstdint>

// Marks the long-name group in front of the short entry in slot i deleted (0xE5), in the image
// only: the slots that long_name_count takes for slot i, and no others. Slot i itself is left to
// the caller.
void erase_long_name(uint8_t* slots, uint16_t i);

// Whether a long name typed (the name part of the argument, upper-cased) and a long name stored,
// both in code page 932, are equal when the case of the ASCII letters is ignored, as the systems
// that write long names match them. Double-byte characters are compared exactly.
bool long_names_equal(const char* typed, const char* stored);

constexpr int32_t LONG_NAME_NONE = -1;
constexpr int32_t LONG_NAME_SEVERAL = -2;

// The slot of the one entry among the first count slots (up to the end mark) whose long name
// equals name, for DOS's search finds by name: neither deleted, nor a label, nor a dot entry.
// LONG_NAME_NONE when there is none, LONG_NAME_SEVERAL when more than one long name is equal to it.
int32_t find_long_name(const uint8_t* slots, uint16_t count, const char* name);

// The 8.3 name of a short entry as a path names it ("README.TXT", "FILE"), a first byte 0x05
// written back as 0xE5. False when DOS could not be asked for it by that name: a byte that is
// no name character (a blank inside, a lower-case letter, a wildcard, a separator), or half a
// double-byte character.
constexpr int SHORT_NAME_TEXT_BYTES = 13;  // 8, the dot, 3 and the NUL
bool short_name_text(const uint8_t* slot, char text[SHORT_NAME_TEXT_BYTES]);

// The deleter's main routine; returns the exit code.
int deleter_main(int argc, char** argv);
