// The emulated ppdev's log and options: what the calls did, one a line,
// and the arguments tools/with-emulated-ppdev passes in the environment.

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "host/host_config.h"
#include "platform/bench/bench.h"
#include "platform/result.h"

#include "emulated_ppdev_state.h"

namespace emulatedppdev {

RealCalls real;
Emulation emulation;

void resolve() {
    if (real.open == nullptr) {
        real.open = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
        real.openat =
            reinterpret_cast<int (*)(int, const char*, int, ...)>(dlsym(RTLD_NEXT, "openat"));
        real.close = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"));
        real.ioctl = reinterpret_cast<int (*)(int, unsigned long, ...)>(dlsym(RTLD_NEXT, "ioctl"));
        real.access = reinterpret_cast<int (*)(const char*, int)>(dlsym(RTLD_NEXT, "access"));
    }
}

void complain(const char* format, ...) __attribute__((format(printf, 1, 2)));
void complain(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    fprintf(stderr, "emulated ppdev: %s\n", text);
}

const char* errorName(int error) {
    switch (error) {
        case 0: return "ok";
        case EACCES: return "EACCES";
        case EBUSY: return "EBUSY";
        case EINVAL: return "EINVAL";
        case ENOENT: return "ENOENT";
        case ENODEV: return "ENODEV";
        case EIO: return "EIO";
        case EFAULT: return "EFAULT";
        case EPERM: return "EPERM";
        case ENXIO: return "ENXIO";
        default: return "error";
    }
}

void writeLog(const char* text) {
    if (emulation.logPath == nullptr) {
        return;
    }
    if (emulation.logFd < 0) {
        resolve();
        // Never waiting, as the bench's own files: a FIFO that nothing reads
        // is refused, and one whose reader does not keep up stops the log.
        emulation.logFd = real.open(emulation.logPath, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND |
                                                           O_CLOEXEC | O_NONBLOCK, 0644);
        if (emulation.logFd < 0) {
            complain("cannot create the log %s: %s", emulation.logPath, strerror(errno));
            emulation.logPath = nullptr;
            return;
        }
    }
    size_t length = strlen(text);
    ssize_t written = write(emulation.logFd, text, length);
    if (written != static_cast<ssize_t>(length)) {
        complain("cannot write the log %s: %s; the log stops here", emulation.logPath,
                 written < 0 ? strerror(errno) : "its reader does not keep up");
        emulation.logPath = nullptr;
    }
}

// The register accesses since the last line, as one line:
//   access FD ok|ERRNO PPWDATA n PPRSTATUS n other n
void flushRun() {
    AccessRun& run = emulation.run;
    if (run.fd < 0) {
        return;
    }
    char line[160];
    snprintf(line, sizeof line, "access %d %s PPWDATA %llu PPRSTATUS %llu other %llu\n", run.fd,
             errorName(run.error), static_cast<unsigned long long>(run.writes),
             static_cast<unsigned long long>(run.reads),
             static_cast<unsigned long long>(run.others));
    run = AccessRun{-1, 0, 0, 0, 0};
    writeLog(line);
}

// One call, one line: "open PATH -> FD|ERRNO", "ioctl FD NAME -> ok|ERRNO",
// "close FD -> ok", "access PATH -> ok|ERRNO", "ioperm -> EPERM"; register
// accesses are counted into runs (flushRun).
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char* format, ...) {
    if (emulation.logPath == nullptr) {
        return;
    }
    flushRun();
    char line[640];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    strcat(line, "\n");
    writeLog(line);
}

void countAccess(int fd, int error, unsigned long request) {
    if (emulation.logPath == nullptr) {
        return;
    }
    AccessRun& run = emulation.run;
    if (run.fd != fd || run.error != error) {
        flushRun();
        run.fd = fd;
        run.error = error;
    }
    if (request == PPWDATA) {
        ++run.writes;
    } else if (request == PPRSTATUS) {
        ++run.reads;
    } else {
        ++run.others;
    }
}

uint64_t nowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

bool parseCount(const char* text, uint64_t* value) {
    if (*text == '\0') {
        return false;
    }
    uint64_t result = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9' || result > 1000000000000ull) {
            return false;
        }
        result = result * 10 + static_cast<uint64_t>(*text - '0');
    }
    *value = result;
    return true;
}

// Takes the faults and options of the emulated ppdev; true when the argument
// (with its value, at *i) was one.
bool ownOption(int argc, char** argv, int* i) {
    const char* name = argv[*i];
    const char* value = nullptr;
    if (strcmp(name, "--log") == 0 || strcmp(name, "--fault") == 0 ||
        strcmp(name, "--access-ns") == 0) {
        if (*i + 1 >= argc) {
            return false;
        }
        value = argv[*i + 1];
    } else {
        return false;
    }
    if (strcmp(name, "--log") == 0) {
        emulation.logPath = value;
        ++*i;
        return true;
    }
    uint64_t count = 0;
    if (strcmp(name, "--access-ns") == 0) {
        if (!parseCount(value, &count) || count > 1000000) {
            complain("--access-ns takes a count of nanoseconds up to 1000000, not %s", value);
            emulation.broken = true;
        }
        emulation.accessNs = count;
        ++*i;
        return true;
    }
    if (strcmp(value, "eacces") == 0) {
        emulation.faultEacces = true;
    } else if (strcmp(value, "ebusy") == 0) {
        emulation.faultEbusy = true;
    } else if (strcmp(value, "usb-lp-only") == 0) {
        emulation.faultUsbOnly = true;
    } else if (strncmp(value, "vanish-after=", 13) == 0 && parseCount(value + 13, &count)) {
        emulation.failure = Failure::enodev;
        emulation.failureAfter = count;
    } else if (strncmp(value, "io-error-after=", 15) == 0 && parseCount(value + 15, &count)) {
        emulation.failure = Failure::eio;
        emulation.failureAfter = count;
    } else if (strncmp(value, "vanish-at-enable-on=", 20) == 0 && parseCount(value + 20, &count) &&
               count > 0) {
        emulation.failAtEnableLevel = 1;
        emulation.enableSwitchesLeft = count - 1;
    } else if (strncmp(value, "vanish-at-enable-off=", 21) == 0 &&
               parseCount(value + 21, &count) && count > 0) {
        emulation.failAtEnableLevel = 0;
        emulation.enableSwitchesLeft = count - 1;
    } else {
        return false;  // a fault of the bench's
    }
    ++*i;
    return true;
}

// Reads the options once: the emulated ppdev's own, then the bench's.
void configure() {
    if (emulation.configured) {
        return;
    }
    emulation.configured = true;
    emulation.logFd = -1;
    emulation.claimant = -1;
    emulation.failAtEnableLevel = 2;
    emulation.run = AccessRun{-1, 0, 0, 0, 0};
    for (Opened& slot : emulation.opened) {
        slot.fd = -1;
    }
    benchDefaultSettings(&emulation.settings);
    const char* text = getenv("PAGEWRIGHT_EMULATED_PPDEV");
    emulation.argumentText = strdup(text != nullptr ? text : "");
    char* benchArguments[64];
    int benchCount = 0;
    benchArguments[benchCount++] = const_cast<char*>("with-emulated-ppdev");
    int count = 1;
    emulation.arguments[0] = benchArguments[0];
    for (char* line = strtok(emulation.argumentText, "\n"); line != nullptr && count < 63;
         line = strtok(nullptr, "\n")) {
        emulation.arguments[count++] = line;
    }
    emulation.arguments[count] = nullptr;
    emulation.argumentCount = count;
    for (int i = 1; i < count; ++i) {
        if (ownOption(count, emulation.arguments, &i)) {
            continue;
        }
        benchArguments[benchCount++] = emulation.arguments[i];
    }
    benchArguments[benchCount] = nullptr;
    if (benchParseOptions(benchCount, benchArguments, &emulation.settings) != resultOk) {
        complain("%s", benchError());
        emulation.broken = true;
    } else if (emulation.settings.realTime || emulation.settings.listChips ||
               emulation.settings.showHelp) {
        complain("--real-time, --list-chips and --help are not options of the emulated port");
        emulation.broken = true;
    } else {
        // Checked before any of them is opened, the log included.
        const BenchOutputFile written[] = {{"image", emulation.settings.imagePath},
                                           {"trace", emulation.settings.tracePath},
                                           {"log", emulation.logPath}};
        if (benchCheckOutputFiles(written, 3) != resultOk) {
            complain("%s", benchError());
            emulation.broken = true;
            emulation.logPath = nullptr;
        }
    }
    emulation.settings.hostTime = true;
}

}  // namespace emulatedppdev
