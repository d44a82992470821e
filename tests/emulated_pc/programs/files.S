# DOS's file calls as a program meets them; prints AX and the carry of each.
    .code16
    .text
    .globl _start
_start:
    jmp main
    .include "common.inc"

# Prints AX, then C or -, then a space.
result:
    pushf
    call printHex
    popf
    mov $'-', %dl
    jnc 1f
    mov $'C', %dl
1:  DOS 0x02
    mov $' ', %dl
    DOS 0x02
    ret

main:
    mov $longName, %dx     # create: the name is cut to 8.3
    xor %cx, %cx
    DOS 0x3C
    mov %ax, %bx
    mov $bytes, %dx
    mov $5, %cx
    DOS 0x40               # 5 bytes written
    call result
    xor %cx, %cx
    xor %dx, %dx
    mov $0x4202, %ax       # seek to the end: DX:AX = 5
    int $0x21
    call result
    mov $0x4200, %ax       # back to 2, then a write of nothing ends the file there
    xor %cx, %cx
    mov $2, %dx
    int $0x21
    xor %cx, %cx
    DOS 0x40
    call result
    DOS 0x68               # commit
    call result
    DOS 0x3E               # close
    call result
    DOS 0x3E               # close again: invalid handle
    call result
    mov $missing, %dx      # open a missing file: 2
    mov $0x3D00, %ax
    int $0x21
    call result
    mov $shortName, %dx    # rename onto an existing file: refused, 5
    mov $other, %di
    DOS 0x56
    call result
    mov $upperName, %dx    # open without regard to case
    mov $0x3D00, %ax
    int $0x21
    call result
    mov $other, %dx        # delete
    DOS 0x41
    call result
    mov $other, %dx        # delete again: 2
    DOS 0x41
    call result
    mov $0x4C05, %ax
    int $0x21

longName:  .asciz "longfilename.binary"
shortName: .asciz "longfile.bin"
upperName: .asciz "C:\\LONGFILE.BIN"
other:     .asciz "other.bin"
missing:   .asciz "nothere.bin"
bytes:     .ascii "12345"
