// DOS's view of the entries and paths the tools act on: find first, and DOS's lead bytes.
#include "volume/dos_view.h"

#include <cstring>

#include "dos/dos.h"
#include "volume/dir_entry.h"

namespace {

uint8_t transfer_area[DTA_BYTES];

// The 8.3 name that find first gives for a slot's 11 name bytes: the name without the blanks at
// its end, then a dot and the extension when it has one.
void found_name_of(const uint8_t* slot, char text[DTA_NAME_BYTES]) {
    size_t name = DIR_BASE_BYTES;
    while (name > 0 && slot[DIR_NAME + name - 1] == ' ') --name;
    size_t extension = DIR_EXT_BYTES;
    while (extension > 0 && slot[DIR_EXT + extension - 1] == ' ') --extension;
    size_t used = 0;
    for (size_t i = 0; i < name; ++i) text[used++] = static_cast<char>(slot[DIR_NAME + i]);
    if (extension > 0) text[used++] = '.';
    for (size_t i = 0; i < extension; ++i) text[used++] = static_cast<char>(slot[DIR_EXT + i]);
    text[used] = '\0';
}

bool same_name(const uint8_t* slot, const uint8_t* found) {
    char expected[DTA_NAME_BYTES];
    found_name_of(slot, expected);
    // A first byte 0x05 stands for 0xE5; DOS gives either back.
    if (expected[0] == 0x05 && found[0] == SLOT_DELETED) return std::strcmp(expected + 1, reinterpret_cast<const char*>(found) + 1) == 0;
    return std::strcmp(expected, reinterpret_cast<const char*>(found)) == 0;
}

bool in_ranges(const uint8_t* ranges, uint8_t b) {
    for (const uint8_t* r = ranges; r[0] != 0 || r[1] != 0; r += 2)
        if (b >= r[0] && b <= r[1]) return true;
    return false;
}

}  // namespace

bool dos_sees_slot(const char* path, uint16_t attributes, const uint8_t* slot) {
    std::memset(transfer_area, 0, sizeof transfer_area);
    dos_set_dta(transfer_area);
    if (dos_find_first(path, attributes).carry) return false;
    transfer_area[DTA_NAME + DTA_NAME_BYTES - 1] = 0;
    return transfer_area[DTA_ATTRIBUTES] == slot[DIR_ATTRIBUTES] &&
           load_le16(transfer_area + DTA_TIME) == load_le16(slot + DIR_TIME) &&
           load_le16(transfer_area + DTA_DATE) == load_le16(slot + DIR_DATE) &&
           load_le32(transfer_area + DTA_SIZE) == load_le32(slot + DIR_SIZE) &&
           same_name(slot, transfer_area + DTA_NAME);
}

bool dos_reads_alike(const char* text) {
    const uint8_t* dos_lead_bytes = dos_get_lead_byte_table();
    for (size_t i = 0; text[i] != '\0'; ++i) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        if (is_lead_byte(b) != in_ranges(dos_lead_bytes, b)) return false;
        if (is_lead_byte(b) && text[i + 1] != '\0') ++i;
    }
    return true;
}
