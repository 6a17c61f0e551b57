// The program as a DPMI client, where the processor runs DOS in virtual 8086 mode and a DPMI host
// answers (a Windows DOS box, HDPMI under an EMM386-class manager): in protected mode with DS,
// ES, FS, GS and SS selectors of the program's own base, the PSP's segment * 16, and a 4 GiB
// limit, so that a pointer means what it means in real mode with raised limits (limits.cpp). CS
// stays the host's selector of the program's segment, 16-bit code of 64 KiB as in real mode. The
// client is a 32-bit one where the host runs those (HDPMI32 runs no other), else a 16-bit one: the
// program installs no handler of its own in protected mode, so the two differ for it only in
// which registers the host reads, and it gives the full 32 bits of each.
//
// The program and every block DOS hands out lie in conventional memory, which the host maps
// where virtual 8086 mode sees it: a buffer's real-mode segment and offset are those of its
// pointer, as far_pointer gives them. Every DOS call is made in virtual 8086 mode through the
// host: INT 21h as a real-mode interrupt (INT 31h AX=0300h); INT 25h and 26h, which return with
// the flags still on the stack, through a real-mode routine of the program's own that takes them
// off (AX=0301h). Only the end, AH=4Ch, is asked of the host itself in protected mode: it ends
// the client, then the program.
#include <cstddef>

#include "dos/real/real.h"

extern "C" void* malloc(size_t size);

namespace {

// The registers of a call into virtual 8086 mode, in the host's layout.
struct __attribute__((packed)) RealModeCall {
    uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
    uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
};

constexpr uint16_t CARRY = 0x0001;
constexpr uint16_t THIRTY_TWO_BIT_CLIENTS = 0x0001;
constexpr uint16_t INTERRUPTS_ON = 0x0200;

bool client = false;

constexpr char NO_SELECTOR_MESSAGE[] = "The DPMI host gives this program no selector of 4 GiB.\r\n";

// A stack of the program's own for DOS in virtual 8086 mode: DOS, and the drivers and BIOS under
// its disk calls, push on the caller's stack before some of them switch to their own, and a host
// need lend only 30 words.
constexpr uint16_t REAL_MODE_STACK_BYTES = 4096;
alignas(16) uint8_t real_mode_stack[REAL_MODE_STACK_BYTES];

// INT 31h with AX, BX, CX and DX; AX and CX:DX come back. Returns the carry flag.
bool dpmi(uint32_t* ax, uint32_t bx, uint32_t* cx, uint32_t* dx) {
    bool carry;
    asm volatile("int $0x31" : "=@ccc"(carry), "+a"(*ax), "+c"(*cx), "+d"(*dx) : "b"(bx) : "memory");
    return carry;
}

}  // namespace

// The host's entry and the segment of the memory it asks for, read by dpmi_switch.
extern "C" {
uint16_t dpmi_entry[2];
uint16_t dpmi_host_memory;
// dpmi_switch: calls the host's entry in virtual 8086 mode with AX=1 for a 32-bit client, 0 for a
// 16-bit one; comes back in protected mode with ES the PSP's selector, which it makes DS's.
// Returns 1 in EAX, or 0 when the host refused. dpmi_int25 and dpmi_int26: the real-mode
// routines of the disk calls; of the registers, only AX and the flags mean anything after those.
uint32_t dpmi_switch(uint32_t thirty_two_bit);
void dpmi_int25();
void dpmi_int26();
}

asm(R"(
    .section .text.dpmi,"ax",@progbits
    .globl dpmi_switch
dpmi_switch:
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %ebp
    movw dpmi_host_memory, %es
    movw 20(%esp), %ax
    lcallw *dpmi_entry
    movl $0, %eax
    jc 1f
    movw %ds, %ax
    movw %ax, %es
    movl $1, %eax
1:
    popl %ebp
    popl %edi
    popl %esi
    popl %ebx
    retl

    .globl dpmi_int25
dpmi_int25:
    int $0x25
    popw %dx
    lretw

    .globl dpmi_int26
dpmi_int26:
    int $0x26
    popw %dx
    lretw

    .text
)");

namespace {

// INT 2Fh AX=1687h: AX=0 where a host answers, BX bit 0 whether it runs 32-bit clients, SI its
// memory in paragraphs, ES:DI its entry.
bool find_host(uint16_t* paragraphs, uint16_t* flags) {
    uint32_t ax = 0x1687;
    uint32_t bx = 0;
    uint32_t si = 0;
    asm volatile(
        "pushw %%es\n\t"
        "int $0x2f\n\t"
        "movw %%di, dpmi_entry\n\t"
        "movw %%es, dpmi_entry + 2\n\t"
        "popw %%es"
        : "+a"(ax), "=b"(bx), "=S"(si)
        :
        : "ecx", "edx", "edi", "memory", "cc");
    *paragraphs = static_cast<uint16_t>(si);
    *flags = static_cast<uint16_t>(bx);
    return static_cast<uint16_t>(ax) == 0;
}

// A data selector of the program's base and a 4 GiB limit (INT 31h 0000h, 0007h, 0008h).
bool flat_selector(uint16_t* selector) {
    uint32_t ax = 0x0000, cx = 1, dx = 0;
    if (dpmi(&ax, 0, &cx, &dx)) return false;
    const uint16_t s = static_cast<uint16_t>(ax);
    const uint32_t base = uint32_t{program_segment()} << 4;
    ax = 0x0007;
    cx = base >> 16;
    dx = base & 0xFFFF;
    if (dpmi(&ax, s, &cx, &dx)) return false;
    ax = 0x0008;
    cx = 0xFFFF;
    dx = 0xFFFF;
    if (dpmi(&ax, s, &cx, &dx)) return false;
    *selector = s;
    return true;
}

void load_selector(uint16_t selector) {
    asm volatile(
        "movw %0, %%ds\n\t"
        "movw %0, %%es\n\t"
        "movw %0, %%fs\n\t"
        "movw %0, %%gs\n\t"
        "movw %0, %%ss"
        :
        : "r"(selector)
        : "memory");
}

RealModeCall real_mode_call(const Registers& r) {
    RealModeCall c{};
    c.eax = r.ax;
    c.ebx = r.bx;
    c.ecx = r.cx;
    c.edx = r.dx;
    c.esi = r.si;
    c.ds = r.ds;
    c.es = r.es;
    c.flags = INTERRUPTS_ON;
    const FarPointer stack = far_pointer(real_mode_stack);
    c.ss = stack.segment;
    c.sp = static_cast<uint16_t>(stack.offset + REAL_MODE_STACK_BYTES);
    return c;
}

// INT 31h AX=0300h (an interrupt) or 0301h (a far call) with the call's registers.
void call_through_host(uint32_t function, uint32_t bx, RealModeCall* c) {
    asm volatile("int $0x31" : "+a"(function) : "b"(bx), "c"(0), "D"(c) : "memory", "cc");
}

}  // namespace

bool enter_dpmi_client() {
    uint16_t paragraphs, flags;
    if (!find_host(&paragraphs, &flags)) return false;
    if (paragraphs != 0) {
        void* block = malloc(size_t{paragraphs} * 16);
        if (block == nullptr) return false;
        dpmi_host_memory = far_pointer(block).segment;
    }
    if (dpmi_switch(flags & THIRTY_TWO_BIT_CLIENTS) == 0) return false;
    client = true;
    uint16_t selector;
    if (!flat_selector(&selector)) {
        write_standard_error(NO_SELECTOR_MESSAGE, sizeof NO_SELECTOR_MESSAGE - 1);
        end_dpmi_client(1);
    }
    load_selector(selector);
    return true;
}

void end_dpmi_client(uint8_t code) {
    asm volatile("int $0x21" : : "a"(0x4C00u | code));
    __builtin_unreachable();
}

bool dpmi_client() { return client; }

bool dpmi_interrupt(uint8_t vector, Registers* r) {
    if (vector == 0x21 && (r->ax >> 8 & 0xFF) == 0x4C) end_dpmi_client(static_cast<uint8_t>(r->ax));
    RealModeCall c = real_mode_call(*r);
    if (vector == 0x21) {
        call_through_host(0x0300, vector, &c);
    } else {
        c.cs = program_segment();
        c.ip = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(vector == 0x25 ? dpmi_int25 : dpmi_int26));
        call_through_host(0x0301, 0, &c);
    }
    r->ax = c.eax;
    r->bx = c.ebx;
    r->cx = c.ecx;
    r->dx = c.edx;
    r->si = c.esi;
    r->ds = c.ds;
    return (c.flags & CARRY) != 0;
}
