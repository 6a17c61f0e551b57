// The DOS services that write. A program that calls none of them (lnview) does not link this
// file, and then opens its images for reading only, beside other readers.
#include "dos/dos.h"
#include "dos/host/machine/machine.h"

namespace {


DosStatus write_sectors(uint8_t drive, uint32_t first, uint16_t count, const void* buffer) {
    uint16_t error;
    const Drive* d = disk_drive(drive, &error);
    if (d != nullptr) error = fat_write(*d->volume, first, count, buffer);
    return disk_result(error, count);
}

}  // namespace

bool host_tool_writes() { return true; }

DosStatus dos_absolute_write(uint8_t drive, uint16_t count, uint16_t first_sector,
                             const void* buffer) {
    ++machine().counts.small_writes;
    return write_sectors(drive, first_sector, count, buffer);
}

DosStatus dos_absolute_write_packet(uint8_t drive, const SectorPacket* packet) {
    ++machine().counts.large_writes;
    return write_sectors(drive, packet->first_sector, packet->count, packet->buffer);
}

DosStatus dos_delete_file(const char* name) {
    const Lookup l = dos_lookup(name);
    if (l.error != 0) return {true, l.error};
    if (l.found.is_root || l.found.is_device) return {true, DOS_ERROR_ACCESS_DENIED};
    const uint8_t attributes = l.found.place.entry[SLOT_ATTRIBUTES];
    if (attributes & (ATTR_DIRECTORY | ATTR_READ_ONLY)) return {true, DOS_ERROR_ACCESS_DENIED};
    const uint16_t error = delete_entry(*l.drive->volume, l.found.place);
    if (error == DISK_ERROR_WRITE_PROTECTED) return {true, DOS_ERROR_WRITE_PROTECT};
    if (error != 0) return {true, DOS_ERROR_GENERAL};
    ++machine().counts.deletes;
    return {false, 0};
}
