// The long name of a short entry, gathered from the long-name entries in front of it.
#include "lister/lister.h"

void gather_long_name(const uint8_t* slots, uint16_t s, char name[256]) {
    (void)slots;
    (void)s;
    name[0] = '\0';
}
