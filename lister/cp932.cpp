// The lookup of a UCS-2 unit in the code page 932 table.
#include "lister/cp932.h"

// The table packs eight ranges of UCS-2 back to back, so each range is reached by subtracting
// the distance between its first unit and its first entry. Code page 932 maps nothing outside
// them.
uint16_t to_cp932(uint16_t unit) {
    const unsigned high = unit >> 8;
    unsigned offset;
    if (high == 0x00) {
        offset = 0;
    } else if (high >= 0x03 && high <= 0x04) {
        offset = 0x0200;
    } else if (high >= 0x20 && high <= 0x26) {
        offset = 0x1D00;
    } else if (high >= 0x30 && high <= 0x33) {
        offset = 0x2600;
    } else if (high >= 0x4E && high <= 0x9F) {
        offset = 0x4000;
    } else if (high >= 0xE0 && high <= 0xE7) {
        offset = 0x8000;
    } else if (high >= 0xF8 && high <= 0xFA) {
        offset = 0x9000;
    } else if (high == 0xFF) {
        offset = 0x9400;
    } else {
        return 0x003F;
    }
    return CP932_TABLE[unit - offset];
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
