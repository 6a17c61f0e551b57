// The DOS services of dos/dos.h that read, as the host DOS provides them, and the machine they
// own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "dos/host/bytes.h"
#include "dos/host/host_internal.h"

namespace {

constexpr uint8_t NO_DPB = 0xFF;
constexpr uint16_t DISK_ERROR_NOT_READY = 0x8002;  // AH 80h (no answer), AL 02h (not ready)

DosStatus ok(uint16_t ax) { return {false, ax}; }
DosStatus failed(uint16_t ax) { return {true, ax}; }

// The drive of a service's drive argument: 0 for the current drive, 1 for A:.
Drive* drive_of_service_number(uint8_t number) {
    return drive_at(number == 0 ? machine().current_drive : static_cast<uint8_t>(number - 1));
}

// A person who has not mapped a drive yet learns how, instead of meeting a tool's message
// about a directory; one who named an image where a path goes, what to type instead.
[[noreturn]] void explain_drives() {
    const Machine& m = machine();
    console_flush();
    if (!m.image_typed.empty()) {
        // lnerase names a file, the others a directory.
        const char* example = m.program == "lnerase" ? "DOCS/README.TXT" : "DOCS";
        std::fprintf(stderr, "'%s' is a file here, not a DOS path: name a path in the image after "
                             "'::', such as %s '%s::%s' (see man lndos)\n",
                     m.image_typed.c_str(), m.program.c_str(), m.image_typed.c_str(), example);
    } else {
        std::fprintf(stderr, "LNDOS_DRIVES is not set: name a disk image for each drive, such as "
                             "LNDOS_DRIVES='A=floppy.img' lnview 'A:\\', or name the image with the "
                             "path, such as lnview 'floppy.img::DOCS' (see man lndos)\n");
    }
    std::exit(1);
}

// Builds DOS's drive parameter block of a described volume for the DOS major version; false
// when that version's block cannot hold it.
bool build_dpb(Drive& d, uint8_t major) {
    const Geometry& g = d.volume->geometry;
    uint8_t* p = d.dpb;
    std::memset(d.dpb, 0, sizeof d.dpb);
    p[0x00] = static_cast<uint8_t>(d.letter - 'A');
    p[0x01] = static_cast<uint8_t>(d.letter - 'A');
    put_le16(p + 0x02, g.bytes_per_sector);
    p[0x04] = static_cast<uint8_t>(g.sectors_per_cluster - 1);
    p[0x05] = g.cluster_shift;
    put_le16(p + 0x06, g.reserved_sectors);
    p[0x08] = g.fat_count;
    put_le16(p + 0x09, g.root_entries);
    put_le16(p + 0x0B, static_cast<uint16_t>(g.first_data_sector));
    put_le16(p + 0x0D, g.highest_cluster);
    const uint32_t driver_header = 0x00700000u | static_cast<uint32_t>(d.letter - 'A') * 0x12u;
    const uint32_t next_dpb = 0xFFFFFFFFu;
    if (major >= 4) {
        put_le16(p + 0x0F, g.sectors_per_fat);
        put_le16(p + 0x11, static_cast<uint16_t>(g.first_root_sector));
        put_le32(p + 0x13, driver_header);
        p[0x17] = g.media;
        p[0x18] = 0x00;
        put_le32(p + 0x19, next_dpb);
        put_le16(p + 0x1D, 2);       // cluster at which to start searching for free space
        put_le16(p + 0x1F, 0xFFFF);  // free clusters not yet counted
        return true;
    }
    // The DOS 2 and 3 block holds the FAT size in one byte; a larger FAT is beyond it.
    if (g.sectors_per_fat > 0xFF) return false;
    p[0x0F] = static_cast<uint8_t>(g.sectors_per_fat);
    put_le16(p + 0x10, static_cast<uint16_t>(g.first_root_sector));
    put_le32(p + 0x12, driver_header);
    p[0x16] = g.media;
    p[0x17] = 0x00;
    put_le32(p + 0x18, next_dpb);
    put_le16(p + 0x1C, 2);
    return true;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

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
        std::fprintf(stderr, "drive %c: has no drive parameter block: %s\n", letter, d->why_not);
}

// A tool that writes learns of an image it may not write when it asks for the drive, before it
// has printed or done anything, rather than from a failed write after its first lines.
void refuse_unwritable(const Drive& d) {
    const Machine& m = machine();
    const Disk* disk = d.volume->volume.disk;
    if (m.program.empty() || !host_tool_writes() || disk->writable || disk->in_memory) return;
    console_flush();
    std::fprintf(stderr, "%s: '%s' cannot be opened for writing: %s\n", d.source.c_str(),
                 disk->path.c_str(), std::strerror(disk->write_error));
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

}  // namespace

// A program that links the writing services (services_write.cpp) replaces this answer.
__attribute__((weak)) bool host_tool_writes() { return false; }

Machine& machine() {
    static Machine m;
    if (!m.started) {
        m.started = true;
        configure_machine(m);
    }
    return m;
}

Drive* drive_at(uint8_t number) {
    Machine& m = machine();
    Drive* d = number < 26 ? m.drives[number] : nullptr;
    if (d == nullptr && !m.drives_named && m.volumes.empty()) explain_drives();
    return d;
}

void attach_drive(Machine& m, char letter, FatVolume* volume) {
    Drive* d = new Drive;
    d->letter = letter;
    d->volume = volume;
    d->has_dpb = volume->described;
    d->why_not = volume->why_not;
    if (d->has_dpb && !build_dpb(*d, m.major)) {
        d->has_dpb = false;
        d->why_not = "FAT too large for a DOS 2/3 drive parameter block";
    }
    const int index = letter - 'A';
    delete m.drives[index];
    m.drives[index] = d;
}

void host_dos_finish() { disk_finish_all(); }

void host_dos_start() {
    Machine& m = machine();
    disk_finish_all();
    for (Drive*& d : m.drives) {
        delete d;
        d = nullptr;
    }
    for (FatVolume* v : m.volumes) delete v;
    disk_close_all();
    m = Machine{};
    m.started = true;
    configure_machine(m);
}

HostDiskCounts host_disk_counts() { return machine().counts; }

Drive* disk_drive(uint8_t number, uint16_t* error) {
    Drive* d = drive_at(number);
    *error = d == nullptr ? DISK_ERROR_UNKNOWN_UNIT : !d->has_dpb ? DISK_ERROR_NOT_READY : 0;
    return *error == 0 ? d : nullptr;
}

DosStatus disk_result(uint16_t error, uint16_t count) {
    return error == 0 ? ok(count) : failed(error);
}

Lookup dos_lookup(const char* text) {
    Lookup r{};
    std::string path = text;
    uint8_t drive_number = machine().current_drive;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        drive_number = static_cast<uint8_t>((path[0] & ~0x20) - 'A');
        path = path.substr(2);
    }
    r.drive = drive_at(drive_number);
    if (r.drive == nullptr || !r.drive->has_dpb ||
        (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]))) {
        r.error = DOS_ERROR_PATH_NOT_FOUND;  // no network here either
        return r;
    }
    const std::string full = (!path.empty() && is_separator(path[0])) ? path.substr(1)
                             : r.drive->cwd.empty()                   ? path
                                                                      : r.drive->cwd + "\\" + path;
    std::vector<std::string> parts;
    if (!dos_path_components(full, &parts)) {
        r.error = DOS_ERROR_PATH_NOT_FOUND;
        return r;
    }
    r.found = find_entry(*r.drive->volume, parts);
    r.error = r.found.error;
    return r;
}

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

DosStatus dos_write(uint16_t handle, const void* data, uint16_t count) {
    if (handle != 1 && handle != 2) return failed(6);  // invalid handle
    console_write(handle, static_cast<const char*>(data), count);
    return ok(count);
}

void dos_exit(uint8_t code) {
    Machine& m = machine();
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
