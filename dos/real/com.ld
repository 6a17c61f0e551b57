/* A .COM: the program at offset 0100h of its PSP's segment, all of it within that segment's
   64 KiB: code and data as loaded, then .bss and the stack, which DOS does not load. */
ENTRY(start)

SECTIONS
{
  . = 0x100;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) *(.data.rel.ro .data.rel.ro.*) }
  .data : {
    *(.data .data.*)
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array))
    __init_array_end = .;
  }
  .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.*) *(COMMON) __bss_end = .; }
  .stack (NOLOAD) : ALIGN(16) { . += STACK_BYTES; __stack_top = .; }
  __program_end = .;
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}

ASSERT(__program_end <= 0x10000, "the program, its .bss and its stack do not fit in 64 KiB: make it an .EXE")
