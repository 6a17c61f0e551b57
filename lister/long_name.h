// The long name of a short entry in code page 932, as the lister shows it and the deleter matches
// it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t LONG_NAME_BYTES = 256;

// Fills name with the long name of the short entry in slot s, converted to code page 932 and
// closed by a NUL; an empty string when no long-name entry stands in front of it.
void gather_long_name(const uint8_t* slots, uint16_t s, char name[LONG_NAME_BYTES]);
