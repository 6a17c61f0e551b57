// What the host DOS sees in an image, for a person: the container and its geometry, the
// partition table, the volume a drive uses, its FAT type and geometry, or why it has no drive
// parameter block.
#pragma once

#include <string>
#include <vector>

// Describes each image named (with @K and #N as in LNDOS_DRIVES) on the standard output, or,
// when none is named, each drive of LNDOS_DRIVES. Returns the exit code: 0, or 1 when an image
// could not be opened or its container read (a line says why), or no image was named at all.
int inspect_images(const std::vector<std::string>& names);
