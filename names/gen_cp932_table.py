#!/usr/bin/env python3
"""Writes names/cp932_table.cpp, the UCS-2 to code page 932 table of lnview and lnerase, and
names/cp932_ranges.h, the UCS-2 ranges it covers and the bytes of the code page's double-byte
codes.

Usage: python3 names/gen_cp932_table.py OUTPUT_FOLDER

It writes cp932_table.cpp and cp932_ranges.h into the folder.

The table is built by decoding every code of code page 932 with Python's own cp932 codec and
inverting the result. Python's encoder cannot be used for this: for the IBM extension characters
it picks the NEC-selected codes (lead bytes 0xED and 0xEE), which the lister must never print.
The few codes whose Unicode character is fixed by the lister rather than by the codec are pinned
below, so the output does not depend on the Python release. Before anything is written the
result is checked against the shape the lister relies on; a codec that disagrees stops the run.
"""

import os
import sys

# (first unit, last unit, index of the first entry): the eight UCS-2 ranges of the table.
RANGES = [
    (0x0000, 0x00FF, 0),
    (0x0300, 0x04FF, 256),
    (0x2000, 0x26FF, 768),
    (0x3000, 0x33FF, 2560),
    (0x4E00, 0x9FFF, 3584),
    (0xE000, 0xE7FF, 24576),
    (0xF800, 0xFAFF, 26624),
    (0xFF00, 0xFFFF, 27392),
]
ENTRIES = 27648
QUESTION = 0x003F

# Expected shape of the finished table.
DOUBLE_BYTE_ENTRIES = 9215
QUESTION_ENTRIES = 18165
OTHER_SINGLE_BYTE_ENTRIES = 268

# (first byte, last byte): the lead bytes of the double-byte codes, and their second bytes.
LEAD_BYTE_RANGES = [(0x81, 0x9F), (0xE0, 0xFC)]
TRAIL_BYTE_RANGES = [(0x40, 0x7E), (0x80, 0xFC)]


def bytes_of(ranges):
    return [byte for first, last in ranges for byte in range(first, last + 1)]


LEAD_BYTES = bytes_of(LEAD_BYTE_RANGES)
TRAIL_BYTES = bytes_of(TRAIL_BYTE_RANGES)

# Where one character has several codes, the lowest rank wins. Single bytes and the
# user-defined area are ranked too, only so that a codec that maps them onto another code's
# character is caught as a collision instead of silently winning.
RANK_SINGLE = 0
RANK_JIS = 1
RANK_NEC_ROW13 = 2
RANK_IBM = 3
RANK_USER = 4


def double_byte_rank(lead):
    """Rank of a double-byte code by its lead byte; None for codes that are never taken."""
    if 0x81 <= lead <= 0x84 or 0x88 <= lead <= 0x9F or 0xE0 <= lead <= 0xEA:
        return RANK_JIS
    if lead == 0x87:
        return RANK_NEC_ROW13
    if 0xFA <= lead <= 0xFC:
        return RANK_IBM
    if 0xF0 <= lead <= 0xF9:
        return RANK_USER
    # 0xED and 0xEE hold the NEC-selected copies of the IBM extension; 0x85, 0x86, 0xEB, 0xEC
    # and 0xEF hold nothing.
    return None


# Not part of the mapping: these characters print as a question mark whatever the codec says.
UNMAPPED = {0x2016, 0x2212, 0x301C}

# Double-byte codes whose character is fixed: the wave dash family, where copies of the
# mapping differ from one another.
PINNED_DOUBLE = {
    0x815F: 0xFF3C,
    0x8160: 0xFF5E,
    0x8161: 0x2225,
    0x817C: 0xFF0D,
}


def single_byte_char(byte):
    """Character of a single-byte code, or None for a lead byte."""
    if byte <= 0x7F:
        return byte
    if byte == 0x80:
        return 0x0080
    if byte == 0xA0:
        return 0xF8F0
    if 0xA1 <= byte <= 0xDF:
        return 0xFF61 + (byte - 0xA1)
    if byte >= 0xFD:
        return 0xF8F1 + (byte - 0xFD)
    return None


def user_defined_char(lead, trail):
    """Private-use character of a code of the user-defined area (lead bytes 0xF0 to 0xF9)."""
    position = trail - 0x40 if trail <= 0x7E else trail - 0x41
    return 0xE000 + (lead - 0xF0) * 188 + position


# Characters of the Latin-1 range that code page 932 lacks, printed in their nearest form.
NEAREST_FORMS = {
    0x00A1: 0x21,
    0x00A2: (0x81, 0x91),
    0x00A3: (0x81, 0x92),
    0x00A5: 0x5C,
    0x00A6: 0x7C,
    0x00A9: 0x63,
    0x00AA: 0x61,
    0x00AB: (0x81, 0xE1),
    0x00AC: (0x81, 0xCA),
    0x00AD: 0x2D,
    0x00AE: 0x52,
    0x00AF: (0x81, 0x50),
    0x00B2: 0x32,
    0x00B3: 0x33,
    0x00B5: (0x83, 0xCA),
    0x00B7: (0x81, 0x45),
    0x00B8: (0x81, 0x43),
    0x00B9: 0x31,
    0x00BA: 0x6F,
    0x00BB: (0x81, 0xE2),
    0x00C7: 0x43,
    0x00D0: 0x44,
    0x00D1: 0x4E,
    0x00D8: 0x4F,
    0x00DD: 0x59,
    0x00DE: 0x54,
    0x00DF: 0x73,
    0x00E7: 0x63,
    0x00F0: 0x64,
    0x00F1: 0x6E,
    0x00F8: 0x6F,
    0x00FD: 0x79,
    0x00FE: 0x74,
    0x00FF: 0x79,
}
for first, last, byte in [
    (0x00C0, 0x00C6, 0x41), (0x00C8, 0x00CB, 0x45), (0x00CC, 0x00CF, 0x49),
    (0x00D2, 0x00D6, 0x4F), (0x00D9, 0x00DC, 0x55),
    (0x00E0, 0x00E6, 0x61), (0x00E8, 0x00EB, 0x65), (0x00EC, 0x00EF, 0x69),
    (0x00F2, 0x00F6, 0x6F), (0x00F9, 0x00FC, 0x75),
]:
    for unit in range(first, last + 1):
        NEAREST_FORMS[unit] = byte


class TableError(Exception):
    pass


def table_index(unit):
    for first, last, index in RANGES:
        if first <= unit <= last:
            return index + (unit - first)
    return None


def entry_of(code_bytes):
    """Table entry of a code: first byte in the low byte, second byte (if any) in the high byte."""
    if len(code_bytes) == 1:
        return code_bytes[0]
    return code_bytes[0] | (code_bytes[1] << 8)


def decode_one(code_bytes):
    try:
        text = bytes(code_bytes).decode("cp932")
    except UnicodeDecodeError:
        return None
    if len(text) != 1:
        raise TableError("code %s decodes to %d characters" % (bytes(code_bytes).hex(), len(text)))
    return ord(text)


def codes():
    """Every code of the code page with its rank and character, in code order."""
    for byte in range(0x100):
        char = single_byte_char(byte)
        if char is not None:
            yield (byte,), RANK_SINGLE, char
    for lead in LEAD_BYTES:
        rank = double_byte_rank(lead)
        if rank is None:
            continue
        for trail in TRAIL_BYTES:
            code = (lead << 8) | trail
            if rank == RANK_USER:
                char = user_defined_char(lead, trail)
            elif code in PINNED_DOUBLE:
                char = PINNED_DOUBLE[code]
            else:
                char = decode_one((lead, trail))
            if char is not None:
                yield (lead, trail), rank, char


def build_table():
    chosen = {}  # character -> (rank, code bytes)
    for code_bytes, rank, char in codes():
        if char in UNMAPPED:
            continue
        if table_index(char) is None:
            raise TableError("code %s decodes to U+%04X, outside the table's ranges"
                             % (bytes(code_bytes).hex(), char))
        held = chosen.get(char)
        if held is None or rank < held[0]:
            chosen[char] = (rank, code_bytes)
        elif rank == held[0]:
            raise TableError("codes %s and %s of one class both decode to U+%04X"
                             % (bytes(held[1]).hex(), bytes(code_bytes).hex(), char))

    table = [QUESTION] * ENTRIES
    for char, (_, code_bytes) in chosen.items():
        table[table_index(char)] = entry_of(code_bytes)

    for unit, form in sorted(NEAREST_FORMS.items()):
        if table[unit] != QUESTION:
            raise TableError("U+%04X already has the code %04X" % (unit, table[unit]))
        table[unit] = entry_of(form if isinstance(form, tuple) else (form,))
    return table


def check_shape(table):
    double = sum(1 for entry in table if entry > 0xFF)
    question = sum(1 for entry in table if entry == QUESTION)
    single = ENTRIES - double - question
    zero_low = [i for i, entry in enumerate(table) if entry & 0xFF == 0]
    if (double, question, single) != (DOUBLE_BYTE_ENTRIES, QUESTION_ENTRIES,
                                      OTHER_SINGLE_BYTE_ENTRIES):
        raise TableError("table has %d double-byte, %d question-mark and %d other single-byte "
                         "entries; expected %d, %d and %d"
                         % (double, question, single, DOUBLE_BYTE_ENTRIES, QUESTION_ENTRIES,
                            OTHER_SINGLE_BYTE_ENTRIES))
    if zero_low != [0]:
        raise TableError("entries with a low byte of 0 at indexes %s; only U+0000 may have one"
                         % zero_low[:8])


def render(table):
    lines = [
        "// Generated by names/gen_cp932_table.py from Python's cp932 codec. Do not edit by hand:",
        "// change the generator and run  python3 names/gen_cp932_table.py names",
        "//",
        "// Entry format: low byte = first output byte, high byte = second byte of a double-byte",
        "// character or 0. Each line holds 16 entries; the comment names the unit of its first.",
        "",
        '#include "names/cp932.h"',
        "",
        "const uint16_t CP932_TABLE[CP932_TABLE_ENTRIES] = {",
    ]
    for first, last, index in RANGES:
        lines.append("    // U+%04X to U+%04X" % (first, last))
        for unit in range(first, last + 1, 16):
            at = index + (unit - first)
            values = ", ".join("0x%04X" % entry for entry in table[at:at + 16])
            lines.append("    %s,  // U+%04X" % (values, unit))
    lines.append("};")
    return "\n".join(lines) + "\n"


def render_ranges():
    lines = [
        "// Generated by names/gen_cp932_table.py with names/cp932_table.cpp. Do not edit by hand:",
        "// change the generator and run  python3 names/gen_cp932_table.py names",
        "//",
        "// The UCS-2 ranges of the code page 932 table, and the bytes of the code page's",
        "// double-byte codes: the lead bytes and the bytes that may follow one.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "// From first to last, at the table's entries from first_entry on; in order, each range's",
        "// entries right after the one before.",
        "struct Cp932Range {",
        "    uint16_t first;",
        "    uint16_t last;",
        "    uint16_t first_entry;",
        "};",
        "",
        "inline constexpr Cp932Range CP932_RANGES[] = {",
    ]
    lines += ["    {0x%04X, 0x%04X, %d}," % r for r in RANGES]
    lines += [
        "};",
        "",
        "// From first to last.",
        "struct Cp932ByteRange {",
        "    uint8_t first;",
        "    uint8_t last;",
        "};",
    ]
    for name, ranges in (("LEAD", LEAD_BYTE_RANGES), ("TRAIL", TRAIL_BYTE_RANGES)):
        lines += [
            "",
            "inline constexpr Cp932ByteRange CP932_%s_BYTES[] = {" % name,
        ]
        lines += ["    {0x%02X, 0x%02X}," % r for r in ranges]
        lines.append("};")
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: python3 names/gen_cp932_table.py OUTPUT_FOLDER\n")
        return 2
    try:
        table = build_table()
        check_shape(table)
    except TableError as error:
        sys.stderr.write("gen_cp932_table.py: %s\n" % error)
        return 1
    for name, text in (("cp932_table.cpp", render(table)), ("cp932_ranges.h", render_ranges())):
        with open(os.path.join(argv[1], name), "w", encoding="ascii", newline="\n") as out:
            out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
