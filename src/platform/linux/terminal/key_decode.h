#pragma once
#include <cstdint>

#include "platform/keyboard.h"

// Turning terminal input bytes into keys, without any input or output so it
// can be checked on its own.

constexpr uint32_t keySequenceLimit = 16;  // bytes in one escape sequence at most

enum class KeyDecode : uint8_t {
    key,       // *key holds a key made of the first *used bytes
    needMore,  // the bytes may be the start of a longer sequence: wait briefly
};

// Decodes the first key of bytes[0..count), count >= 1. With inputPaused
// false, an ESC (or an unfinished sequence) at the end of the bytes gives
// needMore; with inputPaused true (no byte came within the short wait, or
// input has ended) the bytes at hand are decided on. ESC and a printable
// character (Alt with a key) are one key with character 00h.
KeyDecode decodeKey(const uint8_t* bytes, uint32_t count, bool inputPaused, KeyPress* key,
                    uint32_t* used);
