// The volume writer, the mirror of the reader: absolute sector writes, cluster writes, and the
// store of a directory image back over the root area or along its cluster chain.
#pragma once

#include <cstdint>

#include "volume/reader.h"

// Absolute write of count sectors; the twin of read_sectors.
uint16_t write_sectors(uint16_t drive, uint32_t first_sector, uint16_t count, const void* buffer);

// Writes the sectors of one cluster; returns the result of write_sectors.
uint16_t write_cluster(uint16_t cluster, const DriveParams* params, const void* buffer);

// Writes a directory image back: the root area in one write (returns its result), or a
// subdirectory cluster by cluster along its chain (0, or 0xFFFF on failure).
uint16_t store_directory(const DriveParams* params, uint16_t slot_count, uint16_t first_cluster,
                         const uint8_t* image);
