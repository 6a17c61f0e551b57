// The program's start on DOS: its segment and stack, its memory given back to DOS, the command
// tail as argc and argv, the way to 32-bit addressing by the processor's mode (4 GiB segment
// limits in real mode; in virtual 8086 mode a DPMI client, or else a VCPI client: a Windows DOS
// box offers DPMI and forbids VCPI), the global constructors, main, and the end through AH=4Ch.
//
// DOS enters a .COM at PSP:0100h and an .EXE at its header's CS:IP, with DS and ES holding the
// PSP's segment in both cases. The linker scripts place the program at offset 0100h of the PSP's
// segment either way, so a far return to PSP:label is all the .EXE needs to run as the .COM does.
#include <cstddef>
#include <cstdint>

#include "dos/real/real.h"

int main(int argc, char** argv);

extern "C" {
extern char __bss_start[], __bss_end[];
extern char __program_end[];
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
void* memset(void* destination, int value, size_t count);
[[noreturn]] void start_program();
}

namespace {

constexpr uint32_t PSP_COMMAND_TAIL = 0x80;  // a length byte, the bytes, a carriage return
constexpr int MAX_ARGUMENTS = 64;

uint16_t psp_segment;
char command_tail[128];
char* arguments[MAX_ARGUMENTS + 1];
char program_name[] = "";

constexpr char VIRTUAL_8086_MESSAGE[] =
    "This program needs real mode, a DPMI host or a VCPI memory manager; the processor runs in "
    "virtual 8086 mode (EMM386?) and neither answers.\r\n";

[[noreturn]] void refuse_virtual_8086_mode() {
    write_standard_error(VIRTUAL_8086_MESSAGE, sizeof VIRTUAL_8086_MESSAGE - 1);
    exit_to_dos(1);
}

bool in_virtual_8086_mode() {
    uint16_t machine_status;
    asm volatile("smsw %0" : "=r"(machine_status));
    constexpr uint16_t PROTECTION_ENABLE = 1;
    return (machine_status & PROTECTION_ENABLE) != 0;
}

// AH=4Ah on the PSP's block: the program keeps what it occupies, stack and .bss included, and
// DOS can hand the rest out through AH=48h.
void give_back_memory() {
    Registers r{};
    r.ax = 0x4A00;
    r.bx = static_cast<uint16_t>((reinterpret_cast<uintptr_t>(__program_end) + 15) >> 4);
    r.ds = psp_segment;
    r.es = psp_segment;
    int21(&r);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The words of the command tail, as a DOS C start-up hands them to main: runs of blanks
// separate them, and a double-quoted run is part of one word, blanks and all, without its
// quotes, so that a long name with blanks can be typed (LNERASE "C:\DOCS\Meeting notes.txt").
// A backslash is a path's, never an escape. The tail's bytes are code page 932 already; no trail
// byte is a blank or a quote.
int split_command_tail() {
    const uint8_t* psp = static_cast<const uint8_t*>(flat_pointer(psp_segment, 0));
    size_t length = psp[PSP_COMMAND_TAIL];
    if (length > sizeof command_tail - 1) length = sizeof command_tail - 1;
    for (size_t i = 0; i < length; ++i) {
        const char c = static_cast<char>(psp[PSP_COMMAND_TAIL + 1 + i]);
        if (c == '\r') {
            length = i;
            break;
        }
        command_tail[i] = c;
    }
    int argc = 0;
    arguments[argc++] = program_name;
    // Each word is copied over itself without its quotes and ended with a NUL: the copy never
    // runs ahead of the reading.
    size_t i = 0;
    while (argc < MAX_ARGUMENTS) {
        while (i < length && is_blank(command_tail[i])) ++i;
        if (i == length) break;
        char* word = command_tail + i;
        size_t kept = 0;
        bool quoted = false;
        for (; i < length && (quoted || !is_blank(command_tail[i])); ++i) {
            if (command_tail[i] == '"')
                quoted = !quoted;
            else
                word[kept++] = command_tail[i];
        }
        if (i < length) ++i;
        word[kept] = '\0';
        arguments[argc++] = word;
    }
    arguments[argc] = nullptr;
    return argc;
}

// Whether the command line asks for the help alone, which the tools show from their first
// 64 KiB: in virtual 8086 mode without a DPMI host or a VCPI manager that is all they can still do.
bool asks_for_help(int argc) {
    return argc > 1 && arguments[1][0] == '/' && arguments[1][1] == '?' && arguments[1][2] == '\0';
}

}  // namespace

uint16_t program_segment() { return psp_segment; }

// Runs once the stack is set. .bss lies in the first 64 KiB, in reach before there are 32-bit
// offsets (an .EXE's tables lie above); it holds garbage until it is cleared. The memory goes
// back to DOS first: a DPMI host asks for some of its own.
void start_program() {
    uint16_t segment;
    asm volatile("movw %%ds, %0" : "=r"(segment));
    memset(__bss_start, 0, static_cast<size_t>(__bss_end - __bss_start));
    psp_segment = segment;
    give_back_memory();
    const int argc = split_command_tail();
    if (!in_virtual_8086_mode())
        raise_segment_limits();
    else if (!enter_dpmi_client() && !enter_vcpi_client() && !asks_for_help(argc))
        refuse_virtual_8086_mode();
    for (void (**constructor)() = __init_array_start; constructor != __init_array_end; ++constructor)
        (*constructor)();
    exit_to_dos(static_cast<uint8_t>(main(argc, arguments)));
}

// The entry point, first in the program: to PSP:label; a refusal on a processor before the 386,
// in 8086 instructions only (on an 8086 or 80186 bits 12 to 15 of FLAGS cannot be cleared, on
// an 80286 in real mode they cannot be set; a processor in virtual 8086 mode is a 386 or later,
// and start_program says why it cannot run there); then a stack in the program's own segment
// (SS = DS, so that the address of a local variable is a pointer like any other), with the
// upper half of ESP clear since the code addresses the stack through ESP.
extern "C" __attribute__((naked, section(".text.start"), used)) void start() {
    asm volatile(
        "movw $1f, %ax\n\t"
        "pushw %ds\n\t"
        "pushw %ax\n\t"
        "lretw\n"
        "1:\n\t"
        "cld\n\t"
        "pushfw\n\t"
        "popw %bx\n\t"
        "movw %bx, %ax\n\t"
        "andw $0x0FFF, %ax\n\t"
        "pushw %ax\n\t"
        "popfw\n\t"
        "pushfw\n\t"
        "popw %ax\n\t"
        "andw $0xF000, %ax\n\t"
        "cmpw $0xF000, %ax\n\t"
        "je 2f\n\t"
        "smsw %ax\n\t"
        "testw $1, %ax\n\t"
        "jnz 3f\n\t"
        "movw %bx, %ax\n\t"
        "orw $0xF000, %ax\n\t"
        "pushw %ax\n\t"
        "popfw\n\t"
        "pushfw\n\t"
        "popw %ax\n\t"
        "pushw %bx\n\t"
        "popfw\n\t"
        "testw $0xF000, %ax\n\t"
        "jnz 3f\n"
        "2:\n\t"
        "movw $0x4000, %ax\n\t"
        "movw $2, %bx\n\t"
        "movw $5f - 4f, %cx\n\t"
        "movw $4f, %dx\n\t"
        "int $0x21\n\t"
        "movw $0x4C01, %ax\n\t"
        "int $0x21\n"
        "4:\n\t"
        ".ascii \"This program needs a 386 or later.\\r\\n\"\n"
        "5:\n"
        "3:\n\t"
        "movw %ds, %ax\n\t"
        "cli\n\t"
        "movw %ax, %ss\n\t"
        "movl $__stack_top, %esp\n\t"
        "sti\n\t"
        "movw %ax, %es\n\t"
        "calll start_program\n\t"
        "hlt");
}
