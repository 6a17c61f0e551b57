// Conversion of UCS-2 code units to code page 932 (Shift_JIS as defined for Windows).
#pragma once

#include <cstdint>

#include "names/cp932_ranges.h"

constexpr int CP932_TABLE_ENTRIES = 27648;

// The code page 932 form of each UCS-2 unit of the ranges below: the low byte is the first byte
// of the output, the high byte the second byte of a double-byte character or 0 for a single
// byte.
extern const uint16_t CP932_TABLE[CP932_TABLE_ENTRIES];

// The table entry of a UCS-2 unit; 0x003F (the question mark) outside the table's ranges.
uint16_t to_cp932(uint16_t unit);

// Whether the table entry of a unit is that unit's own code, the one that code page 932 turns
// back into the unit: false where the table stands a question mark in for a character the code
// page lacks, and for the Latin-1 letters and signs it prints in their nearest form (e acute as
// e, the yen sign as 0x5C). A name holding such a unit prints, but is not what it prints as.
bool cp932_is_exact(uint16_t unit);
