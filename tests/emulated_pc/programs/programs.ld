/* A flat .COM image: everything in one segment, from offset 100h. */
SECTIONS {
    . = 0x100;
    .text : { *(.text) *(.data) *(.rodata*) *(.bss) }
}
