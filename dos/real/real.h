// What the real DOS's services share inside dos/real/: the registers of one software interrupt,
// and the program's place in memory.
//
// The program runs in real mode with DS, ES, FS, GS and SS given 4 GiB limits (limits.cpp), or in
// virtual 8086 mode's stead in protected mode with selectors of the same bases and limits, as a
// DPMI client (dpmi.cpp) or as a VCPI client (vcpi.cpp), so a C++ pointer is a 32-bit offset
// from the program's segment, the segment of its PSP: memory above the first 64 KiB, and even
// below the program (DOS's own tables), is reached with plain pointers.
// DOS takes addresses as segment and offset: far_pointer turns one into the other.
#pragma once

#include <cstdint>

// The registers a DOS service takes and gives back; ds and es are segments.
struct Registers {
    uint32_t ax;
    uint32_t bx;
    uint32_t cx;
    uint32_t dx;
    uint32_t si;
    uint16_t ds;
    uint16_t es;
};

// INT 21h with the registers, which it updates (ds too, for services that answer in DS:BX).
// Returns the carry flag.
bool int21(Registers* r);

// INT 25h and INT 26h, which leave the flags on the stack: taken off here. Returns the carry
// flag.
bool int25(Registers* r);
bool int26(Registers* r);

// Gives DS, ES, FS, GS and SS the 4 GiB limit, and puts in the program's own
// handlers that raise the limits again when a driver has reset them (limits.cpp). Needs a 386 in
// real mode: in virtual 8086 mode the processor refuses the switch to protected mode.
void raise_segment_limits();

// Raises the limits again after a DOS call, once raise_segment_limits has: a driver that takes
// the processor to protected mode and back during the call (a disk cache copying from extended
// memory, say) may leave 64 KiB limits behind. The fault handlers go back in as well, if a
// Ctrl-Break or a critical error during the call took them out and DOS went on.
void keep_segment_limits();

// Puts back the vectors that raise_segment_limits took over, before the program ends.
void put_back_fault_vectors();

// In virtual 8086 mode where a DPMI host answers: makes the program a DPMI client whose
// data and stack selectors have its own base and 4 GiB limits (dpmi.cpp). False where no host
// answers or it refuses, with the program still in virtual 8086 mode.
bool enter_dpmi_client();

// Whether the program runs as a DPMI client, and its way into DOS then: the interrupt made in
// virtual 8086 mode through the host, with the registers of r, which it updates as int21 does;
// AH=4Ch ends the client through the host. Returns the carry flag.
bool dpmi_client();
bool dpmi_interrupt(uint8_t vector, Registers* r);
[[noreturn]] void end_dpmi_client(uint8_t code);

// In virtual 8086 mode where a VCPI memory manager answers: takes the program into protected mode
// with descriptor tables of its own, its data and stack selectors of its base and 4 GiB limits
// (vcpi.cpp). False where no manager answers or it refuses, or DOS has no memory for the page
// tables, with the program still in virtual 8086 mode.
bool enter_vcpi_client();

// Whether the program runs as a VCPI client, and its way into DOS then, as dpmi_interrupt's: the
// interrupt made back in virtual 8086 mode, AH=4Ch included, which ends the program there.
bool vcpi_client();
bool vcpi_interrupt(uint8_t vector, Registers* r);

// Writes a line of the program's own (CR LF included) to the standard error.
void write_standard_error(const char* text, uint16_t length);

// The segment of the program's PSP, the base of every pointer.
uint16_t program_segment();

// A segment and offset that address the same byte as pointer p, the offset below 16.
struct FarPointer {
    uint16_t segment;
    uint16_t offset;
};
FarPointer far_pointer(const void* p);

// The pointer to the byte at segment:offset.
void* flat_pointer(uint16_t segment, uint16_t offset);

// Registers whose DS:DX address p, for the services that take a name or a buffer there.
Registers registers_at_dx(uint32_t ax, const void* p);

// Ends the program with exit code through INT 21h AH=4Ch.
[[noreturn]] void exit_to_dos(uint8_t code);
