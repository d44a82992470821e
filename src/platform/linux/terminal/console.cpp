#include "platform/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/terminal/terminal.h"
#include "platform/process.h"

// What has gone out, as far as the line the cursor stands on is concerned.
struct ConsoleState {
    bool wrote;            // anything has been written
    uint8_t lastBytes[2];  // the last two bytes written, oldest first
};

static ConsoleState console;

static void noteWritten(const uint8_t* bytes, uint32_t count) {
    console.wrote = true;
    if (count >= 2) {
        console.lastBytes[0] = bytes[count - 2];
    } else {
        console.lastBytes[0] = console.lastBytes[1];
    }
    console.lastBytes[1] = bytes[count - 1];
}

// Straight to standard output with write(2), no buffer in between, so that
// the progress line shows as it changes. Output that nobody takes blocks
// here; a termination signal then interrupts the write and is acted on.
void consoleWrite(const uint8_t* bytes, uint32_t count) {
    terminalStartOutput();
    while (count > 0) {
        processPollTermination();
        ssize_t written = write(STDOUT_FILENO, bytes, count);
        if (written > 0) {
            noteWritten(bytes, static_cast<uint32_t>(written));
            bytes += written;
            count -= static_cast<uint32_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            // Standard output was left non-blocking by someone else: wait
            // until it takes bytes again.
            struct pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
            poll(&ready, 1, -1);
        } else {
            return;  // the screen is gone (hung up, closed pipe): nothing to show
        }
    }
}

void consoleEndLine() {
    static const uint8_t lineBreak[] = {'\n', '\r'};
    if (!console.wrote || (console.lastBytes[0] == '\n' && console.lastBytes[1] == '\r')) {
        return;
    }
    // A short wait: a terminal that is merely busy takes the two bytes in
    // time, output that nobody reads does not get them.
    constexpr int waitMs = 100;
    struct pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
    if (poll(&ready, 1, waitMs) == 1 && (ready.revents & POLLOUT) != 0) {
        ssize_t written = write(STDOUT_FILENO, lineBreak, sizeof lineBreak);
        if (written > 0) {
            noteWritten(lineBreak, static_cast<uint32_t>(written));
        }
    }
}
