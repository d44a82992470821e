// Start-up of PAGEWRIGHT.COM, and the two handlers DOS calls on the
// program's behalf: Ctrl-C/Ctrl-Break (interrupt 23h) and critical errors
// (interrupt 24h).
//
// DOS loads the image at CS:0100h with CS = DS = ES = SS, the PSP at offset
// 0 and SP = FFFEh. The compiled code is 386 code in real mode: it keeps
// 32-bit values in the registers, calls with 32-bit return addresses
// (calll/retl) and addresses memory through 32-bit registers, so the upper
// half of ESP must be zero before the first call.

    .code16
    .section .text.start, "ax", @progbits
    .globl _start
_start:
    cld
    // A 386 or later, before the first 32-bit instruction: an 8086 keeps
    // FLAGS bits 12-15 set, a 286 in real mode keeps bits 12-14 clear.
    pushf
    popw %cx
    movw %cx, %ax
    andw $0x0FFF, %ax
    pushw %ax
    popf
    pushf
    popw %ax
    andw $0xF000, %ax
    cmpw $0xF000, %ax
    je 4f
    movw %cx, %ax
    orw $0x7000, %ax
    pushw %ax
    popf
    pushf
    popw %ax
    pushw %cx
    popf
    testw $0x7000, %ax
    jnz 5f
4:
    movw $needs386Text, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4C00, %ax
    int $0x21
5:
    movzwl %sp, %esp
    xorl %ebp, %ebp

    // The whole 64 KiB segment must be the program's: the word at PSP:0002h
    // is the segment just past the memory DOS gave it.
    movw 0x0002, %ax
    movw %cs, %bx
    subw %bx, %ax
    cmpw $0x1000, %ax
    jae 1f
    movw $noMemoryText, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4C00, %ax
    int $0x21
1:
    // Zero .bss: the program's records start the run at zero.
    // (32-bit immediates: the build's size check, not the linker, reports
    // a segment that overflows.)
    movl $__bss_start, %edi
    movl $__bss_end, %ecx
    subl %edi, %ecx
    xorb %al, %al
    rep stosb

    // Static constructors, if any; each entry is a 32-bit near address.
    movl $__init_array_start, %esi
2:
    cmpl $__init_array_end, %esi
    jae 3f
    calll *(%si)
    addl $4, %esi
    jmp 2b
3:
    calll dosMain
    // dosMain never returns; should it, the program still ends cleanly.
    movw $0x4C00, %ax
    int $0x21

// Ctrl-C or Ctrl-Break, seen by DOS during one of its calls. The request is
// only counted (up to 2: a second one ends a long wait): the program acts on
// it at its next safe point (the lines made safe, a half-read file removed),
// never in the middle of a byte on the wire or of a write in the chip. IRET
// lets DOS go on with the call it was making, and restores the flags.
    .text
    .globl dosBreakHandler
dosBreakHandler:
    cmpb $2, %cs:dosBreakRequested
    jae 1f
    incb %cs:dosBreakRequested
1:
    iret

// A critical error (drive not ready, write-protected disk, ...): the DOS call
// fails (AL = 3) and the program shows its own file error, instead of DOS
// asking "Abort, Retry, Fail?" over the screen.
    .globl dosCriticalErrorHandler
dosCriticalErrorHandler:
    movb $3, %al
    iret

    .section .rodata
noMemoryText:
    .ascii "Not enough memory\r\n$"
needs386Text:
    .ascii "Needs a 386 or later processor\r\n$"

    .section .note.GNU-stack, "", @progbits
