// The machine the services own, started explicitly by the run (a tool's arguments, a test's
// harness): its drives and their parameter blocks, and DOS's path lookup over them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host/bytes.h"
#include "dos/host/machine/machine.h"

namespace {

// The fields of DOS's drive parameter block, the same in both layouts up to the highest cluster.
constexpr size_t DPB_DRIVE = 0x00;
constexpr size_t DPB_UNIT = 0x01;
constexpr size_t DPB_BYTES_PER_SECTOR = 0x02;
constexpr size_t DPB_HIGHEST_SECTOR_IN_CLUSTER = 0x04;
constexpr size_t DPB_CLUSTER_SHIFT = 0x05;
constexpr size_t DPB_RESERVED_SECTORS = 0x06;
constexpr size_t DPB_FAT_COUNT = 0x08;
constexpr size_t DPB_ROOT_ENTRIES = 0x09;
constexpr size_t DPB_FIRST_DATA_SECTOR = 0x0B;
constexpr size_t DPB_HIGHEST_CLUSTER = 0x0D;
// DOS 4 and later: a 16-bit FAT size, so every later field one byte on.
constexpr size_t DPB4_SECTORS_PER_FAT = 0x0F;
constexpr size_t DPB4_FIRST_ROOT_SECTOR = 0x11;
constexpr size_t DPB4_DRIVER_HEADER = 0x13;
constexpr size_t DPB4_MEDIA_ID = 0x17;
constexpr size_t DPB4_ACCESS_FLAG = 0x18;
constexpr size_t DPB4_NEXT_DPB = 0x19;
constexpr size_t DPB4_FREE_SEARCH_START = 0x1D;  // the cluster a search for free space starts at
constexpr size_t DPB4_FREE_CLUSTERS = 0x1F;
// DOS 2 and 3: the FAT size in one byte.
constexpr size_t DPB3_SECTORS_PER_FAT = 0x0F;
constexpr size_t DPB3_FIRST_ROOT_SECTOR = 0x10;
constexpr size_t DPB3_DRIVER_HEADER = 0x12;
constexpr size_t DPB3_MEDIA_ID = 0x16;
constexpr size_t DPB3_ACCESS_FLAG = 0x17;
constexpr size_t DPB3_NEXT_DPB = 0x18;
constexpr size_t DPB3_FREE_SEARCH_START = 0x1C;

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
    p[DPB_DRIVE] = static_cast<uint8_t>(d.letter - 'A');
    p[DPB_UNIT] = static_cast<uint8_t>(d.letter - 'A');
    put_le16(p + DPB_BYTES_PER_SECTOR, g.bytes_per_sector);
    p[DPB_HIGHEST_SECTOR_IN_CLUSTER] = static_cast<uint8_t>(g.sectors_per_cluster - 1);
    p[DPB_CLUSTER_SHIFT] = g.cluster_shift;
    put_le16(p + DPB_RESERVED_SECTORS, g.reserved_sectors);
    p[DPB_FAT_COUNT] = g.fat_count;
    put_le16(p + DPB_ROOT_ENTRIES, g.root_entries);
    put_le16(p + DPB_FIRST_DATA_SECTOR, static_cast<uint16_t>(g.first_data_sector));
    put_le16(p + DPB_HIGHEST_CLUSTER, g.highest_cluster);
    const uint32_t driver_header = 0x00700000u | static_cast<uint32_t>(d.letter - 'A') * 0x12u;
    const uint32_t next_dpb = 0xFFFFFFFFu;
    if (major >= 4) {
        put_le16(p + DPB4_SECTORS_PER_FAT, g.sectors_per_fat);
        put_le16(p + DPB4_FIRST_ROOT_SECTOR, static_cast<uint16_t>(g.first_root_sector));
        put_le32(p + DPB4_DRIVER_HEADER, driver_header);
        p[DPB4_MEDIA_ID] = g.media;
        p[DPB4_ACCESS_FLAG] = 0x00;
        put_le32(p + DPB4_NEXT_DPB, next_dpb);
        put_le16(p + DPB4_FREE_SEARCH_START, 2);
        put_le16(p + DPB4_FREE_CLUSTERS, 0xFFFF);  // not yet counted
        return true;
    }
    // The DOS 2 and 3 block holds the FAT size in one byte; a larger FAT is beyond it.
    if (g.sectors_per_fat > 0xFF) return false;
    p[DPB3_SECTORS_PER_FAT] = static_cast<uint8_t>(g.sectors_per_fat);
    put_le16(p + DPB3_FIRST_ROOT_SECTOR, static_cast<uint16_t>(g.first_root_sector));
    put_le32(p + DPB3_DRIVER_HEADER, driver_header);
    p[DPB3_MEDIA_ID] = g.media;
    p[DPB3_ACCESS_FLAG] = 0x00;
    put_le32(p + DPB3_NEXT_DPB, next_dpb);
    put_le16(p + DPB3_FREE_SEARCH_START, 2);
    return true;
}

}  // namespace

Machine& machine() {
    static Machine m;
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

void start_machine(MachineStart how) {
    Machine& m = machine();
    if (m.started) {
        disk_finish_all();
        for (Drive*& d : m.drives) {
            delete d;
            d = nullptr;
        }
        for (FatVolume* v : m.volumes) delete v;
        disk_close_all();
        m = Machine{};
    }
    m.started = true;
    if (how == START_CONSOLE_ONLY) {
        configure_console(m);
        return;
    }
    take_run_memory();
    configure_machine(m);
}

void host_dos_start() { start_machine(START_FROM_ENVIRONMENT); }

HostDiskCounts host_disk_counts() { return machine().counts; }

Drive* disk_drive(uint8_t number, uint16_t* error) {
    Drive* d = drive_at(number);
    *error = d == nullptr ? DISK_ERROR_UNKNOWN_UNIT : !d->has_dpb ? DISK_ERROR_NOT_READY : 0;
    return *error == 0 ? d : nullptr;
}

DosStatus disk_result(uint16_t error, uint16_t count) {
    return error == 0 ? DosStatus{false, count} : DosStatus{true, error};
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

