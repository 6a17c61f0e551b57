// The DOS services the tools call, one function per service, and nothing else of DOS.
//
// Each function passes what the service takes in its registers and gives back what the caller
// relies on: the carry flag as a bool, AX and the other registers as numbers, the drive parameter
// block as raw bytes. A port to a real DOS implements exactly this header; on Linux the host DOS
// in dos/host/ implements it over disk images.
#pragma once

#include <cstdint>

// The carry flag and AX as a service leaves them.
struct DosStatus {
    bool carry;   // set: the service failed, and ax holds its error word or code
    uint16_t ax;  // the result on success
};

// The program's arguments as DOS's start-up code hands them to main: the words of the command
// tail, in code page 932. main passes its own argc and argv and goes on with what comes back; a
// real DOS's bytes are code page 932 already, so there it is argv itself. The host DOS converts
// arguments typed at a UTF-8 terminal (LNDOS_CONSOLE=utf-8); one that code page 932 cannot hold
// ends the run with a line on the standard error that names it, and exit code 1.
char** dos_program_arguments(int argc, char** argv);

// INT 21h AX=3000h. Returns AX: AL the major version, AH the minor version.
uint16_t dos_get_version();

// INT 21h AH=19h. Returns AL: the current drive, 0 for A:.
uint8_t dos_get_current_drive();

// INT 21h AH=47h. drive: 0 for the current drive, 1 for A:. On success (carry clear) directory
// holds the drive's current directory without drive and leading backslash, NUL-terminated (the
// root is the empty string). Carry set for a drive that does not exist.
DosStatus dos_get_current_directory(uint8_t drive, char directory[64]);

// INT 21h AH=3Dh AL=00h: open an existing file for reading, compatibility sharing. Carry clear and
// the handle in AX on success. The NUL device opens through the path of any existing directory.
DosStatus dos_open(const char* name);

// INT 21h AH=3Eh: close a handle.
DosStatus dos_close(uint16_t handle);

// INT 21h AH=32h. drive: 0 for the current drive, 1 for A:. Returns AL: 0 with *dpb pointing to
// DOS's drive parameter block (the DOS 4 layout from version 4 on, the DOS 2/3 layout below),
// any other value when DOS has no block for the drive (*dpb is then left alone).
uint8_t dos_get_dpb(uint8_t drive, const uint8_t** dpb);

// INT 21h AH=36h, the registers it returns. drive: 0 for the current drive, 1 for A:.
// ax = sectors per cluster (0xFFFF for a drive DOS rejects), bx = available clusters,
// cx = bytes per sector, dx = total clusters.
struct DosFreeSpace {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
};
DosFreeSpace dos_get_free_space(uint8_t drive);

// The parameter record of the large form of INT 25h and INT 26h: first sector, number of
// sectors, buffer address.
struct SectorPacket {
    uint32_t first_sector;
    uint16_t count;
    void* buffer;
};

// INT 25h, small form: AL = drive (0 for A:), CX = count, DX = first sector, DS:BX = buffer.
// Carry set on failure with AX = the error word (AH device status, AL error code).
DosStatus dos_absolute_read(uint8_t drive, uint16_t count, uint16_t first_sector, void* buffer);

// INT 25h, large form: AL = drive, CX = 0FFFFh, DS:BX = the packet.
DosStatus dos_absolute_read_packet(uint8_t drive, const SectorPacket* packet);

// INT 26h, small form; as the read, the other way.
DosStatus dos_absolute_write(uint8_t drive, uint16_t count, uint16_t first_sector,
                             const void* buffer);

// INT 26h, large form.
DosStatus dos_absolute_write_packet(uint8_t drive, const SectorPacket* packet);

// INT 21h AH=41h: delete the file that the NUL-terminated name names. Carry clear: the short
// entry is marked deleted on the disk and the file's clusters are released. Carry set: nothing
// was changed, AX = 2 (file not found), 3 (path not found) or 5 (access denied).
DosStatus dos_delete_file(const char* name);

// INT 21h AH=1Ah: the disk transfer area, where find first leaves what it finds. DOS keeps the
// address until the next call; a program's default area is in its PSP, beside its command tail.
void dos_set_dta(void* dta);

// The record that find first leaves in the disk transfer area: 43 bytes, of which these are
// documented. The name is the entry's 8.3 name as text, "README.TXT" or "FILE", NUL-terminated.
constexpr unsigned DTA_BYTES = 43;
constexpr unsigned DTA_ATTRIBUTES = 0x15;
constexpr unsigned DTA_TIME = 0x16;
constexpr unsigned DTA_DATE = 0x18;
constexpr unsigned DTA_SIZE = 0x1A;
constexpr unsigned DTA_NAME = 0x1E;   // 13 bytes
constexpr unsigned DTA_NAME_BYTES = 13;

// INT 21h AH=4Eh: find the first entry that the NUL-terminated name matches, by DOS's own lookup,
// CX = the attributes searched for besides those of plain files (hidden 02h, system 04h,
// directory 10h). Carry clear: the disk transfer area holds the entry. Carry set: AX = 2 (file
// not found), 3 (path not found) or 18 (no more files).
DosStatus dos_find_first(const char* name, uint16_t attributes);

// INT 21h AX=6300h: DOS's table of double-byte lead bytes, pairs of first and last lead byte
// ended by a pair of zeros. A DOS that knows no double-byte characters gives the ending pair
// alone, and so does this function where DOS has no such table (AL not 0, or the service
// unknown, as to a DOS before 3.2).
const uint8_t* dos_get_lead_byte_table();

// INT 21h AH=40h to handle 1 (standard output) or 2 (standard error). Both are text streams:
// every newline reaches the device as carriage return and line feed. AX = bytes written.
DosStatus dos_write(uint16_t handle, const void* data, uint16_t count);

// INT 21h AH=4Ch: end the program with the exit code.
[[noreturn]] void dos_exit(uint8_t code);

// DOS's error words and codes that the host DOS gives.
constexpr uint16_t DOS_ERROR_FILE_NOT_FOUND = 2;
constexpr uint16_t DOS_ERROR_PATH_NOT_FOUND = 3;
constexpr uint16_t DOS_ERROR_ACCESS_DENIED = 5;
constexpr uint16_t DOS_ERROR_INVALID_DRIVE = 15;
constexpr uint16_t DOS_ERROR_NO_MORE_FILES = 18;
constexpr uint16_t DOS_ERROR_WRITE_PROTECT = 19;
constexpr uint16_t DOS_ERROR_GENERAL = 31;
constexpr uint16_t DISK_ERROR_WRITE_PROTECTED = 0x0300;  // AH 03h, AL 00h
constexpr uint16_t DISK_ERROR_SECTOR_NOT_FOUND = 0x0408; // AH 04h, AL 08h
constexpr uint16_t DISK_ERROR_GENERAL_FAILURE = 0x200C;  // AH 20h, AL 0Ch
constexpr uint16_t DISK_ERROR_UNKNOWN_UNIT = 0x8001;     // AH 80h, AL 01h
constexpr uint16_t DISK_ERROR_NOT_READY = 0x8002;        // AH 80h (no answer), AL 02h
