// 4 GiB limits in real mode for every segment register the program addresses data through, SS
// among them (the compiler addresses through EBP and ESP, and so through SS, as freely as through DS),
// set through a moment in protected mode and kept while the program runs.
//
// Keeping them: a driver that goes to protected mode and back (an XMS manager's block move, a
// disk cache) may come back with 64 KiB limits at any moment, even in a timer tick between two
// of the program's instructions. The next access beyond 64 KiB then faults: #GP (INT 0Dh) through
// DS, ES, FS or GS, #SS (INT 0Ch) through SS. The program's own handlers of those two vectors
// raise the limits again and return to the faulting instruction, which runs again. In real mode
// the same vectors serve IRQ5 and IRQ4: the master PIC's in-service register tells an interrupt
// from a fault, and an interrupt goes on to the handler that was there before.
//
// The vectors are put back on every way out: at the end through AH=4Ch (exit_to_dos), and before
// DOS can end the program itself, on Ctrl-Break (INT 23h) and on a critical error (INT 24h),
// whose answer may be to abort. When DOS goes on with the call instead, the handlers are put in
// again as the call returns (keep_segment_limits).
#include "dos/real/real.h"

namespace {

// A descriptor table of two entries: the null one and a data segment of base 0 and limit 4 GiB.
// Loading that segment in protected mode sets the limit in the processor's segment caches, where
// it stays after the return to real mode; loading a real-mode segment afterwards changes only
// the base. Its 16-bit attribute (D/B clear) keeps SS a 16-bit stack, addressed through SP by
// interrupts, as real-mode handlers expect.
alignas(8) const uint8_t LIMITS_GDT[16] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    0xFF, 0xFF, 0x00, 0x00, 0x00, 0x92, 0x8F, 0x00,  // limit 0FFFFFh pages, present, data, writable
};

struct __attribute__((packed)) GdtRegister {
    uint16_t limit;
    uint32_t base;
};

struct FarVector {
    uint16_t offset;
    uint16_t segment;
};

bool raised = false;

}  // namespace

// What the routines below read through CS, wherever the processor happens to be: they lie in the
// program's first 64 KiB, within reach of a real-mode CS.
extern "C" {
GdtRegister limits_gdt_register;
FarVector previous_int0c, previous_int0d, previous_int23, previous_int24;
uint8_t fault_vectors_ours;

void raise_limits();
void fault_vectors_in();
void fault_vectors_out();
void stack_fault_or_irq4();
void limit_fault_or_irq5();
void ctrl_break();
void critical_error();
}

// raise_limits: every segment register keeps its real-mode segment and gets the 4 GiB limit;
// every register and the flags are kept. Called with a 32-bit near call, from C++ and from the
// fault handlers alike. No stack access between the load of SS with the flat selector and its
// reload with the real-mode segment: the stack's base is 0 in between.
//
// The fault handlers: the in-service register is read through OCW3 (0Bh), and the PIC is left
// reading its request register (0Ah), as the BIOS leaves it. ctrl_break takes the vectors out
// and goes on to the handler before it, which decides whether DOS ends the program;
// critical_error asks the handler before it for the answer, then takes the vectors out.
asm(R"(
    .section .text.limits,"ax",@progbits
    .globl raise_limits
raise_limits:
    pushfw
    cli
    pushl %eax
    pushl %ebx
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    movw %ss, %bx
    lgdtl %cs:limits_gdt_register
    movl %cr0, %eax
    orb $1, %al
    movl %eax, %cr0
    jmp 1f
1:
    movw $0x08, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    movw %ax, %ss
    movl %cr0, %eax
    andb $0xFE, %al
    movl %eax, %cr0
    jmp 2f
2:
    movw %bx, %ss
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popl %ebx
    popl %eax
    popfw
    retl

    .macro LIMIT_FAULT name, irq_bit, previous
    .globl \name
\name:
    pushw %ax
    movb $0x0B, %al
    outb %al, $0x20
    inb $0x20, %al
    movb %al, %ah
    movb $0x0A, %al
    outb %al, $0x20
    testb $\irq_bit, %ah
    popw %ax
    jnz 1f
    calll raise_limits
    iretw
1:
    ljmpw *%cs:\previous
    .endm

    LIMIT_FAULT stack_fault_or_irq4, 0x10, previous_int0c
    LIMIT_FAULT limit_fault_or_irq5, 0x20, previous_int0d

    .globl fault_vectors_in
fault_vectors_in:
    pushfw
    cli
    cmpb $0, %cs:fault_vectors_ours
    jne 1f
    pushw %ds
    pushl %eax
    xorw %ax, %ax
    movw %ax, %ds
    movl 0x0C * 4, %eax
    movl %eax, %cs:previous_int0c
    movl 0x0D * 4, %eax
    movl %eax, %cs:previous_int0d
    movw $stack_fault_or_irq4, 0x0C * 4
    movw %cs, 0x0C * 4 + 2
    movw $limit_fault_or_irq5, 0x0D * 4
    movw %cs, 0x0D * 4 + 2
    movb $1, %cs:fault_vectors_ours
    popl %eax
    popw %ds
1:
    popfw
    retl

    .globl fault_vectors_out
fault_vectors_out:
    pushfw
    cli
    cmpb $0, %cs:fault_vectors_ours
    je 1f
    pushw %ds
    pushl %eax
    xorw %ax, %ax
    movw %ax, %ds
    movl %cs:previous_int0c, %eax
    movl %eax, 0x0C * 4
    movl %cs:previous_int0d, %eax
    movl %eax, 0x0D * 4
    movb $0, %cs:fault_vectors_ours
    popl %eax
    popw %ds
1:
    popfw
    retl

    .globl ctrl_break
ctrl_break:
    calll fault_vectors_out
    ljmpw *%cs:previous_int23

    .globl critical_error
critical_error:
    pushfw
    lcallw *%cs:previous_int24
    calll fault_vectors_out
    iretw

    .text
)");

namespace {

// The vector as the interrupt table holds it, at 0000h:4 * number (the fault handlers' own
// routines write the table the same way: DOS cannot be called from inside a critical error).
FarVector get_vector(uint8_t number) {
    const uint8_t* entry = static_cast<const uint8_t*>(flat_pointer(0, static_cast<uint16_t>(number * 4)));
    return {static_cast<uint16_t>(entry[0] | entry[1] << 8), static_cast<uint16_t>(entry[2] | entry[3] << 8)};
}

void set_vector(uint8_t number, void (*handler)()) {
    Registers r{};
    r.ax = 0x2500u | number;
    r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handler));
    r.ds = program_segment();
    r.es = program_segment();
    int21(&r);
}

}  // namespace

void raise_segment_limits() {
    limits_gdt_register = {sizeof LIMITS_GDT - 1,
                           (uint32_t{program_segment()} << 4) + reinterpret_cast<uintptr_t>(LIMITS_GDT)};
    raise_limits();
    raised = true;
    fault_vectors_in();
    // DOS puts these two back from the PSP itself when the program ends.
    previous_int23 = get_vector(0x23);
    previous_int24 = get_vector(0x24);
    set_vector(0x23, ctrl_break);
    set_vector(0x24, critical_error);
}

void keep_segment_limits() {
    if (!raised) return;
    raise_limits();
    fault_vectors_in();
}

void put_back_fault_vectors() { fault_vectors_out(); }
