#include "platform/output.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/posix/standard_descriptors.h"
#include "platform/process.h"
#include "platform/result.h"

// write(2) on descriptors 1 and 2, no buffer in between. A termination
// signal that arrives while the output blocks is acted on.
Result outputWrite(uint8_t stream, const char* bytes, uint32_t count) {
    const int fd = stream == outputErrors ? STDERR_FILENO : STDOUT_FILENO;
    if (posixStandardClosedAtStart(fd)) {
        errno = EBADF;
        return resultFailed;  // closed when the program started: /dev/null only stands in
    }
    while (count > 0) {
        processPollTermination();
        ssize_t written = write(fd, bytes, count);
        if (written > 0) {
            bytes += written;
            count -= static_cast<uint32_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            struct pollfd ready = {fd, POLLOUT, 0};
            poll(&ready, 1, -1);
        } else {
            return resultFailed;  // the stream is gone, or full
        }
    }
    return resultOk;
}

bool outputIsTerminal(uint8_t stream) {
    return isatty(stream == outputErrors ? STDERR_FILENO : STDOUT_FILENO) == 1;
}

// TIOCGWINSZ at each call: the kernel updates the size when the terminal is
// resized (and sends SIGWINCH), so the next drawing after a resize fits the
// new width without a handler of its own.
uint16_t outputColumns(uint8_t stream) {
    struct winsize size = {};
    if (ioctl(stream == outputErrors ? STDERR_FILENO : STDOUT_FILENO, TIOCGWINSZ, &size) != 0 ||
        size.ws_col == 0) {
        return 80;
    }
    return size.ws_col;
}
