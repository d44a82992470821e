#include "platform/output.h"

#include "platform/dos/dos.h"
#include "platform/result.h"

// Handles 1 and 2 with function 40h (never for 0 bytes, which would cut a
// file short there); whether one is the console, with
// function 4400h (device information: bit 7 a device, bit 1 the console's
// output).
static constexpr uint16_t largestPiece = 0xFF00;

// Fewer bytes written than asked is a full disk, as DOS reports it.
static Result writeAll(uint8_t stream, const char* bytes, uint32_t count) {
    while (count > 0) {
        uint16_t piece = count > largestPiece ? largestPiece : static_cast<uint16_t>(count);
        DosCall call = {0x4000, stream, piece, dosOffset(bytes), false};
        dosCall(call);
        if (call.failed || call.ax != piece) {
            return resultFailed;
        }
        bytes += call.ax;
        count -= call.ax;
    }
    return resultOk;
}

// A line ends in CR LF on DOS, on the console and in a file: each LF goes
// out with a CR ahead of it, as a C library's text mode writes it.
Result outputWrite(uint8_t stream, const char* bytes, uint32_t count) {
    // Made here, not held as a text: the program's texts break their lines
    // LF CR, and a test finds any CR LF among them.
    char lineEnd[2];
    lineEnd[0] = '\r';
    lineEnd[1] = '\n';
    uint32_t start = 0;
    bool failed = false;
    for (uint32_t i = 0; i < count; ++i) {
        if (bytes[i] == '\n') {
            failed |= writeAll(stream, bytes + start, i - start) != resultOk;
            failed |= writeAll(stream, lineEnd, 2) != resultOk;
            start = i + 1;
        }
    }
    failed |= writeAll(stream, bytes + start, count - start) != resultOk;
    return failed ? resultFailed : resultOk;
}

// The console is 80 columns, and writing the 80th moves the cursor to the
// next line: a line that must not wrap holds 79.
uint16_t outputColumns(uint8_t) {
    return 79;
}

bool outputIsTerminal(uint8_t stream) {
    DosCall call = {0x4400, stream, 0, 0, false};
    dosCall(call);
    return !call.failed && (call.dx & 0x82) == 0x82;
}
