// The lister: one directory of a FAT12 or FAT16 drive as stored on the disk, with its totals.
#pragma once

#include <cstdint>

#include "names/long_name.h"

// Program-wide counters, set to 0 after the header and changed only by print_entry.
extern uint16_t file_count;   // listed entries without the directory bit
extern uint16_t dir_count;    // listed entries with the directory bit, "." and ".." included
extern uint32_t byte_total;   // sizes of the entries in file_count, modulo 2^32

// Prints the line of slot s, or nothing for a deleted slot, a volume label or a long-name
// entry, and counts it.
void print_entry(const uint8_t* slots, uint16_t s);

// Rewrites a string of decimal digits in place with commas between groups of three, counted
// from the right, and returns it.
char* group_thousands(char* digits);

// The lister's main routine; returns the exit code.
int lister_main(int argc, char** argv);
