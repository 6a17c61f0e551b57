// The program as a VCPI client, where the processor runs DOS in virtual 8086 mode under an
// EMM386-class memory manager that offers VCPI (INT 67h AX=DE00h) and no DPMI host answers: a
// small DOS extender of its own. The program runs in protected mode at privilege 0 with its own
// descriptor tables, CS a 16-bit code segment of the program's base (the PSP's segment * 16) as
// in real mode, DS, ES, FS, GS and SS data segments of the same base and a 4 GiB limit, so that a
// pointer means what it means in real mode with raised limits (limits.cpp). Paging stays on,
// with the manager's own page table of the first megabyte (DE01h copies it into the program's),
// so that conventional memory lies where virtual 8086 mode sees it: a buffer's real-mode segment
// and offset are those of its pointer, as far_pointer gives them.
//
// Every DOS call is made back in virtual 8086 mode: the manager's entry (AX=DE0Ch from
// protected mode) switches to a routine of the program's, on the program's own stack, that loads
// the registers, makes the interrupt and comes back through INT 67h AX=DE0Ch. A hardware
// interrupt that arrives in protected mode goes the same way to the handler in the interrupt
// table of virtual 8086 mode. Where the master PIC's vectors are the processor's exceptions'
// (08h to 0Fh, as DOS has them), the PIC's in-service register tells an interrupt from an
// exception. An exception ends the program with one line and exit code 1, in virtual 8086 mode
// as every end is. The program takes over no vector of virtual 8086 mode, so Ctrl-Break and a
// critical error's abort, which DOS carries out there during a call, leave nothing behind.
#include <cstddef>

#include "dos/real/real.h"

extern "C" {
void* malloc(size_t size);
[[noreturn]] void vcpi_fault();
}

namespace {

// The selectors of the program's descriptor table: DE01h fills the three after the null one
// with the manager's, its code first.
constexpr uint16_t SERVER_CODE = 0x08;
constexpr uint16_t CODE = 0x20;
constexpr uint16_t DATA = 0x28;
constexpr uint16_t FLAT = 0x30;  // base 0: the manager's entry wants one in DS
constexpr uint16_t TASK = 0x38;
constexpr int DESCRIPTORS = 8;
constexpr int GATES = 256;
constexpr int TASK_STATE_BYTES = 104;

constexpr uint32_t PRESENT_WRITABLE_USER = 0x007;
constexpr uint32_t PAGE_FRAME = 0xFFFFF000;
constexpr uint16_t CARRY = 0x0001;

struct __attribute__((packed)) TableRegister {
    uint16_t limit;
    uint32_t base;
};

// What INT 67h AX=DE0Ch reads from virtual 8086 mode, at a linear address in the first megabyte.
struct __attribute__((packed)) SwitchToProtectedMode {
    uint32_t cr3;
    uint32_t gdtr_linear;
    uint32_t idtr_linear;
    uint16_t ldtr;
    uint16_t tr;
    uint32_t eip;
    uint16_t cs;
};

struct __attribute__((packed)) FarCall32 {
    uint32_t offset;
    uint16_t selector;
};

alignas(8) uint8_t gdt[DESCRIPTORS * 8];
alignas(8) uint8_t task_state[TASK_STATE_BYTES];
TableRegister gdt_register, idt_register;

bool client = false;
bool faulted = false;

}  // namespace

// What the routines below read, in either mode: all of it in the program's first 64 KiB, at the
// same offsets through a real-mode segment and through the program's selectors.
extern "C" {
SwitchToProtectedMode vcpi_switch;
uint32_t vcpi_switch_linear;
FarCall32 vcpi_server;
uint16_t vcpi_segment;
uint32_t vcpi_saved_esp;
uint8_t* vcpi_task_descriptor;
uint8_t vcpi_pic_bases[2];
// The call for virtual 8086 mode: its registers and flags, and its vector, 21h, 25h or 26h, or
// the vector of the interrupt to hand on.
Registers vcpi_registers;
uint16_t vcpi_flags;
uint8_t vcpi_vector;
uint32_t vcpi_fault_vector, vcpi_fault_address;

// vcpi_enter: from virtual 8086 mode into protected mode, interrupts on there; every register
// kept. vcpi_round_trip: from protected mode to the routine of virtual 8086 mode at the offset
// given, and back; every register and the flags kept. vcpi_protected_entry: where each switch
// into protected mode arrives. vcpi_v86_call and vcpi_v86_reflect: the routines, the one making
// the DOS call of vcpi_registers, the other handing the interrupt vcpi_vector on.
void vcpi_enter();
void vcpi_round_trip(uint32_t routine);
void vcpi_protected_entry();
void vcpi_v86_call();
void vcpi_v86_reflect();
// The handlers of protected mode, 8 bytes apart: an exception's by its vector, an IRQ's by its
// number; the one of every other vector, which nothing raises.
extern const uint8_t vcpi_exception_stubs[];
extern const uint8_t vcpi_irq_stubs[];
void vcpi_unknown_stub();
}

// vcpi_v86_call reads and writes the registers at these offsets.
static_assert(offsetof(Registers, ax) == 0 && offsetof(Registers, bx) == 4 && offsetof(Registers, cx) == 8 &&
              offsetof(Registers, dx) == 12 && offsetof(Registers, si) == 16 &&
              offsetof(Registers, ds) == 20 && offsetof(Registers, es) == 22);

// The switches. Interrupts stay off from before a switch until the program's own stack and
// selectors are back. The manager leaves the stack undefined on the way into protected mode, so
// the stack pointer of the switch waits in vcpi_saved_esp; on the way out its far call takes the
// frame of virtual 8086 mode's IRET above the return address (EIP, CS, EFLAGS, ESP, SS, ES, DS,
// FS, GS, each a doubleword) and wants DS to be a selector of base 0. Virtual 8086 mode runs on
// the program's own stack, below what protected mode left on it. The manager marks the task
// state busy as it loads TR: each arrival marks it available again for the next switch.
//
// The hardware interrupts: IRQ n's handler reads the in-service register of its PIC through
// OCW3 (0Bh) and leaves the PIC reading its request register (0Ah), as the BIOS leaves it; an
// IRQ's bit in service, or a vector above the exceptions', hands the interrupt on, with the
// flags pushed and a far call through the interrupt table, as the interrupt itself would have
// done in virtual 8086 mode. Otherwise it was the exception of that vector. An exception's
// handler takes the faulting address off the stack (past the error code, where there is one)
// and ends the program from a fresh stack. The selectors are DATA (28h) and FLAT (30h).
asm(R"(
    .section .text.vcpi,"ax",@progbits
    .globl vcpi_enter
vcpi_enter:
    pushl $0x0202
    pushal
    cli
    movl %esp, vcpi_saved_esp
    movl vcpi_switch_linear, %esi
    movw $0xDE0C, %ax
    int $0x67

    .globl vcpi_protected_entry
vcpi_protected_entry:
    movw $0x28, %ax
    movw %ax, %ss
    movl %cs:vcpi_saved_esp, %esp
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    movl vcpi_task_descriptor, %ebx
    andb $0xFD, 5(%ebx)
    popal
    popfl
    cld
    retl

    .globl vcpi_round_trip
vcpi_round_trip:
    pushfl
    pushal
    cli
    movl 40(%esp), %ecx
    movl %esp, vcpi_saved_esp
    movl %esp, %ebx
    movzwl vcpi_segment, %eax
    pushl %eax
    pushl %eax
    pushl %eax
    pushl %eax
    pushl %eax
    pushl %ebx
    pushl $0x00020002
    pushl %eax
    pushl %ecx
    movw $0x30, %ax
    movw %ax, %ds
    movw $0xDE0C, %ax
    lcalll *%cs:vcpi_server

    .globl vcpi_v86_call
vcpi_v86_call:
    movl %cs:vcpi_registers, %eax
    movl %cs:vcpi_registers + 4, %ebx
    movl %cs:vcpi_registers + 8, %ecx
    movl %cs:vcpi_registers + 12, %edx
    movl %cs:vcpi_registers + 16, %esi
    movw %cs:vcpi_registers + 22, %es
    movw %cs:vcpi_registers + 20, %ds
    sti
    cmpb $0x21, %cs:vcpi_vector
    je 1f
    cmpb $0x25, %cs:vcpi_vector
    je 2f
    int $0x26
    jmp 3f
2:
    int $0x25
3:
    pushfw
    popw %cs:vcpi_flags
    addw $2, %sp
    jmp 4f
1:
    int $0x21
    pushfw
    popw %cs:vcpi_flags
4:
    movl %eax, %cs:vcpi_registers
    movl %ebx, %cs:vcpi_registers + 4
    movl %ecx, %cs:vcpi_registers + 8
    movl %edx, %cs:vcpi_registers + 12
    movl %esi, %cs:vcpi_registers + 16
    movw %ds, %cs:vcpi_registers + 20
vcpi_back_to_protected_mode:
    cli
    movl %cs:vcpi_switch_linear, %esi
    movw $0xDE0C, %ax
    int $0x67

    .globl vcpi_v86_reflect
vcpi_v86_reflect:
    xorw %ax, %ax
    movw %ax, %ds
    movzbw %cs:vcpi_vector, %bx
    shlw $2, %bx
    pushfw
    lcallw *(%bx)
    jmp vcpi_back_to_protected_mode

    .balign 8
    .globl vcpi_exception_stubs
vcpi_exception_stubs:
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    .balign 8
    pushl $\n
    jmp vcpi_exception
    .endr

    .balign 8
    .globl vcpi_irq_stubs
vcpi_irq_stubs:
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
    .balign 8
    pushl $\n
    jmp vcpi_irq
    .endr

    .globl vcpi_unknown_stub
vcpi_unknown_stub:
    pushl $0xFF
    jmp vcpi_exception

vcpi_irq:
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    movw $0x28, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    movl 40(%esp), %ecx
    movw $0x20, %dx
    movb vcpi_pic_bases, %bl
    cmpb $8, %cl
    jb 1f
    movw $0xA0, %dx
    movb vcpi_pic_bases + 1, %bl
1:
    andb $7, %cl
    addb %cl, %bl
    movb $1, %bh
    shlb %cl, %bh
    movb $0x0B, %al
    outb %al, %dx
    inb %dx, %al
    movb %al, %ah
    movb $0x0A, %al
    outb %al, %dx
    testb %bh, %ah
    jnz 2f
    cmpb $0x20, %bl
    jb 3f
2:
    movb %bl, vcpi_vector
    pushl $vcpi_v86_reflect
    calll vcpi_round_trip
    addl $4, %esp
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popal
    addl $4, %esp
    iretl
3:
    movzbl %bl, %eax
    movl %eax, 40(%esp)
    addl $40, %esp

vcpi_exception:
    movw $0x28, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    movw %ax, %ss
    popl %eax
    movl %eax, vcpi_fault_vector
    movl $0x00027D00, %ecx          # 08h, 0Ah to 0Eh, 11h: an error code
    btl %eax, %ecx
    jnc 1f
    addl $4, %esp
1:
    popl %eax
    movl %eax, vcpi_fault_address
    movl $__stack_top, %esp
    calll vcpi_fault

    .text
)");

namespace {

uint32_t linear(const void* p) { return (uint32_t{program_segment()} << 4) + reinterpret_cast<uintptr_t>(p); }

// Memory beyond the program's first 64 KiB, reached in virtual 8086 mode through a segment
// register, since the limits there are 64 KiB.
uint32_t peek32(uint16_t segment, uint16_t offset) {
    uint32_t value;
    asm volatile("pushw %%es\n\tmovw %1, %%es\n\tmovl %%es:(%2), %0\n\tpopw %%es"
                 : "=r"(value)
                 : "r"(segment), "b"(offset)
                 : "memory");
    return value;
}

void poke32(uint16_t segment, uint16_t offset, uint32_t value) {
    asm volatile("pushw %%es\n\tmovw %0, %%es\n\tmovl %2, %%es:(%1)\n\tpopw %%es"
                 :
                 : "r"(segment), "b"(offset), "r"(value)
                 : "memory");
}

void clear(uint16_t segment, uint16_t bytes) {
    asm volatile("pushw %%es\n\tmovw %0, %%es\n\txorw %%di, %%di\n\txorb %%al, %%al\n\trep stosb\n\tpopw %%es"
                 : "+r"(segment), "+c"(bytes)
                 :
                 : "eax", "edi", "memory");
}

// INT 67h with AX (AH comes back 0 where the manager did the work), BX and CX, and DS:SI and
// ES:DI as the function wants them.
struct EmsCall {
    uint32_t ax, bx, cx;
    uint16_t ds, si, es, di;
};

bool int67(EmsCall* c) {
    uint32_t ax = c->ax, bx = c->bx, cx = c->cx;
    uint32_t segments = (uint32_t{c->es} << 16) | c->ds;
    uint16_t si = c->si, di = c->di;
    asm volatile(
        "pushw %%ds\n\t"
        "pushw %%es\n\t"
        "pushl %%ebp\n\t"
        "movw %%dx, %%ds\n\t"
        "rorl $16, %%edx\n\t"
        "movw %%dx, %%es\n\t"
        "int $0x67\n\t"
        "popl %%ebp\n\t"
        "popw %%es\n\t"
        "popw %%ds"
        : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(segments), "+S"(si), "+D"(di)
        :
        : "memory", "cc");
    c->ax = ax;
    c->bx = bx;
    c->cx = cx;
    return (ax & 0xFF00) == 0;
}

// An expanded memory manager, found by the name of its device, at offset 0Ah of the segment of
// INT 67h (EMMQXXX0 where it offers no expanded memory), that answers DE00h.
bool find_server() {
    const uint16_t vector_offset = static_cast<uint16_t>(peek32(0, 0x67 * 4));
    const uint16_t segment = static_cast<uint16_t>(peek32(0, 0x67 * 4 + 2));
    if (segment == 0 && vector_offset == 0) return false;
    const uint32_t name_start = peek32(segment, 0x0A);
    const uint32_t name_end = peek32(segment, 0x0E);
    constexpr uint32_t EMMX = 'E' | 'M' << 8 | 'M' << 16 | uint32_t{'X'} << 24;
    constexpr uint32_t EMMQ = 'E' | 'M' << 8 | 'M' << 16 | uint32_t{'Q'} << 24;
    constexpr uint32_t XXX0 = 'X' | 'X' << 8 | 'X' << 16 | uint32_t{'0'} << 24;
    if ((name_start != EMMX && name_start != EMMQ) || name_end != XXX0) return false;
    EmsCall c{};
    c.ax = 0xDE00;
    return int67(&c);
}

void put_descriptor(uint16_t selector, uint32_t base, uint32_t limit, uint8_t access, uint8_t granularity) {
    uint8_t* d = gdt + selector;
    d[0] = static_cast<uint8_t>(limit);
    d[1] = static_cast<uint8_t>(limit >> 8);
    d[2] = static_cast<uint8_t>(base);
    d[3] = static_cast<uint8_t>(base >> 8);
    d[4] = static_cast<uint8_t>(base >> 16);
    d[5] = access;
    d[6] = static_cast<uint8_t>(granularity | (limit >> 16 & 0x0F));
    d[7] = static_cast<uint8_t>(base >> 24);
}

// The program's descriptors: 16-bit code of 64 KiB, data of 4 GiB in 4 KiB units with the 16-bit
// attribute that keeps the stack addressed through SP as in real mode, and the task state.
void put_descriptors() {
    const uint32_t base = uint32_t{program_segment()} << 4;
    put_descriptor(CODE, base, 0xFFFF, 0x9A, 0x00);
    put_descriptor(DATA, base, 0xFFFFF, 0x92, 0x80);
    put_descriptor(FLAT, 0, 0xFFFFF, 0x92, 0x80);
    put_descriptor(TASK, linear(task_state), TASK_STATE_BYTES - 1, 0x89, 0x00);
}

// The handler of each vector; a 32-bit interrupt gate, so the handlers end with IRETD.
const void* handler_of(int vector) {
    for (int pic = 0; pic < 2; ++pic)
        if (vector >= vcpi_pic_bases[pic] && vector < vcpi_pic_bases[pic] + 8)
            return vcpi_irq_stubs + 8 * (pic * 8 + vector - vcpi_pic_bases[pic]);
    if (vector < 32) return vcpi_exception_stubs + 8 * vector;
    return reinterpret_cast<const void*>(vcpi_unknown_stub);
}

// The gates at segment:0, written in virtual 8086 mode.
void put_gates(uint16_t segment) {
    for (int vector = 0; vector < GATES; ++vector) {
        const uint16_t offset = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handler_of(vector)));
        poke32(segment, static_cast<uint16_t>(8 * vector), uint32_t{CODE} << 16 | offset);
        poke32(segment, static_cast<uint16_t>(8 * vector + 4), 0x8E00);
    }
}

constexpr uint16_t PAGE_PARAGRAPHS = 0x100;
constexpr uint16_t GATE_PARAGRAPHS = GATES * 8 / 16;

// The page directory and page table 0, two 4 KiB pages in a block of DOS's, and the interrupt
// table after them: the table as DE01h fills it from the manager's, the directory pointing at
// it. Returns the directory's physical address (CR3), or 0 where there is no block or the
// manager refuses; *directory is its segment. The physical addresses are read from the page
// table itself.
uint32_t make_pages(uint16_t* directory) {
    void* block = malloc((PAGE_PARAGRAPHS - 1 + 2 * PAGE_PARAGRAPHS + GATE_PARAGRAPHS) * 16);
    if (block == nullptr) return 0;
    *directory = static_cast<uint16_t>((far_pointer(block).segment + PAGE_PARAGRAPHS - 1) & 0xFF00);
    const uint16_t table = static_cast<uint16_t>(*directory + PAGE_PARAGRAPHS);
    clear(*directory, 2 * PAGE_PARAGRAPHS * 16);
    const FarPointer server_descriptors = far_pointer(gdt + SERVER_CODE);
    EmsCall c{};
    c.ax = 0xDE01;
    c.ds = server_descriptors.segment;
    c.si = server_descriptors.offset;
    c.es = table;
    c.di = 0;
    if (!int67(&c)) return 0;
    vcpi_server = {c.bx, SERVER_CODE};
    const uint32_t directory_entry = peek32(table, static_cast<uint16_t>((*directory >> 8) * 4));
    const uint32_t table_entry = peek32(table, static_cast<uint16_t>((table >> 8) * 4));
    if ((directory_entry & table_entry & 1) == 0) return 0;
    poke32(*directory, 0, (table_entry & PAGE_FRAME) | PRESENT_WRITABLE_USER);
    return directory_entry & PAGE_FRAME;
}

bool read_pic_bases() {
    EmsCall c{};
    c.ax = 0xDE0A;
    if (!int67(&c)) return false;
    vcpi_pic_bases[0] = static_cast<uint8_t>(c.bx);
    vcpi_pic_bases[1] = static_cast<uint8_t>(c.cx);
    return true;
}

// Appends text, or value in hexadecimal digits, at *end.
void append(char** end, const char* text) {
    while (*text != '\0') *(*end)++ = *text++;
}

void append_hex(char** end, uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) *(*end)++ = "0123456789ABCDEF"[value >> (4 * i) & 0x0F];
}

}  // namespace

bool enter_vcpi_client() {
    if (!find_server() || !read_pic_bases()) return false;
    uint16_t directory;
    const uint32_t cr3 = make_pages(&directory);
    if (cr3 == 0) return false;
    const uint16_t gates = static_cast<uint16_t>(directory + 2 * PAGE_PARAGRAPHS);
    put_descriptors();
    put_gates(gates);
    gdt_register = {sizeof gdt - 1, linear(gdt)};
    idt_register = {GATES * 8 - 1, uint32_t{gates} << 4};
    vcpi_switch = {cr3, linear(&gdt_register), linear(&idt_register), 0, TASK,
                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(vcpi_protected_entry)), CODE};
    vcpi_switch_linear = linear(&vcpi_switch);
    vcpi_segment = program_segment();
    vcpi_task_descriptor = gdt + TASK;
    vcpi_enter();
    client = true;
    return true;
}

bool vcpi_client() { return client; }

bool vcpi_interrupt(uint8_t vector, Registers* r) {
    vcpi_registers = *r;
    vcpi_vector = vector;
    vcpi_round_trip(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(vcpi_v86_call)));
    *r = vcpi_registers;
    return (vcpi_flags & CARRY) != 0;
}

// An exception in protected mode: the line, then the end. An exception on the way out ends the
// program without the line.
void vcpi_fault() {
    if (!faulted) {
        faulted = true;
        char line[80];
        char* end = line;
        append(&end, "This program ends: the processor raised exception ");
        append_hex(&end, vcpi_fault_vector, 2);
        append(&end, "h at ");
        append_hex(&end, vcpi_fault_address, 4);
        append(&end, "h.\r\n");
        write_standard_error(line, static_cast<uint16_t>(end - line));
    }
    exit_to_dos(1);
}
