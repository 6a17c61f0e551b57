// The machine the services own (machine.cpp): its drives, current drive, DOS version and console
// settings, and what config.cpp and console.cpp provide for it. Below it, one way down: the FAT
// unit (fat.h), the partition step (drive_volume.h), the disk layer (disk.h) and the containers
// and partition tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host/fat/fat.h"
#include "dos/host/machine/host.h"

struct Drive {
    char letter = 0;
    FatVolume* volume = nullptr;  // owned by the machine; two letters may share one
    bool has_dpb = false;         // DOS has a drive parameter block for it
    std::string why_not;          // why it has none
    uint8_t dpb[40]{};            // in the layout of the DOS version
    std::string cwd;              // current directory, upper-cased, without drive and backslash
    std::string source;           // where its image was named: LNDOS_DRIVES, or the argument
};

struct Machine {
    bool started = false;         // start_machine has run
    bool linux_help = false;      // --help or -h: the host's own lines follow the tool's help
    bool drives_named = false;    // LNDOS_DRIVES is set and not empty
    Drive* drives[26]{};
    std::vector<FatVolume*> volumes;
    uint8_t current_drive = 0;    // 0 for A:
    uint8_t major = 6;
    uint8_t minor = 22;
    HostDiskCounts counts{};
    uint16_t next_handle = 5;
    void (*exit_hook)(int) = nullptr;
    std::vector<Disk*> disks_taken_up;  // whose undo records have been taken up in this run
    std::string program;          // the program's name, once a tool's main has taken its arguments:
                                  // the host's lines for a person speak from then on
    bool drive_explained = false; // the line on why a drive has no parameter block is out
    std::string image_typed;      // an argument that names a file of Linux, not IMAGE::PATH
    bool utf8_console = false;    // LNDOS_CONSOLE=utf-8, or a UTF-8 locale without it
    bool console_named = false;   // LNDOS_CONSOLE chose the console, not the locale
    bool console_hinted = false;  // the line on an argument that is no code page 932 is out
    bool discard_console = false;
    uint8_t* dta = nullptr;       // the disk transfer area a program set; null: DOS's own
};

// The machine. Until start_machine it maps nothing, and its console is DOS's.
Machine& machine();

// How a run starts its machine: from the environment (LNDOS_CONSOLE, LNDOS_DRIVES, LNDOS_CWD,
// LNDOS_VERSION and the test aids), or with the console alone, for a help request, which
// needs no drive and so opens no image and takes up no undo record. A machine started before
// is ended first, as host_dos_start() tells.
enum MachineStart { START_FROM_ENVIRONMENT, START_CONSOLE_ONLY };
void start_machine(MachineStart how);

// Takes the run's memory once, at the machine's first start (memory.cpp): the C library's heap
// grown to its size, on huge pages where the kernel gives them, never given back.
void take_run_memory();

// The drive of a DOS drive number (0 for A:), or null when it is not mapped. With no drive
// mapped at all, the run ends with the line that explains LNDOS_DRIVES.
Drive* drive_at(uint8_t number);

// The drive of an absolute disk call (0 for A:), or null with the error word that refuses it:
// no such drive, or one without a drive parameter block.
Drive* disk_drive(uint8_t number, uint16_t* error);

// What an absolute disk call leaves: carry clear and the count, or carry set and the error word.
DosStatus disk_result(uint16_t error, uint16_t count);

// Whether this program links the services that write (the tools that only read do not): it
// decides whether images are opened for writing.
bool host_tool_writes();

// Parses LNDOS_DRIVES, LNDOS_CWD, LNDOS_VERSION and the test aids into the machine. A mistake
// ends the process with one line on the standard error that names the variable, and exit code 1.
void configure_machine(Machine& m);
void configure_console(Machine& m);

// Maps the image of an argument IMAGE::PATH (image[@K][#N] as LNDOS_DRIVES takes it) to the
// first free drive letter, A: unless it is mapped, and returns the letter. The first drive of a
// machine without LNDOS_DRIVES is its current drive. A mistake ends the run with one line that
// names the argument, and exit code 1, as a mistake in LNDOS_DRIVES does.
char map_image_argument(const std::string& argument, const std::string& image);

// One item of LNDOS_DRIVES: the drive letter (upper case), the item as typed, and the image
// text after "X=" (image[@K][#N]).
struct DriveItem {
    char letter;
    std::string item;
    std::string image;
};

// The one reading of LNDOS_DRIVES, for the tools and lndos: its items in order, or what is
// wrong with it (an item not of the form X=image, items separated by a blank or a comma, a
// letter mapped twice), in words that follow "LNDOS_DRIVES: "; "" when it holds.
std::string parse_drives(const std::string& text, std::vector<DriveItem>* items);

// What a drive names: an image, and in it disk K of a D88 file (1 when none is given) and
// partition N (0 when none is given).
struct DriveImage {
    std::string path;
    int disk = 1;
    int partition = 0;
};

// Splits "image@K#N". The suffixes count only where the whole name is not a file, so that an
// image whose own name ends in "#2" is still found. Returns nullptr, or what is wrong.
const char* split_drive_image(const std::string& name, DriveImage* image);

// Maps a drive letter to a volume, and gives it the drive parameter block of the DOS version.
void attach_drive(Machine& m, char letter, FatVolume* volume);

// DOS's path lookup: the drive, its current directory, then the FAT unit.
struct Lookup {
    uint16_t error;        // 0, or DOS_ERROR_FILE_NOT_FOUND / _PATH_NOT_FOUND
    Drive* drive;
    Found found;
};
Lookup dos_lookup(const char* path);

// Writes text to the console device of a handle (1 standard output, 2 standard error).
void console_write(uint16_t handle, const char* data, size_t count);

// The host's own lines after a tool's help asked for with --help or -h: how to name the drives
// on Linux, and the manual pages of the tool and of the host DOS.
void write_host_help();

// Sends what is held for the standard output. False once a write to it has failed in this run
// (the line saying so is then on the standard error).
bool console_flush();

// Whether an LNDOS_CONSOLE value names DOS's console (*utf8 false: "dos") or a UTF-8 terminal
// ("utf-8" or "utf8"), in any case. False for any other value.
bool console_mode_named(const char* value, bool* utf8);

// Whether the locale's character set (LC_ALL, LC_CTYPE, LANG) is UTF-8: the console's default.
bool locale_is_utf8();

// The code page 932 bytes of a variable's value typed at the console: as they are on DOS's
// console, converted from UTF-8 under LNDOS_CONSOLE=utf-8. A value that is not UTF-8 or holds a
// character that code page 932 lacks ends the run with one line that names the variable and the
// value, and exit code 1.
std::string console_variable_text(const char* variable, const char* value);
