// The DOS services of dos/dos.h that read, as the host DOS provides them over the machine of
// machine.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "dos/host/bytes.h"
#include "dos/host/machine/machine.h"

namespace {

constexpr uint8_t NO_DPB = 0xFF;

DosStatus ok(uint16_t ax) { return {false, ax}; }
DosStatus failed(uint16_t ax) { return {true, ax}; }

// The drive of a service's drive argument: 0 for the current drive, 1 for A:.
Drive* drive_of_service_number(uint8_t number) {
    return drive_at(number == 0 ? machine().current_drive : static_cast<uint8_t>(number - 1));
}

// The drives mapped, for a line about one that is not: "A: and C:".
std::string mapped_letters() {
    std::string letters;
    const Machine& m = machine();
    int left = 0;
    for (const Drive* d : m.drives) left += d != nullptr;
    for (const Drive* d : m.drives) {
        if (d == nullptr) continue;
        --left;
        letters += std::string(1, d->letter) + ":" + (left > 1 ? ", " : left == 1 ? " and " : "");
    }
    return letters;
}

// Before a tool's "Device not ready.", the host DOS says why, as DOS's own critical-error lines
// do: once, for a drive letter A: to Z: (a network path names none), and only to a person, at
// a tool's run.
void explain_no_dpb(uint8_t number, const Drive* d) {
    Machine& m = machine();
    if (m.program.empty() || m.drive_explained || number >= 26) return;
    m.drive_explained = true;
    console_flush();
    const char letter = static_cast<char>('A' + number);
    if (d == nullptr)
        std::fprintf(stderr, "drive %c: is not mapped; the drives are %s\n", letter,
                     mapped_letters().c_str());
    else
        std::fprintf(stderr, "drive %c: has no drive parameter block: %s\n", letter,
                     d->why_not.c_str());
}

// A tool that writes learns of an image it may not write when it asks for the drive, before it
// has printed or done anything, rather than from a failed write after its first lines.
void refuse_unwritable(const Drive& d) {
    const Machine& m = machine();
    const Disk& disk = *d.volume->volume.disk;
    if (m.program.empty() || !host_tool_writes()) return;
    const char* why = disk_unwritable_reason(disk);
    if (why == nullptr) return;
    console_flush();
    std::fprintf(stderr, "%s: '%s' cannot be opened for writing: %s\n", d.source.c_str(),
                 disk_path(disk).c_str(), why);
    std::exit(1);
}

// The drive of a service's drive argument that DOS has a parameter block for, or null. These
// are the services by which a tool learns its drive, so the host's lines about it come here.
const Drive* described_drive(uint8_t service_number) {
    const uint8_t number =
        service_number == 0 ? machine().current_drive : static_cast<uint8_t>(service_number - 1);
    const Drive* d = drive_at(number);
    if (d == nullptr || !d->has_dpb) {
        explain_no_dpb(number, d);
        return nullptr;
    }
    refuse_unwritable(*d);
    return d;
}

// The 8.3 name of an entry as find first gives it: the name's blanks at its end left out, and
// the extension behind a dot when it has one. A first byte 0x05 stands for 0xE5.
void put_found_name(const uint8_t* entry, uint8_t* text) {
    size_t used = 0;
    size_t name = SLOT_BASE_BYTES;
    while (name > 0 && entry[name - 1] == ' ') --name;
    for (size_t i = 0; i < name; ++i) text[used++] = entry[i];
    if (used > 0 && text[0] == SLOT_E5_STAND_IN) text[0] = SLOT_DELETED;
    size_t extension = SLOT_EXTENSION_BYTES;
    while (extension > 0 && entry[SLOT_EXTENSION + extension - 1] == ' ') --extension;
    if (extension > 0) text[used++] = '.';
    for (size_t i = 0; i < extension; ++i) text[used++] = entry[SLOT_EXTENSION + i];
    text[used] = 0;
}

// Where find first writes when the program has set no area: the second half of a PSP.
uint8_t default_dta[128];

}  // namespace

// A program that links the writing services (services_write.cpp) replaces this answer.
__attribute__((weak)) bool host_tool_writes() { return false; }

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
    const Lookup l = dos_lookup(name);
    if (l.error != 0) return failed(l.error);
    if (l.found.is_root || (!l.found.is_device && (l.found.place.entry[SLOT_ATTRIBUTES] & ATTR_DIRECTORY)))
        return failed(DOS_ERROR_ACCESS_DENIED);
    return ok(machine().next_handle++);
}

DosStatus dos_close(uint16_t handle) {
    if (handle < 5 || handle >= machine().next_handle) return failed(6);  // invalid handle
    return ok(0);
}

uint8_t dos_get_dpb(uint8_t drive, const uint8_t** dpb) {
    const Drive* d = described_drive(drive);
    if (d == nullptr) return NO_DPB;
    *dpb = d->dpb;
    return 0;
}

DosFreeSpace dos_get_free_space(uint8_t drive) {
    const Drive* d = described_drive(drive);
    if (d == nullptr) return {0xFFFF, 0, 0, 0};
    const Geometry& g = d->volume->geometry;
    return {g.sectors_per_cluster, count_free_clusters(*d->volume), g.bytes_per_sector,
            static_cast<uint16_t>(g.highest_cluster - 1)};
}

DosStatus dos_absolute_read(uint8_t drive, uint16_t count, uint16_t first_sector, void* buffer) {
    ++machine().counts.small_reads;
    uint16_t error;
    Drive* d = disk_drive(drive, &error);
    if (d != nullptr) error = fat_read(*d->volume, first_sector, count, buffer);
    return disk_result(error, count);
}

DosStatus dos_absolute_read_packet(uint8_t drive, const SectorPacket* packet) {
    ++machine().counts.large_reads;
    uint16_t error;
    Drive* d = disk_drive(drive, &error);
    if (d != nullptr) error = fat_read(*d->volume, packet->first_sector, packet->count, packet->buffer);
    return disk_result(error, packet->count);
}

void dos_set_dta(void* dta) { machine().dta = static_cast<uint8_t*>(dta); }

DosStatus dos_find_first(const char* name, uint16_t attributes) {
    const Lookup l = dos_lookup(name);
    if (l.error != 0) return failed(l.error);
    if (l.found.is_root || l.found.is_device) return failed(DOS_ERROR_NO_MORE_FILES);
    const uint8_t* entry = l.found.place.entry;
    // Plain files are always found; hidden, system and directory entries only when asked for.
    constexpr uint8_t SEARCHED = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;
    if (entry[SLOT_ATTRIBUTES] & SEARCHED & ~attributes) return failed(DOS_ERROR_NO_MORE_FILES);
    uint8_t* dta = machine().dta != nullptr ? machine().dta : default_dta;
    std::memset(dta, 0, DTA_BYTES);
    dta[DTA_ATTRIBUTES] = entry[SLOT_ATTRIBUTES];
    std::memcpy(dta + DTA_TIME, entry + SLOT_TIME, 4);  // the time, then the date
    std::memcpy(dta + DTA_SIZE, entry + SLOT_SIZE, 4);
    put_found_name(entry, dta + DTA_NAME);
    return ok(0);
}

const uint8_t* dos_get_lead_byte_table() {
    // The host DOS is a Japanese DOS: code page 932's lead bytes.
    static const uint8_t CP932_LEAD_BYTES[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
    return CP932_LEAD_BYTES;
}

DosStatus dos_write(uint16_t handle, const void* data, uint16_t count) {
    if (handle != 1 && handle != 2) return failed(6);  // invalid handle
    console_write(handle, static_cast<const char*>(data), count);
    return ok(count);
}

void dos_exit(uint8_t code) {
    Machine& m = machine();
    // Help asked for as Linux programs are asked is answered as they answer it: the host's own
    // lines after the tool's, and success.
    if (m.linux_help) {
        write_host_help();
        code = 0;
    }
    // Writes that never reached the image are a failure, whatever the tool concluded.
    if (!disk_finish_all() && code == 0) code = 1;
    if (!console_flush()) code = 1;
    if (m.exit_hook != nullptr) m.exit_hook(code);
    std::exit(code);
}

void host_map_memory_drive(char letter, uint8_t* bytes, size_t size) {
    Machine& m = machine();
    const char upper = static_cast<char>(letter & ~0x20);
    FatVolume* v = new FatVolume;
    v->volume.disk = disk_open_memory(bytes, size);
    v->volume.length = size;
    v->volume.letter = upper;
    describe_volume(*v);
    m.volumes.push_back(v);
    attach_drive(m, upper, v);
    m.current_drive = static_cast<uint8_t>(upper - 'A');
}

void host_set_exit_hook(void (*hook)(int code)) { machine().exit_hook = hook; }
