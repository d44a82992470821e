#include "platform/console.h"

#include "platform/dos/dos.h"

// DOS function 09h writes a text up to its first '$'. A text that holds a
// '$' of its own goes out whole through function 40h on standard output
// (handle 1) instead; the program's own texts never hold one.

static constexpr uint16_t standardOutput = 1;
static constexpr uint32_t chunkSize = 256;  // bytes handed to function 09h at a time

static char chunk[chunkSize + 1];  // one piece of the text, '$' behind it

static bool holdsDollar(const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (bytes[i] == '$') {
            return true;
        }
    }
    return false;
}

void consoleWrite(const uint8_t* bytes, uint32_t count) {
    if (holdsDollar(bytes, count)) {
        while (count > 0) {
            uint16_t piece = count > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(count);
            DosCall call = {0x4000, standardOutput, piece, dosOffset(bytes), false};
            dosCall(call);
            if (call.failed || call.ax == 0) {
                return;
            }
            bytes += call.ax;
            count -= call.ax;
        }
        return;
    }
    while (count > 0) {
        uint32_t piece = count > chunkSize ? chunkSize : count;
        for (uint32_t i = 0; i < piece; ++i) {
            chunk[i] = static_cast<char>(bytes[i]);
        }
        chunk[piece] = '$';
        DosCall call = {0x0900, 0, 0, dosOffset(chunk), false};
        dosCall(call);
        bytes += piece;
        count -= piece;
    }
}
