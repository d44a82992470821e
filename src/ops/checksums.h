#pragma once
#include <cstdint>

// The checksums the command line gives of an image: CRC-32 with the
// polynomial of zlib, gzip and PNG (reflected 04C11DB7h, start and final
// value FFFFFFFFh), and SHA-256. Both are fed the bytes in order, in pieces
// of any size, and need no memory beyond their records.

struct Crc32 {
    uint32_t value;  // the running remainder, inverted; crc32Value gives the checksum
};

void crc32Start(Crc32* crc);
void crc32Add(Crc32* crc, const uint8_t* bytes, uint32_t count);
uint32_t crc32Value(const Crc32* crc);

struct Sha256 {
    uint32_t state[8];   // the hash value so far, words H0 to H7
    uint8_t block[64];   // bytes of the current 64-byte block
    uint32_t used;       // bytes in block, 0..63
    uint64_t length;     // bytes fed in all
};

constexpr uint32_t sha256Bytes = 32;

void sha256Start(Sha256* sha);
void sha256Add(Sha256* sha, const uint8_t* bytes, uint32_t count);
// Ends the hash (the record is spent) and gives its 32 bytes.
void sha256Finish(Sha256* sha, uint8_t digest[sha256Bytes]);
