// The DOS build of the tools on a real DOS kernel against the Linux build on the host DOS: each
// scene boots FreeDOS once with its images as drives and runs its commands in one batch, then
// runs the same commands in the same order through the host DOS on copies of the same images.
// Every standard output, standard error and exit code must be the same bytes, and so must every
// image afterwards.
//
// Every scene runs on three PCs: QEMU's software emulation, which enforces no real-mode segment
// limits (a program that forgets one still runs there), and Bochs with a 386 and with a 486, which
// enforce them as real processors do. On the 386 they run once more with an XMS manager whose
// block moves leave 64 KiB limits behind and a resident program that makes such a move on every
// timer tick; under EMM386-class managers, which keep the processor in virtual 8086 mode, once
// with a DPMI host (on the 486) and twice with VCPI alone, the programs' own way to protected
// mode there (a separate XMS manager on the 386, the manager's own on the 486). The Bochs builds
// (and the DPMI host) are found in LN_DOS_MACHINES, or in ../shared/dosmachines beside the source
// tree; where they or their BIOS images are missing, those runs say so and skip.
//
// FreeDOS upper-cases names it looks up as code page 437 does and knows no code page 932 lead
// bytes, so what DOS looks up here (paths, the files lnerase deletes) has ASCII 8.3 names; what
// the tools read from the sectors themselves (listings, sorting, long names) holds any bytes.
//
// Where FreeDOS differs from MS-DOS, the host DOS is set up as FreeDOS behaves and the reason
// stands at the setting:
// - FreeDOS reports version 7.10 (AH=30h), so the host DOS reports 7.10 too: from version 5 on
//   the tools take the large form of INT 25h/26h and from 4 on the DOS 4 parameter block, which
//   is what MS-DOS 5 to 6.22 (and 7.x) give as well; FreeDOS's block has that layout.
// - No scene sets VERSION=3.30: FreeDOS then reports 3.30 but keeps the DOS 4 layout of the
//   drive parameter block (AH=32h), where MS-DOS 3.30 gives the DOS 2/3 layout (the FAT's size
//   in one byte at 0Fh, the first root sector at 10h). The tools' DOS 3 path reads that layout,
//   so it cannot be compared on FreeDOS; the scene Version400 takes the small form of INT 25h
//   and 26h instead, with the DOS 4 block that DOS 4 gives.
// - The memory climbs are compared only up to the largest directory FreeDOS holds: the host
//   DOS has no 640 KiB limit.
// - Where a drive has no volume, the host DOS writes one line of its own to the standard error
//   before the tool's "Device not ready." (which drive is not mapped, or why a drive has no
//   parameter block), as a DOS's critical-error lines would. Those lines are the host's, not
//   the tools': they end in a bare line feed, since they do not come through DOS's console,
//   whose lines end in CR LF, and they are left out of the comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "names/cp932.h"
#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/real_dos.h"
#include "tests/support/run_tool.h"

#ifndef LN_DOS_BIN_DIR
#error "LN_DOS_BIN_DIR must name the build directory of the DOS programs"
#endif

namespace {

namespace fs = std::filesystem;
using fat::Dir;
using fat::Volume;
using real_dos::Command;
using real_dos::Drives;
using real_dos::Image;

// ---------------------------------------------------------------------------------------------
// Building the images
// ---------------------------------------------------------------------------------------------

// Writes a file's long-name group (when it has a long name) and its short entry from slot on;
// returns the slot after them.
uint16_t put_file(Volume& v, const Dir& d, uint16_t slot, std::string_view name11,
                  std::u16string_view long_name, std::string_view contents,
                  uint8_t attributes = fat::A_ARCHIVE, uint16_t date = fat::dos_date(1995, 6, 15),
                  uint16_t time = fat::dos_time(9, 5)) {
    if (!long_name.empty()) slot = fat::put_slots(v, d, slot, fat::long_name_entries(long_name, name11));
    fat::add_file(v, d, slot, name11, contents, time, date, attributes);
    return static_cast<uint16_t>(slot + 1);
}

// A subdirectory with its long name in front of its entry; slot is left after the entry.
Dir put_dir(Volume& v, const Dir& parent, uint16_t* slot, std::string_view name11,
            std::u16string_view long_name, uint16_t clusters) {
    if (!long_name.empty())
        *slot = fat::put_slots(v, parent, *slot, fat::long_name_entries(long_name, name11));
    const Dir d = fat::add_subdirectory(v, parent, *slot, name11, clusters, fat::dos_time(13, 45),
                                        fat::dos_date(2000, 1, 1));
    ++*slot;
    return d;
}

// HIGH in the root's slot, a directory of 40 files on clusters 24,000 and 24,001, which lie
// beyond sector 65,535 of a volume of 4-sector clusters: only the large form of INT 25h
// reaches them.
void fill_high(Volume& v, uint16_t slot) {
    const Dir high = fat::add_subdirectory(v, fat::root(), slot, "HIGH       ", {24000, 24001},
                                           fat::dos_time(23, 59), fat::dos_date(2107, 12, 31));
    uint16_t h = 2;
    for (int i = 0; i < 40; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "FILE%04dTXT", i);
        h = put_file(v, high, h, std::string_view(name, 11),
                     u"高い所のファイル " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)), "");
    }
}

// What the listing scenes list: a label, files with and without long names, a hidden and system
// file, a deleted slot, and a subdirectory holding more of them. Returns the root's first free
// slot.
uint16_t fill_listing(Volume& v) {
    const Dir root = fat::root();
    uint16_t s = 0;
    fat::put_slot(v, root, s++, fat::short_entry("REALDOS    ", fat::A_LABEL));
    s = put_file(v, root, s, "README  TXT", u"Read Me First.txt", std::string(1234, 'r'));
    s = put_file(v, root, s, "EMPTY   DAT", u"", "", fat::A_ARCHIVE, 0, 0);
    s = put_file(v, root, s, "IO      SYS", u"", std::string(40, 's'), fat::A_HIDDEN | fat::A_SYSTEM | fat::A_READ_ONLY);
    fat::put_slot(v, root, s++, fat::filled_slot(0xE5, "\xE5OST    TXT"));
    const Dir docs = put_dir(v, root, &s, "DOCS       ", u"Documents", 1);
    uint16_t d = 2;
    d = put_file(v, docs, d, "LETTER  DOC", u"日本語の手紙.doc", std::string(70000, 'l'), fat::A_ARCHIVE,
                 fat::dos_date(1980, 1, 1), fat::dos_time(0, 0));
    d = put_file(v, docs, d, "HANKAKU TXT", u"ｶﾀｶﾅ と ＡＢＣ ①.txt", "x", fat::A_READ_ONLY);
    put_dir(v, docs, &d, "SUB        ", u"", 1);
    return s;
}

// LEVEL01\LEVEL02\... under the root, levels deep.
void fill_deep(Volume& v, int levels) {
    Dir at = fat::root();
    uint16_t slot = 0;
    for (int level = 1; level <= levels; ++level) {
        char name[12];
        std::snprintf(name, sizeof name, "LEVEL%02d    ", level);
        at = put_dir(v, at, &slot, std::string_view(name, 11), u"", 1);
        slot = 2;
    }
}

std::string deep_path(char drive, int levels) {
    std::string p = std::string(1, drive) + ":";
    for (int i = 1; i <= levels; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "\\LEVEL%02d", i);
        p += name;
    }
    return p;
}

// Every UCS-2 unit of the code page 932 table but U+0000, which ends a name, 120 to a long name
// (a double-byte form takes two of the 255 bytes the listing shows).
std::vector<std::u16string> every_table_unit() {
    std::vector<std::u16string> names(1);
    for (const Cp932Range& r : CP932_RANGES) {
        for (uint32_t u = std::max<uint32_t>(r.first, 1); u <= r.last; ++u) {
            if (names.back().size() == 120) names.emplace_back();
            names.back() += static_cast<char16_t>(u);
        }
    }
    return names;
}

// ---------------------------------------------------------------------------------------------
// Scenes
// ---------------------------------------------------------------------------------------------

// The images of a scene and the commands of its boot.
struct Plan {
    Drives drives;
    std::vector<Command> commands;
    std::string version;  // as real_dos::Setup has it
};

struct Scene {
    std::string name;
    std::function<Plan(const std::string& dir)> make;
    // The commands climb through ever larger directories until the first one fails; that one
    // must fail for want of memory.
    bool memory_scan = false;
    // No command may write: every image stays as it was made, on both DOSes.
    bool writes_nothing = false;
};

Command tool(const char* name, std::vector<std::string> args, std::string cwd = "A:\\") {
    return Command{name, std::move(args), std::move(cwd)};
}

// A letter that names no drive on either DOS: the one after the scratch disk's.
char no_drive(const Drives& d) { return static_cast<char>(real_dos::scratch_letter(d) + 1); }

Plan floppy_listing(const std::string& dir, unsigned kib) {
    const Image img = real_dos::make_floppy(dir + "/b.img", kib);
    Volume v = real_dos::load_volume(img);
    fill_listing(v);
    real_dos::save_volume(img, v);
    Plan p;
    p.drives.floppy = img.path;
    const std::string none = std::string(1, no_drive(p.drives)) + ":\\";
    p.commands = {
        tool("lnview", {"B:\\"}),
        tool("lnview", {"B:\\DOCS"}),
        tool("lnview", {"b:docs\\sub"}),
        tool("lnview", {}, "B:\\DOCS"),
        tool("lnview", {"..\\DOCS\\.\\SUB\\.."}, "B:\\DOCS"),
        tool("lnview", {"B:\\NOSUCH"}),
        tool("lnview", {"B:\\README.TXT"}),
        tool("lnview", {"B:\\DOCS\\LETTER.DOC\\"}),
        tool("lnview", {none}),
        tool("lnview", {"B:\\.."}),
        tool("lnview", {"/?"}),
    };
    return p;
}

// Partitions of type 04 (below 65,535 sectors) and 06 (above), a deep path, and paths that DOS
// itself might read in its own way.
Plan fat16_listing(const std::string& dir) {
    const Image small = real_dos::make_disk(dir + "/c.img", 0x04, 40000, 4);
    const Image large = real_dos::make_disk(dir + "/d.img", 0x06, 100000, 4);
    Volume c = real_dos::load_volume(small);
    uint16_t slot = fill_listing(c);
    const Dir longname = put_dir(c, fat::root(), &slot, "LONGNAMEEXT", u"", 1);
    put_file(c, longname, 2, "README  TXT", u"", "cut");
    real_dos::save_volume(small, c);
    Volume d = real_dos::load_volume(large);
    fill_deep(d, 12);
    fill_high(d, 1);
    real_dos::save_volume(large, d);
    Plan p;
    p.drives.disks = {small.path, large.path};
    const std::string none = std::string(1, no_drive(p.drives));
    p.commands = {
        tool("lnview", {"C:\\"}),
        tool("lnview", {"C:\\DOCS"}),
        tool("lnview", {"c:\\docs\\sub"}),
        tool("lnview", {"D:\\"}),
        tool("lnview", {"D:\\HIGH"}),
        tool("lnview", {deep_path('D', 7)}),
        tool("lnview", {deep_path('D', 12)}),
        tool("lnview", {"LEVEL02\\LEVEL03"}, deep_path('D', 1)),
        tool("lnview", {"C:\\NOSUCH\\DOCS"}),
        tool("lnview", {"C:\\README.TXT"}),
        tool("lnview", {none + ":\\"}),
        tool("lnview", {none + ":X"}),
        tool("lnview", {"C:\\A\\\\B"}),
        tool("lnview", {"C:/DOCS/SUB/"}),
        tool("lnview", {"C:DOCS"}),
        tool("lnview", {"C:\\DOCS\\..."}),
        tool("lnview", {"C:\\DOCUMENTATION"}),
        tool("lnview", {"C:\\LONGNAMEXYZ.EXTRA"}),
        tool("lnview", {"C:\\DOC?"}),
        tool("lnview", {"C:\\DOCS\\*.*"}),
        tool("lnview", {"C:\\NUL"}),
        tool("lnview", {"C:\\DOCS\\NUL"}),
        tool("lnview", {"\\\\SERVER\\SHARE\\DIR"}),
        tool("lnerase", {"C:\\NUL"}),
        tool("lnerase", {"C:\\LONGNAMEXYZ.EXTRA\\README.TXTX"}),
    };
    return p;
}

Plan cp932_listing(const std::string& dir) {
    const Image disk = real_dos::make_disk(dir + "/c.img", 0x06, 70000, 4);
    Volume v = real_dos::load_volume(disk);
    uint16_t slot = 0;
    const std::vector<std::u16string> names = every_table_unit();
    const Dir cp = put_dir(v, fat::root(), &slot, "CP932      ", u"全部の文字", 48);
    uint16_t s = 2;
    for (size_t i = 0; i < names.size(); ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "U%07uTXT", static_cast<unsigned>(i));
        s = put_file(v, cp, s, std::string_view(name, 11), names[i], "");
    }
    real_dos::save_volume(disk, v);
    Plan p;
    p.drives.disks = {disk.path};
    p.commands = {tool("lnview", {"C:\\"}), tool("lnview", {"C:\\CP932"})};
    return p;
}

// Entries in no order, long names among them, a label and a hidden system file that keep their
// slots; STUCK holds a hidden file inside the slots a long-name group needs.
void fill_sorting(Volume& v) {
    const Dir root = fat::root();
    uint16_t s = 0;
    fat::put_slot(v, root, s++, fat::short_entry("SORTME     ", fat::A_LABEL));
    s = put_file(v, root, s, "ZULU    TXT", u"zulu the last.txt", "z");
    s = put_file(v, root, s, "ALPHA   DOC", u"", "a");
    fat::put_slot(v, root, s++, fat::filled_slot(0xE5, "\xE5" "EAD    TXT"));
    s = put_file(v, root, s, "MIKE    BAT", u"mike, a batch file with a long name.bat", "m");
    s = put_file(v, root, s, "BRAVO   TXT", u"", "b");
    uint16_t sub_slot = s;
    const Dir sub = put_dir(v, root, &sub_slot, "SUB        ", u"a sub directory", 1);
    s = sub_slot;
    s = put_file(v, root, s, "CHARLIE ", u"", "c");
    uint16_t d = 2;
    d = put_file(v, sub, d, "X       C  ", u"", "");
    d = put_file(v, sub, d, "Y       A  ", u"why", "");
    d = put_file(v, sub, d, "W       B  ", u"", "");
    d = put_file(v, sub, d, "SYSTEM  B  ", u"", "", fat::A_SYSTEM);
    d = put_file(v, sub, d, "V       A  ", u"", "");
    uint16_t stuck_slot = s;
    const Dir stuck = put_dir(v, root, &stuck_slot, "STUCK      ", u"", 1);
    uint16_t k = 2;
    fat::put_slot(v, stuck, k++, fat::filled_slot(0xE5, "\xE5" "ONE    TXT"));
    k = put_file(v, stuck, k, "HIDDEN  TXT", u"", "", fat::A_HIDDEN);
    k = put_file(v, stuck, k, "ZZ      TXT", u"", "");
    put_file(v, stuck, k, "AA      TXT", u"a name of more than thirteen units", "");
}

// A plan over a floppy B: and a disk C: whose volumes fill_volume fills alike.
Plan on_floppy_and_disk(const Image& floppy, const Image& disk, void (*fill_volume)(Volume&)) {
    for (const Image& img : {floppy, disk}) {
        Volume v = real_dos::load_volume(img);
        fill_volume(v);
        real_dos::save_volume(img, v);
    }
    Plan p;
    p.drives.floppy = floppy.path;
    p.drives.disks = {disk.path};
    return p;
}

Plan sorting(const std::string& dir) {
    Plan p = on_floppy_and_disk(real_dos::make_floppy(dir + "/b.img", 1440),
                                real_dos::make_disk(dir + "/c.img", 0x06, 70000, 4), fill_sorting);
    p.commands = {
        tool("lnorder", {"B:\\"}),
        tool("lnview", {"B:\\"}),
        tool("lnorder", {"/e", "B:\\SUB"}),
        tool("lnview", {"B:\\SUB"}),
        tool("lnorder", {"/f", "C:\\SUB"}),
        tool("lnview", {"C:\\SUB"}),
        tool("lnorder", {"/e", "C:\\"}),
        tool("lnview", {"C:\\"}),
        tool("lnorder", {"B:\\STUCK"}),
        tool("lnview", {"B:\\STUCK"}),
        tool("lnorder", {"/x", "sub"}, "C:\\"),
        tool("lnorder", {"B:\\NOSUCH"}),
        tool("lnorder", {"B:\\ZULU.TXT"}),
        tool("lnorder", {}),
        tool("lnorder", {"/?", "B:\\"}),
    };
    return p;
}

// Files with long-name groups (one across a sector boundary of its directory, one with blanks,
// which a DOS command line carries in quotes), a read-only file, a file with clusters, a
// directory, and two files behind long-name entries that are no group of theirs: Important.txt's,
// left in front of the slot that NEW.TXT took, and a group whose entry with 0x40 lost it.
void fill_erasing(Volume& v) {
    const Dir root = fat::root();
    uint16_t s = 0;
    s = put_file(v, root, s, "FIRST   TXT", u"", "first");
    s = put_file(v, root, s, "LONG    TXT", u"a long name of twenty-seven.txt", std::string(5000, 'L'));
    s = put_file(v, root, s, "READONLYTXT", u"read only", "r", fat::A_READ_ONLY);
    s = put_file(v, root, s, "MEETIN~1TXT", u"Meeting notes 2026.txt", "minutes");
    uint16_t sub_slot = s;
    const Dir sub = put_dir(v, root, &sub_slot, "SUB        ", u"", 2);
    s = fat::put_slots(v, root, sub_slot, fat::long_name_entries(u"Important.txt", "IMPORT~1TXT"));
    s = put_file(v, root, s, "NEW     TXT", u"", "new");
    std::vector<fat::Slot> unflagged = fat::long_name_entries(u"Without-its-flag.txt", "NOFLAG  TXT");
    unflagged[0][fat::LFN_SEQ] &= 0xBF;
    s = fat::put_slots(v, root, s, unflagged);
    put_file(v, root, s, "NOFLAG  TXT", u"", "no flag");
    uint16_t d = 2;
    for (; d < 14; ++d) fat::put_slot(v, sub, d, fat::filled_slot(0xE5, "\xE5" "ILLER  TXT"));
    // Slots 14 to 17: a group of three across the boundary at slot 16 of 512-byte sectors.
    d = put_file(v, sub, d, "LONGER  TXT", u"a long name that needs three entries.txt", "abc");
    d = put_file(v, sub, d, "LOWER   TXT", u"lower", "");
}

Plan erasing(const std::string& dir) {
    Plan p = on_floppy_and_disk(real_dos::make_floppy(dir + "/b.img", 720),
                                real_dos::make_disk(dir + "/c.img", 0x04, 40000, 1), fill_erasing);
    p.commands = {
        tool("lnerase", {"B:\\LONG.TXT"}),
        tool("lnerase", {"B:\\SUB\\LONGER.TXT"}),
        tool("lnerase", {"sub\\lower.txt"}, "B:\\"),
        tool("lnerase", {"B:\\Meeting notes 2026.txt"}),
        tool("lnview", {"B:\\"}),
        tool("lnview", {"B:\\SUB"}),
        tool("lnerase", {"B:\\NOSUCH.TXT"}),
        tool("lnerase", {"B:\\NODIR\\FIRST.TXT"}),
        tool("lnerase", {"B:\\READONLY.TXT"}),
        tool("lnerase", {"B:\\SUB"}),
        tool("lnerase", {"B:\\"}),
        tool("lnerase", {"B:\\*.TXT"}),
        tool("lnerase", {"B:\\Important.txt"}),
        tool("lnerase", {"B:\\NEW.TXT"}),
        tool("lnerase", {"FIRST.TXT"}, "C:\\"),
        tool("lnerase", {"C:\\SUB\\lower"}),
        tool("lnerase", {"C:\\Without-its-flag.txt"}),
        tool("lnerase", {"C:\\LONG.TXT"}),
        tool("lnerase", {"C:\\SUB\\LONGER.TXT"}),
        tool("lnview", {"C:\\"}),
        tool("lnview", {"C:\\SUB"}),
        tool("lnerase", {}),
    };
    return p;
}

// Long-name entries that belong to no file in front of short entries: a DOS without long names
// deleted IMPORT~1.TXT and gave its slot to NEW.TXT; a group whose first entry lacks 0x40; a
// group cut by a deleted slot.
void fill_orphans(Volume& v) {
    const Dir root = fat::root();
    uint16_t s = fat::put_slots(v, root, 0, fat::long_name_entries(u"Important.txt", "IMPORT~1TXT"));
    s = put_file(v, root, s, "NEW     TXT", u"", "new");
    std::vector<fat::Slot> unflagged = fat::long_name_entries(u"Unflagged.txt", "UNFLAG~1TXT");
    unflagged[0][0] = 0x01;
    s = fat::put_slots(v, root, s, unflagged);
    s = put_file(v, root, s, "UNFLAG~1TXT", u"", "unflagged");
    std::vector<fat::Slot> cut = fat::long_name_entries(u"Agroupcutintwo.txt", "AGROUP~1TXT");
    cut.insert(cut.begin() + 1, fat::filled_slot(0xE5, "\xE5" "ELETED TXT"));
    s = fat::put_slots(v, root, s, cut);
    put_file(v, root, s, "AGROUP~1TXT", u"", "cut");
}

Plan orphans(const std::string& dir) {
    Plan p = on_floppy_and_disk(real_dos::make_floppy(dir + "/b.img", 1440),
                                real_dos::make_disk(dir + "/c.img", 0x06, 70000, 4), fill_orphans);
    p.commands = {
        tool("lnerase", {"B:\\Important.txt"}),
        tool("lnerase", {"C:\\Unflagged.txt"}),
        tool("lnerase", {"C:\\Agroupcutintw"}),
        tool("lnview", {"B:\\"}),
    };
    return p;
}

// Two directories SUB in the root, the first with first cluster 0, which DOS takes for the root.
void fill_root_twice(Volume& v) {
    const Dir root = fat::root();
    fat::put_slot(v, root, 0, fat::short_entry("SUB        ", fat::A_DIR));
    uint16_t s = 1;
    const Dir sub = put_dir(v, root, &s, "SUB        ", u"", 1);
    put_file(v, root, s, "LONGNA~1TXT", u"Unrelated-precious-file.txt", "precious");
    uint16_t d = put_file(v, sub, 2, "LONGNA~1TXT", u"Longname.txt", "long");
    put_file(v, sub, d, "ALPHA   TXT", u"", "alpha");
}

Plan root_twice(const std::string& dir) {
    Plan p = on_floppy_and_disk(real_dos::make_floppy(dir + "/b.img", 1440),
                                real_dos::make_disk(dir + "/c.img", 0x06, 70000, 4), fill_root_twice);
    p.commands = {
        tool("lnerase", {"B:\\SUB\\Longname.txt"}),
        tool("lnerase", {"C:\\SUB\\LONGNA~1.TXT"}),
        tool("lnview", {"B:\\SUB"}),
        tool("lnorder", {"C:\\SUB"}),
    };
    return p;
}

// At the boundary between FAT12 and FAT16 only the FAT's entries tell the two types apart:
// EDGE, a directory of three clusters, and TOP.TXT, a file with a long name, have chains that
// leap from the top of the FAT to its start and back; EDGE holds files with long names in all
// three of its clusters, one of them with a chain of its own.
void fill_fat_edges(Volume& v) {
    const Dir root = fat::root();
    const auto top = static_cast<uint16_t>(fat::highest_cluster(v.geometry));
    const auto below_top = [top](int n) { return static_cast<uint16_t>(top - n); };
    const Dir edge = fat::add_subdirectory(v, root, 0, "EDGE       ", {below_top(2), 2, top},
                                           fat::dos_time(13, 45), fat::dos_date(2000, 1, 1));
    uint16_t e = 2;
    for (int i = 0; i < 15; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "FILE%02d  TXT", i);
        const std::u16string long_name = u"file " + std::u16string(1, static_cast<char16_t>(u'a' + i));
        e = put_file(v, edge, e, std::string_view(name, 11), long_name, i == 7 ? std::string(1500, 'e') : "");
    }
    uint16_t s = put_file(v, root, 1, "FIRST   TXT", u"", "first");
    s = fat::put_slots(v, root, s, fat::long_name_entries(u"the file at the top of the FAT.txt", "TOP     TXT"));
    fat::put_slot(v, root, s, fat::short_entry("TOP     TXT", fat::A_ARCHIVE, fat::dos_time(9, 5),
                                               fat::dos_date(1995, 6, 15), below_top(1), 3 * 512));
    fat::link_chain(v, {below_top(1), fat::allocate_chain(v, 1)[0], below_top(3)});
}

// C: a FAT16 volume of 4,085 clusters, the fewest FAT16 has; D: a FAT12 one of 4,084, the most
// FAT12 has. Each drive is listed, loses a file of the root and one of EDGE, and is listed again.
Plan fat_type_boundary(const std::string& dir) {
    Plan p;
    for (const auto& [name, bits, clusters] : {std::tuple{"/c.img", 16, 4085u}, std::tuple{"/d.img", 12, 4084u}}) {
        const Image disk = real_dos::make_disk_of_clusters(dir + name, bits, clusters);
        Volume v = real_dos::load_volume(disk);
        fill_fat_edges(v);
        real_dos::save_volume(disk, v);
        p.drives.disks.push_back(disk.path);
    }
    for (const std::string d : {"C:", "D:"}) {
        for (const Command& c : {tool("lnview", {d + "\\"}), tool("lnview", {d + "\\EDGE"}),
                                 tool("lnerase", {d + "\\TOP.TXT"}), tool("lnerase", {d + "\\EDGE\\FILE07.TXT"}),
                                 tool("lnview", {d + "\\"}), tool("lnview", {d + "\\EDGE"})})
            p.commands.push_back(c);
    }
    return p;
}

// FreeDOS made to report 4.00: the tools take the small form of INT 25h and 26h, which carries
// 16 bits of sector number, and still the DOS 4 parameter block.
Plan version_400(const std::string& dir) {
    const Image floppy = real_dos::make_floppy(dir + "/b.img", 1440);
    const Image disk = real_dos::make_disk(dir + "/c.img", 0x06, 100000, 4);
    Volume b = real_dos::load_volume(floppy);
    fill_erasing(b);
    real_dos::save_volume(floppy, b);
    Volume c = real_dos::load_volume(disk);
    fill_high(c, fill_listing(c));
    real_dos::save_volume(disk, c);
    Plan p;
    p.version = "4.00";
    p.drives.floppy = floppy.path;
    p.drives.disks = {disk.path};
    p.commands = {
        tool("lnview", {"B:\\"}),
        tool("lnerase", {"B:\\LONG.TXT"}),
        tool("lnerase", {"B:\\SUB\\LONGER.TXT"}),
        tool("lnview", {"B:\\SUB"}),
        tool("lnorder", {"B:\\"}),
        tool("lnview", {"B:\\"}),
        tool("lnview", {"C:\\DOCS"}),
        tool("lnview", {"C:\\HIGH"}),
        tool("lnorder", {"/e", "C:\\"}),
        tool("lnview", {"C:\\"}),
        tool("lnerase", {"C:\\DOCS\\LETTER.DOC"}),
        tool("lnview", {"C:\\DOCS"}),
    };
    return p;
}

// Directories of first to last clusters of 4 KiB (128 slots each), one a step; each holds a
// few files after "." and "..", and the rest of its slots is never used.
struct Climb {
    const char* tool;
    unsigned first;
    unsigned last;
    std::vector<std::string> (*args)(const std::string& dir);
};

Plan memory_climb(const std::string& dir, const Climb& climb) {
    uint32_t clusters = 0;
    for (unsigned k = climb.first; k <= climb.last; ++k) clusters += k;
    // FAT16 needs 4,085 clusters at least.
    const Image disk = real_dos::make_disk(dir + "/c.img", 0x06, 2000 + std::max(clusters, 4200u) * 8, 8);
    Volume v = real_dos::load_volume(disk);
    Plan p;
    uint16_t slot = 0;
    for (unsigned k = climb.first; k <= climb.last; ++k) {
        char name[12];
        std::snprintf(name, sizeof name, "M%03u       ", k);
        const Dir d = put_dir(v, fat::root(), &slot, std::string_view(name, 11), u"", static_cast<uint16_t>(k));
        uint16_t s = 2;
        s = put_file(v, d, s, "ZULU    TXT", u"zulu", "");
        s = put_file(v, d, s, "FILE    TXT", u"the file to delete", "");
        put_file(v, d, s, "ALPHA   TXT", u"", "");
        Command c = tool(climb.tool, climb.args("C:\\" + std::string(name, 4)));
        c.stop_on_failure = true;
        p.commands.push_back(c);
    }
    real_dos::save_volume(disk, v);
    p.drives.disks = {disk.path};
    return p;
}

std::vector<std::string> the_directory(const std::string& d) { return {d}; }
std::vector<std::string> its_file(const std::string& d) { return {d + "\\FILE.TXT"}; }

// The standard error without the host DOS's own lines: those that end in a bare line feed.
std::string without_host_lines(const std::string& err) {
    std::string kept;
    for (size_t at = 0; at < err.size();) {
        const size_t end = err.find('\n', at);
        const size_t next = end == std::string::npos ? err.size() : end + 1;
        if (end == std::string::npos || (end > at && err[end - 1] == '\r'))
            kept.append(err, at, next - at);
        at = next;
    }
    return kept;
}

std::vector<Scene> scenes() {
    std::vector<Scene> table;
    for (unsigned kib : {360u, 720u, 1440u, 2880u}) {
        table.push_back({"Floppy" + std::to_string(kib) + "K",
                         [kib](const std::string& d) { return floppy_listing(d, kib); }});
    }
    table.push_back({"Fat16Partitions", fat16_listing});
    table.push_back({"CodePage932", cp932_listing});
    table.push_back({"Version400", version_400});
    table.push_back({"Sorting", sorting});
    table.push_back({"Erasing", erasing});
    table.push_back({"OrphanLongNames", orphans, false, true});
    table.push_back({"DirectoryThatDosTakesForTheRoot", root_twice, false, true});
    table.push_back({"FatTypeBoundary", fat_type_boundary});
    // Each climb starts a few steps below where the programs of today run out, so that it takes
    // few boots' worth of time, and ends above where they run out with DOS in the HMA (an XMS
    // manager loaded); a program that grows or shrinks much moves its limit out of the climb,
    // and the test says which end to move.
    for (const Climb& climb : {Climb{"lnview", 96, 128, the_directory},
                               Climb{"lnorder", 46, 68, the_directory},
                               Climb{"lnerase", 96, 128, its_file}}) {
        table.push_back({std::string("MemoryLimitOf") + climb.tool,
                         [climb](const std::string& d) { return memory_climb(d, climb); }, true});
    }
    return table;
}

// ---------------------------------------------------------------------------------------------
// The comparison
// ---------------------------------------------------------------------------------------------

std::string command_text(const Command& c) {
    std::string s = c.tool;
    for (const std::string& a : c.args) s += " " + a;
    return s + "  (in " + c.cwd + ")";
}

// A copy of every image of the drives into the folder, under the same names.
Drives copy_drives(const Drives& d, const std::string& to) {
    fs::create_directories(to);
    auto copy = [&](const std::string& image) {
        const std::string target = to + "/" + fs::path(image).filename().string();
        fs::copy_file(image, target, fs::copy_options::overwrite_existing);
        return target;
    };
    Drives c;
    c.empty_floppy_drive = d.empty_floppy_drive;
    if (!d.floppy.empty()) c.floppy = copy(d.floppy);
    for (const std::string& disk : d.disks) c.disks.push_back(copy(disk));
    return c;
}

std::vector<std::string> images(const Drives& d) {
    std::vector<std::string> all = d.disks;
    if (!d.floppy.empty()) all.insert(all.begin(), d.floppy);
    return all;
}

// A climb's last command must have run out of memory; returns how many commands before it
// succeeded, and says which directory was the largest. The host DOS hands out memory as Linux
// does, with no 640 KiB to run out of, so the directory FreeDOS could not hold is not asked of it.
size_t climb_handled(const Plan& plan, const real_dos::Boot& boot) {
    const size_t ran = boot.outcomes.size();
    if (ran == 0 || boot.outcomes.back().exit_code == 0) {
        ADD_FAILURE() << "the climb never ran out of memory: raise its last directory";
        return ran;
    }
    if (ran < 2) {
        ADD_FAILURE() << "the smallest directory of the climb is already too large: lower it";
        return 0;
    }
    const real_dos::Outcome& last = boot.outcomes.back();
    EXPECT_EQ(run::escaped(last.err), run::escaped(expect::NO_MEMORY)) << command_text(plan.commands[ran - 1]);
    EXPECT_EQ(last.exit_code, 1);
    std::printf("%s handles %s and not %s\n", plan.commands[ran - 1].tool.c_str(),
                plan.commands[ran - 2].args[0].c_str(), plan.commands[ran - 1].args[0].c_str());
    return ran - 1;
}

// ---------------------------------------------------------------------------------------------
// The PCs and what their DOS loads
// ---------------------------------------------------------------------------------------------

// The Bochs builds: in LN_DOS_MACHINES, or in ../shared/dosmachines beside the source tree.
std::string bochs_dir() {
    const char* named = std::getenv("LN_DOS_MACHINES");
    return named != nullptr && *named != '\0' ? named : std::string(LN_SOURCE_DIR) + "/../shared/dosmachines";
}

// TICKXMS.COM, a resident program of the kind that resets segment limits behind a program's
// back: on every timer tick (INT 1Ch) it copies 16 bytes of itself into an extended memory block
// through the XMS manager (AH=0Bh), which HIMEMX0 does in protected mode, coming back with
// 64 KiB limits in DS and ES. It ends with exit code 1 where there is no XMS manager or block.
//   0100  EB 41           jmp 0143h                    the install code
//   0102  10 00 00 00     the move: 16 bytes,          0106  00 00  from handle 0 (conventional),
//   0108  00 01 00 00     at segment:0100h (0Ah: CS),  010C  00 00  to the block's handle,
//   010E  00 00 00 00     at its offset 0
//   0112  the XMS entry   0116  the previous INT 1Ch   011A  busy, against a tick within a tick
//   011B  2E 80 3E 1A 01 00  cmp byte [cs:011Ah],0     0121  75 1B  jne 013Eh
//   0123  2E FE 06 1A 01  inc byte [cs:011Ah]          0128  50 56 1E 0E 1F  push ax, si, ds; ds = cs
//   012D  B4 0B           mov ah,0Bh                   012F  BE 02 01  mov si,0102h
//   0132  FF 1E 12 01     call far [0112h]             0136  1F 5E 58  pop ds, si, ax
//   0139  2E FE 0E 1A 01  dec byte [cs:011Ah]          013E  2E FF 2E 16 01  jmp far [cs:0116h]
//   0143  B8 00 43 CD 2F 3C 80 75 3F   INT 2Fh AX=4300h: no XMS manager (AL other than 80h), fail
//   014C  B8 10 43 CD 2F 89 1E 12 01 8C 06 14 01       INT 2Fh AX=4310h: its entry ES:BX
//   0159  B4 09 BA 01 00 FF 1E 12 01 85 C0 74 25       AH=09h: a block of 1 KiB, or fail
//   0166  89 16 0C 01 8C 0E 0A 01                      the block's handle and CS into the move
//   016E  B8 1C 35 CD 21 89 1E 16 01 8C 06 18 01       the previous INT 1Ch
//   017B  B8 1C 25 BA 1B 01 CD 21                      INT 1Ch at 011Bh
//   0183  BA 15 00 B8 00 31 CD 21                      stay resident: 15h paragraphs, to 0150h
//   018B  B8 01 4C CD 21                               fail: exit code 1
const std::string TICKXMS_COM(
    "\xEB\x41\x10\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x2E\x80\x3E\x1A\x01\x00\x75\x1B\x2E\xFE\x06\x1A\x01"
    "\x50\x56\x1E\x0E\x1F\xB4\x0B\xBE\x02\x01\xFF\x1E\x12\x01\x1F\x5E\x58\x2E\xFE\x0E"
    "\x1A\x01\x2E\xFF\x2E\x16\x01\xB8\x00\x43\xCD\x2F\x3C\x80\x75\x3F\xB8\x10\x43\xCD"
    "\x2F\x89\x1E\x12\x01\x8C\x06\x14\x01\xB4\x09\xBA\x01\x00\xFF\x1E\x12\x01\x85\xC0"
    "\x74\x25\x89\x16\x0C\x01\x8C\x0E\x0A\x01\xB8\x1C\x35\xCD\x21\x89\x1E\x16\x01\x8C"
    "\x06\x18\x01\xB8\x1C\x25\xBA\x1B\x01\xCD\x21\xBA\x15\x00\xB8\x00\x31\xCD\x21\xB8"
    "\x01\x4C\xCD\x21",
    144);

// What the DOS loads before the batch, beside its kernel and shell: drivers from tests/dosdrivers
// in CONFIG.SYS, each a file name and its options, and before the first command the resident
// programs: with xms_ticks TICKXMS.COM, with dpmi_host HDPMI32 (from the folder of the Bochs
// builds, which also holds it). A resident program's failure to stay ends the batch before any
// command.
struct DosSetUp {
    std::string name;
    std::vector<std::string> devices;
    bool xms_ticks = false;
    bool dpmi_host = false;
};

const DosSetUp PLAIN_DOS = {"", {}};
const DosSetUp XMS_TICKS = {"XmsTicks", {"HIMEMX0.EXE"}, true};
// The processor in virtual 8086 mode, and a DPMI host there.
const DosSetUp DPMI_HOST = {"Dpmi", {"HIMEMX.EXE", "JEMM386.EXE"}, false, true};
// The processor in virtual 8086 mode without a DPMI host: VCPI only, beside an XMS manager of
// its own or another's.
const DosSetUp JEMM386 = {"Jemm386", {"HIMEMX.EXE", "JEMM386.EXE"}};
const DosSetUp JEMMEX = {"Jemmex", {"JEMMEX.EXE"}};
// The processor in virtual 8086 mode with neither.
const DosSetUp JEMM386_NO_VCPI = {"Jemm386NoVcpi", {"HIMEMX.EXE", "JEMM386.EXE NOVCPI"}};
const DosSetUp JEMMEX_NO_VCPI = {"JemmexNoVcpi", {"JEMMEX.EXE NOVCPI"}};

// The machine's side of a run: the PC, its DOS's drivers, the work folder.
real_dos::Setup machine_setup(const std::string& work, real_dos::Emulator pc, const DosSetUp& dos) {
    real_dos::Setup setup{std::string(LN_SOURCE_DIR) + "/tests/freedos", LN_DOS_BIN_DIR, work, ""};
    setup.emulator = pc;
    setup.bochs_dir = bochs_dir();
    for (const std::string& device : dos.devices) {
        setup.config_lines.push_back("DEVICE=A:\\" + device);
        setup.boot_files.push_back(std::string(LN_SOURCE_DIR) + "/tests/dosdrivers/" +
                                   device.substr(0, device.find(' ')));
    }
    if (dos.xms_ticks) {
        fat::write_file(work + "/TICKXMS.COM", fat::Bytes(TICKXMS_COM.begin(), TICKXMS_COM.end()));
        setup.boot_files.push_back(work + "/TICKXMS.COM");
        setup.autoexec_lines = {"A:\\TICKXMS.COM", "IF ERRORLEVEL 1 GOTO END"};
    }
    if (dos.dpmi_host) {
        // Exit codes 0 to 2 say in which way it stays resident, 3 and up that it did not.
        setup.boot_files.push_back(bochs_dir() + "/HDPMI32.EXE");
        setup.autoexec_lines = {"A:\\HDPMI32.EXE -r", "IF ERRORLEVEL 3 GOTO END"};
    }
    return setup;
}

// Why a run on the set-up is left out here: the DOS programs not built, its PC or a file missing;
// in the build under the sanitizers, any PC but QEMU, since the host DOS sees the same commands
// on every PC and the DOS programs are the same in both builds.
std::string left_out(const real_dos::Setup& setup) {
#ifdef LN_DOS_PROGRAMS_LEFT_OUT
    return LN_DOS_PROGRAMS_LEFT_OUT;
#endif
#ifdef LN_HOST_UNDER_SANITIZERS
    if (setup.emulator != real_dos::Emulator::QEMU)
        return "the build under the sanitizers compares on QEMU alone; the plain build runs every PC";
#endif
    return real_dos::missing_machine(setup);
}

// A PC the scenes run on. A scene's name on QEMU is its own; elsewhere the PC's name follows.
struct Pc {
    std::string name;
    real_dos::Emulator emulator;
};
void PrintTo(const Pc& pc, std::ostream* os) { *os << pc.name; }

const std::vector<Pc> PCS = {
    {"Qemu", real_dos::Emulator::QEMU},
    {"Bochs386", real_dos::Emulator::BOCHS_386},
    {"Bochs486", real_dos::Emulator::BOCHS_486},
};

std::string on_pc(const std::string& name, const Pc& pc) {
    return pc.emulator == real_dos::Emulator::QEMU ? name : name + "On" + pc.name;
}

// One scene on one PC under one set-up of its DOS.
struct SceneRun {
    std::string name;
    Scene scene;
    real_dos::Emulator pc;
    DosSetUp dos;
};
void PrintTo(const SceneRun& r, std::ostream* os) { *os << r.name; }

std::vector<SceneRun> runs() {
    std::vector<SceneRun> table;
    for (const Pc& pc : PCS)
        for (const Scene& scene : scenes())
            table.push_back({on_pc(scene.name, pc), scene, pc.emulator, PLAIN_DOS});
    const Pc& the_386 = PCS[1];
    const Pc& the_486 = PCS[2];
    const std::pair<const Pc&, const DosSetUp&> managers[] = {
        {the_386, XMS_TICKS}, {the_486, DPMI_HOST}, {the_386, JEMM386}, {the_486, JEMMEX}};
    for (const Scene& scene : scenes())
        for (const auto& [pc, dos] : managers)
            table.push_back({on_pc(scene.name, pc) + "With" + dos.name, scene, pc.emulator, dos});
    return table;
}

class RealDos : public ::testing::TestWithParam<SceneRun> {};

TEST_P(RealDos, SameBytesAsTheHostDos) {
    const SceneRun& on = GetParam();
    const Scene& scene = on.scene;
    run::TempDir tmp;
    fs::create_directories(tmp.file("work"));
    fs::create_directories(tmp.file("made"));
    real_dos::Setup setup = machine_setup(tmp.file("work"), on.pc, on.dos);
    const std::string missing = left_out(setup);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const Plan plan = scene.make(tmp.file("made"));
    setup.version = plan.version;
    const Drives on_dos = copy_drives(plan.drives, tmp.file("dos"));
    const Drives on_host = copy_drives(plan.drives, tmp.file("host"));

    const real_dos::Boot boot = real_dos::run_on_freedos(setup, on_dos, plan.commands);
    ASSERT_TRUE(boot.finished) << boot.problem;
    const size_t compared = scene.memory_scan ? climb_handled(plan, boot) : boot.outcomes.size();
    if (!scene.memory_scan) {
        ASSERT_EQ(compared, plan.commands.size());
    }
    const std::vector<real_dos::Outcome> host = real_dos::run_on_host(setup, on_host, plan.commands, compared);
    for (size_t i = 0; i < compared; ++i) {
        SCOPED_TRACE(command_text(plan.commands[i]));
        EXPECT_EQ(run::escaped(host[i].out), run::escaped(boot.outcomes[i].out));
        EXPECT_EQ(run::escaped(without_host_lines(host[i].err)), run::escaped(boot.outcomes[i].err));
        EXPECT_EQ(host[i].exit_code, boot.outcomes[i].exit_code);
    }
    const std::vector<std::string> dos_images = images(on_dos);
    const std::vector<std::string> host_images = images(on_host);
    const std::vector<std::string> made_images = images(plan.drives);
    for (size_t i = 0; i < dos_images.size(); ++i) {
        EXPECT_EQ(expect::image_difference(fat::read_file(host_images[i]), fat::read_file(dos_images[i]), 512), "")
            << fs::path(dos_images[i]).filename() << ": the host DOS's image against FreeDOS's";
        if (scene.writes_nothing) {
            EXPECT_EQ(expect::image_difference(fat::read_file(made_images[i]), fat::read_file(dos_images[i]), 512), "")
                << fs::path(dos_images[i]).filename() << ": FreeDOS's image against the one made";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, RealDos, ::testing::ValuesIn(runs()), expect::ByName{});

// ---------------------------------------------------------------------------------------------
// FreeDOS as it is: code page 437, no double-byte characters
// ---------------------------------------------------------------------------------------------

// A scene whose commands FreeDOS reads otherwise than the host DOS, which is a Japanese DOS:
// the commands run on drive C:, a disk that fill fills; each outcome is FreeDOS's own, and the
// disk may not change.
struct OwnCodePageScene {
    std::string name;
    void (*fill)(Volume&);
    std::vector<Command> commands;
    std::vector<real_dos::Outcome> outcomes;
    real_dos::Emulator pc = real_dos::Emulator::QEMU;
};
void PrintTo(const OwnCodePageScene& s, std::ostream* os) { *os << s.name; }

const real_dos::Outcome MISREAD = {"", expect::MISREAD_PATH, 1};

// CAFÉ as mtools stores it, É in code page 850 and 437 (0x90), a code page 932 lead byte that
// would take the backslash after it for its second byte; SUB inside it, with a file.
void fill_accented_directory(Volume& v) {
    uint16_t slot = put_file(v, fat::root(), 0, "ROOT    TXT", u"", "root");
    const Dir cafe = put_dir(v, fat::root(), &slot, "CAF\x90       ", u"CAF\u00C9", 1);
    uint16_t s = 2;
    const Dir sub = put_dir(v, cafe, &s, "SUB        ", u"", 1);
    const uint16_t d = put_file(v, sub, 2, "ZULU    TXT", u"zulu", "z");
    put_file(v, sub, d, "FILE    TXT", u"a file in the sub.txt", "file");
}

// A short name of a katakana (0x83 0x41) behind the long name alphafile.txt, and AA.TXT, which
// this DOS upper-cases the katakana's bytes into (0x83, a, is A in code page 437).
void fill_katakana_short_name(Volume& v) {
    const uint16_t s = put_file(v, fat::root(), 0, "AA      TXT", u"", "aa");
    put_file(v, fat::root(), s, "\x83\x41      TXT", u"alphafile.txt", "alpha");
}

// Bytes that are single characters in both code pages, which this DOS upper-cases and code page
// 932 does not: ñ (0xA4, a half-width katakana in code page 932) is Ñ (0xA5) to FreeDOS, which
// would find and delete the other file.
void fill_upper_cased_by_dos(Volume& v) {
    const uint16_t s = put_file(v, fat::root(), 0, "\xA5       TXT", u"", "upper");
    put_file(v, fat::root(), s, "\xA4       TXT", u"small", "small");
}

class RealDosOwnCodePage : public ::testing::TestWithParam<OwnCodePageScene> {};

// Nothing is deleted or rewritten where this DOS would look up another entry than the tool found.
TEST_P(RealDosOwnCodePage, TouchesNothingItWasNotNamed) {
    const OwnCodePageScene& scene = GetParam();
    run::TempDir tmp;
    fs::create_directories(tmp.file("work"));
    const real_dos::Setup setup = machine_setup(tmp.file("work"), scene.pc, PLAIN_DOS);
    const std::string missing = left_out(setup);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const Image disk = real_dos::make_disk(tmp.file("c.img"), 0x06, 70000, 4);
    Volume v = real_dos::load_volume(disk);
    scene.fill(v);
    real_dos::save_volume(disk, v);
    const fat::Bytes made = fat::read_file(disk.path);
    const real_dos::Boot boot = real_dos::run_on_freedos(setup, Drives{"", {disk.path}}, scene.commands);
    ASSERT_TRUE(boot.finished) << boot.problem;
    ASSERT_EQ(boot.outcomes.size(), scene.outcomes.size());
    for (size_t i = 0; i < scene.outcomes.size(); ++i) {
        SCOPED_TRACE(command_text(scene.commands[i]));
        EXPECT_EQ(run::escaped(boot.outcomes[i].out), run::escaped(scene.outcomes[i].out));
        EXPECT_EQ(run::escaped(boot.outcomes[i].err), run::escaped(scene.outcomes[i].err));
        EXPECT_EQ(boot.outcomes[i].exit_code, scene.outcomes[i].exit_code);
    }
    EXPECT_EQ(expect::image_difference(made, fat::read_file(disk.path), 512), "") << "the disk changed";
}

std::vector<OwnCodePageScene> own_code_page_scenes() {
    const std::vector<OwnCodePageScene> scenes = {
        OwnCodePageScene{"AccentedDirectory", fill_accented_directory,
                         {tool("lnorder", {"C:\\CAF\x90\\SUB"}), tool("lnview", {"C:\\CAF\x90\\SUB"}),
                          tool("lnerase", {"C:\\CAF\x90\\SUB\\FILE.TXT"})},
                         {MISREAD, MISREAD, MISREAD}},
        OwnCodePageScene{"KatakanaShortName", fill_katakana_short_name,
                         {tool("lnerase", {"C:\\alphafile.txt"}), tool("lnerase", {"C:\\\x83\x41.TXT"})},
                         {MISREAD, MISREAD}},
        OwnCodePageScene{"UpperCasedByDos", fill_upper_cased_by_dos, {tool("lnerase", {"C:\\\xA4.TXT"})},
                         {{"", expect::REMOVE_FILE, 1}}}};
    std::vector<OwnCodePageScene> table;
    for (const Pc& pc : PCS) {
        for (OwnCodePageScene scene : scenes) {
            scene.name = on_pc(scene.name, pc);
            scene.pc = pc.emulator;
            table.push_back(scene);
        }
    }
    return table;
}

INSTANTIATE_TEST_SUITE_P(Scenes, RealDosOwnCodePage, ::testing::ValuesIn(own_code_page_scenes()),
                         expect::ByName{});

// ---------------------------------------------------------------------------------------------
// Virtual 8086 mode without a DPMI host or VCPI
// ---------------------------------------------------------------------------------------------

const std::string NO_WAY_TO_32_BITS =
    "This program needs real mode, a DPMI host or a VCPI memory manager; the processor runs in "
    "virtual 8086 mode (EMM386?) and neither answers.\r\n";

// A memory manager that runs DOS in virtual 8086 mode and offers no VCPI, on a PC.
struct Virtual8086Run {
    std::string name;
    DosSetUp dos;
    real_dos::Emulator pc;
};
void PrintTo(const Virtual8086Run& r, std::ostream* os) { *os << r.name; }

class RealDosVirtual8086 : public ::testing::TestWithParam<Virtual8086Run> {};

// With no way to 32-bit addressing each program refuses in one line and touches no disk; its
// help, which needs none, it still shows, byte for byte as on the host DOS.
TEST_P(RealDosVirtual8086, RefusesButShowsTheHelp) {
    run::TempDir tmp;
    fs::create_directories(tmp.file("work"));
    fs::create_directories(tmp.file("made"));
    const real_dos::Setup setup = machine_setup(tmp.file("work"), GetParam().pc, GetParam().dos);
    const std::string missing = left_out(setup);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const Plan plan = sorting(tmp.file("made"));
    const Drives on_dos = copy_drives(plan.drives, tmp.file("dos"));
    const std::vector<Command> commands = {
        tool("lnview", {"B:\\"}),     tool("lnorder", {"C:\\"}),      tool("lnerase", {"B:\\ZULU.TXT"}),
        tool("lnview", {"/?"}),       tool("lnorder", {"/?"}),       tool("lnerase", {"/?"}),
    };
    const real_dos::Boot boot = real_dos::run_on_freedos(setup, on_dos, commands);
    ASSERT_TRUE(boot.finished) << boot.problem;
    ASSERT_EQ(boot.outcomes.size(), commands.size());
    const Drives on_host = copy_drives(plan.drives, tmp.file("host"));
    const std::vector<real_dos::Outcome> host = real_dos::run_on_host(setup, on_host, commands, commands.size());
    for (size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(command_text(commands[i]));
        const bool help = commands[i].args[0] == "/?";
        const real_dos::Outcome expected = help ? host[i] : real_dos::Outcome{"", NO_WAY_TO_32_BITS, 1};
        EXPECT_EQ(run::escaped(boot.outcomes[i].out), run::escaped(expected.out));
        EXPECT_EQ(run::escaped(boot.outcomes[i].err), run::escaped(expected.err));
        EXPECT_EQ(boot.outcomes[i].exit_code, expected.exit_code);
    }
    const std::vector<std::string> made = images(plan.drives);
    const std::vector<std::string> after = images(on_dos);
    for (size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(expect::image_difference(fat::read_file(made[i]), fat::read_file(after[i]), 512), "")
            << fs::path(made[i]).filename() << " changed";
}

INSTANTIATE_TEST_SUITE_P(Managers, RealDosVirtual8086,
    ::testing::Values(Virtual8086Run{"Jemm386NoVcpiOnBochs386", JEMM386_NO_VCPI, real_dos::Emulator::BOCHS_386},
                      Virtual8086Run{"JemmexNoVcpiOnBochs486", JEMMEX_NO_VCPI, real_dos::Emulator::BOCHS_486}),
    expect::ByName{});

// ---------------------------------------------------------------------------------------------
// The vectors the programs take over
// ---------------------------------------------------------------------------------------------

// VECTORS.COM: writes the vectors of INT 0Ch and 0Dh as the interrupt table holds them, four
// words in hexadecimal (offset, segment, offset, segment), and CR LF.
//   0100  31 C0 8E C0     es = 0               0104  BE 30 00  si = 0030h    0107  B9 04 00  cx = 4
//   010A  26 8B 1C 51     bx = es:[si], push cx                              010E  B9 04 00  cx = 4
//   0111  C1 C3 04 88 DA 80 E2 0F 80 C2 30 80 FA 39 76 03 80 C2 07   dl = the next digit of bx
//   0124  B4 02 CD 21 E2 E7          AH=02h, four times                0128  B2 20 CD 21  a blank
//   012E  59 83 C6 02 E2 D6          pop cx, the next word             0134  CR, LF, AX=4C00h
const std::string VECTORS_COM(
    "\x31\xC0\x8E\xC0\xBE\x30\x00\xB9\x04\x00\x26\x8B\x1C\x51\xB9\x04\x00\xC1\xC3\x04"
    "\x88\xDA\x80\xE2\x0F\x80\xC2\x30\x80\xFA\x39\x76\x03\x80\xC2\x07\xB4\x02\xCD\x21"
    "\xE2\xE7\xB2\x20\xCD\x21\x59\x83\xC6\x02\xE2\xD6\xB2\x0D\xCD\x21\xB2\x0A\xCD\x21"
    "\xB8\x00\x4C\xCD\x21",
    65);

// The tools and VECTORS.COM, in the folder, as the setup's programs.
void add_vectors_program(real_dos::Setup* setup, const std::string& folder) {
    for (const fs::directory_entry& program : fs::directory_iterator(setup->programs_dir))
        if (program.path().extension() == ".EXE" || program.path().extension() == ".COM")
            fs::copy_file(program.path(), folder + "/" + program.path().filename().string());
    fat::write_file(folder + "/VECTORS.COM", fat::Bytes(VECTORS_COM.begin(), VECTORS_COM.end()));
    setup->programs_dir = folder;
}

class RealDosVectors : public ::testing::TestWithParam<Pc> {};

// The handlers of INT 0Ch and 0Dh are the programs' own only while they run: after each way
// out, the end of the work, a fatal error and the help, the table holds what it held before.
TEST_P(RealDosVectors, PutBackOnEveryWayOut) {
    run::TempDir tmp;
    fs::create_directories(tmp.file("work"));
    fs::create_directories(tmp.file("made"));
    fs::create_directories(tmp.file("programs"));
    real_dos::Setup setup = machine_setup(tmp.file("work"), GetParam().emulator, PLAIN_DOS);
    const std::string missing = left_out(setup);
    if (!missing.empty()) GTEST_SKIP() << missing;
    add_vectors_program(&setup, tmp.file("programs"));
    const Plan plan = sorting(tmp.file("made"));
    // Each way out with its exit code; VECTORS.COM before the first and after each.
    const std::vector<std::pair<Command, int>> ways = {
        {tool("lnview", {"B:\\"}), 0},  {tool("lnview", {"B:\\NOSUCH"}), 1},   {tool("lnorder", {"/?"}), 2},
        {tool("lnorder", {"C:\\"}), 0}, {tool("lnerase", {"B:\\ZULU.TXT"}), 0},
    };
    std::vector<Command> commands = {tool("vectors", {})};
    for (const auto& [way, code] : ways) commands.insert(commands.end(), {way, tool("vectors", {})});
    const real_dos::Boot boot = real_dos::run_on_freedos(setup, plan.drives, commands);
    ASSERT_TRUE(boot.finished) << boot.problem;
    ASSERT_EQ(boot.outcomes.size(), commands.size());
    const std::string before = boot.outcomes[0].out;
    ASSERT_EQ(before.size(), 4 * 5 + 2u) << run::escaped(before);
    for (size_t k = 0; k < ways.size(); ++k) {
        SCOPED_TRACE(command_text(ways[k].first));
        EXPECT_EQ(boot.outcomes[2 * k + 1].exit_code, ways[k].second);
        EXPECT_EQ(run::escaped(boot.outcomes[2 * k + 2].out), run::escaped(before));
    }
}

INSTANTIATE_TEST_SUITE_P(Pcs, RealDosVectors, ::testing::ValuesIn(PCS), expect::ByName{});

// ---------------------------------------------------------------------------------------------
// Ctrl-Break and a critical error
// ---------------------------------------------------------------------------------------------

// CRITABRT.COM: answers every critical error with Abort, as a user who types A at the prompt.
// It stays resident with its handler as the INT 24h of its PSP, which DOS puts in the interrupt
// table as the program ends; the programs started after it find it there.
//   0100  EB 03           jmp 0105h
//   0102  B0 02 CF        the handler: AL = 2 (Abort), iret
//   0105  C7 06 12 00 02 01   PSP:12h = 0102h     010B  8C 0E 14 00  PSP:14h = CS
//   010F  BA 11 00 B8 00 31 CD 21                 stay resident: 11h paragraphs
const std::string CRITABRT_COM(
    "\xEB\x03\xB0\x02\xCF\xC7\x06\x12\x00\x02\x01\x8C\x0E\x14\x00\xBA\x11\x00\xB8\x00\x31\xCD\x21", 23);

// BREAKIN.COM: presses Ctrl-Break once, as the keyboard's BIOS does (bit 7 of 0040:0071h, then
// INT 1Bh), at the second timer tick in a row (INT 1Ch) that finds a program current whose
// parent is not the shell: the first program that another program starts and that runs that
// long. DOS's current PSP is read in its swappable data area (AX=5D06h), at offset 10h.
//   0100  EB 50           jmp 0152h                0102  the previous INT 1Ch
//   0106  the data area   010A  the shell's PSP    010C  ticks seen (2: pressed)
//   010D  2E 80 3E 0C 01 02 73 38   pressed already: on to 014Dh
//   0115  1E 56 50 2E C5 36 06 01 8E 5C 10         ds = the current PSP
//   0120  A1 16 00 2E 3B 06 0A 01 74 1A            its parent the shell: to 0144h
//   012A  2E FE 06 0C 01 2E 80 3E 0C 01 02 72 13   one tick more; not yet two: to 014Ah
//   0137  31 C0 8E D8 80 0E 71 04 80 CD 1B EB 06   the break flag, INT 1Bh, to 014Ah
//   0144  2E C6 06 0C 01 00                        no tick seen
//   014A  58 5E 1F 2E FF 2E 02 01                  pop, on to the previous INT 1Ch
//   0152  A1 16 00 A3 0A 01                        the shell: the parent at PSP:16h
//   0158  1E B8 06 5D CD 21 2E 89 36 06 01 2E 8C 1E 08 01 1F   the data area
//   0169  B8 1C 35 CD 21 89 1E 02 01 8C 06 04 01   the previous INT 1Ch
//   0176  B8 1C 25 BA 0D 01 CD 21                  INT 1Ch at 010Dh
//   017E  BA 16 00 B8 00 31 CD 21                  stay resident: 16h paragraphs
const std::string BREAKIN_COM(
    "\xEB\x50\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x2E\x80\x3E\x0C\x01\x02\x73"
    "\x38\x1E\x56\x50\x2E\xC5\x36\x06\x01\x8E\x5C\x10\xA1\x16\x00\x2E\x3B\x06\x0A\x01"
    "\x74\x1A\x2E\xFE\x06\x0C\x01\x2E\x80\x3E\x0C\x01\x02\x72\x13\x31\xC0\x8E\xD8\x80"
    "\x0E\x71\x04\x80\xCD\x1B\xEB\x06\x2E\xC6\x06\x0C\x01\x00\x58\x5E\x1F\x2E\xFF\x2E"
    "\x02\x01\xA1\x16\x00\xA3\x0A\x01\x1E\xB8\x06\x5D\xCD\x21\x2E\x89\x36\x06\x01\x2E"
    "\x8C\x1E\x08\x01\x1F\xB8\x1C\x35\xCD\x21\x89\x1E\x02\x01\x8C\x06\x04\x01\xB8\x1C"
    "\x25\xBA\x0D\x01\xCD\x21\xBA\x16\x00\xB8\x00\x31\xCD\x21",
    134);

// RUNNER.COM program arguments: runs the program (a full name) with the arguments, its own
// INT 23h in place, which ends the program with exit code 3, as a user who answers a break's
// question with yes; ends with the program's exit code, or 4 where it could not be started.
// FreeCOM's own handler asks on the screen whether to end the batch and waits for a key.
//   0100  BC FE 03 B8 00 4A BB 40 00 CD 21          a stack; AH=4Ah: keep 1 KiB
//   010B  B8 23 25 BA 70 01 CD 21                   INT 23h at 0170h
//   0113  BE 81 00 AC 3C 20 74 FB 8D 54 FF          dx = the name, after the blanks
//   011E  AC 3C 20 74 04 3C 0D 75 F7 4E 89 F3       bx = the byte after it
//   012A  BF 84 01 31 C9 AC 3C 0D 74 04 AA 41 EB F7 AA 88 0E 83 01   the rest as the tail, 0183h
//   013D  C6 07 00                                  the name ends in 0
//   0140  8C 0E 79 01 8C 0E 7D 01 8C 0E 81 01       CS into the parameter block
//   014C  BB 75 01 B8 00 4B CD 21                   AX=4B00h
//   0154  8C CB FA 8E D3 BC FE 03 FB 8E DB 8E C3    the stack and segments back
//   0161  72 08 B4 4D CD 21 B4 4C CD 21             its exit code (AH=4Dh), AH=4Ch
//   016B  B8 04 4C CD 21                            not started: exit code 4
//   0170  B8 03 4C CD 21                            the INT 23h: AX=4C03h
//   0175  the parameter block: no environment of its own, the tail, the PSP's two FCBs
const std::string RUNNER_COM(
    "\xBC\xFE\x03\xB8\x00\x4A\xBB\x40\x00\xCD\x21\xB8\x23\x25\xBA\x70\x01\xCD\x21\xBE"
    "\x81\x00\xAC\x3C\x20\x74\xFB\x8D\x54\xFF\xAC\x3C\x20\x74\x04\x3C\x0D\x75\xF7\x4E"
    "\x89\xF3\xBF\x84\x01\x31\xC9\xAC\x3C\x0D\x74\x04\xAA\x41\xEB\xF7\xAA\x88\x0E\x83"
    "\x01\xC6\x07\x00\x8C\x0E\x79\x01\x8C\x0E\x7D\x01\x8C\x0E\x81\x01\xBB\x75\x01\xB8"
    "\x00\x4B\xCD\x21\x8C\xCB\xFA\x8E\xD3\xBC\xFE\x03\xFB\x8E\xDB\x8E\xC3\x72\x08\xB4"
    "\x4D\xCD\x21\xB4\x4C\xCD\x21\xB8\x04\x4C\xCD\x21\xB8\x03\x4C\xCD\x21\x00\x00\x83"
    "\x01\x00\x00\x5C\x00\x00\x00\x6C\x00\x00\x00",
    131);

// A run of the ways out: the PC, its DOS's drivers.
struct WayOutRun {
    std::string name;
    real_dos::Emulator pc;
    DosSetUp dos;
};
void PrintTo(const WayOutRun& r, std::ostream* os) { *os << r.name; }

class RealDosWaysOut : public ::testing::TestWithParam<WayOutRun> {
protected:
    run::TempDir tmp;
    real_dos::Setup setup;

    // The PC with VECTORS.COM, and the resident program loaded before the batch; empty, or why
    // the PC is left out.
    std::string set_up(const std::string& resident_name, const std::string& resident) {
        for (const char* folder : {"work", "made", "programs"}) fs::create_directories(tmp.file(folder));
        setup = machine_setup(tmp.file("work"), GetParam().pc, GetParam().dos);
        const std::string missing = left_out(setup);
        if (!missing.empty()) return missing;
        add_vectors_program(&setup, tmp.file("programs"));
        fat::write_file(tmp.file("work/" + resident_name), fat::Bytes(resident.begin(), resident.end()));
        setup.boot_files.push_back(tmp.file("work/" + resident_name));
        setup.autoexec_lines.push_back("A:\\" + resident_name);
        return "";
    }

    // Runs the commands in one batch with VECTORS.COM before the first and after each, which must
    // find the table as it was before the first each time, and no disk changed; returns the
    // commands' own outcomes.
    std::vector<real_dos::Outcome> run_between_vectors(const Drives& drives, const std::vector<Command>& ways) {
        const Drives on_dos = copy_drives(drives, tmp.file("dos"));
        std::vector<Command> commands = {tool("vectors", {})};
        for (const Command& way : ways) commands.insert(commands.end(), {way, tool("vectors", {})});
        const real_dos::Boot boot = real_dos::run_on_freedos(setup, on_dos, commands);
        std::vector<real_dos::Outcome> outcomes;
        EXPECT_TRUE(boot.finished) << boot.problem;
        EXPECT_EQ(boot.outcomes.size(), commands.size());
        if (boot.outcomes.size() != commands.size()) return outcomes;
        const std::string before = boot.outcomes[0].out;
        EXPECT_EQ(before.size(), 4 * 5 + 2u) << run::escaped(before);
        for (size_t k = 0; k < ways.size(); ++k) {
            EXPECT_EQ(run::escaped(boot.outcomes[2 * k + 2].out), run::escaped(before))
                << "after " << command_text(ways[k]);
            outcomes.push_back(boot.outcomes[2 * k + 1]);
        }
        const std::vector<std::string> made = images(drives);
        const std::vector<std::string> after = images(on_dos);
        for (size_t i = 0; i < made.size(); ++i)
            EXPECT_EQ(expect::image_difference(fat::read_file(made[i]), fat::read_file(after[i]), 512), "")
                << fs::path(made[i]).filename() << " changed";
        return outcomes;
    }
};

// A critical error in each tool's first DOS call that reads B:, a drive with no disk in it,
// answered with Abort: DOS ends the tool itself, before it could say a word, with exit code 0.
// The interrupt table then holds what it held before, and the batch goes on.
TEST_P(RealDosWaysOut, CriticalErrorAbortPutsTheVectorsBack) {
    const std::string missing = set_up("CRITABRT.COM", CRITABRT_COM);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const Plan plan = sorting(tmp.file("made"));
    const std::vector<Command> ways = {tool("lnview", {"B:\\"}), tool("lnorder", {"B:\\"}),
                                       tool("lnerase", {"B:\\ZULU.TXT"}), tool("lnview", {"C:\\"})};
    const Drives b_without_disk{"", plan.drives.disks, true};
    const std::vector<real_dos::Outcome> outcomes = run_between_vectors(b_without_disk, ways);
    ASSERT_EQ(outcomes.size(), ways.size());
    for (size_t k = 0; k + 1 < ways.size(); ++k) {
        SCOPED_TRACE(command_text(ways[k]));
        EXPECT_EQ(run::escaped(outcomes[k].out), "");
        EXPECT_EQ(run::escaped(outcomes[k].err), "");
        EXPECT_EQ(outcomes[k].exit_code, 0);
    }
    EXPECT_NE(outcomes.back().out, "");
    EXPECT_EQ(outcomes.back().exit_code, 0);
}

// A directory of many files, whose listing takes many timer ticks and DOS calls.
Plan long_listing(const std::string& dir) {
    const Image disk = real_dos::make_disk(dir + "/c.img", 0x06, 70000, 8);
    Volume v = real_dos::load_volume(disk);
    uint16_t slot = 0;
    const Dir many = put_dir(v, fat::root(), &slot, "MANY       ", u"", 24);
    for (uint16_t s = 2; s < 24 * 128; ++s) {
        char name[12];
        std::snprintf(name, sizeof name, "F%07uTXT", static_cast<unsigned>(s));
        put_file(v, many, s, std::string_view(name, 11), u"", "");
    }
    put_file(v, fat::root(), slot, "ROOT    TXT", u"", "root");
    real_dos::save_volume(disk, v);
    Plan p;
    p.drives.disks = {disk.path};
    return p;
}

// Ctrl-Break in the middle of a long listing, with BREAK=ON, so that DOS looks for it in every
// call: the break ends the tool (exit code 3, RUNNER's), the interrupt table holds what it held
// before, and the batch goes on.
TEST_P(RealDosWaysOut, CtrlBreakPutsTheVectorsBack) {
    const std::string missing = set_up("BREAKIN.COM", BREAKIN_COM);
    if (!missing.empty()) GTEST_SKIP() << missing;
    setup.config_lines.push_back("BREAK=ON");
    fat::write_file(setup.programs_dir + "/RUNNER.COM", fat::Bytes(RUNNER_COM.begin(), RUNNER_COM.end()));
    const Plan plan = long_listing(tmp.file("made"));
    const std::vector<Command> ways = {tool("runner", {"A:\\LNVIEW.EXE", "C:\\MANY"}),
                                       tool("lnview", {"C:\\"})};
    const std::vector<real_dos::Outcome> outcomes = run_between_vectors(plan.drives, ways);
    ASSERT_EQ(outcomes.size(), ways.size());
    EXPECT_EQ(outcomes[0].exit_code, 3) << "the break did not end the tool";
    EXPECT_NE(outcomes.back().out, "");
    EXPECT_EQ(outcomes.back().exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(Pcs, RealDosWaysOut,
    ::testing::Values(WayOutRun{"Qemu", real_dos::Emulator::QEMU, PLAIN_DOS},
                      WayOutRun{"Bochs386", real_dos::Emulator::BOCHS_386, PLAIN_DOS},
                      WayOutRun{"Bochs386WithJemm386", real_dos::Emulator::BOCHS_386, JEMM386}),
    expect::ByName{});

// ---------------------------------------------------------------------------------------------
// The harness
// ---------------------------------------------------------------------------------------------

class RealDosHarness : public ::testing::TestWithParam<Pc> {};

// The harness's own channels on each PC, with a program whose bytes are known: it writes "out"
// and CR LF to the standard output and "err" and CR LF to the standard error, and ends with code 3.
TEST_P(RealDosHarness, CarriesEachChannel) {
    using namespace std::string_literals;
    const std::string probe =
        "\xB4\x40\xBB\x01\x00\xB9\x05\x00\xBA\x1F\x01\xCD\x21"   // AH=40h, handle 1, 5 bytes at 11Fh
        "\xB4\x40\xBB\x02\x00\xB9\x05\x00\xBA\x24\x01\xCD\x21"   // AH=40h, handle 2, 5 bytes at 124h
        "\xB8\x03\x4C\xCD\x21"                                          // AX=4C03h
        "out\r\nerr\r\n"s;
    run::TempDir tmp;
    fs::create_directories(tmp.file("programs"));
    fs::create_directories(tmp.file("work"));
    fat::write_file(tmp.file("programs/PROBE.COM"), fat::Bytes(probe.begin(), probe.end()));
    real_dos::Setup setup = machine_setup(tmp.file("work"), GetParam().emulator, PLAIN_DOS);
    setup.programs_dir = tmp.file("programs");
    const std::string missing = left_out(setup);
    if (!missing.empty()) GTEST_SKIP() << missing;
    Command first = tool("probe", {"x"});
    Command stops = tool("probe", {}, "C:\\");
    stops.stop_on_failure = true;
    const real_dos::Boot boot = real_dos::run_on_freedos(setup, {}, {first, stops, first});
    ASSERT_TRUE(boot.finished) << boot.problem;
    ASSERT_EQ(boot.outcomes.size(), 2u) << "the batch goes on after a stopping command failed";
    for (const real_dos::Outcome& o : boot.outcomes) {
        EXPECT_EQ(run::escaped(o.out), "out\\r\\n\n");
        EXPECT_EQ(run::escaped(o.err), "err\\r\\n\n");
        EXPECT_EQ(o.exit_code, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Pcs, RealDosHarness, ::testing::ValuesIn(PCS), expect::ByName{});

}  // namespace
