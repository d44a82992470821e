// The command line's checksums for the 386: the SHA-256 compression of one
// 64-byte block (FIPS 180-4), where they spend most of their time, and the
// CRC-32's loop.
//
// SHA-256. The code
// compiled from the C++ loop keeps the eight working words in memory and
// moves every one of them each round; here each round writes its new a and
// e into a table and steps the frame pointer one entry along, and nothing
// is moved. The table's slot j holds A[j], the a of round j - 3, until round
// j has used it as d; round j then adds T1 to it in place, which is the new
// e, E[j + 4]. So at round i the slots i - 4 .. i + 3 hold h, g, f, e, d, c,
// b, a, and the new a goes into slot i + 4. The frame is on the stack,
// entries of 8 bytes for j = -4 .. 67:
//   entry j:  slot j at 0, W[j] at 4 (the message schedule, j = 0 .. 63)
// EBP points 16 bytes past round i's entry, so that every field a round and
// its schedule word reach is a one-byte offset. Rounds 0 to 47 work out the
// schedule word of round i + 16 as they go. Maj(a, b, c) is
// ((a ^ b) & (b ^ c)) ^ b, where b ^ c is the a ^ b of the round before:
// two rounds a pass, it is kept in EDI and EDX by turns.
//
// void dosSha256Compress(uint32_t state[8], const uint8_t block[64]), called
// as the other assembly routines: arguments on the stack above a 32-bit
// return address; EAX, ECX and EDX may be changed.

    .code16
    .text

    .set entryBytes, 8
    .set frameBytes, 72 * entryBytes
    .set bias, 16                        // EBP past the round's entry
    .set first, 4 * entryBytes           // entry -4 from the frame's start
    .set sAt, 0 - bias
    .set wAt, 4 - bias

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
// ab is given a ^ b. EBX and ECX.
    .set hAt, sAt - 4 * entryBytes
    .set gAt, sAt - 3 * entryBytes
    .set fAt, sAt - 2 * entryBytes
    .set eAt, sAt - 1 * entryBytes
    .set dAt, sAt
    .set cAt, sAt + 1 * entryBytes
    .set bAt, sAt + 2 * entryBytes
    .set aAt, sAt + 3 * entryBytes
    .set newAAt, sAt + 4 * entryBytes
.macro round o, k, bc, ab
    movl eAt + \o(%ebp), %ebx
    rorl $14, %ebx
    xorl eAt + \o(%ebp), %ebx
    rorl $5, %ebx
    xorl eAt + \o(%ebp), %ebx
    rorl $6, %ebx                        // S1(e) = ror 6 ^ ror 11 ^ ror 25
    movl fAt + \o(%ebp), %ecx
    xorl gAt + \o(%ebp), %ecx
    andl eAt + \o(%ebp), %ecx
    xorl gAt + \o(%ebp), %ecx            // Ch(e, f, g) = ((f ^ g) & e) ^ g
    addl %ecx, %ebx
    addl hAt + \o(%ebp), %ebx
    addl wAt + \o(%ebp), %ebx
    addl shaConstants + \k(%esi), %ebx   // T1 = h + S1 + Ch + W[i] + K[i]
    addl %ebx, dAt + \o(%ebp)            // the new e: d + T1, in d's slot
    movl aAt + \o(%ebp), %ecx
    rorl $9, %ecx
    xorl aAt + \o(%ebp), %ecx
    rorl $11, %ecx
    xorl aAt + \o(%ebp), %ecx
    rorl $2, %ecx                        // S0(a) = ror 2 ^ ror 13 ^ ror 22
    addl %ecx, %ebx
    movl aAt + \o(%ebp), \ab
    xorl bAt + \o(%ebp), \ab             // a ^ b
    andl \ab, \bc
    xorl bAt + \o(%ebp), \bc             // Maj(a, b, c)
    addl \bc, %ebx
    movl %ebx, newAAt + \o(%ebp)         // the new a: T1 + S0 + Maj
.endm

    .globl dosSha256Compress
dosSha256Compress:
    pushl %ebp
    pushl %edi
    pushl %esi
    pushl %ebx
    subl $frameBytes, %esp
    movl frameBytes + 24(%esp), %ebx     // block
    movl frameBytes + 20(%esp), %edx     // state
    // W[0..15]: the block's big-endian words.
    leal first + bias(%esp), %ebp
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
    // Slots -4 .. 3: h, g, f, e, d, c, b, a of the state.
    leal bias(%esp), %ebp
    movl $28, %esi
2:
    movl (%edx,%esi), %eax
    movl %eax, sAt(%ebp)
    addl $entryBytes, %ebp
    subl $4, %esi
    jnc 2b
    leal first + bias(%esp), %ebp        // round 0
    movl bAt(%ebp), %edi
    xorl cAt(%ebp), %edi                 // b ^ c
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
    // The state plus h, g, f, e, d, c, b, a in slots 60 .. 67; EBP is at
    // round 64's entry.
    movl frameBytes + 20(%esp), %ebx     // state
    movl $28, %esi
5:
    movl hAt(%ebp), %eax
    addl %eax, (%ebx,%esi)
    addl $entryBytes, %ebp
    subl $4, %esi
    jnc 5b
    addl $frameBytes, %esp
    popl %ebx
    popl %esi
    popl %edi
    popl %ebp
    retl

// uint32_t dosCrc32Add(uint32_t value, const uint8_t* bytes, uint32_t count,
// const uint32_t slices[4][256]): the reflected CRC remainder value taken on
// over count bytes. Four bytes at a time by slicing: the remainder XOR the
// next four bytes (little-endian) gives four indices at once, byte k of it
// looked up in slice 3 - k (the remainder of a byte followed by 3 - k zero
// bytes), two instructions a byte and a shift and a load a word. Sixteen
// bytes a pass, the remainder in EAX and ECX by turns; EDI points past the
// passes' bytes and ESI counts up to 0 from minus what they have left. The
// last count % 16 bytes go one look-up of slice 0 each.
.macro sliceFour at, value, low, high, next
    xorl \at(%edi,%esi), \value            // the remainder XOR four bytes
    movb \low, %bl
    movl 3 * 1024(%edx,%ebx,4), \next
    movb \high, %bl
    xorl 2 * 1024(%edx,%ebx,4), \next
    shrl $16, \value
    movb \low, %bl
    xorl 1 * 1024(%edx,%ebx,4), \next
    movb \high, %bl
    xorl (%edx,%ebx,4), \next               // the remainder after the four
.endm

    .globl dosCrc32Add
dosCrc32Add:
    pushl %edi
    pushl %esi
    pushl %ebx
    movl 16(%esp), %eax                  // value
    movl 20(%esp), %edi                  // bytes
    movl 24(%esp), %ecx                  // count
    movl 28(%esp), %edx                  // slices
    xorl %ebx, %ebx                      // the index, in BL alone
    andl $-16, %ecx                      // bytes in whole passes
    jz 7f
    addl %ecx, %edi
    negl %ecx
    movl %ecx, %esi
6:
    sliceFour 0, %eax, %al, %ah, %ecx
    sliceFour 4, %ecx, %cl, %ch, %eax
    sliceFour 8, %eax, %al, %ah, %ecx
    sliceFour 12, %ecx, %cl, %ch, %eax
    addl $16, %esi
    jnz 6b
7:
    movl 24(%esp), %esi
    andl $15, %esi
    jz 9f
8:
    movb (%edi), %bl
    xorb %al, %bl
    shrl $8, %eax
    xorl (%edx,%ebx,4), %eax
    incl %edi
    decl %esi
    jnz 8b
9:
    popl %ebx
    popl %esi
    popl %edi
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
