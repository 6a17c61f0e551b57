/* An .EXE: the same program at offset 0100h of its PSP's segment, behind a 32-byte MZ header
   with no relocations (the program finds its segment itself). The code, the data, .bss and the
   stack come first, within the first 64 KiB: CS and SS reach no further, and the compiler
   addresses a variable by its name with a 16-bit offset (the link fails when one lies beyond).
   The read-only data follows, tables indexed through 32-bit registers, which the 4 GiB segment
   limits let reach past 64 KiB; its string literals first, within the first 64 KiB, so that the
   help text is in reach in virtual 8086 mode without a DPMI host or VCPI, where nothing else
   is. .bss and the stack are in the file as zeros. */
ENTRY(start)

HEADER_BYTES = 32;
PAGE_BYTES = 512;

SECTIONS
{
  .header 0 : AT(0) {
    SHORT(0x5A4D)                                        /* MZ */
    SHORT(__file_bytes % PAGE_BYTES)                     /* bytes in the last page */
    SHORT((__file_bytes + PAGE_BYTES - 1) / PAGE_BYTES)  /* pages of the file */
    SHORT(0)                                             /* relocations */
    SHORT(HEADER_BYTES / 16)                             /* header paragraphs */
    SHORT(0)                                             /* paragraphs needed beyond the image */
    SHORT(0xFFFF)                                        /* paragraphs wanted: all, given back at start */
    SHORT(0)                                             /* SS, from the image's start */
    SHORT(__stack_top - 0x100)                           /* SP */
    SHORT(0)                                             /* checksum */
    SHORT(start - 0x100)                                 /* IP */
    SHORT(0)                                             /* CS, from the image's start */
    SHORT(0x1C)                                          /* where relocations would be */
    SHORT(0)                                             /* overlay */
    . = HEADER_BYTES;
  }
  .text 0x100 : AT(HEADER_BYTES) { KEEP(*(.text.start)) *(.text .text.*) }
  .data : {
    *(.data .data.*)
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array))
    __init_array_end = .;
  }
  .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.*) *(COMMON) __bss_end = .; }
  .stack (NOLOAD) : ALIGN(16) { . += STACK_BYTES; __stack_top = .; }
  .rodata : {
    *(.rodata.str*)
    __strings_end = .;
    *(.rodata .rodata.*) *(.data.rel.ro .data.rel.ro.*)
  }
  __load_end = .;
  __file_bytes = HEADER_BYTES + __load_end - 0x100;
  __program_end = .;
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}

ASSERT(__stack_top <= 0x10000, "the code, the data and the stack do not fit in the first 64 KiB")
ASSERT(__strings_end <= 0x10000, "the string literals do not fit in the first 64 KiB")
