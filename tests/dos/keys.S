// KEYS.COM: puts the characters of its command tail, blanks skipped, into
// the BIOS keyboard buffer (interrupt 16h, function 05h), so that a program
// started after it in an emulated PC without a keyboard finds them as typed
// keys. A character is a key with scan code 00h, except these four:
//   ~  Enter       (scan code 1Ch, character 0Dh)
//   `  Esc         (01h, 1Bh)
//   !  Ctrl-C      (2Eh, 03h)
//   ^  Ctrl-Break  (00h, 00h)
// The buffer takes 15 keys.
    .code16
    .text
    .globl _start
_start:
    movw $0x81, %si
    movb 0x80, %bl
    xorb %bh, %bh
1:
    testw %bx, %bx
    jz 4f
    lodsb
    decw %bx
    cmpb $0x20, %al
    je 1b
    movw $specialKeys, %di
2:
    movb (%di), %ah
    testb %ah, %ah
    jz 3f               // not special: the character itself, scan code 00h
    addw $3, %di
    cmpb %ah, %al
    jne 2b
    movw -2(%di), %cx   // CL = character, CH = scan code
    jmp 5f
3:
    movb %al, %cl
    xorb %ch, %ch
5:
    movb $0x05, %ah
    int $0x16
    jmp 1b
4:
    movw $0x4C00, %ax
    int $0x21

specialKeys:            // the character typed, then the key: character, scan code
    .byte '~', 0x0D, 0x1C
    .byte '`', 0x1B, 0x01
    .byte '!', 0x03, 0x2E
    .byte '^', 0x00, 0x00
    .byte 0

    .section .note.GNU-stack, "", @progbits
