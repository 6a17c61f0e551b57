// Runs the DOS build of the tools on a real DOS, the FreeDOS kernel booted headless in an
// emulated PC, and the same commands through the host DOS, so that a test can compare the two
// byte for byte.
//
// One boot runs a whole list of commands from a batch file on a boot floppy: each command's
// standard output is redirected to a file on a scratch disk; its standard error reaches the
// serial port, since FreeCOM redirects no handle but the standard output and the batch runs
// under CTTY AUX; its exit code is decoded by IF ERRORLEVEL into a line on the serial port, and
// the serial log carries a marker line before each command. A small program at the end of the
// batch flushes DOS's buffers, writes the batch's end marker and ends QEMU through its
// debug-exit port; Bochs has no such port, and the harness ends it when the marker arrives.
//
// The PC is QEMU's software emulation, which is quick and enforces no real-mode segment limits,
// or Bochs with a 386 or a 486, which enforces them as every real 386 and later does; QEMU's
// disks are virtio block devices, Bochs's IDE disks.
#pragma once

#include <string>
#include <vector>

#include "tests/support/fat_image.h"
#include "tests/support/run_tool.h"

namespace real_dos {

// The emulated PC.
enum class Emulator { QEMU, BOCHS_386, BOCHS_486 };

// Where the harness finds its parts: the FreeDOS files, the DOS build of the tools, a working
// directory of its own; the PC, and what the DOS loads before the batch.
struct Setup {
    std::string freedos_dir;   // KERNEL.SYS, COMMAND.COM, boot-1440.bin
    std::string programs_dir;  // LNVIEW.EXE or LNVIEW.COM, and the others
    std::string work_dir;
    // The DOS version FreeDOS is to report (CONFIG.SYS VERSION=), and the host DOS with it;
    // empty for FreeDOS's own, 7.10.
    std::string version;
    Emulator emulator = Emulator::QEMU;
    std::string bochs_dir = "";  // bochs-cpu3 and bochs-cpu4, the Bochs builds of a 386 and a 486
    // Drivers and resident programs: lines of CONFIG.SYS after the shell's (DEVICE=A:\X.EXE),
    // lines of AUTOEXEC.BAT before the first command, and the files they name, copied onto the
    // boot floppy under their own names.
    std::vector<std::string> config_lines = {};
    std::vector<std::string> autoexec_lines = {};
    std::vector<std::string> boot_files = {};
};

// Why the setup's PC cannot run here (its emulator or its BIOS missing), with what installs
// it; empty when it can.
std::string missing_machine(const Setup& setup);

// A machine's drives as both DOSes number them: A: the boot floppy, B: an optional floppy, then
// the first FAT partition of each disk from C: on (in order: the BIOS's disks 80h, 81h, ...).
// The images are changed in place by the runs.
struct Drives {
    std::string floppy;              // the image in B:, empty for none
    std::vector<std::string> disks;  // at most three; the scratch disk comes after them
    // Where floppy is empty: B: a drive with no disk in it, whose reads through DOS end in a
    // critical error, rather than no drive B: at all.
    bool empty_floppy_drive = false;
};

// One command as typed at the DOS prompt.
struct Command {
    std::string tool;                // lnview, lnorder or lnerase
    std::vector<std::string> args;   // none of < > | % "; one with blanks is typed in quotes
    std::string cwd = "A:\\";        // the current drive and directory it starts in
    bool stop_on_failure = false;    // a non-zero exit code ends the batch after it
};

// What a command gave: its two outputs byte for byte and its exit code (3 stands for any code
// from 3 up, which the batch does not tell apart).
struct Outcome {
    std::string out;
    std::string err;
    int exit_code = -1;
};

// A boot's result: the outcomes of the commands that ran, in order, and whether the batch
// reached its end; otherwise problem says what went wrong (the emulator's status, a hang, the
// log).
struct Boot {
    std::vector<Outcome> outcomes;
    bool finished = false;
    std::string problem;
};

// The drive letter FreeDOS gives the scratch disk behind the disks under test.
char scratch_letter(const Drives& drives);

// Boots FreeDOS on the setup's PC with the drives and runs the commands in one batch. A missing
// emulator, a boot that does not end within its time, or a log without the batch's end, is a
// problem of the result.
Boot run_on_freedos(const Setup& setup, const Drives& drives, const std::vector<Command>& commands);

// Runs the first count commands, one process each, through the host DOS with the same drive
// letters (A: the boot floppy of the last run_on_freedos, as it was before the boot), in the
// tools' own bytes and the version FreeDOS reports.
std::vector<Outcome> run_on_host(const Setup& setup, const Drives& drives,
                                 const std::vector<Command>& commands, size_t count);

// The version that FreeDOS reports (AH=30h), for the host DOS to report as well.
inline const std::string FREEDOS_VERSION = "7.10";

// ---------------------------------------------------------------------------------------------
// Images both DOSes can read
// ---------------------------------------------------------------------------------------------

// A formatted image and where its volume starts in it.
struct Image {
    std::string path;
    size_t offset = 0;  // bytes in front of the volume: 0 for a floppy, the partition's start
};

// A floppy as mkfs.fat formats one of kib KiB (360, 720, 1440 or 2880), empty.
Image make_floppy(const std::string& path, unsigned kib);

// A disk of at_least_sectors rounded up to whole cylinders of the BIOS's geometry of such a disk
// (16 heads, 63 sectors a track), as an IDE disk has, with one FAT16 partition of the type (0x04
// or 0x06) from sector 63 to the end, its table written by sfdisk and its volume by mkfs.fat with
// sectors_per_cluster. The boot sector carries that geometry: FreeDOS reaches the sectors of the
// volume by the geometry the boot sector gives.
Image make_disk(const std::string& path, uint8_t type, uint32_t at_least_sectors,
                unsigned sectors_per_cluster);

// A disk of whole cylinders with one partition from sector 63, of type 01 for FAT12 and 04 for
// FAT16, that holds just the volume mkfs::format made with exactly `clusters` clusters of one
// sector, so that a volume at the boundary between FAT12 and FAT16 can be had; its boot sector
// carries the same geometry as make_disk's.
Image make_disk_of_clusters(const std::string& path, int fat_bits, uint32_t clusters);

// The volume of an image for the fixture builder, and back into the image.
fat::Volume load_volume(const Image& image);
void save_volume(const Image& image, const fat::Volume& volume);

}  // namespace real_dos
