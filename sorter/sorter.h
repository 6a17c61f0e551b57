// The sorter: one directory of a FAT12 or FAT16 drive put in order on the disk.
#pragma once

// The sorter's main routine; returns the exit code.
int sorter_main(int argc, char** argv);
