// The DOS services of dos/dos.h, as the host DOS provides them.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "dos/host/host_internal.h"

namespace {

constexpr uint8_t ATTR_READ_ONLY = 0x01;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t NO_DPB = 0xFF;
constexpr uint16_t DISK_ERROR_NOT_READY = 0x8002;  // AH 80h (no answer), AL 02h (not ready)
constexpr uint16_t DOS_ERROR_WRITE_PROTECT = 19;
constexpr uint16_t DOS_ERROR_GENERAL = 31;

DosStatus ok(uint16_t ax) { return {false, ax}; }
DosStatus failed(uint16_t ax) { return {true, ax}; }

// The drive of a service's drive argument: 0 for the current drive, 1 for A:.
Drive* drive_of_service_number(uint8_t number) {
    return drive_at(number == 0 ? machine().current_drive : static_cast<uint8_t>(number - 1));
}

// The drive of an absolute disk call, or the error word that refuses it.
Drive* disk_drive(uint8_t number, uint16_t* error) {
    Drive* d = drive_at(number);
    *error = d == nullptr ? DISK_ERROR_UNKNOWN_UNIT : !d->described ? DISK_ERROR_NOT_READY : 0;
    return *error == 0 ? d : nullptr;
}

DosStatus disk_result(uint16_t error, uint16_t count) {
    return error == 0 ? ok(count) : failed(error);
}

}  // namespace

Machine& machine() {
    static Machine m;
    if (!m.started) {
        m.started = true;
        configure_machine(m);
    }
    return m;
}

Drive* drive_at(uint8_t number) { return number < 26 ? machine().drives[number] : nullptr; }

void host_dos_finish() { finish_run(machine()); }

void host_dos_start() {
    Machine& m = machine();
    finish_run(m);
    for (Drive*& d : m.drives) {
        if (d == nullptr) continue;
        // A drive that shares another's image leaves its descriptor and mapping to that one.
        if (d->image_owner == nullptr && d->memory == nullptr) {
            if (d->mapped != nullptr) munmap(const_cast<uint8_t*>(d->mapped), d->mapped_bytes);
            close(d->fd);
        }
        delete d;
        d = nullptr;
    }
    m = Machine{};
    m.started = true;
    configure_machine(m);
}

HostDiskCounts host_disk_counts() { return machine().counts; }

uint16_t dos_get_version() {
    const Machine& m = machine();
    return static_cast<uint16_t>(m.major | (m.minor << 8));
}

uint8_t dos_get_current_drive() { return machine().current_drive; }

DosStatus dos_get_current_directory(uint8_t drive, char directory[64]) {
    const Drive* d = drive_of_service_number(drive);
    if (d == nullptr) return failed(DOS_ERROR_INVALID_DRIVE);
    std::memcpy(directory, d->cwd.c_str(), d->cwd.size() + 1);
    return ok(0x0100);
}

DosStatus dos_open(const char* name) {
    const Lookup found = dos_lookup(name);
    if (found.error != 0) return failed(found.error);
    if (found.is_root || (!found.is_device && (found.place.entry[11] & ATTR_DIRECTORY)))
        return failed(DOS_ERROR_ACCESS_DENIED);
    return ok(machine().next_handle++);
}

DosStatus dos_close(uint16_t handle) {
    if (handle < 5 || handle >= machine().next_handle) return failed(6);  // invalid handle
    return ok(0);
}

uint8_t dos_get_dpb(uint8_t drive, const uint8_t** dpb) {
    const Drive* d = drive_of_service_number(drive);
    if (d == nullptr || !d->described) return NO_DPB;
    *dpb = d->dpb;
    return 0;
}

DosFreeSpace dos_get_free_space(uint8_t drive) {
    const Drive* d = drive_of_service_number(drive);
    if (d == nullptr || !d->described) return {0xFFFF, 0, 0, 0};
    const Geometry& g = d->geometry;
    return {g.sectors_per_cluster, count_free_clusters(*d), g.bytes_per_sector,
            static_cast<uint16_t>(g.highest_cluster - 1)};
}

DosStatus dos_absolute_read(uint8_t drive, uint16_t count, uint16_t first_sector, void* buffer) {
    ++machine().counts.small_reads;
    uint16_t error;
    Drive* d = disk_drive(drive, &error);
    if (d != nullptr) error = volume_read(*d, first_sector, count, buffer);
    return disk_result(error, count);
}

DosStatus dos_absolute_read_packet(uint8_t drive, const SectorPacket* packet) {
    ++machine().counts.large_reads;
    uint16_t error;
    Drive* d = disk_drive(drive, &error);
    if (d != nullptr) error = volume_read(*d, packet->first_sector, packet->count, packet->buffer);
    return disk_result(error, packet->count);
}

DosStatus dos_absolute_write(uint8_t drive, uint16_t count, uint16_t first_sector,
                             const void* buffer) {
    ++machine().counts.small_writes;
    uint16_t error;
    Drive* d = disk_drive(drive, &error);
    if (d != nullptr) error = volume_write(*d, first_sector, count, buffer);
    return disk_result(error, count);
}

DosStatus dos_absolute_write_packet(uint8_t drive, const SectorPacket* packet) {
    ++machine().counts.large_writes;
    uint16_t error;
    Drive* d = disk_drive(drive, &error);
    if (d != nullptr) error = volume_write(*d, packet->first_sector, packet->count, packet->buffer);
    return disk_result(error, packet->count);
}

DosStatus dos_delete_file(const char* name) {
    const Lookup found = dos_lookup(name);
    if (found.error != 0) return failed(found.error);
    if (found.is_root || found.is_device) return failed(DOS_ERROR_ACCESS_DENIED);
    const uint8_t attributes = found.place.entry[11];
    if (attributes & (ATTR_DIRECTORY | ATTR_READ_ONLY)) return failed(DOS_ERROR_ACCESS_DENIED);
    const uint16_t error = delete_entry(*found.drive, found.place);
    if (error == DISK_ERROR_WRITE_PROTECTED) return failed(DOS_ERROR_WRITE_PROTECT);
    if (error != 0) return failed(DOS_ERROR_GENERAL);
    return ok(0);
}

DosStatus dos_write(uint16_t handle, const void* data, uint16_t count) {
    if (handle != 1 && handle != 2) return failed(6);  // invalid handle
    console_write(handle, static_cast<const char*>(data), count);
    return ok(count);
}

void dos_exit(uint8_t code) {
    Machine& m = machine();
    // Writes that never reached the image are a failure, whatever the tool concluded.
    if (!finish_run(m) && code == 0) code = 1;
    if (!console_flush()) code = 1;
    if (m.exit_hook != nullptr) m.exit_hook(code);
    std::exit(code);
}

void host_map_memory_drive(char letter, uint8_t* bytes, size_t size) {
    Machine& m = machine();
    const int index = (letter & ~0x20) - 'A';
    delete m.drives[index];
    Drive* d = new Drive;
    d->letter = static_cast<char>('A' + index);
    d->memory = bytes;
    d->memory_bytes = size;
    d->length = size;
    d->writable = true;
    d->why_not = size >= 512 ? check_boot_sector(decode_boot_sector(bytes), size, &d->geometry)
                             : "image too short for a boot sector";
    d->described = d->why_not == nullptr;
    if (d->described) build_dpb(*d, m.major);
    m.drives[index] = d;
    m.current_drive = static_cast<uint8_t>(index);
}

void host_set_exit_hook(void (*hook)(int code)) { machine().exit_hook = hook; }
