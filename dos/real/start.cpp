// The program's start on DOS: its segment and stack, the processor's mode, 4 GiB segment limits
// (unreal mode), its memory given back to DOS, the command tail as argc and argv, the global
// constructors, main, and the end through AH=4Ch.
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
    "This program needs real mode; the processor runs in virtual 8086 mode (EMM386?).\r\n";

// A descriptor table of two entries: the null one and a data segment of base 0 and limit 4 GiB.
// Loading that segment in protected mode sets the limit in the processor's segment caches, where
// it stays after the return to real mode; loading a real-mode segment afterwards changes only
// the base.
alignas(8) const uint8_t UNREAL_GDT[16] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    0xFF, 0xFF, 0x00, 0x00, 0x00, 0x92, 0x8F, 0x00,  // limit 0FFFFFh pages, present, data, writable
};
constexpr uint16_t UNREAL_SELECTOR = 0x08;

struct __attribute__((packed)) GdtRegister {
    uint16_t limit;
    uint32_t base;
};

// Reached before the segment limits are raised, while .rodata may still lie out of reach above
// 64 KiB: the message's address is formed from the segment by hand, and nothing of .bss is used.
[[noreturn]] void refuse_virtual_8086_mode(uint16_t segment) {
    const uint32_t linear = (uint32_t{segment} << 4) + reinterpret_cast<uintptr_t>(VIRTUAL_8086_MESSAGE);
    Registers r{};
    r.ax = 0x4000;
    r.bx = 2;  // the standard error
    r.cx = sizeof VIRTUAL_8086_MESSAGE - 1;
    r.dx = linear & 0x0F;
    r.ds = static_cast<uint16_t>(linear >> 4);
    r.es = segment;
    int21(&r);
    r = {};
    r.ax = 0x4C01;
    r.ds = segment;
    r.es = segment;
    int21(&r);
    __builtin_unreachable();
}

bool in_virtual_8086_mode() {
    uint16_t machine_status;
    asm volatile("smsw %0" : "=r"(machine_status));
    constexpr uint16_t PROTECTION_ENABLE = 1;
    return (machine_status & PROTECTION_ENABLE) != 0;
}

void enter_unreal_mode(uint16_t segment) {
    GdtRegister gdt = {sizeof UNREAL_GDT - 1,
                       (uint32_t{segment} << 4) + reinterpret_cast<uintptr_t>(UNREAL_GDT)};
    asm volatile(
        "cli\n\t"
        "lgdtl %[gdt]\n\t"
        "movl %%cr0, %%eax\n\t"
        "orb $1, %%al\n\t"
        "movl %%eax, %%cr0\n\t"
        "jmp 1f\n"
        "1:\n\t"
        "movw %[selector], %%bx\n\t"
        "movw %%bx, %%ds\n\t"
        "movw %%bx, %%es\n\t"
        "movw %%bx, %%fs\n\t"
        "movw %%bx, %%gs\n\t"
        "andb $0xFE, %%al\n\t"
        "movl %%eax, %%cr0\n\t"
        "jmp 2f\n"
        "2:\n\t"
        "movw %[segment], %%ds\n\t"
        "movw %[segment], %%es\n\t"
        "movw %[segment], %%fs\n\t"
        "movw %[segment], %%gs\n\t"
        "sti"
        :
        : [gdt] "m"(gdt), [selector] "i"(UNREAL_SELECTOR), [segment] "r"(segment)
        : "eax", "ebx", "memory", "cc");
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
// separate them. The tail's bytes are code page 932 already; no trail byte is a blank.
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
    command_tail[length] = '\0';
    int argc = 0;
    arguments[argc++] = program_name;
    for (size_t i = 0; i < length && argc < MAX_ARGUMENTS;) {
        while (i < length && is_blank(command_tail[i])) command_tail[i++] = '\0';
        if (i == length) break;
        arguments[argc++] = command_tail + i;
        while (i < length && !is_blank(command_tail[i])) ++i;
    }
    for (size_t i = 0; i < length; ++i)
        if (is_blank(command_tail[i])) command_tail[i] = '\0';
    arguments[argc] = nullptr;
    return argc;
}

}  // namespace

uint16_t program_segment() { return psp_segment; }

// Runs once the stack is set. Until the segment limits are raised, only the stack and the code
// are sure to be in reach (an .EXE's data lies above 64 KiB); .bss holds garbage until cleared.
void start_program() {
    uint16_t segment;
    asm volatile("movw %%ds, %0" : "=r"(segment));
    if (in_virtual_8086_mode()) refuse_virtual_8086_mode(segment);
    enter_unreal_mode(segment);
    memset(__bss_start, 0, static_cast<size_t>(__bss_end - __bss_start));
    psp_segment = segment;
    give_back_memory();
    const int argc = split_command_tail();
    for (void (**constructor)() = __init_array_start; constructor != __init_array_end; ++constructor)
        (*constructor)();
    exit_to_dos(static_cast<uint8_t>(main(argc, arguments)));
}

// The entry point, first in the program: to PSP:label, then a stack in the program's own segment
// (SS = DS, so that the address of a local variable is a pointer like any other), with the upper
// half of ESP clear since the code addresses the stack through ESP.
extern "C" __attribute__((naked, section(".text.start"), used)) void start() {
    asm volatile(
        "pushw %ds\n\t"
        "pushw $1f\n\t"
        "lretw\n"
        "1:\n\t"
        "cld\n\t"
        "movw %ds, %ax\n\t"
        "cli\n\t"
        "movw %ax, %ss\n\t"
        "movl $__stack_top, %esp\n\t"
        "sti\n\t"
        "movw %ax, %es\n\t"
        "calll start_program\n\t"
        "hlt");
}
