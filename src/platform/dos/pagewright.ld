/* PAGEWRIGHT.COM: one file, two segments. DOS loads the file at offset
   100h of the program's segment, behind the PSP: that segment is the code
   segment (CS), and an address in .text is an offset in it. Read-only data
   and data follow the code in the file from the next paragraph on, and are
   linked from offset 10h of a data segment of their own whose offset 10h
   is that paragraph: the start code sets DS = ES = SS to it. .bss follows
   the data in memory and the stack grows down from FFFEh of the data
   segment towards it. Offsets 0-0Fh of the data segment hold no object
   (they are the code's last paragraph), so that no object's address is
   the null pointer. Function pointers and jump tables hold offsets in the
   code segment, as the near calls and jumps that use them take them. */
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
    __data_load = ALIGN(__code_end, 16);               /* code segment offset of the data in the file */
    __data_paragraph = (__data_load - 0x10) >> 4;       /* the data segment, in paragraphs from the code segment */
    .data 0x10 : AT(__data_load) {
        __data_start = .;
        *(.rodata .rodata.*)
        *(.data .data.*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) .init_array .ctors .ctors.*))
        __init_array_end = .;
        __data_end = .;
    }
    __image_end = __data_load + (__data_end - __data_start);  /* code segment offset of the file's end */
    /* The interrupt handlers' variables, for the handlers, which are
       entered with DS as the interrupted code or DOS had it: initialised
       data is in the file, and so at these offsets of the code segment too
       (the file ends below FF00h, image-check.cmake). */
    dosTickFlagInCode = dosTickFlag + (__data_load - 0x10);
    dosPreviousTickInCode = dosPreviousTick + (__data_load - 0x10);
    dosBreakRequestedInCode = dosBreakRequested + (__data_load - 0x10);
    dosCriticalRetriesInCode = dosCriticalRetries + (__data_load - 0x10);
    ASSERT(dosTickFlagInCode < __image_end && dosPreviousTickInCode < __image_end &&
           dosBreakRequestedInCode < __image_end && dosCriticalRetriesInCode < __image_end,
           "a variable of the interrupt handlers is not in the file's data")
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        __bss_end = .;
    }
    /DISCARD/ : {
        *(.eh_frame .eh_frame_hdr .comment .note .note.* .fini_array .dtors .got .got.plt .plt .interp .dynamic)
    }
}
