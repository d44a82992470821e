// The SHA-256 compression of one 64-byte block (FIPS 180-4) for the 386,
// where the command line's checksums spend most of their time. The code
// compiled from the C++ loop keeps the eight working words in memory and
// moves every one of them each round; here each round instead appends the
// new a and e to a table and steps the frame pointer one entry along, so
// that d, c, b, a and h, g, f, e are always the last four entries, and
// nothing is moved. The frame is 68 entries of 12 bytes on the stack:
//   entry j:  A[j] at 0, E[j] at 4, W[j] at 8
// with d, c, b, a of round i in A[i..i+3], h, g, f, e in E[i..i+3] and the
// message schedule in W. EBP points 100 bytes into round i's entry, so that
// every field a round and its schedule word reach is a one-byte offset.
// Rounds 0 to 47 work out the schedule word of round i + 16 as they go.
// Maj(a, b, c) is ((a ^ b) & (b ^ c)) ^ b, where b ^ c is the a ^ b of the
// round before: two rounds a pass, it is kept in EDI and EDX by turns.
//
// void dosSha256Compress(uint32_t state[8], const uint8_t block[64]), called
// as the other assembly routines: arguments on the stack above a 32-bit
// return address; EAX, ECX and EDX may be changed.

    .code16
    .text

    .set entryBytes, 12
    .set frameBytes, 68 * entryBytes
    .set bias, 100
    .set aAt, 0 - bias
    .set eAt, 4 - bias
    .set wAt, 8 - bias

// W[i + 16] = s1(W[i + 14]) + W[i + 9] + s0(W[i + 1]) + W[i], for the
// round whose entry is at offset o from EBP; EAX, EBX and ECX.
.macro schedule o
    movl wAt + \o + 1 * entryBytes(%ebp), %eax
    movl %eax, %ebx
    rorl $11, %ebx
    xorl %eax, %ebx
    rorl $7, %ebx                        // ror 7 ^ ror 18
    shrl $3, %eax
    xorl %eax, %ebx                      // s0
    movl wAt + \o + 14 * entryBytes(%ebp), %eax
    movl %eax, %ecx
    rorl $2, %ecx
    xorl %eax, %ecx
    rorl $17, %ecx                       // ror 17 ^ ror 19
    shrl $10, %eax
    xorl %eax, %ecx                      // s1
    addl %ecx, %ebx
    addl wAt + \o + 9 * entryBytes(%ebp), %ebx
    addl wAt + \o(%ebp), %ebx
    movl %ebx, wAt + \o + 16 * entryBytes(%ebp)
.endm

// One round at offset o from EBP, its K at k(%esi); bc holds b ^ c and
// ab is given a ^ b. EAX, EBX and ECX.
.macro round o, k, bc, ab
    movl eAt + \o + 3 * entryBytes(%ebp), %ebx
    rorl $14, %ebx
    xorl eAt + \o + 3 * entryBytes(%ebp), %ebx
    rorl $5, %ebx
    xorl eAt + \o + 3 * entryBytes(%ebp), %ebx
    rorl $6, %ebx                        // S1(e) = ror 6 ^ ror 11 ^ ror 25
    movl eAt + \o + 2 * entryBytes(%ebp), %ecx
    xorl eAt + \o + 1 * entryBytes(%ebp), %ecx
    andl eAt + \o + 3 * entryBytes(%ebp), %ecx
    xorl eAt + \o + 1 * entryBytes(%ebp), %ecx  // Ch(e, f, g) = ((f ^ g) & e) ^ g
    addl %ecx, %ebx
    addl eAt + \o(%ebp), %ebx            // + h
    addl wAt + \o(%ebp), %ebx            // + W[i]
    addl shaConstants + \k(%esi), %ebx   // + K[i]: T1
    movl aAt + \o(%ebp), %eax
    addl %ebx, %eax
    movl %eax, eAt + \o + 4 * entryBytes(%ebp)  // the new e: d + T1
    movl aAt + \o + 3 * entryBytes(%ebp), %ecx
    rorl $9, %ecx
    xorl aAt + \o + 3 * entryBytes(%ebp), %ecx
    rorl $11, %ecx
    xorl aAt + \o + 3 * entryBytes(%ebp), %ecx
    rorl $2, %ecx                        // S0(a) = ror 2 ^ ror 13 ^ ror 22
    addl %ecx, %ebx
    movl aAt + \o + 3 * entryBytes(%ebp), \ab
    xorl aAt + \o + 2 * entryBytes(%ebp), \ab  // a ^ b
    andl \ab, \bc
    xorl aAt + \o + 2 * entryBytes(%ebp), \bc  // Maj(a, b, c)
    addl \bc, %ebx
    movl %ebx, aAt + \o + 4 * entryBytes(%ebp)  // the new a: T1 + S0 + Maj
.endm

    .globl dosSha256Compress
dosSha256Compress:
    pushl %ebp
    pushl %edi
    pushl %esi
    pushl %ebx
    subl $frameBytes, %esp
    leal bias(%esp), %ebp
    movl frameBytes + 24(%esp), %ebx     // block
    movl frameBytes + 20(%esp), %edx     // state
    // W[0..15]: the block's big-endian words.
    xorl %esi, %esi
1:
    movl (%ebx,%esi), %eax
    xchgb %al, %ah
    roll $16, %eax
    xchgb %al, %ah
    movl %eax, wAt(%ebp)
    addl $entryBytes, %ebp
    addl $4, %esi
    cmpl $64, %esi
    jne 1b
    // A[0..3] = d, c, b, a and E[0..3] = h, g, f, e of the state.
    leal bias(%esp), %ebp
    movl $12, %esi
2:
    movl (%edx,%esi), %eax
    movl %eax, aAt(%ebp)
    movl 16(%edx,%esi), %eax
    movl %eax, eAt(%ebp)
    addl $entryBytes, %ebp
    subl $4, %esi
    jnc 2b
    leal bias(%esp), %ebp
    movl aAt + 2 * entryBytes(%ebp), %edi
    xorl aAt + 1 * entryBytes(%ebp), %edi  // b ^ c
    xorl %esi, %esi                      // 4 i
3:  // rounds 0 to 47, two a pass, with the schedule 16 rounds ahead
    schedule 0
    round 0, 0, %edi, %edx
    schedule entryBytes
    round entryBytes, 4, %edx, %edi
    addl $2 * entryBytes, %ebp
    addl $8, %esi
    cmpl $48 * 4, %esi
    jne 3b
4:  // rounds 48 to 63
    round 0, 0, %edi, %edx
    round entryBytes, 4, %edx, %edi
    addl $2 * entryBytes, %ebp
    addl $8, %esi
    cmpl $64 * 4, %esi
    jne 4b
    // The state plus a, b, c, d = A[67..64] and e, f, g, h = E[67..64];
    // EBP is at entry 64.
    movl frameBytes + 20(%esp), %ebx     // state
    movl $12, %esi
5:
    movl aAt(%ebp), %eax
    addl %eax, (%ebx,%esi)
    movl eAt(%ebp), %eax
    addl %eax, 16(%ebx,%esi)
    addl $entryBytes, %ebp
    subl $4, %esi
    jnc 5b
    addl $frameBytes, %esp
    popl %ebx
    popl %esi
    popl %edi
    popl %ebp
    retl

    .section .rodata
    .p2align 2
shaConstants:
    .long 0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5
    .long 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174
    .long 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da
    .long 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967
    .long 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85
    .long 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070
    .long 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3
    .long 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2

    .section .note.GNU-stack, "", @progbits
