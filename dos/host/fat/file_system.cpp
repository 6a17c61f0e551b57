// DOS's own FAT file system, as a DOS that knows nothing of long names has it: path lookup by
// 8.3 names, directory search, file deletion and the free-cluster count.
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host/bytes.h"
#include "dos/host/fat/fat.h"

namespace {

// One FAT copy, read whole.
std::vector<uint8_t> read_fat(const FatVolume& d, int copy) {
    const Geometry& g = d.geometry;
    std::vector<uint8_t> fat(size_t{g.sectors_per_fat} * g.bytes_per_sector);
    const uint32_t first = g.reserved_sectors + uint32_t(copy) * g.sectors_per_fat;
    if (fat_read(d, first, g.sectors_per_fat, fat.data()) != 0) fat.clear();
    return fat;
}

uint16_t fat_entry(const Geometry& g, const std::vector<uint8_t>& fat, uint16_t n) {
    if (g.fat12) {
        const size_t at = size_t{n} + n / 2;
        const uint16_t word = le16(fat.data() + at);
        return (n & 1) ? static_cast<uint16_t>(word >> 4) : static_cast<uint16_t>(word & 0x0FFF);
    }
    return le16(fat.data() + size_t{n} * 2);
}

void set_fat_entry(const Geometry& g, std::vector<uint8_t>& fat, uint16_t n, uint16_t v) {
    if (g.fat12) {
        const size_t at = size_t{n} + n / 2;
        if (n & 1) {
            fat[at] = static_cast<uint8_t>((fat[at] & 0x0F) | ((v << 4) & 0xF0));
            fat[at + 1] = static_cast<uint8_t>(v >> 4);
        } else {
            fat[at] = static_cast<uint8_t>(v);
            fat[at + 1] = static_cast<uint8_t>((fat[at + 1] & 0xF0) | ((v >> 8) & 0x0F));
        }
        return;
    }
    put_le16(fat.data() + size_t{n} * 2, v);
}

bool is_cluster(const Geometry& g, uint16_t n) { return n >= 2 && n <= g.highest_cluster; }

// The runs of sectors of a directory: the root area, or each cluster of a chain. A chain that
// runs out of the data area, or longer than the volume has clusters, ends where it leaves it.
struct Extent {
    uint32_t first;
    uint32_t count;
};

std::vector<Extent> directory_extents(const FatVolume& d, const std::vector<uint8_t>& fat,
                                      uint16_t first_cluster) {
    const Geometry& g = d.geometry;
    if (first_cluster == 0) return {{g.first_root_sector, g.root_sectors}};
    std::vector<Extent> extents;
    uint16_t c = first_cluster;
    for (uint32_t steps = 0; is_cluster(g, c) && steps < g.highest_cluster; ++steps) {
        extents.push_back({g.first_data_sector + (uint32_t(c - 2) << g.cluster_shift),
                           g.sectors_per_cluster});
        c = fat_entry(g, fat, c);
    }
    return extents;
}

// Searches a directory for an 11-byte name, as DOS does: deleted entries, volume labels and
// long-name entries (which carry the label bit) are passed over; 0x00 ends the search.
bool search_directory(const FatVolume& d, const std::vector<uint8_t>& fat, uint16_t first_cluster,
                      const uint8_t name[SLOT_NAME_BYTES], EntryPlace* place) {
    const Geometry& g = d.geometry;
    std::vector<uint8_t> bytes;
    for (const Extent& extent : directory_extents(d, fat, first_cluster)) {
        bytes.resize(size_t{extent.count} * g.bytes_per_sector);
        if (fat_read(d, extent.first, extent.count, bytes.data()) != 0) return false;
        // The root's last sector may be only partly the root's.
        const size_t end =
            first_cluster == 0 ? size_t{g.root_entries} * SLOT_BYTES : bytes.size();
        for (size_t at = 0; at < end; at += SLOT_BYTES) {
            const uint8_t* e = bytes.data() + at;
            if (e[0] == SLOT_END) return false;
            if (e[0] == SLOT_DELETED || (e[SLOT_ATTRIBUTES] & ATTR_VOLUME)) continue;
            if (std::memcmp(e, name, SLOT_NAME_BYTES) == 0) {
                place->sector = extent.first + static_cast<uint32_t>(at / g.bytes_per_sector);
                place->offset = static_cast<uint16_t>(at % g.bytes_per_sector);
                std::memcpy(place->entry, e, SLOT_BYTES);
                return true;
            }
        }
    }
    return false;
}

// DOS's 11-byte form of a path component: a to z upper-cased, the name cut to 8 and the
// extension to 3, a first byte 0xE5 stored as 0x05. False for a name DOS refuses (wildcards,
// characters no file name holds, a second dot, an empty name).
bool dos_name(const std::string& component, uint8_t out[SLOT_NAME_BYTES]) {
    static const char forbidden[] = "\"*+,/:;<=>?[\\]|";
    std::memset(out, ' ', SLOT_NAME_BYTES);
    size_t field_start = 0, field_len = SLOT_BASE_BYTES, used = 0;
    bool in_ext = false;
    for (size_t i = 0; i < component.size(); ++i) {
        uint8_t c = static_cast<uint8_t>(component[i]);
        if (c == '.') {
            if (in_ext || used == 0) return false;
            in_ext = true;
            field_start = SLOT_EXTENSION;
            field_len = SLOT_EXTENSION_BYTES;
            used = 0;
            continue;
        }
        if (c < 0x20 || c == ' ' || std::strchr(forbidden, c) != nullptr) return false;
        if (is_lead_byte(c)) {
            if (i + 1 >= component.size()) return false;
            if (used + 2 <= field_len) {
                out[field_start + used] = c;
                out[field_start + used + 1] = static_cast<uint8_t>(component[i + 1]);
            }
            used += 2;
            ++i;
            continue;
        }
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
        if (used < field_len) out[field_start + used] = c;
        ++used;
    }
    if (!in_ext && used == 0) return false;
    if (out[0] == SLOT_DELETED) out[0] = SLOT_E5_STAND_IN;
    return true;
}

// Splits a path into its components, keeping double-byte characters whole. An empty component
// (two separators in a row) makes it fail.
bool split_components(const std::string& path, std::vector<std::string>* parts) {
    std::string current;
    for (size_t i = 0; i < path.size(); ++i) {
        const uint8_t c = static_cast<uint8_t>(path[i]);
        if (is_lead_byte(c) && i + 1 < path.size()) {
            current += path[i];
            current += path[++i];
        } else if (is_separator(path[i])) {
            if (current.empty()) return false;
            parts->push_back(current);
            current.clear();
        } else {
            current += path[i];
        }
    }
    if (!current.empty()) parts->push_back(current);
    else if (!path.empty() && is_separator(path.back())) return false;
    return true;
}

// Walks directories from the root; returns false when a component is not a directory there.
bool walk_directories(const FatVolume& d, const std::vector<uint8_t>& fat,
                      const std::vector<std::string>& parts, size_t count, uint16_t* cluster) {
    *cluster = 0;
    for (size_t i = 0; i < count; ++i) {
        uint8_t name[SLOT_NAME_BYTES];
        EntryPlace place;
        if (!dos_name(parts[i], name) || !search_directory(d, fat, *cluster, name, &place) ||
            !(place.entry[SLOT_ATTRIBUTES] & ATTR_DIRECTORY))
            return false;
        // As in DOS, a directory whose first cluster is 0 is the root, and one whose first cluster
        // lies outside the data area has no sectors: nothing is found in it.
        *cluster = le16(place.entry + SLOT_FIRST_CLUSTER);
    }
    return true;
}

// Applies "." and ".." to a component list; false for ".." at the root.
bool resolve_dots(const std::vector<std::string>& in, std::vector<std::string>* out) {
    for (const std::string& p : in) {
        if (p == ".") continue;
        if (p == "..") {
            if (out->empty()) return false;
            out->pop_back();
            continue;
        }
        out->push_back(p);
    }
    return true;
}

}  // namespace

bool dos_path_components(const std::string& path, std::vector<std::string>* parts) {
    std::vector<std::string> raw;
    return split_components(path, &raw) && resolve_dots(raw, parts);
}

bool directory_exists(const FatVolume& d, const std::string& path) {
    std::vector<std::string> parts;
    if (!dos_path_components(path, &parts)) return false;
    const std::vector<uint8_t> fat = read_fat(d, 0);
    if (fat.empty()) return false;
    uint16_t cluster;
    return walk_directories(d, fat, parts, parts.size(), &cluster);
}

Found find_entry(const FatVolume& d, const std::vector<std::string>& parts) {
    Found r{};
    if (parts.empty()) {
        r.is_root = true;
        return r;
    }
    const std::vector<uint8_t> fat = read_fat(d, 0);
    uint16_t cluster;
    if (fat.empty() || !walk_directories(d, fat, parts, parts.size() - 1, &cluster)) {
        r.error = DOS_ERROR_PATH_NOT_FOUND;
        return r;
    }
    uint8_t name[SLOT_NAME_BYTES];
    if (!dos_name(parts.back(), name)) {
        r.error = DOS_ERROR_FILE_NOT_FOUND;
        return r;
    }
    // DOS's devices answer in every directory, whatever the extension.
    if (std::memcmp(name, "NUL     ", SLOT_BASE_BYTES) == 0) {
        r.is_device = true;
        return r;
    }
    if (!search_directory(d, fat, cluster, name, &r.place)) r.error = DOS_ERROR_FILE_NOT_FOUND;
    return r;
}

uint16_t count_free_clusters(const FatVolume& d) {
    const Geometry& g = d.geometry;
    const std::vector<uint8_t> fat = read_fat(d, 0);
    if (fat.empty()) return 0;
    uint16_t free_count = 0;
    for (uint32_t n = 2; n <= g.highest_cluster; ++n)
        if (fat_entry(g, fat, static_cast<uint16_t>(n)) == 0) ++free_count;
    return free_count;
}

uint16_t delete_entry(const FatVolume& d, const EntryPlace& place) {
    const Geometry& g = d.geometry;
    // Everything is read before anything is written, so that a failed read changes nothing.
    std::vector<uint8_t> sector(g.bytes_per_sector);
    if (uint16_t e = fat_read(d, place.sector, 1, sector.data())) return e;
    std::vector<std::vector<uint8_t>> copies;
    for (int i = 0; i < g.fat_count; ++i) {
        copies.push_back(read_fat(d, i));
        if (copies.back().empty()) return DISK_ERROR_GENERAL_FAILURE;
    }
    const std::vector<std::vector<uint8_t>> before = copies;

    // The entry is marked first: a stop before the FAT is written then only leaks clusters.
    sector[place.offset] = SLOT_DELETED;
    if (uint16_t e = fat_write(d, place.sector, 1, sector.data())) return e;
    uint16_t c = le16(place.entry + SLOT_FIRST_CLUSTER);
    // Freeing as we go ends a looping chain where it comes back to a freed cluster.
    for (uint32_t steps = 0; is_cluster(g, c) && steps < g.highest_cluster; ++steps) {
        const uint16_t next = fat_entry(g, copies[0], c);
        for (auto& fat : copies) set_fat_entry(g, fat, c, 0);
        c = next;
    }
    for (int i = 0; i < g.fat_count; ++i) {
        const uint32_t first = g.reserved_sectors + uint32_t(i) * g.sectors_per_fat;
        for (uint32_t s = 0; s < g.sectors_per_fat; ++s) {
            const size_t at = size_t{s} * g.bytes_per_sector;
            if (std::memcmp(copies[i].data() + at, before[i].data() + at, g.bytes_per_sector) == 0)
                continue;
            if (uint16_t e = fat_write(d, first + s, 1, copies[i].data() + at)) return e;
        }
    }
    return 0;
}

uint16_t fat_read(const FatVolume& v, uint32_t first, uint32_t count, void* buffer) {
    const Geometry& g = v.geometry;
    if (uint64_t{first} + count > g.total_sectors) return DISK_ERROR_SECTOR_NOT_FOUND;
    return volume_read(v.volume, g.bytes_per_sector, first, count, buffer);
}

uint16_t fat_write(const FatVolume& v, uint32_t first, uint32_t count, const void* buffer) {
    const Geometry& g = v.geometry;
    if (!disk_writable(*v.volume.disk)) return DISK_ERROR_WRITE_PROTECTED;
    if (uint64_t{first} + count > g.total_sectors) return DISK_ERROR_SECTOR_NOT_FOUND;
    return volume_write(v.volume, g.bytes_per_sector, first, count, buffer);
}
