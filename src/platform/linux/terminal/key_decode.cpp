#include "platform/linux/terminal/key_decode.h"

static constexpr uint8_t byteEscape = 0x1B;
static constexpr KeyPress sequenceKey = {scanOther, 0x00};  // cursor and function keys
static constexpr KeyPress altKey = {scanOther, 0x00};       // Alt with a character key

// A control sequence: ESC '[', parameter and intermediate bytes (20h to
// 3Fh), then one final byte (40h to 7Eh). The Linux console's function keys
// F1 to F5 are ESC '[' '[' and one letter.
static KeyDecode decodeControlSequence(const uint8_t* bytes, uint32_t count, bool inputPaused,
                                       KeyPress* key, uint32_t* used) {
    *key = sequenceKey;
    uint32_t limit = count < keySequenceLimit ? count : keySequenceLimit;
    if (limit >= 3 && bytes[2] == '[') {
        if (limit >= 4) {
            *used = 4;
            return KeyDecode::key;
        }
    } else {
        for (uint32_t i = 2; i < limit; ++i) {
            uint8_t c = bytes[i];
            if (c >= 0x40 && c <= 0x7E) {
                *used = i + 1;
                return KeyDecode::key;
            }
            if (c < 0x20 || c > 0x3F) {
                // Not part of a sequence: it ends here, and the byte is a key
                // of its own.
                *used = i;
                return KeyDecode::key;
            }
        }
    }
    if (!inputPaused && count < keySequenceLimit) {
        return KeyDecode::needMore;
    }
    *used = limit;
    return KeyDecode::key;
}

KeyDecode decodeKey(const uint8_t* bytes, uint32_t count, bool inputPaused, KeyPress* key,
                    uint32_t* used) {
    uint8_t b = bytes[0];
    *used = 1;
    switch (b) {
        case 0x0D:
        case 0x0A:
            *key = {scanEnter, 0x0D};
            return KeyDecode::key;
        case 0x7F:
        case 0x08:
            *key = {scanBackspace, 0x08};
            return KeyDecode::key;
        case byteEscape:
            break;
        default:
            *key = {scanOther, b};
            return KeyDecode::key;
    }
    *key = {scanEscape, byteEscape};
    if (count == 1) {
        return inputPaused ? KeyDecode::key : KeyDecode::needMore;
    }
    if (bytes[1] == '[') {
        return decodeControlSequence(bytes, count, inputPaused, key, used);
    }
    if (bytes[1] == 'O') {
        // ESC 'O' and one byte: keypad and F1 to F4 on many terminals.
        *key = sequenceKey;
        if (count >= 3) {
            *used = 3;
            return KeyDecode::key;
        }
        if (!inputPaused) {
            return KeyDecode::needMore;
        }
        *used = 2;
        return KeyDecode::key;
    }
    if (bytes[1] >= 0x20 && bytes[1] <= 0x7E) {
        // ESC and a printable character in one piece is what terminals send
        // for Alt with that key (a person cannot type Esc and a key that
        // fast). On a PC that is one key without a character: no command,
        // no confirmation, no Esc.
        *key = altKey;
        *used = 2;
        return KeyDecode::key;
    }
    // ESC and a control character, a second ESC or a byte above 7Eh: a
    // lone Esc, and the next byte is a key of its own.
    return KeyDecode::key;
}
