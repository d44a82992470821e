# Two delay loops that only compare and count down, one on ECX and one on
# CX with other bits in ECX's high word, their passes taken from a table by
# the first letter of the command tail ('1' or '2'); after each, prints
# ECX's high and low words and the arithmetic flags (OF, SF, ZF, AF, PF,
# CF). Both variants run the same instructions but for the passes.
    .code16
    .text
    .globl _start
_start:
    jmp main
    .include "common.inc"
main:
    movzbw 0x82, %bx
    sub $'1', %bx
    shl $2, %bx
    movl passes32(%bx), %ecx
1:  cmpb $1, flag
    decl %ecx
    jnz 1b
    call report
    movl passes16(%bx), %ecx
2:  test %al, %al
    nop
    dec %cx
    jnz 2b
    call report
    mov $0x4C00, %ax
    int $0x21

report:
    pushf
    pop %dx
    movl %ecx, %eax
    shrl $16, %eax
    call printHex
    mov %cx, %ax
    call printHex
    mov %dx, %ax
    and $0x08D5, %ax
    call printHex
    ret

    .data
    .p2align 2
passes32:  # the first loop's passes: one, and enough to span several of the emulator's slices
    .long 1, 3000000
passes16:  # the second's: one, and 65536 (CX = 0), under a high word that must stay
    .long 0xABCD0001, 0xABCD0000
flag:
    .byte 0
