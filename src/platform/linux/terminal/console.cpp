#include "platform/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/terminal/terminal.h"

// Straight to standard output with write(2), no buffer in between, so that
// the progress line shows as it changes.
void consoleWrite(const uint8_t* bytes, uint32_t count) {
    terminalStartOutput();
    while (count > 0) {
        ssize_t written = write(STDOUT_FILENO, bytes, count);
        if (written > 0) {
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
