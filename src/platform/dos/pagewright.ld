/* PAGEWRIGHT.COM: one flat image loaded by DOS at offset 100h of its
   segment, behind the PSP. Code, then read-only data, then data, make the
   file; .bss follows in memory and the stack grows down from FFFEh towards
   it. An address here is an offset in the program's one segment. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    __image_start = .;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    __code_end = .;
    .rodata : {
        *(.rodata .rodata.*)
    }
    .data : {
        *(.data .data.*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) .init_array .ctors .ctors.*))
        __init_array_end = .;
    }
    __image_end = .;
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        __bss_end = .;
    }
    /DISCARD/ : {
        *(.eh_frame .eh_frame_hdr .comment .note .note.* .fini_array .dtors .got .got.plt .plt .interp .dynamic)
    }
}
