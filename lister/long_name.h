// The long name of a short entry in code page 932, as the lister shows it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t LONG_NAME_BYTES = 256;

// Fills name with the long name of the short entry in slot s, converted to code page 932 and
// closed by a NUL, cut after the last whole character that fits; an empty string when the entry
// has no long name by the group rule.
void gather_long_name(const uint8_t* slots, uint16_t s, char name[LONG_NAME_BYTES]);
