// Start-up of PAGEWRIGHT.COM, and the two handlers DOS calls on the
// program's behalf: Ctrl-C/Ctrl-Break (interrupt 23h) and critical errors
// (interrupt 24h).
//
// DOS loads the file (pagewright.ld) behind the PSP, with CS on the PSP
// (the code from CS:0100h, as in a .COM program), DS = ES = PSP, and SS:SP
// on a start-up stack behind the data, in the data's own segment. The
// start-up makes DS the data segment at once (its texts are there), and
// ES too and the stack its whole segment once the memory is the program's.
// Until then ES still reaches the PSP. The compiled code is 386 code in
// real mode: it keeps 32-bit values in the registers, calls with 32-bit
// return addresses (calll/retl) and addresses memory through 32-bit
// registers, so the upper half of ESP must be zero before the first call.
// It takes DS = ES = SS throughout.

    .code16
    .section .text.start, "ax", @progbits
    .globl _start
_start:
    cld
    movw %cs, %ax
    addw $__data_paragraph, %ax
    movw %ax, %ds
    // The DOS version, kept in DI: the major number in the high byte, the
    // minor one, in hundredths, in the low byte (DOS 1 gives 0 as major).
    movw $0x3000, %ax
    int $0x21
    xchgb %al, %ah
    movw %ax, %di

    // DOS looks at the keyboard while it writes console text (function 09h
    // checks every 64th character), and a Ctrl-P found there turns on the
    // echo of all later console text to the standard printer, handle 4:
    // PRN, most likely the chip's own port, whose data lines carry ENABLE.
    // So before any text, handle 4 is made one for NUL (open 3Dh, force
    // duplicate 46h, both from DOS 2 on): the echo, whenever a Ctrl-P turns
    // it on, goes nowhere. Handle 4 stays taken, so that no file the program
    // opens later takes its number and the echo with it. (Should handle 4
    // have been free, the open gives it, and that is all.)
    cmpw $0x0200, %di
    jb 7f
    movw $0x3D01, %ax
    movw $nulName, %dx
    int $0x21
    jc 7f
    cmpw $4, %ax
    je 7f
    movw %ax, %bx
    movw $4, %cx
    movb $0x46, %ah
    int $0x21
    movb $0x3E, %ah
    int $0x21
7:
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
    jmp refuse
5:
    // DOS 3.3 or later.
    cmpw $0x031E, %di
    jae 6f
    movw $needsDosText, %dx
    jmp refuse
6:

    // The memory block DOS gave the program (at the PSP, which ES holds)
    // set to the PSP, the code and the whole 64 KiB data segment: function
    // 4Ah fails when the block cannot hold them, and gives back the rest.
    movw $__data_paragraph + 0x1000, %bx
    movb $0x4A, %ah
    int $0x21
    jnc 1f
    movw $noMemoryText, %dx
    // A start-up refusal: the text at DX, and the program ends. Asked for a
    // command (a word in the command tail at PSP:0080h), it ends as a
    // failed command does: the line ended in CR LF and ERRORLEVEL 1, which
    // a batch file tests. The menu program ends with its own line breaks
    // and level 0, as it always does. 8086 code: the processor check comes
    // here too.
refuse:
    movb $0x09, %ah
    int $0x21
    movb %es:0x0080, %cl
    xorb %ch, %ch
    movw $0x0081, %si
8:
    jcxz 9f
    lodsb %es:(%si)
    cmpb $0x0D, %al
    je 9f
    decw %cx
    cmpb $' ', %al
    je 8b
    cmpb $'\t', %al
    je 8b
    // CR and LF one at a time: the image holds no CR LF (output.cpp).
    movb $0x02, %ah
    movb $0x0D, %dl
    int $0x21
    movb $0x0A, %dl
    int $0x21
    movw $0x4C01, %ax
    int $0x21
9:
    movw $menuLineEnd, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4C00, %ax
    int $0x21
1:
    // ES on the data segment, the stack from its top.
    movw %es, %bx  // the PSP
    movw %ds, %ax
    movw %ax, %es
    movw %ax, %ss
    movl $0xFFFE, %esp
    xorl %ebp, %ebp

    // Zero .bss: the program's records start the run at zero.
    // (32-bit immediates: the build's size check, not the linker, reports
    // a segment that overflows.)
    movl $__bss_start, %edi
    movl $__bss_end, %ecx
    subl %edi, %ecx
    xorb %al, %al
    rep stosb

    // The PSP's second half, the command tail, copied beside the rest of
    // the data, where the program reads it through DS like any of its own
    // bytes; and the segment of the environment, from PSP:002Ch.
    movw $dosCommandTail, %di
    movw $0x0080, %si
    movw $dosCommandTailBytes, %cx
    movw %bx, %ds
    rep movsb
    movw 0x002C, %dx  // the environment's segment
    pushw %es
    popw %ds
    movw %dx, dosEnvironment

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
    cmpb $2, %cs:dosBreakRequestedInCode
    jae 1f
    incb %cs:dosBreakRequestedInCode
1:
    iret

// A critical error (drive not ready, write-protected disk, ...): the DOS call
// fails and the program shows its own file error, instead of DOS asking
// "Abort, Retry, Fail?" over the screen. DOS says in AH which answers it
// allows (bit 3 Fail, bit 4 Retry, bit 5 Ignore) and turns any other into
// one it does. Where Fail is allowed, it is the answer. Where it is not,
// the call is retried a few times, and then failed all the same: the
// handler goes back to the program past DOS, through the program's
// registers and the frame of its INT 21h, which DOS left on the stack
// below the handler's own frame, with the carry set and AX = 53h ("fail on
// INT 24h"). DOS is unsettled until the next call above function 0Ch,
// which the program's next file or output call is. Abort is never
// answered: DOS would end the program at once, with ERRORLEVEL 0, ENABLE
// left as it was and a half-read file on the disk. Ignore is never
// answered either: it would report a failed read or write as done. The
// retries are counted afresh by each file call (files.cpp).
    .globl dosCriticalErrorHandler
dosCriticalErrorHandler:
    movb $3, %al
    testb $0x08, %ah
    jnz 1f
    testb $0x10, %ah
    jz 2f
    cmpb $criticalRetries, %cs:dosCriticalRetriesInCode
    jae 2f
    incb %cs:dosCriticalRetriesInCode
    movb $1, %al
1:
    iret
2:
    addw $6, %sp  // the handler's own frame, back into DOS
    popw %ax      // the program's AX, replaced by the error below
    popw %bx
    popw %cx
    popw %dx
    popw %si
    popw %di
    popw %bp
    popw %ds
    popw %es
    movw $0x53, %ax
    pushw %bp
    movw %sp, %bp
    orb $1, 6(%bp)  // the carry in the flags of the program's INT 21h frame
    popw %bp
    iret

    .set criticalRetries, 3  // Retry answers for one file call, where Fail is not allowed

// The handlers' variables, which they reach through CS (pagewright.ld).
    .section .data.handlers, "aw", @progbits
    .globl dosBreakRequested
dosBreakRequested:
    .byte 0
    .globl dosCriticalRetries
dosCriticalRetries:
    .byte 0

    .section .bss
    .globl dosEnvironment
    .p2align 1
dosEnvironment:
    .word 0
    .globl dosCommandTail
    .set dosCommandTailBytes, 128
dosCommandTail:  // PSP:0080h to 00FFh: the tail's length, then its characters up to CR
    .skip dosCommandTailBytes

    .section .rodata
noMemoryText:
    .ascii "Not enough memory$"
needs386Text:
    .ascii "Needs a 386 or later processor$"
needsDosText:
    .ascii "Needs DOS 3.3 or later$"
menuLineEnd:
    .ascii "\n\r$"
nulName:
    .asciz "NUL"

    .section .note.GNU-stack, "", @progbits
