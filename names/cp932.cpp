// The lookup of a UCS-2 unit in the code page 932 table.
#include "names/cp932.h"

// The table packs its ranges of UCS-2 back to back; code page 932 maps nothing outside them.
uint16_t to_cp932(uint16_t unit) {
    for (const Cp932Range& r : CP932_RANGES) {
        if (unit >= r.first && unit <= r.last) return CP932_TABLE[r.first_entry + (unit - r.first)];
    }
    return 0x003F;
}

namespace {

// The Latin-1 characters that code page 932 holds as double-byte codes of their own, in JIS
// X 0208 row 1. The table's other double-byte entries of U+0080 to U+00FF are nearest forms that
// borrow the code of a character outside that range (the cent sign that of U+FFE0).
constexpr uint16_t LATIN1_DOUBLE_BYTE_HELD[] = {0x00A7, 0x00A8, 0x00B0, 0x00B1,
                                                0x00B4, 0x00B6, 0x00D7, 0x00F7};

}  // namespace

bool cp932_is_exact(uint16_t unit) {
    const uint16_t code = to_cp932(unit);
    // Outside Latin-1 every code of the table belongs to one unit only, and a question mark
    // stands for a character the code page lacks.
    if (unit > 0x00FF) return code != 0x003F;
    // A single byte of this range is the unit's own only where it is the unit: a nearest form
    // or a question mark is another character's byte.
    if (code <= 0x00FF) return code == unit;
    for (uint16_t held : LATIN1_DOUBLE_BYTE_HELD)
        if (unit == held) return true;
    return false;
}
