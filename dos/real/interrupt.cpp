// The one way into DOS: a software interrupt with the registers of a Registers record, made here
// in real mode, or in virtual 8086 mode by the DPMI host for a DPMI client (dpmi.cpp) or through
// the VCPI memory manager's switches for a VCPI client (vcpi.cpp).
#include "dos/real/real.h"

namespace {

// DOS may change every register but SS and SP; the segments are loaded from, and given back in,
// EDI (ES in the high half, DS in the low) because every other register carries an argument.
// The flags right after the interrupt go back in the low half of EDI, DS in the high half.
// INT 25h and 26h leave one more word, the flags they were entered with, on the stack.
template <uint8_t VECTOR, uint16_t LEFT_ON_STACK>
bool call_interrupt(Registers* r) {
    if (dpmi_client()) return dpmi_interrupt(VECTOR, r);
    if (vcpi_client()) return vcpi_interrupt(VECTOR, r);
    uint32_t ax = r->ax, bx = r->bx, cx = r->cx, dx = r->dx, si = r->si;
    uint32_t segments = (uint32_t{r->es} << 16) | r->ds;
    asm volatile(
        "pushl %%ebp\n\t"
        "pushw %%ds\n\t"
        "pushw %%es\n\t"
        "rorl $16, %%edi\n\t"
        "movw %%di, %%es\n\t"
        "rorl $16, %%edi\n\t"
        "movw %%di, %%ds\n\t"
        "int %[vector]\n\t"
        "pushfw\n\t"
        "pushw %%ds\n\t"
        "popw %%di\n\t"
        "shll $16, %%edi\n\t"
        "popw %%di\n\t"
        "addw %[left], %%sp\n\t"
        "popw %%es\n\t"
        "popw %%ds\n\t"
        "popl %%ebp\n\t"
        "cld"
        : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si), "+D"(segments)
        : [vector] "i"(VECTOR), [left] "i"(LEFT_ON_STACK)
        : "memory", "cc");
    r->ax = ax;
    r->bx = bx;
    r->cx = cx;
    r->dx = dx;
    r->si = si;
    r->ds = static_cast<uint16_t>(segments >> 16);
    keep_segment_limits();
    constexpr uint32_t CARRY = 1;
    return (segments & CARRY) != 0;
}

}  // namespace

bool int21(Registers* r) { return call_interrupt<0x21, 0>(r); }
bool int25(Registers* r) { return call_interrupt<0x25, 2>(r); }
bool int26(Registers* r) { return call_interrupt<0x26, 2>(r); }

FarPointer far_pointer(const void* p) {
    const uint32_t linear = (uint32_t{program_segment()} << 4) + reinterpret_cast<uintptr_t>(p);
    return {static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 0x0F)};
}

void* flat_pointer(uint16_t segment, uint16_t offset) {
    const uint32_t linear = (uint32_t{segment} << 4) + offset;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(linear - (uint32_t{program_segment()} << 4)));
}

Registers registers_at_dx(uint32_t ax, const void* p) {
    const FarPointer at = far_pointer(p);
    Registers r{};
    r.ax = ax;
    r.dx = at.offset;
    r.ds = at.segment;
    r.es = program_segment();
    return r;
}
