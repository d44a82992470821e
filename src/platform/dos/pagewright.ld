/* PAGEWRIGHT.COM: one file, two segments. The file is a DOS program with
   an EXE header (DOS goes by the header, not by the name's extension), so
   that it may be longer than the 64 KiB a plain .COM file is held to. The
   header asks DOS to load what follows it behind the PSP, at offset 100h
   of the PSP's segment, and to start there with CS on the PSP: that segment
   is the code segment, and an address in .text is an offset in it, as in
   a .COM program. Read-only data and data follow the code in the file from
   the next paragraph on, and are linked from offset 10h of a data segment
   of their own whose offset 10h is that paragraph: SS is set to it by DOS,
   from the header, with a start-up stack of 256 bytes behind the data, and
   DS = ES = SS by the start code. .bss follows the data in memory and the
   program's stack grows down from FFFEh of the data segment towards it.
   Offsets 0-0Fh of the data segment hold no object (they are the code's
   last paragraph), so that no object's address is the null pointer.
   Function pointers and jump tables hold offsets in the code segment, as
   the near calls and jumps that use them take them. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    /* The EXE header, two paragraphs, in the file ahead of the code. Its
       words: the signature, the file's length in 512-byte pages (the bytes
       of the last), no relocations, the header's paragraphs, the
       paragraphs the program needs beyond the file at least (the start-up
       stack) and at most (all DOS has), SS (from the segment the file is
       loaded at, which is 10h past the PSP) and SP, no checksum, IP and CS
       (FFF0h: the PSP's own segment), where the relocations would be, and
       no overlay. */
    .header 0 : AT(0x100 - 0x20) {
        SHORT(0x5A4D)
        SHORT(__file_bytes % 512)
        SHORT((__file_bytes + 511) / 512)
        SHORT(0)
        SHORT(2)
        SHORT(0x10)
        SHORT(0xFFFF)
        SHORT((__data_paragraph - 0x10) & 0xFFFF)
        SHORT(__startup_stack_top)
        SHORT(0)
        SHORT(_start)
        SHORT(0xFFF0)
        SHORT(0x1C)
        SHORT(0)
        LONG(0)
    }
    . = 0x100;
    __image_start = .;
    .text 0x100 : AT(0x100) {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    __code_end = .;
    __data_load = ALIGN(__code_end, 16);               /* code segment offset of the data in the file */
    __data_paragraph = (__data_load - 0x10) >> 4;       /* the data segment, in paragraphs from the code segment */
    .data 0x10 : AT(__data_load) {
        __data_start = .;
        /* The interrupt handlers' variables first: the handlers, entered
           with DS as the interrupted code or DOS had it, reach them
           through CS, at these offsets of the code segment too. */
        __handler_data_start = .;
        KEEP(*(.data.handlers))
        __handler_data_end = .;
        *(.rodata .rodata.*)
        *(.data .data.*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) .init_array .ctors .ctors.*))
        __init_array_end = .;
        __data_end = .;
    }
    __image_end = __data_load + (__data_end - __data_start);  /* code segment offset of the file's end */
    __file_bytes = 0x20 + (__image_end - __image_start);     /* the header, code and data */
    __startup_stack_top = ALIGN(__data_end, 16) + 0x100;     /* data segment offset: the file's last paragraph and 256 bytes */
    ASSERT(__startup_stack_top <= 0xFFFE, "the data leave no room for the start-up stack")
    dosTickFlagInCode = dosTickFlag + (__data_load - 0x10);
    dosPreviousTickInCode = dosPreviousTick + (__data_load - 0x10);
    dosBreakRequestedInCode = dosBreakRequested + (__data_load - 0x10);
    dosCriticalRetriesInCode = dosCriticalRetries + (__data_load - 0x10);
    ASSERT(__handler_data_end + (__data_load - 0x10) <= 0x10000 &&
           dosTickFlag < __handler_data_end && dosPreviousTick < __handler_data_end &&
           dosBreakRequested < __handler_data_end && dosCriticalRetries < __handler_data_end,
           "a variable of the interrupt handlers is not within the code segment's reach")
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        __bss_end = .;
    }
    /DISCARD/ : {
        *(.eh_frame .eh_frame_hdr .comment .note .note.* .fini_array .dtors .got .got.plt .plt .interp .dynamic)
    }
}
