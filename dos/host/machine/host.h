// The host DOS's own controls, beyond the DOS services of dos/dos.h. Only the host DOS itself
// and the tests include this header; the tools never do.
#pragma once

// (Re)starts the host DOS from its environment: LNDOS_DRIVES, LNDOS_CWD and LNDOS_VERSION. A
// tool's run starts it once its arguments are seen (dos_program_arguments); an in-process test
// or harness calls it before the first DOS service call, and again after changing the
// environment. A mistake in the variables prints one line on the standard error that names the
// variable and ends the process with exit code 1.
void host_dos_start();

// Ends the run as DOS's exit does, without ending the process: the sectors the run wrote reach
// the images behind their undo records, which are then removed. host_dos_start() and dos_exit()
// do this themselves.
void host_dos_finish();

// How many absolute disk calls of each form the host DOS has served since it was started, and
// how many files its delete service removed.
struct HostDiskCounts {
    unsigned small_reads;
    unsigned large_reads;
    unsigned small_writes;
    unsigned large_writes;
    unsigned deletes;
};
HostDiskCounts host_disk_counts();

#include <cstddef>
#include <cstdint>

// Maps a drive letter to a volume image held in memory (fuzzing and in-process tests): reads and
// writes go to the bytes in place, with no undo record. The drive becomes the current drive, at
// its root. Call after host_dos_start().
void host_map_memory_drive(char letter, uint8_t* bytes, size_t size);

// Has dos_exit call hook with the exit code instead of ending the process; the hook must not
// return (it jumps back into the harness that ran the tool).
void host_set_exit_hook(void (*hook)(int code));

// Sends what the tools write to the standard output and standard error nowhere (fuzzing).
void host_discard_console(bool discard);
