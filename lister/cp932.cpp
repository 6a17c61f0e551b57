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
