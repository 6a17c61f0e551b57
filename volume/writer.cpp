// The writing half of the volume library, the mirror of the reader: absolute sector writes,
// cluster writes, and storing a directory image back over the root area or its cluster chain.
#include "volume/writer.h"

namespace {

constexpr uint16_t STORE_FAILED = 0xFFFF;

}  // namespace

uint16_t write_sectors(uint16_t drive, uint32_t first_sector, uint16_t count, const void* buffer) {
    const uint8_t major = static_cast<uint8_t>(dos_get_version());
    DosStatus status;
    if (major < FIRST_LARGE_FORM_DOS) {
        // A sector the small form cannot carry must not become another one.
        if (first_sector > 0xFFFF) return DISK_ERROR_SECTOR_NOT_FOUND;
        status = dos_absolute_write(static_cast<uint8_t>(drive), count,
                                    static_cast<uint16_t>(first_sector), buffer);
    } else {
        sector_packet = {first_sector, count, const_cast<void*>(buffer)};
        status = dos_absolute_write_packet(static_cast<uint8_t>(drive), &sector_packet);
    }
    if (!status.carry) return 0;
    return status.ax != 0 ? status.ax : DISK_ERROR_GENERAL_FAILURE;
}

uint16_t write_cluster(uint16_t cluster, const DriveParams* params, const void* buffer) {
    return write_sectors(params->drive, cluster_sector(cluster, params),
                         static_cast<uint16_t>(params->highest_sector_in_cluster + 1), buffer);
}

uint16_t store_directory(const DriveParams* params, uint16_t slot_count, uint16_t first_cluster,
                         const uint8_t* image) {
    const uint16_t per_cluster = slots_per_cluster(params);
    if (first_cluster == 0)
        return write_sectors(params->drive, params->first_root_sector, root_sectors(params), image);
    // 64 KiB clusters have no 16-bit slot count per cluster: such a directory was never loaded.
    if (per_cluster == 0) return STORE_FAILED;
    const uint16_t n = slot_count / per_cluster;
    uint16_t cluster = first_cluster;
    for (uint16_t k = 0; k < n; ++k) {
        // A link outside the data area is no cluster of this directory: nothing is written there.
        if (!is_link(cluster, params)) return STORE_FAILED;
        if (write_cluster(cluster, params, image + size_t{k} * per_cluster * SLOT_BYTES) != 0)
            return STORE_FAILED;
        cluster = next_cluster(cluster, params);
        if (cluster == 0) return STORE_FAILED;
    }
    return 0;
}
