#include "platform/output.h"

#include "platform/dos/dos.h"

// Handles 1 and 2 with function 40h; whether one is the console, with
// function 4400h (device information: bit 7 a device, bit 1 the console's
// output).
static constexpr uint16_t largestPiece = 0xFF00;

void outputWrite(uint8_t stream, const char* bytes, uint32_t count) {
    while (count > 0) {
        uint16_t piece = count > largestPiece ? largestPiece : static_cast<uint16_t>(count);
        DosCall call = {0x4000, stream, piece, dosOffset(bytes), false};
        dosCall(call);
        if (call.failed || call.ax == 0) {
            return;
        }
        bytes += call.ax;
        count -= call.ax;
    }
}

bool outputIsTerminal(uint8_t stream) {
    DosCall call = {0x4400, stream, 0, 0, false};
    dosCall(call);
    return !call.failed && (call.dx & 0x82) == 0x82;
}
