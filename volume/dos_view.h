// What DOS itself sees, beside what the tools read below it. The tools read a directory from
// the sectors and then have DOS act on what they found: before they act, DOS must see the same
// entry through the same path, and read the path's bytes as the same characters.
#pragma once

#include <cstdint>

// Find first's attributes for the entries a path may name: hidden and system ones beside
// plain files, and for a directory on the path, directories.
constexpr uint16_t FIND_FILES = 0x06;
constexpr uint16_t FIND_DIRECTORIES = 0x16;

// Whether DOS's find first on path (in a transfer area of the tools' own) finds the entry whose
// 32 bytes are slot: the same 8.3 name, attribute byte, time, date and size. False when DOS
// finds nothing, or another entry.
bool dos_sees_slot(const char* path, uint16_t attributes, const uint8_t* slot);

// Whether DOS's own lead bytes cut text into the characters that code page 932's cut it into.
// A DOS of another code page (437 or 850, with no double-byte characters) reads a path that holds
// a byte of 0x81 to 0x9F or 0xE0 to 0xFC otherwise: the byte after it is a character of its own
// there, a backslash among them.
bool dos_reads_alike(const char* text);
