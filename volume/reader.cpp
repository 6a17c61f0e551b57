// The reading half of the volume library: the drive's geometry, absolute sector reads, cluster
// reads, the FAT chain and the loading of whole directories as directory images.
#include <cstdlib>
#include <cstring>

#include "volume/reader.h"

#include "volume/dos_view.h"

SectorPacket sector_packet = {};

namespace {

// The DOS drive parameter block: the DOS 4 layout, and where DOS 2 and 3 differ from it.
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
constexpr size_t DPB4_SECTORS_PER_FAT = 0x0F;   // 16 bits
constexpr size_t DPB4_FIRST_ROOT_SECTOR = 0x11;
constexpr size_t DPB4_DRIVER_HEADER = 0x13;
constexpr size_t DPB4_MEDIA_ID = 0x17;
constexpr size_t DPB4_ACCESS_FLAG = 0x18;
constexpr size_t DPB4_NEXT_DPB = 0x19;
constexpr size_t DPB3_SECTORS_PER_FAT = 0x0F;   // 8 bits
constexpr size_t DPB3_FIRST_ROOT_SECTOR = 0x10;
constexpr size_t DPB3_DRIVER_HEADER = 0x12;
constexpr size_t DPB3_MEDIA_ID = 0x16;
constexpr size_t DPB3_ACCESS_FLAG = 0x17;
constexpr size_t DPB3_NEXT_DPB = 0x18;

constexpr uint8_t FIRST_DOS4_DPB = 4;
constexpr uint8_t MAX_CLUSTER_SHIFT = 7;   // 128 sectors per cluster

uint8_t recorded_major = 0;

// A parameter block whose geometry the tools cannot address without dividing by zero or reading
// more into a cluster buffer than it holds: a damaged one.
bool addressable(const DriveParams* p) {
    return p->bytes_per_sector >= SLOT_BYTES && p->bytes_per_sector % SLOT_BYTES == 0 &&
           p->cluster_shift <= MAX_CLUSTER_SHIFT &&
           p->highest_sector_in_cluster + 1 == (1 << p->cluster_shift);
}

// Counts the clusters of the chain from x0; 0 for a chain that breaks or loops.
uint32_t chain_length(uint16_t x0, const DriveParams* params) {
    uint32_t n = 0;
    const uint32_t clusters = params->highest_cluster - 1u;
    for (uint16_t x = x0; x <= params->highest_cluster;) {
        if (!is_link(x, params) || n >= clusters) return 0;
        x = next_cluster(x, params);
        ++n;
    }
    return n;
}

// The slot that a component names, as DOS's own lookup finds it: the first whose 11 name bytes
// are equal, passing over volume labels and long-name slots (both carry the label bit), which
// DOS never takes for a directory. Null when no slot bears the name.
const uint8_t* find_component(const DirImage& image, const uint8_t name[DIR_NAME_BYTES]) {
    for (uint16_t i = 0; i < image.slot_count; ++i) {
        const uint8_t* slot = slot_at(image.slots, i);
        if (slot[DIR_NAME] == SLOT_END) break;
        if ((slot[DIR_ATTRIBUTES] & ATTR_VOLUME_LABEL) == 0 && std::memcmp(slot, name, DIR_NAME_BYTES) == 0)
            return slot;
    }
    return nullptr;
}

bool has_wildcard(const char* component, int length) {
    for (int i = 0; i < length; ++i) {
        if (is_lead_byte(static_cast<uint8_t>(component[i])) && i + 1 < length) ++i;
        else if (component[i] == '*' || component[i] == '?') return true;
    }
    return false;
}

// The first cluster of the directory that the component at path[start] to path[end] names, the
// directory that DOS itself reaches through path[0] to path[end]; 0 when there is none. A
// component must be found, and be a directory with a chain of its own: a first cluster of 0 is
// the root to DOS, and of 1 in front of the data area, and the walk must never go on in another
// directory than the one the path names.
uint16_t directory_of_component(const DirImage& image, const char* path, int start, int end) {
    constexpr int PREFIX_BYTES = 260;
    if (end >= PREFIX_BYTES || has_wildcard(path + start, end - start)) return 0;
    uint8_t name[DIR_NAME_BYTES];
    component_name(path + start, end - start, name);
    const uint8_t* slot = find_component(image, name);
    if (slot == nullptr || (slot[DIR_ATTRIBUTES] & ATTR_DIRECTORY) == 0) return 0;
    const uint16_t cluster = load_le16(slot + DIR_FIRST_CLUSTER);
    if (cluster < 2) return 0;
    char prefix[PREFIX_BYTES];
    std::memcpy(prefix, path, static_cast<size_t>(end));
    prefix[end] = '\0';
    return dos_sees_slot(prefix, FIND_DIRECTORIES, slot) ? cluster : 0;
}

// Replaces image with the directory whose chain starts at x0. False on any failure, with the
// image freed.
bool load_chain(uint16_t x0, const DriveParams* params, DirImage* image) {
    free_directory(image);
    if (x0 > params->highest_cluster) return false;
    const uint32_t n = chain_length(x0, params);
    const uint32_t per_cluster = slots_per_cluster(params);
    const uint32_t slots = n * per_cluster;
    // The slot count is 16 bits: a larger directory is refused, never held in a smaller image.
    if (slots == 0 || slots > 0xFFFF) return false;
    // Every byte is read from a cluster, so nothing is cleared first.
    image->slots = static_cast<uint8_t*>(std::malloc(size_t{slots} * SLOT_BYTES));
    if (image->slots == nullptr) return false;
    image->slot_count = static_cast<uint16_t>(slots);
    image->first_cluster = x0;
    uint32_t k = 0;
    for (uint16_t x = x0; x <= params->highest_cluster; ++k) {
        // The chain is looked up afresh: it must still be the one that was counted.
        if (k >= n || !is_link(x, params) ||
            read_cluster(x, params, image->slots + size_t{k} * per_cluster * SLOT_BYTES) != 0) {
            free_directory(image);
            return false;
        }
        x = next_cluster(x, params);
    }
    return true;
}

}  // namespace

uint8_t dos_major_version_at_start() {
    if (recorded_major == 0) recorded_major = static_cast<uint8_t>(dos_get_version());
    return recorded_major;
}

void record_dos_version() { recorded_major = static_cast<uint8_t>(dos_get_version()); }

uint16_t read_sectors(uint16_t drive, uint32_t first_sector, uint16_t count, void* buffer) {
    const uint8_t major = static_cast<uint8_t>(dos_get_version());
    DosStatus status;
    if (major < FIRST_LARGE_FORM_DOS) {
        // The small form carries 16 bits of sector number: a higher sector is not reachable,
        // and must not become another one.
        if (first_sector > 0xFFFF) return DISK_ERROR_SECTOR_NOT_FOUND;
        status = dos_absolute_read(static_cast<uint8_t>(drive), count,
                                   static_cast<uint16_t>(first_sector), buffer);
    } else {
        sector_packet = {first_sector, count, buffer};
        status = dos_absolute_read_packet(static_cast<uint8_t>(drive), &sector_packet);
    }
    if (!status.carry) return 0;
    return status.ax != 0 ? status.ax : DISK_ERROR_GENERAL_FAILURE;
}

const uint8_t* get_dpb(uint16_t drive) {
    const uint8_t* dpb = nullptr;
    if (dos_get_dpb(static_cast<uint8_t>(drive), &dpb) != 0) return nullptr;
    return dpb;
}

int get_drive_params(int drive, DriveParams* params, DiskFree* free_space) {
    const DosFreeSpace answer = dos_get_free_space(static_cast<uint8_t>(drive));
    if (answer.ax == 0xFFFF) return -1;
    free_space->total_clusters = answer.dx;
    free_space->available_clusters = answer.bx;
    free_space->sectors_per_cluster = answer.ax;
    free_space->bytes_per_sector = answer.cx;

    const uint8_t* dpb = get_dpb(static_cast<uint16_t>(drive));
    if (dpb == nullptr) return -1;
    DriveParams p{};
    p.drive = dpb[DPB_DRIVE];
    p.unit = dpb[DPB_UNIT];
    p.bytes_per_sector = load_le16(dpb + DPB_BYTES_PER_SECTOR);
    p.highest_sector_in_cluster = dpb[DPB_HIGHEST_SECTOR_IN_CLUSTER];
    p.cluster_shift = dpb[DPB_CLUSTER_SHIFT];
    p.reserved_sectors = load_le16(dpb + DPB_RESERVED_SECTORS);
    p.fat_count = dpb[DPB_FAT_COUNT];
    p.root_entries = load_le16(dpb + DPB_ROOT_ENTRIES);
    p.first_data_sector = load_le16(dpb + DPB_FIRST_DATA_SECTOR);
    p.highest_cluster = load_le16(dpb + DPB_HIGHEST_CLUSTER);
    if (dos_major_version_at_start() >= FIRST_DOS4_DPB) {
        p.sectors_per_fat = load_le16(dpb + DPB4_SECTORS_PER_FAT);
        p.first_root_sector = load_le16(dpb + DPB4_FIRST_ROOT_SECTOR);
        p.driver_header = load_le32(dpb + DPB4_DRIVER_HEADER);
        p.media_id = dpb[DPB4_MEDIA_ID];
        p.access_flag = dpb[DPB4_ACCESS_FLAG];
        p.next_dpb = load_le32(dpb + DPB4_NEXT_DPB);
    } else {
        p.sectors_per_fat = dpb[DPB3_SECTORS_PER_FAT];
        p.first_root_sector = load_le16(dpb + DPB3_FIRST_ROOT_SECTOR);
        p.driver_header = load_le32(dpb + DPB3_DRIVER_HEADER);
        p.media_id = dpb[DPB3_MEDIA_ID];
        p.access_flag = dpb[DPB3_ACCESS_FLAG];
        p.next_dpb = load_le32(dpb + DPB3_NEXT_DPB);
    }
    if (!addressable(&p)) return -1;
    *params = p;
    return 0;
}

uint16_t slots_per_cluster(const DriveParams* params) {
    const uint16_t cluster_bytes = static_cast<uint16_t>(params->bytes_per_sector << params->cluster_shift);
    return static_cast<uint16_t>(cluster_bytes >> 5);
}

uint16_t root_sectors(const DriveParams* params) {
    return static_cast<uint16_t>(params->root_entries / (params->bytes_per_sector >> 5));
}

uint32_t cluster_sector(uint16_t cluster, const DriveParams* params) {
    return ((uint32_t{cluster} - 2u) << params->cluster_shift) + params->first_data_sector;
}

uint16_t read_cluster(uint16_t cluster, const DriveParams* params, void* buffer) {
    return read_sectors(params->drive, cluster_sector(cluster, params),
                        static_cast<uint16_t>(params->highest_sector_in_cluster + 1), buffer);
}

uint16_t next_cluster(uint16_t cluster, const DriveParams* params) {
    const uint32_t bps = params->bytes_per_sector;
    if (params->highest_cluster <= FAT12_HIGHEST_CLUSTER) {
        // The whole first FAT, sized in 32 bits so that a large FAT is never read into a short
        // buffer.
        const size_t fat_bytes = size_t{bps} * params->sectors_per_fat;
        const size_t at = size_t{cluster} + cluster / 2;
        if (at + 1 >= fat_bytes) return 0;
        uint8_t* fat = static_cast<uint8_t*>(std::malloc(fat_bytes));
        if (fat == nullptr) return 0;
        uint16_t entry = 0;
        if (read_sectors(params->drive, params->reserved_sectors, params->sectors_per_fat, fat) == 0) {
            const uint16_t word = load_le16(fat + at);
            entry = (cluster & 1) ? static_cast<uint16_t>(word >> 4)
                                  : static_cast<uint16_t>(word & 0x0FFF);
        }
        std::free(fat);
        return entry;
    }
    const uint32_t per_sector = bps / 2;
    uint8_t* sector = static_cast<uint8_t*>(std::malloc(bps));
    if (sector == nullptr) return 0;
    uint16_t entry = 0;
    if (read_sectors(params->drive, params->reserved_sectors + cluster / per_sector, 1, sector) == 0)
        entry = load_le16(sector + size_t{cluster % per_sector} * 2);
    std::free(sector);
    return entry;
}

void component_name(const char* component, int length, uint8_t name[DIR_NAME_BYTES]) {
    int dot = -1;
    for (int i = 0; i < length; ++i) {
        if (is_lead_byte(static_cast<uint8_t>(component[i])) && i + 1 < length) ++i;
        else if (component[i] == '.') dot = i;
    }
    // Parts longer than 8 and 3 are cut as DOS cuts them, so that the walk finds the directory
    // that DOS itself found for the path; a double-byte character that would be split is left out.
    auto put = [&](int from, int to, int field, int width) {
        int used = 0;
        for (int i = from; i < to && used < width; ++i) {
            const bool lead = is_lead_byte(static_cast<uint8_t>(component[i])) && i + 1 < to;
            if (lead && used + 2 > width) break;
            name[field + used++] = static_cast<uint8_t>(component[i]);
            if (lead) name[field + used++] = static_cast<uint8_t>(component[++i]);
        }
    };
    std::memset(name, ' ', DIR_NAME_BYTES);
    put(0, dot < 0 ? length : dot, DIR_NAME, DIR_BASE_BYTES);
    if (dot >= 0) put(dot + 1, length, DIR_EXT, DIR_EXT_BYTES);
    // A name whose first byte is 0xE5 is stored with 0x05, the deleted mark being taken.
    if (name[0] == SLOT_DELETED) name[0] = 0x05;
}

DirImage load_directory(const char* path, const DriveParams* params, LoadFailure* failure) {
    LoadFailure ignored;
    if (failure == nullptr) failure = &ignored;
    *failure = LOAD_FAILED;
    DirImage image{};
    const uint16_t sectors = root_sectors(params);
    const size_t root_bytes = size_t{params->root_entries} * SLOT_BYTES;
    const size_t read_bytes = size_t{sectors} * params->bytes_per_sector;
    image.slots = static_cast<uint8_t*>(std::malloc(root_bytes));
    if (image.slots == nullptr) return image;
    image.slot_count = params->root_entries;
    image.first_cluster = 0;
    // Root entries that do not fill their last sector are not read: those slots are zero.
    std::memset(image.slots + read_bytes, 0, root_bytes - read_bytes);
    if (read_sectors(params->drive, params->first_root_sector, sectors, image.slots) != 0) {
        free_directory(&image);
        return image;
    }
    // Components at the backslashes, a run of them counting as one; the first is the drive.
    bool first = true;
    for (int i = 0; path[i] != '\0';) {
        if (path[i] == '\\') {
            ++i;
            continue;
        }
        const int start = i;
        while (path[i] != '\0' && path[i] != '\\')
            i += (is_lead_byte(static_cast<uint8_t>(path[i])) && path[i + 1] != '\0') ? 2 : 1;
        if (first) {
            first = false;
            continue;
        }
        const uint16_t x0 = directory_of_component(image, path, start, i);
        if (x0 == 0) {
            free_directory(&image);
            *failure = LOAD_NO_DIRECTORY;
            return image;
        }
        if (!load_chain(x0, params, &image)) return image;
    }
    return image;
}

void free_directory(DirImage* image) {
    std::free(image->slots);
    image->slots = nullptr;
    image->slot_count = 0;
    image->first_cluster = 0;
}
