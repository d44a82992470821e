// The command line's checksums for the 386: the SHA-256 compression of
// 64-byte blocks (FIPS 180-4), where they spend most of their time, and the
// CRC-32's loop.
//
// SHA-256. The code compiled from the C++ loop keeps the eight working
// words in memory and moves every one of them each round; here each round
// writes its new a and e into a table and steps one entry along, and
// nothing is moved. The table's slot j holds A[j], the a of round j - 3,
// until round j has used it as d; round j then adds T1 to it in place,
// which is the new e, E[j + 4]. So at round i the slots i - 4 .. i + 3 hold
// h, g, f, e, d, c, b, a, and the new a goes into slot i + 4. The frame is
// on the stack, entries of 8 bytes for j = -4 .. 67:
//   entry j:  slot j at 0, W[j] at 4 (the message schedule, j = 0 .. 63)
// ESI is 4 i less 4 times the round its loop ends at, so that it steps K
// and, scaled by 2, the frame, and counts up to 0 for the loop's end: a
// round's fields are at fixed offsets from ESP + 2 ESI. Rounds 0 to 47 work
// out the schedule word of round i + 16 as they go. Maj(a, b, c) is
// ((a ^ b) & (b ^ c)) ^ b, where b ^ c is the a ^ b of the round before.
//
// Besides the table, registers carry what the next round or schedule word
// reads first: the new a (which S0 and a ^ b take), that a ^ b (the next
// round's b ^ c), and the last two schedule words (s1 takes W[i + 14], made
// two words before). A round or schedule word leaves each of them in
// another register than it found it in, so that the roles go round six
// registers in rounds 0 to 47 (six rounds a pass) and four in rounds 48 to
// 63 (four a pass) and nothing is moved to make room: a load less in each
// round and in each schedule word.
//
// void dosSha256Blocks(uint32_t state[8], const uint8_t* blocks, uint32_t
// count): count (at least 1) blocks of 64 bytes one after the other into
// the state. Called as the other assembly routines: arguments on the stack
// above a 32-bit return address; EAX, ECX and EDX may be changed.

    .code16
    .text

    .set entryBytes, 8
    .set frameBytes, 72 * entryBytes
    .set first, 4 * entryBytes           // entry 0 from the frame's start
    .set stateArg, frameBytes + 20       // the arguments, from ESP
    .set blocksArg, frameBytes + 24      // (the block's address, stepped)
    .set countArg, frameBytes + 28       // (blocks left, counted down)

// The fields of round i's entry and its neighbours', from its entry.
    .set sAt, 0
    .set wAt, 4
    .set hAt, sAt - 4 * entryBytes
    .set gAt, sAt - 3 * entryBytes
    .set fAt, sAt - 2 * entryBytes
    .set eAt, sAt - 1 * entryBytes
    .set dAt, sAt
    .set bAt, sAt + 2 * entryBytes
    .set newAAt, sAt + 4 * entryBytes

// W[k], k = 0 .. 15: the block's big-endian word k (the block at ESI) into
// the frame and left in word, whose low and high bytes are given.
.macro bigEndian k, word, low, high
    movl 4 * \k(%esi), \word
    xchgb \low, \high
    roll $16, \word
    xchgb \low, \high
    movl \word, first + \k * entryBytes + wAt(%esp)
.endm

// W[i + 16] = s1(W[i + 14]) + W[i + 9] + s0(W[i + 1]) + W[i], for the
// round whose entry is at offset o from ESP + 2 ESI. W[i + 14] comes in p,
// which is then free; the new word is stored and left in sum; t is changed.
.macro schedule o, p, sum, t
    movl \p, \sum
    rorl $2, \sum
    xorl \p, \sum
    rorl $17, \sum
    shrl $10, \p
    xorl \p, \sum                        // s1 = ror 17 ^ ror 19 ^ shr 10
    movl wAt + \o + 1 * entryBytes(%esp,%esi,2), \p
    movl \p, \t
    rorl $11, \t
    xorl \p, \t
    rorl $7, \t
    shrl $3, \p
    xorl \p, \t                          // s0 = ror 7 ^ ror 18 ^ shr 3
    addl \t, \sum
    addl wAt + \o + 9 * entryBytes(%esp,%esi,2), \sum
    addl wAt + \o(%esp,%esi,2), \sum
    movl \sum, wAt + \o + 16 * entryBytes(%esp,%esi,2)
.endm

// One round whose entry is at offset o from ESP + 2 ESI, its K at
// shaConstants + k + ESI. The round's a comes in a, which is left holding
// a ^ b; bc holds b ^ c and is then free; the new a is stored and left in
// na; t is changed.
.macro round o, k, a, bc, na, t
    movl eAt + \o(%esp,%esi,2), \na
    rorl $14, \na
    xorl eAt + \o(%esp,%esi,2), \na
    rorl $5, \na
    xorl eAt + \o(%esp,%esi,2), \na
    rorl $6, \na                         // S1(e) = ror 6 ^ ror 11 ^ ror 25
    movl fAt + \o(%esp,%esi,2), \t
    xorl gAt + \o(%esp,%esi,2), \t
    andl eAt + \o(%esp,%esi,2), \t
    xorl gAt + \o(%esp,%esi,2), \t       // Ch(e, f, g) = ((f ^ g) & e) ^ g
    addl \t, \na
    addl hAt + \o(%esp,%esi,2), \na
    addl wAt + \o(%esp,%esi,2), \na
    addl shaConstants + \k(%esi), \na    // T1 = h + S1 + Ch + W[i] + K[i]
    addl \na, dAt + \o(%esp,%esi,2)      // the new e: d + T1, in d's slot
    movl \a, \t
    rorl $9, \t
    xorl \a, \t
    rorl $11, \t
    xorl \a, \t
    rorl $2, \t                          // S0(a) = ror 2 ^ ror 13 ^ ror 22
    addl \t, \na
    xorl bAt + \o(%esp,%esi,2), \a       // a ^ b
    andl \a, \bc
    xorl bAt + \o(%esp,%esi,2), \bc      // Maj(a, b, c)
    addl \bc, \na
    movl \na, newAAt + \o(%esp,%esi,2)   // the new a: T1 + S0 + Maj
.endm

// Round i + n of a pass of rounds 0 to 47 (i the pass's first, ESI
// 4 i - 4 * 48), with the schedule word of round i + n + 16. The registers
// it finds: a the round's a, bc b ^ c, p W[i + n + 14], q W[i + n + 15],
// f1 and f2 free. It leaves them one place along: the new a in p, W[i + n +
// 15] in q, W[i + n + 16] in f1, f2 and bc free, a ^ b in a.
.macro scheduledRound n, a, p, q, f1, f2, bc
    schedule first+(48+\n)*entryBytes, \p, \f1, \f2
    round first+(48+\n)*entryBytes, 4*(48+\n), \a, \bc, \p, \f2
.endm

// Round i + n of a pass of rounds 48 to 63 (ESI 4 i - 4 * 64): as round,
// a, bc, na and t going one place along from round to round.
.macro lastRound n, a, na, t, bc
    round first+(64+\n)*entryBytes, 4*(64+\n), \a, \bc, \na, \t
.endm

    .globl dosSha256Blocks
dosSha256Blocks:
    pushl %ebp
    pushl %edi
    pushl %esi
    pushl %ebx
    subl $frameBytes, %esp
1:  // W[0 .. 15]: the block's big-endian words; W[14] and W[15] stay in EAX
    // and EBX for the first schedule word.
    movl blocksArg(%esp), %esi
    .irp k, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13
    bigEndian \k, %ecx, %cl, %ch
    .endr
    bigEndian 14, %eax, %al, %ah
    bigEndian 15, %ebx, %bl, %bh
    // Slots -4 .. 3: h, g, f, e, d, c, b, a of the state; a in EDI and
    // b ^ c in EBP.
    movl stateArg(%esp), %esi
    .irp k, 7, 6, 5, 4, 3
    movl 4 * \k(%esi), %ecx
    movl %ecx, first + (3 - \k) * entryBytes(%esp)
    .endr
    movl 8(%esi), %ecx
    movl %ecx, first + 1 * entryBytes(%esp)
    movl 4(%esi), %ebp
    movl %ebp, first + 2 * entryBytes(%esp)
    xorl %ecx, %ebp
    movl (%esi), %edi
    movl %edi, first + 3 * entryBytes(%esp)
    movl $-4 * 48, %esi
2:  // rounds 0 to 47, six a pass, with the schedule 16 rounds ahead
    scheduledRound 0, %edi, %eax, %ebx, %ecx, %edx, %ebp
    scheduledRound 1, %eax, %ebx, %ecx, %edx, %ebp, %edi
    scheduledRound 2, %ebx, %ecx, %edx, %ebp, %edi, %eax
    scheduledRound 3, %ecx, %edx, %ebp, %edi, %eax, %ebx
    scheduledRound 4, %edx, %ebp, %edi, %eax, %ebx, %ecx
    scheduledRound 5, %ebp, %edi, %eax, %ebx, %ecx, %edx
    addl $4 * 6, %esi
    jnz 2b
    // a in EDI and b ^ c in EBP again, as at round 0.
    movl $-4 * 16, %esi
3:  // rounds 48 to 63, four a pass
    lastRound 0, %edi, %eax, %ebx, %ebp
    lastRound 1, %eax, %ebx, %ebp, %edi
    lastRound 2, %ebx, %ebp, %edi, %eax
    lastRound 3, %ebp, %edi, %eax, %ebx
    addl $4 * 4, %esi
    jnz 3b
    // The state plus h, g, f, e, d, c, b, a in slots 60 .. 67.
    movl stateArg(%esp), %esi
    .irp k, 0, 1, 2, 3, 4, 5, 6, 7
    movl first + (67 - \k) * entryBytes(%esp), %eax
    addl %eax, 4 * \k(%esi)
    .endr
    addl $64, blocksArg(%esp)
    decl countArg(%esp)
    jnz 1b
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
