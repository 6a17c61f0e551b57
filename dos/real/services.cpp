// The DOS services of dos/dos.h on a real DOS: each one software interrupt, its addresses given
// as segment and offset, its answer read from the registers as dos.h describes.
#include "dos/dos.h"
#include "dos/real/real.h"

namespace {

DosStatus status_of(bool carry, const Registers& r) { return {carry, static_cast<uint16_t>(r.ax)}; }

Registers registers(uint32_t ax) {
    Registers r{};
    r.ax = ax;
    r.ds = program_segment();
    r.es = program_segment();
    return r;
}

// The 10 bytes of the large form's parameter record in DOS's order: first sector, count, and
// the buffer's offset and segment, each little-endian.
struct DiskPacket {
    uint8_t bytes[10];
};

void put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

DiskPacket disk_packet(const SectorPacket* packet) {
    const FarPointer buffer = far_pointer(packet->buffer);
    DiskPacket p;
    put16(p.bytes, static_cast<uint16_t>(packet->first_sector));
    put16(p.bytes + 2, static_cast<uint16_t>(packet->first_sector >> 16));
    put16(p.bytes + 4, packet->count);
    put16(p.bytes + 6, buffer.offset);
    put16(p.bytes + 8, buffer.segment);
    return p;
}

// AL = drive, CX = count, DX = first sector, DS:BX = buffer.
Registers small_form(uint8_t drive, uint16_t count, uint16_t first_sector, const void* buffer) {
    const FarPointer at = far_pointer(buffer);
    Registers r = registers(drive);
    r.bx = at.offset;
    r.cx = count;
    r.dx = first_sector;
    r.ds = at.segment;
    return r;
}

// AL = drive, CX = 0FFFFh, DS:BX = the record.
Registers large_form(uint8_t drive, const DiskPacket* packet) {
    const FarPointer at = far_pointer(packet->bytes);
    Registers r = registers(drive);
    r.bx = at.offset;
    r.cx = 0xFFFF;
    r.ds = at.segment;
    return r;
}

// AH=40h as it is: no line ends added. Returns the status of the call.
DosStatus write_bytes(uint16_t handle, const char* data, uint16_t count) {
    Registers r = registers_at_dx(0x4000, data);
    r.bx = handle;
    r.cx = count;
    const bool carry = int21(&r);
    return status_of(carry, r);
}

}  // namespace

char** dos_program_arguments(int, char** argv) { return argv; }

uint16_t dos_get_version() {
    Registers r = registers(0x3000);
    int21(&r);
    return static_cast<uint16_t>(r.ax);
}

uint8_t dos_get_current_drive() {
    Registers r = registers(0x1900);
    int21(&r);
    return static_cast<uint8_t>(r.ax);
}

DosStatus dos_get_current_directory(uint8_t drive, char directory[64]) {
    const FarPointer at = far_pointer(directory);
    Registers r = registers(0x4700);
    r.dx = drive;
    r.si = at.offset;
    r.ds = at.segment;
    const bool carry = int21(&r);
    return status_of(carry, r);
}

DosStatus dos_open(const char* name) {
    Registers r = registers_at_dx(0x3D00, name);
    const bool carry = int21(&r);
    return status_of(carry, r);
}

DosStatus dos_close(uint16_t handle) {
    Registers r = registers(0x3E00);
    r.bx = handle;
    const bool carry = int21(&r);
    return status_of(carry, r);
}

uint8_t dos_get_dpb(uint8_t drive, const uint8_t** dpb) {
    Registers r = registers(0x3200);
    r.dx = drive;
    int21(&r);
    const uint8_t answer = static_cast<uint8_t>(r.ax);
    if (answer == 0) *dpb = static_cast<const uint8_t*>(flat_pointer(r.ds, static_cast<uint16_t>(r.bx)));
    return answer;
}

DosFreeSpace dos_get_free_space(uint8_t drive) {
    Registers r = registers(0x3600);
    r.dx = drive;
    int21(&r);
    return {static_cast<uint16_t>(r.ax), static_cast<uint16_t>(r.bx), static_cast<uint16_t>(r.cx),
            static_cast<uint16_t>(r.dx)};
}

DosStatus dos_absolute_read(uint8_t drive, uint16_t count, uint16_t first_sector, void* buffer) {
    Registers r = small_form(drive, count, first_sector, buffer);
    const bool carry = int25(&r);
    return status_of(carry, r);
}

DosStatus dos_absolute_read_packet(uint8_t drive, const SectorPacket* packet) {
    const DiskPacket bytes = disk_packet(packet);
    Registers r = large_form(drive, &bytes);
    const bool carry = int25(&r);
    return status_of(carry, r);
}

DosStatus dos_absolute_write(uint8_t drive, uint16_t count, uint16_t first_sector,
                             const void* buffer) {
    Registers r = small_form(drive, count, first_sector, buffer);
    const bool carry = int26(&r);
    return status_of(carry, r);
}

DosStatus dos_absolute_write_packet(uint8_t drive, const SectorPacket* packet) {
    const DiskPacket bytes = disk_packet(packet);
    Registers r = large_form(drive, &bytes);
    const bool carry = int26(&r);
    return status_of(carry, r);
}

DosStatus dos_delete_file(const char* name) {
    Registers r = registers_at_dx(0x4100, name);
    const bool carry = int21(&r);
    return status_of(carry, r);
}

void dos_set_dta(void* dta) {
    Registers r = registers_at_dx(0x1A00, dta);
    int21(&r);
}

DosStatus dos_find_first(const char* name, uint16_t attributes) {
    Registers r = registers_at_dx(0x4E00, name);
    r.cx = attributes;
    const bool carry = int21(&r);
    return status_of(carry, r);
}

// A DOS that knows no double-byte characters may not know the service either and return at
// once: DS:SI then still addresses this empty table, which says the same.
const uint8_t* dos_get_lead_byte_table() {
    static const uint8_t NO_LEAD_BYTES[2] = {0, 0};
    const FarPointer empty = far_pointer(NO_LEAD_BYTES);
    Registers r = registers(0x6300);
    r.si = empty.offset;
    r.ds = empty.segment;
    int21(&r);
    if (static_cast<uint8_t>(r.ax) != 0) return NO_LEAD_BYTES;
    return static_cast<const uint8_t*>(flat_pointer(r.ds, static_cast<uint16_t>(r.si)));
}

// The standard output and error are text streams: each newline goes out as CR LF. The text is
// converted through a buffer, so that a listing costs DOS one call for many lines. AX counts the
// caller's bytes.
DosStatus dos_write(uint16_t handle, const void* data, uint16_t count) {
    const char* text = static_cast<const char*>(data);
    char converted[512];
    uint16_t used = 0;
    for (uint16_t i = 0; i < count; ++i) {
        if (used + 2 > sizeof converted) {
            const DosStatus written = write_bytes(handle, converted, used);
            if (written.carry) return written;
            used = 0;
        }
        if (text[i] == '\n') converted[used++] = '\r';
        converted[used++] = text[i];
    }
    if (used > 0) {
        const DosStatus written = write_bytes(handle, converted, used);
        if (written.carry) return written;
    }
    return {false, count};
}

void write_standard_error(const char* text, uint16_t length) { write_bytes(2, text, length); }

void exit_to_dos(uint8_t code) {
    put_back_fault_vectors();
    Registers r = registers(0x4C00u | code);
    int21(&r);
    __builtin_unreachable();
}

void dos_exit(uint8_t code) { exit_to_dos(code); }
