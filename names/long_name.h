// The long name of a short entry in code page 932, as the lister shows it and the deleter names
// it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t LONG_NAME_BYTES = 256;

// Fills name with the long name of the short entry in slot s, converted to code page 932 and
// closed by a NUL, cut after the last whole character that fits; an empty string when the entry
// has no long name by the group rule.
void gather_long_name(const uint8_t* slots, uint16_t s, char name[LONG_NAME_BYTES]);

// Writes the long name of the short entry in slot s in code page 932 into text, closed by a NUL
// within size bytes (size 1 or more), cut after the last whole character that fits. Returns
// whether the whole name fits.
bool long_name_in_cp932(const uint8_t* slots, uint16_t s, char* text, size_t size);
