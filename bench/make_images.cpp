// Makes the benchmark images with the fixture builder: FAT16 volumes with one large subdirectory
// BENCH of 4,096, 16,384 and 65,472 slots, and a 1.44 MB FAT12 floppy whose BENCH spans many
// clusters scattered over the disk. Every file entry has a two-entry long name; the images are
// the same bytes on every run, and each one is clean for fsck.fat.
//
// The layout of BENCH is chosen so that lnorder can sort it: ".", "..", then the hidden and
// system entries (they keep their slots, and no group needs them since they come first), then
// the movable groups in a shuffled order, then every deleted slot. Each image gets a manifest
// beside it (NAME.env, shell assignments) that tells the benchmark where the directory lies.
#include "tests/support/container_image.h"
#include "tests/support/fat_image.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using fat::Slot;
using fat::Volume;

// 48 MiB FAT16 with 2 KiB clusters: room for the 65,472-slot directory (1,023 clusters) and one
// cluster for each of its files.
fat::Geometry bench_fat16() {
    fat::Geometry g = fat::small_fat16();
    g.total_sectors = 98304;
    g.sectors_per_fat = 96;
    return g;
}

// Hidden and system entries at the front of BENCH, each with a long name of its own.
constexpr unsigned FRONT_ENTRIES = 8;
// Deleted long-name groups behind the live ones (the odd slots left over are deleted too).
constexpr unsigned DELETED_GROUPS = 15;
// Every DIR_EVERY-th movable entry is a subdirectory.
constexpr unsigned DIR_EVERY = 1000;
constexpr unsigned GROUP_SLOTS = 3;  // two long-name entries and the short entry

// A fixed 64-bit generator, so the shuffle is the same with every compiler and library.
struct SplitMix {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

std::u16string widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string digits6(unsigned n) {
    char text[8];
    std::snprintf(text, sizeof text, "%06u", n);
    return text;
}

// Short names stay unique: BF012345.DAT mostly, and for every fifth number the ~1 form that
// long-name systems make from a hash, BF3039~1.DAT (four hex digits of the number).
std::string file_short_name(unsigned n) {
    char text[16];
    if (n % 5 == 0) {
        std::snprintf(text, sizeof text, "BF%04X~1DAT", n & 0xFFFFu);
    } else {
        std::snprintf(text, sizeof text, "BF%06uDAT", n);
    }
    return text;
}

std::string short_display(const std::string& name11) {
    std::string base = name11.substr(0, 8), ext = name11.substr(8, 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    return ext.empty() ? base : base + "." + ext;
}

uint16_t entry_date(unsigned n) {
    return fat::dos_date(2000 + static_cast<int>(n % 25), 1 + static_cast<int>(n % 12),
                         1 + static_cast<int>(n % 28));
}

uint16_t entry_time(unsigned n) {
    return fat::dos_time(static_cast<int>(n % 24), static_cast<int>((n * 7) % 60),
                         static_cast<int>((n * 13) % 60));
}

// Hands out free clusters from low to high; the builder's own allocator rescans from cluster 2
// every time, which is too slow for twenty thousand files.
struct ClusterCursor {
    uint32_t next = 2;
    uint16_t take(Volume& v) {
        const uint32_t last = fat::highest_cluster(v.geometry);
        while (next <= last && fat::get_fat(v, static_cast<uint16_t>(next)) != 0) ++next;
        if (next > last) throw std::runtime_error("volume full");
        const auto c = static_cast<uint16_t>(next++);
        fat::set_fat(v, c, fat::end_mark(v));
        return c;
    }
};

struct Manifest {
    std::string image;
    std::string fat_type;
    unsigned slots = 0;
    unsigned movable = 0;
    unsigned files = 0;
    unsigned subdirectories = 0;
    unsigned deleted_slots = 0;
    size_t dir_offset = 0;
    size_t dir_bytes = 0;
    bool contiguous = false;
    std::string erase_name;
    unsigned erase_slot = 0;    // the slot of its short entry
    size_t erase_cluster = 0;   // byte offset of the cluster that holds it
    size_t cluster_bytes = 0;
};

struct Plan {
    std::string image;
    fat::Geometry geometry;
    std::vector<uint16_t> dir_clusters;  // empty: the lowest free ones, contiguous
    uint16_t dir_cluster_count = 0;
    uint64_t seed = 0;
};

void label_volume(Volume& v) {
    fat::poke_bytes(v.bytes, fat::BS_VOLUME_LABEL, "LNBENCH    ");
    fat::put_slot(v, fat::root(), 0,
                  fat::short_entry("LNBENCH    ", fat::A_LABEL, 0, fat::dos_date(2026, 1, 1)));
}

Manifest build(const Plan& plan, const std::string& out_dir) {
    Volume v = fat::make_volume(plan.geometry, 0x20261221);
    label_volume(v);

    const uint16_t time0 = fat::dos_time(12, 0), date0 = fat::dos_date(2026, 1, 1);
    const fat::Dir bench = plan.dir_clusters.empty()
        ? fat::add_subdirectory(v, fat::root(), 1, "BENCH", plan.dir_cluster_count, time0, date0)
        : fat::add_subdirectory(v, fat::root(), 1, "BENCH", plan.dir_clusters, time0, date0);

    const unsigned slots =
        static_cast<unsigned>(bench.clusters.size()) * fat::slots_per_cluster(v.geometry);
    const unsigned after_front = slots - 2 - FRONT_ENTRIES * GROUP_SLOTS;
    const unsigned movable = (after_front - DELETED_GROUPS * GROUP_SLOTS) / GROUP_SLOTS;
    const unsigned deleted_slots = after_front - movable * GROUP_SLOTS;

    ClusterCursor cursor;
    const uint32_t cluster_size = fat::cluster_bytes(v.geometry);
    uint16_t index = 2;

    for (unsigned h = 0; h < FRONT_ENTRIES; ++h) {
        const uint8_t attributes =
            h % 2 == 0 ? fat::A_HIDDEN | fat::A_ARCHIVE : fat::A_SYSTEM | fat::A_HIDDEN;
        const std::string name11 = "HIDDEN" + std::to_string(h) + " SYS";
        const Slot entry = fat::short_entry(name11, attributes, entry_time(h), entry_date(h),
                                            cursor.take(v), 100 + h);
        const std::u16string name = widen("Hidden system file " + std::to_string(h) + ".sys");
        index = fat::put_slots(v, bench, index, fat::long_named(name, entry));
    }

    // Entry numbers in a fixed shuffled order, so the sort has real work at every size.
    std::vector<unsigned> order(movable);
    for (unsigned k = 0; k < movable; ++k) order[k] = k;
    SplitMix mix{plan.seed};
    for (unsigned k = movable; k > 1; --k) std::swap(order[k - 1], order[mix.next() % k]);

    Manifest m;
    m.image = plan.image;
    m.fat_type = fat::is_fat12(v.geometry) ? "FAT12" : "FAT16";
    m.slots = slots;
    m.movable = movable;
    m.deleted_slots = deleted_slots;
    for (unsigned k = 0; k < movable; ++k) {
        const unsigned n = order[k];
        if (n % DIR_EVERY == DIR_EVERY - 1) {
            const std::string name11 = "BD" + digits6(n) + "   ";
            const uint16_t c = cursor.take(v);
            // The builder writes the short entry; the group written over it adds the long name.
            fat::add_subdirectory(v, bench, static_cast<uint16_t>(index + 2), name11,
                                  std::vector<uint16_t>{c}, entry_time(n), entry_date(n));
            const Slot entry = fat::short_entry(name11, fat::A_DIR, entry_time(n), entry_date(n), c);
            const std::u16string name = widen("Benchmark folder " + digits6(n));
            index = fat::put_slots(v, bench, index, fat::long_named(name, entry));
            ++m.subdirectories;
            continue;
        }
        const std::string name11 = file_short_name(n);
        const auto size = static_cast<uint32_t>(1 + (n * 37u) % cluster_size);
        const Slot entry = fat::short_entry(name11, fat::A_ARCHIVE, entry_time(n), entry_date(n),
                                            cursor.take(v), size);
        const std::u16string name = widen("Benchmark file " + digits6(n) + ".dat");
        index = fat::put_slots(v, bench, index, fat::long_named(name, entry));
        ++m.files;
        // The last file in the directory: the deepest a lookup has to search.
        m.erase_name = short_display(name11);
        m.erase_slot = index - 1u;
    }

    // Deleted groups as a DOS with long names leaves them, every slot's first byte 0xE5; the one
    // or two slots left over are deleted short entries without a long name.
    for (unsigned d = 0; d < deleted_slots; ) {
        const unsigned n = 900000 + d;
        const Slot short_slot = fat::short_entry("DF" + digits6(n) + "TMP", fat::A_ARCHIVE,
                                                 entry_time(n), entry_date(n));
        std::vector<Slot> group{short_slot};
        if (deleted_slots - d >= GROUP_SLOTS)
            group = fat::long_named(widen("Deleted file " + digits6(n) + ".tmp"), short_slot);
        for (Slot& s : group) s[0] = 0xE5;
        index = fat::put_slots(v, bench, index, group);
        d += static_cast<unsigned>(group.size());
    }
    if (index != slots) throw std::logic_error("BENCH layout does not fill its slots");

    m.dir_offset = fat::cluster_offset(v, bench.clusters.front());
    m.dir_bytes = size_t{slots} * 32;
    m.cluster_bytes = cluster_size;
    m.erase_cluster =
        fat::cluster_offset(v, bench.clusters[m.erase_slot / fat::slots_per_cluster(v.geometry)]);
    m.contiguous = true;
    for (size_t i = 1; i < bench.clusters.size(); ++i)
        m.contiguous = m.contiguous && bench.clusters[i] == bench.clusters[i - 1] + 1;

    fat::write_file(out_dir + "/" + plan.image, v.bytes);
    return m;
}

void write_manifest(const Manifest& m, const std::string& out_dir) {
    std::string name = m.image.substr(0, m.image.rfind('.'));
    std::ofstream out(out_dir + "/" + name + ".env", std::ios::trunc);
    out << "IMAGE=" << m.image << "\n"
        << "FAT_TYPE=" << m.fat_type << "\n"
        << "DIR_NAME=BENCH\n"
        << "SLOTS=" << m.slots << "\n"
        << "MOVABLE=" << m.movable << "\n"
        << "FILES=" << m.files << "\n"
        << "SUBDIRECTORIES=" << m.subdirectories << "\n"
        << "HIDDEN_SYSTEM=" << FRONT_ENTRIES << "\n"
        << "DELETED_SLOTS=" << m.deleted_slots << "\n"
        << "DIR_OFFSET=" << m.dir_offset << "\n"
        << "DIR_BYTES=" << m.dir_bytes << "\n"
        << "DIR_CONTIGUOUS=" << (m.contiguous ? 1 : 0) << "\n"
        << "ERASE_NAME=" << m.erase_name << "\n"
        << "ERASE_CLUSTER_OFFSET=" << m.erase_cluster << "\n"
        << "CLUSTER_BYTES=" << m.cluster_bytes << "\n";
    if (!out) throw std::runtime_error("cannot write the manifest of " + m.image);
}

}  // namespace

// The largest directory again, in the containers emulator users keep it in: a PC-98 hard disk
// (8 heads of 17 sectors) in an HDI file, and an MBR disk in a dynamic VHD.
void wrap_in_containers(const std::string& out_dir, const std::string& name) {
    const fat::Bytes volume = fat::read_file(out_dir + "/" + name + ".img");
    const uint32_t cylinder = 8 * 17 * 512;
    const box::Chs g{static_cast<uint32_t>(volume.size() / cylinder + 2), 8, 17, 512};
    box::Pc98Entry entry;
    entry.volume = volume;
    fat::write_file(out_dir + "/" + name + ".hdi", box::anex86(box::pc98_disk(g, {entry}), g));
    fat::write_file(out_dir + "/" + name + ".vhd",
                    box::vhd_dynamic(fat::mbr_disk({{fat::PART_FAT16, 63, volume, 0}})));
    std::printf("%s.hdi, %s.vhd: the same volume in an HDI (PC-98 table) and a dynamic VHD (MBR)\n",
                name.c_str(), name.c_str());
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bench_images OUTPUT-DIRECTORY\n");
        return 2;
    }
    const std::string out_dir = argv[1];

    std::vector<Plan> plans;
    const std::pair<unsigned, uint64_t> sizes[] = {{4096, 1}, {16384, 2}, {65472, 3}};
    for (const auto& [slots, seed] : sizes) {
        Plan p;
        p.image = "fat16-" + std::to_string(slots) + ".img";
        p.geometry = bench_fat16();
        p.dir_cluster_count = static_cast<uint16_t>(slots / fat::slots_per_cluster(p.geometry));
        p.seed = seed;
        plans.push_back(p);
    }
    // The floppy's BENCH takes every other cluster of the first 512, its files the ones between:
    // a chain of 256 clusters (4,096 slots) that jumps at every link, as on a well-used diskette.
    Plan floppy;
    floppy.image = "fat12-floppy.img";
    floppy.geometry = fat::floppy_1440k();
    for (uint16_t k = 0; k < 256; ++k) floppy.dir_clusters.push_back(static_cast<uint16_t>(2 + 2 * k));
    floppy.seed = 4;
    plans.push_back(floppy);

    try {
        for (const Plan& p : plans) {
            const Manifest m = build(p, out_dir);
            write_manifest(m, out_dir);
            std::printf("%s: %s, BENCH %u slots, %u files, %u subdirectories, %u hidden/system, "
                        "%u deleted slots\n",
                        m.image.c_str(), m.fat_type.c_str(), m.slots, m.files, m.subdirectories,
                        FRONT_ENTRIES, m.deleted_slots);
        }
        wrap_in_containers(out_dir, "fat16-65472");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_bench_images: %s\n", e.what());
        return 1;
    }
    return 0;
}
