// 4 GiB limits for DS, ES, FS and GS in real mode, through a short trip into protected mode.
#include "dos/real/real.h"

namespace {

// A descriptor table of two entries: the null one and a data segment of base 0 and limit 4 GiB.
// Loading that segment in protected mode sets the limit in the processor's segment caches, where
// it stays after the return to real mode; loading a real-mode segment afterwards changes only
// the base.
alignas(8) const uint8_t LIMITS_GDT[16] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    0xFF, 0xFF, 0x00, 0x00, 0x00, 0x92, 0x8F, 0x00,  // limit 0FFFFFh pages, present, data, writable
};
constexpr uint16_t FLAT_SELECTOR = 0x08;

struct __attribute__((packed)) GdtRegister {
    uint16_t limit;
    uint32_t base;
};

bool raised = false;

}  // namespace

void raise_segment_limits() {
    const uint16_t segment = program_segment();
    GdtRegister gdt = {sizeof LIMITS_GDT - 1,
                       (uint32_t{segment} << 4) + reinterpret_cast<uintptr_t>(LIMITS_GDT)};
    asm volatile(
        "lgdtl %[gdt]\n\t"  // before the push, which moves what an ESP-relative operand means
        "pushfw\n\t"
        "cli\n\t"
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
        "popfw"
        :
        : [gdt] "m"(gdt), [selector] "i"(FLAT_SELECTOR), [segment] "r"(segment)
        : "eax", "ebx", "memory", "cc");
    raised = true;
}

void keep_segment_limits() {
    if (raised) raise_segment_limits();
}
