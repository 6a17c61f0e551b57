// The deleter: one file deleted by DOS, and the long-name entries that DOS leaves in front of its
// short entry marked deleted in the parent directory, which is then written back.
#pragma once

#include <cstdint>

// Marks the long-name group in front of the short entry in slot i deleted (0xE5), in the image
// only: the slots that long_name_count takes for slot i, and no others. Slot i itself is left to
// the caller.
void erase_long_name(uint8_t* slots, uint16_t i);

// The deleter's main routine; returns the exit code.
int deleter_main(int argc, char** argv);
