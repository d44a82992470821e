# Prints the scan code and character (AX) of every key from INT 16h until
# Enter, after looking at each with function 01h first.
    .code16
    .text
    .globl _start
_start:
    jmp main
    .include "common.inc"
main:
    mov $0x01, %ah
    int $0x16
    jz main                # no key yet: function 01h again
    mov %ax, %si
    mov $0x00, %ah
    int $0x16
    cmp %si, %ax           # 00h returns the key 01h showed
    jne bad
    call printHex
    cmp $0x1C0D, %ax
    jne main
    mov $0x4C00, %ax
    int $0x21
bad:
    mov $0x4C01, %ax
    int $0x21
