#include "platform/linux/posix/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/posix/posix_files.h"

// Which of descriptors 0 to 2 were closed when the program started.
static bool closedAtStart[3];

// Descriptors 0 to 2 must be open before anything else opens a file: a
// chip image or a trace that landed on a closed descriptor 1 would take in
// the console's text, one on descriptor 0 would be read as keys. Each closed
// one is opened on /dev/null, before main and before any other constructor.
// Without /dev/null there is no safe way to run at all.
__attribute__((constructor(101))) static void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor, so it lands on fd.
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            _exit(1);
        }
        closedAtStart[fd] = true;
    }
}

bool posixStandardClosedAtStart(int fd) {
    return fd >= 0 && fd <= 2 && closedAtStart[fd];
}

Result posixOpenStandardOutputAsFound(FileHandle* handle) {
    if (closedAtStart[STDOUT_FILENO]) {
        *handle = noFile;
        errno = EBADF;
        return resultFailed;
    }
    return posixFileOpenStandardOutput(handle);
}
