#include "ops/checksums.h"

#include <cstring>

// CRC-32 as zlib computes it (the reflected polynomial EDB88320h), from a
// 16-entry table of the nibbles.
static const uint32_t crcNibbleTable[16] = {
    0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu, 0x76DC4190u, 0x6B6B51F4u,
    0x4DB26158u, 0x5005713Cu, 0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu,
    0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu,
};

// A byte at a time, the table worked out from the nibbles' at the first
// start: one look-up a byte, and 1 KiB of memory rather than of the
// program's image, which matters in the DOS program's segment. The DOS
// program takes four bytes a look-up round (slicing by four) and has three
// tables more: slice[k][b] is the remainder of byte b followed by k zero
// bytes, so that the four bytes of a word are looked up at once.
#if PAGEWRIGHT_DOS_PROGRAM
constexpr uint32_t crcSlices = 4;
#else
constexpr uint32_t crcSlices = 1;
#endif
struct CrcByteTable {
    bool ready;                      // entries filled
    uint32_t slice[crcSlices][256];  // slice[0]: the CRC of each byte value, reflected
};
static CrcByteTable crcByteTable;

void crc32Start(Crc32* crc) {
    crc->value = 0xFFFFFFFFu;
    if (!crcByteTable.ready) {
        uint32_t(&byte)[256] = crcByteTable.slice[0];
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t value = b;
            value = (value >> 4) ^ crcNibbleTable[value & 0x0F];
            value = (value >> 4) ^ crcNibbleTable[value & 0x0F];
            byte[b] = value;
        }
        for (uint32_t k = 1; k < crcSlices; ++k) {
            for (uint32_t b = 0; b < 256; ++b) {
                const uint32_t before = crcByteTable.slice[k - 1][b];
                crcByteTable.slice[k][b] = (before >> 8) ^ byte[before & 0xFF];
            }
        }
        crcByteTable.ready = true;
    }
}

#if PAGEWRIGHT_DOS_PROGRAM
// The DOS program's loop is 386 assembly (its backend's sha256.S), sixteen
// bytes a pass by the four slices: a quarter of the instructions of the
// 16-bit code compiled from the loop below.
extern "C" uint32_t dosCrc32Add(uint32_t value, const uint8_t* bytes, uint32_t count,
                                const uint32_t slices[crcSlices][256]);

void crc32Add(Crc32* crc, const uint8_t* bytes, uint32_t count) {
    crc->value = dosCrc32Add(crc->value, bytes, count, crcByteTable.slice);
}
#else
void crc32Add(Crc32* crc, const uint8_t* bytes, uint32_t count) {
    uint32_t value = crc->value;
    for (uint32_t i = 0; i < count; ++i) {
        value = (value >> 8) ^ crcByteTable.slice[0][(value ^ bytes[i]) & 0xFF];
    }
    crc->value = value;
}
#endif

uint32_t crc32Value(const Crc32* crc) {
    return crc->value ^ 0xFFFFFFFFu;
}

// SHA-256 as FIPS 180-4 defines it.
#if PAGEWRIGHT_DOS_PROGRAM
// The DOS program compresses blocks in 386 assembly (its backend's
// sha256.S), which takes far fewer instructions than the 16-bit code
// compiled from the loop below; the constants are its own.
extern "C" void dosSha256Blocks(uint32_t state[8], const uint8_t* blocks, uint32_t count);

static void shaCompressBlocks(uint32_t state[8], const uint8_t* blocks, uint32_t count) {
    dosSha256Blocks(state, blocks, count);
}
#else
static const uint32_t shaRoundConstants[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u,
};

static uint32_t rotateRight(uint32_t value, uint32_t count) {
    return (value >> count) | (value << (32 - count));
}

// One 64-byte block into the state.
static void shaCompress(uint32_t state[8], const uint8_t* block) {
    uint32_t w[16];
    const uint8_t* in = block;  // big-endian words, four bytes each
    for (uint32_t i = 0; i < 16; ++i, in += 4) {
        w[i] = static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
               static_cast<uint32_t>(in[2]) << 8 | in[3];
    }
    uint32_t v[8];
    memcpy(v, state, sizeof v);
    for (uint32_t i = 0; i < 64; ++i) {
        // The message schedule in a ring of 16 words.
        if (i >= 16) {
            uint32_t w15 = w[(i - 15) & 15];
            uint32_t w2 = w[(i - 2) & 15];
            uint32_t s0 = rotateRight(w15, 7) ^ rotateRight(w15, 18) ^ (w15 >> 3);
            uint32_t s1 = rotateRight(w2, 17) ^ rotateRight(w2, 19) ^ (w2 >> 10);
            w[i & 15] += s0 + w[(i - 7) & 15] + s1;
        }
        uint32_t s1 = rotateRight(v[4], 6) ^ rotateRight(v[4], 11) ^ rotateRight(v[4], 25);
        uint32_t choose = (v[4] & v[5]) ^ (~v[4] & v[6]);
        uint32_t t1 = v[7] + s1 + choose + shaRoundConstants[i] + w[i & 15];
        uint32_t s0 = rotateRight(v[0], 2) ^ rotateRight(v[0], 13) ^ rotateRight(v[0], 22);
        uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        uint32_t t2 = s0 + majority;
        v[7] = v[6];
        v[6] = v[5];
        v[5] = v[4];
        v[4] = v[3] + t1;
        v[3] = v[2];
        v[2] = v[1];
        v[1] = v[0];
        v[0] = t1 + t2;
    }
    for (uint32_t i = 0; i < 8; ++i) {
        state[i] += v[i];
    }
}

static void shaCompressBlocks(uint32_t state[8], const uint8_t* blocks, uint32_t count) {
    for (uint32_t left = count; left > 0; --left, blocks += 64) {
        shaCompress(state, blocks);
    }
}
#endif

void sha256Start(Sha256* sha) {
    static const uint32_t initial[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                        0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
    memcpy(sha->state, initial, sizeof initial);
    sha->used = 0;
    sha->length = 0;
}

void sha256Add(Sha256* sha, const uint8_t* bytes, uint32_t count) {
    sha->length += count;
    // Whole blocks straight from the input; the rest in whole runs into the
    // record's block, not byte by byte.
    while (count > 0) {
        if (sha->used == 0 && count >= 64) {
            const uint32_t whole = count / 64 * 64;
            shaCompressBlocks(sha->state, bytes, whole / 64);
            bytes += whole;
            count -= whole;
            continue;
        }
        uint32_t take = 64 - sha->used;
        if (take > count) {
            take = count;
        }
        memcpy(sha->block + sha->used, bytes, take);
        sha->used += take;
        bytes += take;
        count -= take;
        if (sha->used == 64) {
            shaCompressBlocks(sha->state, sha->block, 1);
            sha->used = 0;
        }
    }
}

void sha256Finish(Sha256* sha, uint8_t digest[sha256Bytes]) {
    uint64_t bits = sha->length * 8;
    static const uint8_t one = 0x80;
    static const uint8_t zero = 0;
    sha256Add(sha, &one, 1);
    while (sha->used != 56) {
        sha256Add(sha, &zero, 1);
    }
    for (int shift = 56; shift >= 0; shift -= 8) {
        uint8_t byte = static_cast<uint8_t>(bits >> shift);
        sha256Add(sha, &byte, 1);
    }
    uint8_t* out = digest;  // big-endian, four bytes a word
    for (uint32_t i = 0; i < 8; ++i, out += 4) {
        out[0] = static_cast<uint8_t>(sha->state[i] >> 24);
        out[1] = static_cast<uint8_t>(sha->state[i] >> 16);
        out[2] = static_cast<uint8_t>(sha->state[i] >> 8);
        out[3] = static_cast<uint8_t>(sha->state[i]);
    }
}
