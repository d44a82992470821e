# Blocks that repeat in place, their passes or moves taken from tables by
# the first letter of the command tail ('1' or '2'): two delay loops that
# only compare and count down, one on ECX and one on CX under a high word
# of ECX's own; a REP MOVSB on ESI, EDI and ECX of the program's own bytes
# to segment 2000h, checked by a REPE CMPSB; a REP MOVSB on SI, DI and CX
# under high words that must stay; last, a routine that has run, replaced
# by a copy and run again. After each it prints the flags it set and the
# registers it stepped (high and low words), or what the routine returns.
# Both variants run the same instructions but for the passes and moves,
# and print the same hex letters.
    .code16
    .text
    .globl _start
_start:
    jmp main
    .include "common.inc"
main:
    movzbw 0x82, %bx
    cmp $'3', %bl                    # '3': '2' with the ticks during the copies counted
    jne 3f
    call hookTick
    mov $'2', %bx
3:  sub $'1', %bx
    shl $2, %bx
    movl passes32(%bx), %ecx
1:  cmpb $1, flag
    decl %ecx
    jnz 1b
    call printFlags
    movl %ecx, %eax
    call printLong
    movl passes16(%bx), %ecx
2:  test %al, %al
    nop
    dec %cx
    jnz 2b
    call printFlags
    movl %ecx, %eax
    call printLong

    mov $0x2000, %ax
    mov %ax, %es
    movl $0x100, %esi
    xorl %edi, %edi
    movl moves32(%bx), %ecx
copy32:
    addr32 rep movsb
    call printMoves
    movl $0x100, %esi
    xorl %edi, %edi
    movl moves32(%bx), %ecx
    addr32 repe cmpsb
    call printFlags                  # ZF: the copy holds the program's bytes

    movl $0xABCD0100, %esi
    movl $0x12340000, %edi
    movl moves16(%bx), %ecx
copy16:
    rep movsb
    call printMoves
    call answer                      # translated code, copied over, runs as copied
    push %es
    push %ds
    pop %es
    mov $newAnswer - 1, %si
    mov $answer - 1, %di
    mov $6, %cx
    rep movsb
    pop %es
    call answer
    call printHex
    cmpw $0, previousTick + 2
    je 4f
    mov copyTicks, %ax
    call printHex
    push %ds
    lds previousTick, %dx
    mov $0x2508, %ax
    int $0x21
    pop %ds
4:  mov $0x4C00, %ax
    int $0x21

hookTick:                            # vector 08h to tick, the one before kept
    push %es
    mov $0x3508, %ax
    int $0x21
    mov %bx, previousTick
    mov %es, previousTick + 2
    pop %es
    mov $tick, %dx
    mov $0x2508, %ax
    int $0x21
    ret

tick:                                # counts the ticks that come in a copy with moves left, then
    push %bp                         # the tick goes on
    mov %sp, %bp
    push %ax
    mov 2(%bp), %ax                  # the interrupted IP
    cmp $copy32, %ax
    je 1f
    cmp $copy16, %ax
    jne 2f
1:  test %cx, %cx
    jz 2f
    incw %cs:copyTicks
2:  pop %ax
    pop %bp
    ljmp *%cs:previousTick

    nop                              # the copy's first move, made as the block that
answer:                              # loads the count runs
    mov $1, %ax
    ret
    nop                              # the copy's last move, as the REP MOVSB's own
    nop
newAnswer:
    mov $2, %ax
    ret
    nop

printLong:                           # EAX's high word, then its low word
    rorl $16, %eax
    call printHex
    rorl $16, %eax
    call printHex
    ret

printFlags:                          # OF, SF, ZF, AF, PF and CF
    pushf
    pop %ax
    and $0x08D5, %ax
    call printHex
    ret

printMoves:                          # ECX, ESI, EDI
    movl %ecx, %eax
    call printLong
    movl %esi, %eax
    call printLong
    movl %edi, %eax
    call printLong
    ret

    .data
    .p2align 2
passes32:  # one pass, and enough to run through several of the emulator's slices
    .long 1, 3000000
passes16:  # one pass, and 65536 (CX = 0)
    .long 0xABCD0001, 0xABCD0000
moves32:   # one byte, and 9000h: through a slice's end at 1 MHz
    .long 1, 0x9000
moves16:   # one byte, and 8000h, under ECX's own high word
    .long 0x56780001, 0x56788000
previousTick:  # offset, segment
    .word 0, 0
    .set copyTicks, 0xF000  # a word beyond the bytes copied, zero at the start
flag:
    .byte 0
