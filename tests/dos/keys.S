// KEYS.COM: puts the characters of its command tail, blanks skipped, into
// the BIOS keyboard buffer (interrupt 16h, function 05h; scan code 00h), so
// that a program started after it in an emulated PC without a keyboard
// finds them as typed keys. The buffer takes 15 keys.
    .code16
    .text
    .globl _start
_start:
    movw $0x81, %si
    movb 0x80, %bl
    xorb %bh, %bh
1:
    testw %bx, %bx
    jz 2f
    lodsb
    decw %bx
    cmpb $0x20, %al
    je 1b
    movb %al, %cl
    xorb %ch, %ch
    movb $0x05, %ah
    int $0x16
    jmp 1b
2:
    movw $0x4C00, %ax
    int $0x21

    .section .note.GNU-stack, "", @progbits
