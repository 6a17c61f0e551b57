// Runs a tool's main routine in this process on an image held in memory, through the host DOS,
// for the fuzz targets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dos/host/machine/host.h"

// The image of a fuzz input: the input's bytes, padded with zeros to the size that its boot
// sector claims (at most 8 MiB), so that a small input can stand for a large volume.
std::vector<uint8_t> image_of_input(const uint8_t* data, size_t size);

struct ToolRun {
    int exit_code;
    HostDiskCounts counts;
};

// Runs main_routine with the arguments on drive A:, which holds image; every exit of the tool
// comes back here with its code.
ToolRun run_tool_in_memory(int (*main_routine)(int, char**), const std::vector<std::string>& args,
                           std::vector<uint8_t>& image);

// Geometry read from a boot sector that the host DOS accepted, for the checks of the targets.
struct Layout {
    bool valid;
    uint32_t bytes_per_sector;
    uint32_t fat_start;       // byte offset of the first FAT
    uint32_t fat_bytes;       // of one FAT
    uint32_t fat_count;
    uint32_t root_start;      // byte offset of the root area: everything before it is boot and FATs
};
Layout layout_of(const std::vector<uint8_t>& image);

// Stops the fuzzer with a message when a rule of the tools is broken.
void require(bool rule, const char* what);
