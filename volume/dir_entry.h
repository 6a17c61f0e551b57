// The two 32-byte slot layouts of a FAT directory, the short entry (DirEntry) and the VFAT
// long-name entry (LongNameEntry), read and written through little-endian byte accessors over
// the raw slot bytes; and the rule that ties a long-name group to its short entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "volume/bytes.h"

constexpr size_t SLOT_BYTES = 32;

// DirEntry fields (byte offsets in the slot).
constexpr size_t DIR_NAME = 0;           // 8 bytes, blank-padded; first byte also marks the slot
constexpr size_t DIR_EXT = 8;            // 3 bytes, blank-padded
constexpr size_t DIR_NAME_BYTES = 11;    // name and ext together
constexpr size_t DIR_BASE_BYTES = 8;     // the name without its extension
constexpr size_t DIR_EXT_BYTES = 3;
constexpr size_t DIR_ATTRIBUTES = 11;
constexpr size_t DIR_TIME = 22;          // hours 15-11, minutes 10-5, seconds/2 4-0
constexpr size_t DIR_DATE = 24;          // year-1980 15-9, month 8-5, day 4-0
constexpr size_t DIR_FIRST_CLUSTER = 26;
constexpr size_t DIR_SIZE = 28;

// LongNameEntry fields.
constexpr size_t LFN_SEQUENCE = 0;   // number in bits 0-5, 0x40 on the last entry of the group
constexpr size_t LFN_CHARS1 = 1;     // characters 1-5, UCS-2
constexpr size_t LFN_ATTRIBUTES = 11;
constexpr size_t LFN_CHECKSUM = 13;
constexpr size_t LFN_CHARS2 = 14;    // characters 6-11
constexpr size_t LFN_CHARS3 = 28;    // characters 12-13
constexpr size_t LFN_CHARS_PER_ENTRY = 13;

// First-byte marks.
constexpr uint8_t SLOT_END = 0x00;
constexpr uint8_t SLOT_DELETED = 0xE5;
constexpr uint8_t SLOT_DOT = 0x2E;

// Sequence-byte bits of a long-name entry.
constexpr uint8_t LFN_LAST = 0x40;
constexpr uint8_t LFN_NUMBER_MASK = 0xBF;  // clears 0x40 only: a deleted entry never matches

// Attribute bits.
constexpr uint8_t ATTR_READ_ONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_VOLUME_LABEL = 0x08;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;
constexpr uint8_t ATTR_LONG_NAME = 0x0F;   // the whole byte

// Slot i of a directory image, which is one flat array of slots however large it is.
inline uint8_t* slot_at(uint8_t* slots, uint16_t i) { return slots + size_t{i} * SLOT_BYTES; }
inline const uint8_t* slot_at(const uint8_t* slots, uint16_t i) {
    return slots + size_t{i} * SLOT_BYTES;
}

// The VFAT checksum of a short entry's 11 name bytes, which every long-name entry of its group
// carries at offset 13: the sum rotated right by one bit before each byte is added, in 8 bits.
uint8_t short_name_checksum(const uint8_t* slot);

// The long-name group of the short entry in slot s: walking back from s with k = 1, 2, ...,
// slot s - k belongs to the group while it exists, its attribute byte is exactly 0x0F, its
// sequence byte masked with 0xBF equals k and its checksum is the short entry's; the walk must
// end at a slot whose sequence byte has 0x40 set. Returns the number of long-name slots taken
// (1 to 63), s - 1 down to s - count; 0 when the walk stops before a slot with 0x40 (a gap, a
// deleted entry, a wrong checksum, slot 0 reached): such an entry has no long name at all, for
// a part of a group may as well be left over from another file's. Long-name slots that belong
// to no group are orphans, which no tool takes for anything.
uint16_t long_name_count(const uint8_t* slots, uint16_t s);

// Unit n (from 0, in name order) of the long name of the short entry in slot s, whose group
// long_name_count gives as count entries; n must be below 13 x count. The name ends at its first
// U+0000, or after the last unit of the group when none ends it.
uint16_t long_name_unit(const uint8_t* slots, uint16_t s, uint16_t n);
