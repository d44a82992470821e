// The timer's tick handler and the two loops whose passes the delay
// calibration equates: a counting pass and a delay pass do the same work (a
// 32-bit counter stepped, the tick flag read from memory and compared with 1,
// one conditional branch), in the same instructions of the same length, each
// loop aligned alike, so the compiler has no say in their cost.
//
// Called from C++ with the compiler's 16-bit-mode convention: arguments on
// the stack above a 32-bit return address, result in EAX, return by retl;
// EAX, ECX and EDX may be changed.

    .code16
    .text

// Vector 08h while the calibration runs: marks the tick, then passes it on
// to the handler that was there before (the BIOS's, or a resident
// program's), which counts it in the BIOS's clock and ends the interrupt at
// the controller; its IRET returns here. Entered with any DS, it reaches
// its variables through CS (pagewright.ld).
    .globl dosTickHandler
dosTickHandler:
    movb $1, %cs:dosTickFlagInCode
    pushf
    lcall *%cs:dosPreviousTickInCode
    iret

// uint32_t dosCountTickPasses(): waits until the flag shows a tick, clears
// it, then counts passes until the next tick sets it again. The count is at
// least 1.
    .globl dosCountTickPasses
dosCountTickPasses:
1:
    cmpb $1, dosTickFlag
    jne 1b
    movb $0, dosTickFlag
    xorl %ecx, %ecx
    .p2align 4
2:  // one counting pass
    incl %ecx
    cmpb $1, dosTickFlag
    jne 2b
    movl %ecx, %eax
    retl

// uint32_t dosCountReadPasses(uint16_t port), uint32_t dosCountMovePasses():
// as dosCountTickPasses, each counting pass with a read of port (IN), or
// with eight register moves, in front: against the plain counting loop over
// the same period, they give what a port access and a register move cost.
    .globl dosCountReadPasses
dosCountReadPasses:
    movw 4(%esp), %dx
1:
    cmpb $1, dosTickFlag
    jne 1b
    movb $0, dosTickFlag
    xorl %ecx, %ecx
    .p2align 4
2:  // a port read and one counting pass
    inb %dx, %al
    incl %ecx
    cmpb $1, dosTickFlag
    jne 2b
    movl %ecx, %eax
    retl

    .globl dosCountMovePasses
dosCountMovePasses:
1:
    cmpb $1, dosTickFlag
    jne 1b
    movb $0, dosTickFlag
    xorl %ecx, %ecx
    .p2align 4
2:  // eight dependent register moves and one counting pass
    movl %eax, %edx
    movl %edx, %eax
    movl %eax, %edx
    movl %edx, %eax
    movl %eax, %edx
    movl %edx, %eax
    movl %eax, %edx
    movl %edx, %eax
    incl %ecx
    cmpb $1, dosTickFlag
    jne 2b
    movl %ecx, %eax
    retl

// uint32_t dosCountStepPasses(): as dosCountMovePasses, each counting pass
// with sixteen steps of the command line's fine wait (a DEC and a JNZ) and
// the register move that loads their count in front: against the plain
// counting loop, less the move's cost, they give what a step costs. The
// steps are aligned as the counting pass is, where they run fastest; in
// line in the bit loops they are not, and last no less.
    .globl dosCountStepPasses
dosCountStepPasses:
1:
    cmpb $1, dosTickFlag
    jne 1b
    movb $0, dosTickFlag
    xorl %edx, %edx
    movl $16, %eax
    movl %eax, %ecx
    .p2align 4
2:  // sixteen steps, a register move and one counting pass
    decl %ecx
    jnz 2b
    movl %eax, %ecx
    incl %edx
    cmpb $1, dosTickFlag
    jne 2b
    movl %edx, %eax
    retl

// void dosDelayPasses(uint32_t units, uint32_t passesPerUnit): for each unit
// a counter loaded with passesPerUnit, counted down by delay passes.
    .globl dosDelayPasses
dosDelayPasses:
    movl 4(%esp), %edx
    movl 8(%esp), %eax
    testl %edx, %edx
    jz 4f
3:
    movl %eax, %ecx
    .p2align 4
5:  // one delay pass; the comparison's result is not used
    cmpb $1, dosTickFlag
    decl %ecx
    jnz 5b
    decl %edx
    jnz 3b
4:
    retl

    .section .data.handlers, "aw", @progbits  // reached by the tick handler through CS
    .globl dosTickFlag
dosTickFlag:
    .byte 0
    .globl dosPreviousTick
    .p2align 1
dosPreviousTick:  // offset, then segment
    .word 0, 0

    .section .note.GNU-stack, "", @progbits
