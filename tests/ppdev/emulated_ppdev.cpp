// An emulated ppdev for tests: preloaded into the unchanged pagewright, it
// stands in for the kernel's side of one parallel port. The port exists as
// /proc/sys/dev/parport/parport0/base-addr and /dev/parport0, with the base
// that spicfg.txt in the working folder names; its data and status registers
// are the bench's emulated adapter and chip, reached through benchPortAccess
// with the time on CLOCK_MONOTONIC since the bench started.
//
// What the kernel's ppdev does, this does: every ioctl but PPCLAIM is
// refused with EINVAL until the port is claimed; a second PPCLAIM on the same
// descriptor is EINVAL; after the claim the data lines drive (PPDATADIR 0)
// until PPDATADIR says otherwise; PPRELEASE gives the port up; close releases
// a port still claimed, as the kernel does, and the log says so. One
// claimant at a time: the kernel puts a second claimant to sleep until the
// first releases, which in one thread never happens, so here it gets EBUSY.
//
// Everything comes from the environment variable PAGEWRIGHT_EMULATED_PPDEV,
// one argument a line (tools/with-emulated-ppdev writes it):
//   the bench's options: --chip, --image, --trace, --fault NAME, --wiring
//   --fault eacces          opening /dev/parport0 fails with EACCES
//   --fault ebusy           PPCLAIM fails with EBUSY (another driver holds it)
//   --fault vanish-after=N  after N register accesses every one fails, ENODEV
//   --fault io-error-after=N  the same with EIO
//   --fault vanish-at-enable-on=N  the N-th PPWDATA that switches ENABLE on
//                           fails, ENODEV, and so does every access after it
//   --fault vanish-at-enable-off=N  the same at the N-th switch of ENABLE off
//                           (ENABLE counts as off before the first PPWDATA)
//   --fault usb-lp-only     no parallel port, only the USB printer /dev/usb/lp0
//   --log FILE              every call, one a line (see logLine)
//   --access-ns N           each register access takes N ns (default 0), its
//                           line changing or its sample taken at the end, as
//                           on a real port; 1000 is an ISA-speed port
//
// Only the interposed C library functions leave this library (it is built
// with hidden visibility); the bench and the configuration reader inside it
// never meet the program's own copies.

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

#define EXPORTED extern "C" __attribute__((visibility("default")))

namespace {

using namespace emulatedppdev;

// Starts the bench at the program's first look at a parallel port: the
// configuration has been read by then, and a shell that only passes the
// library on to the program starts no bench of its own.
bool started() {
    configure();
    if (emulation.broken) {
        return false;
    }
    if (emulation.started) {
        return true;
    }
    // The base and the wiring as the program reads them, from its own reader.
    BenchWiring wiring;
    if (benchReadConfig(configFileName, &emulation.base, &wiring) != resultOk) {
        complain("no usable spicfg.txt in the working folder: no port is emulated");
        emulation.broken = true;
        return false;
    }
    if (benchStart(&emulation.settings) != resultOk) {
        complain("%s", benchError());
        emulation.broken = true;
        return false;
    }
    emulation.originNs = nowNs();
    emulation.started = true;
    emulation.wiring = wiring;
    benchAttachPort(emulation.base, &wiring);
    emulation.attached = true;
    return true;
}

bool startsWith(const char* path, const char* prefix) {
    return strncmp(path, prefix, strlen(prefix)) == 0;
}

// The paths this library answers for: the kernel's list of parallel ports,
// the ppdev devices and the USB printers.
bool emulatedPath(const char* path) {
    return path != nullptr && (startsWith(path, procFolder) || startsWith(path, deviceFolder) ||
                               startsWith(path, "/dev/usb/lp"));
}

bool portExists() {
    return !emulation.faultUsbOnly && started();
}

// A file holding text, as a read-only descriptor at its start.
int textFile(const char* text, int flags) {
    int fd = static_cast<int>(memfd_create("base-addr", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0));
    if (fd < 0) {
        return -1;
    }
    size_t length = strlen(text);
    if (write(fd, text, length) != static_cast<ssize_t>(length) || lseek(fd, 0, SEEK_SET) != 0) {
        int error = errno;
        real.close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

Opened* findOpened(int fd) {
    if (fd < 0 || !emulation.configured) {
        return nullptr;
    }
    for (Opened& slot : emulation.opened) {
        if (slot.fd == fd) {
            return &slot;
        }
    }
    return nullptr;
}

int fail(int error) {
    errno = error;
    return -1;
}

int openEmulated(const char* path, int flags) {
    resolve();
    configure();
    int fd = -1;
    int error = 0;
    if (strcmp(path, emulatedBaseFile) == 0 && portExists()) {
        // As the kernel lists it: base and base-hi in decimal, a tab between.
        char text[32];
        snprintf(text, sizeof text, "%u\t%u\n", emulation.base, emulation.base + 0x400u);
        fd = textFile(text, flags);
        error = fd < 0 ? errno : 0;
    } else if (strcmp(path, emulatedDevice) == 0 && portExists()) {
        if (emulation.faultEacces) {
            error = EACCES;
        } else {
            Opened* slot = nullptr;
            for (Opened& candidate : emulation.opened) {
                if (candidate.fd < 0) {
                    slot = &candidate;
                    break;
                }
            }
            if (slot == nullptr) {
                error = ENFILE;
            } else {
                fd = real.open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
                if (fd < 0) {
                    error = errno;
                } else {
                    *slot = Opened{fd, false, false, 0x00, 0x0C};
                }
            }
        }
    } else if (strcmp(path, usbPrinter) == 0 && emulation.faultUsbOnly) {
        fd = real.open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
        error = fd < 0 ? errno : 0;
    } else {
        error = ENOENT;
    }
    if (fd < 0) {
        logLine("open %s -> %s", path, errorName(error));
        return fail(error);
    }
    logLine("open %s -> %d", path, fd);
    return fd;
}

// PPWDATA, PPRSTATUS and the other register accesses, once claimed.
// True when this PPWDATA is the switch of ENABLE that the fault waits for;
// from then on every access fails as the port's loss does.
bool isFailingEnableSwitch(unsigned long request, const void* argument) {
    if (request != PPWDATA || emulation.failAtEnableLevel == 2) {
        return false;
    }
    const BenchWiring& wiring = emulation.wiring;
    uint8_t bit = (*static_cast<const uint8_t*>(argument) >> wiring.bit[lineEnable]) & 1;
    bool on = (bit ^ (wiring.inverted[lineEnable] ? 1 : 0)) != 0;
    bool switched = on != emulation.enableOn && on == (emulation.failAtEnableLevel == 1);
    emulation.enableOn = on;
    if (!switched) {
        return false;
    }
    if (emulation.enableSwitchesLeft > 0) {
        --emulation.enableSwitchesLeft;
        return false;
    }
    emulation.failure = Failure::enodev;
    emulation.failureAfter = emulation.registerAccesses - 1;
    emulation.failAtEnableLevel = 2;
    return true;
}

int registerAccess(Opened& port, unsigned long request, void* argument) {
    ++emulation.registerAccesses;
    isFailingEnableSwitch(request, argument);
    if (emulation.failure != Failure::none &&
        emulation.registerAccesses > emulation.failureAfter) {
        int error = emulation.failure == Failure::enodev ? ENODEV : EIO;
        countAccess(port.fd, error, request);
        return fail(error);
    }
    uint8_t* byte = static_cast<uint8_t*>(argument);
    // The access ends accessNs after it began; the line changes then.
    const uint64_t end = nowNs() + emulation.accessNs;
    uint64_t time = end - emulation.originNs;
    switch (request) {
        case PPWDATA:
            port.data = *byte;
            if (!port.reversed) {
                benchPortAccess(emulation.base, port.data, true, time);
            }
            break;
        case PPRSTATUS:
            *byte = benchPortAccess(static_cast<uint16_t>(emulation.base + 1), 0, false, time);
            break;
        case PPRDATA:
            *byte = port.reversed ? 0xFF : port.data;  // the pins, undriven when reversed
            break;
        case PPWCONTROL:
            port.control = *byte;
            break;
        case PPRCONTROL:
            *byte = port.control;
            break;
        case PPFCONTROL: {
            const ppdev_frob_struct* frob = static_cast<const ppdev_frob_struct*>(argument);
            port.control = static_cast<uint8_t>((port.control & ~frob->mask) ^ frob->val);
            break;
        }
    }
    countAccess(port.fd, 0, request);
    while (emulation.accessNs != 0 && nowNs() < end) {
    }
    return 0;
}

const char* requestName(unsigned long request) {
    switch (request) {
        case PPCLAIM: return "PPCLAIM";
        case PPRELEASE: return "PPRELEASE";
        case PPEXCL: return "PPEXCL";
        case PPDATADIR: return "PPDATADIR";
        case PPWDATA: return "PPWDATA";
        case PPRDATA: return "PPRDATA";
        case PPRSTATUS: return "PPRSTATUS";
        case PPWCONTROL: return "PPWCONTROL";
        case PPRCONTROL: return "PPRCONTROL";
        case PPFCONTROL: return "PPFCONTROL";
        default: return "unknown";
    }
}

int ioctlEmulated(Opened& port, unsigned long request, void* argument) {
    const char* name = requestName(request);
    bool registers = request == PPWDATA || request == PPRDATA || request == PPRSTATUS ||
                     request == PPWCONTROL || request == PPRCONTROL || request == PPFCONTROL;
    if (request == PPCLAIM) {
        int error = 0;
        if (port.claimed) {
            error = EINVAL;  // the kernel: "you've already got it"
        } else if (emulation.faultEbusy ||
                   (emulation.claimant >= 0 && emulation.claimant != port.fd)) {
            error = EBUSY;
        }
        if (error != 0) {
            logLine("ioctl %d PPCLAIM -> %s", port.fd, errorName(error));
            return fail(error);
        }
        port.claimed = true;
        port.reversed = false;  // a claim restores the forward direction
        emulation.claimant = port.fd;
        logLine("ioctl %d PPCLAIM -> ok", port.fd);
        return 0;
    }
    if (!port.claimed) {
        // The kernel: "claim the port first".
        logLine("ioctl %d %s before PPCLAIM -> EINVAL", port.fd, name);
        return fail(EINVAL);
    }
    if (registers) {
        if (argument == nullptr) {
            logLine("ioctl %d %s without an argument -> EFAULT", port.fd, name);
            return fail(EFAULT);
        }
        return registerAccess(port, request, argument);
    }
    if (request == PPDATADIR) {
        if (argument == nullptr) {
            logLine("ioctl %d PPDATADIR without an argument -> EFAULT", port.fd);
            return fail(EFAULT);
        }
        port.reversed = *static_cast<const int*>(argument) != 0;
        logLine("ioctl %d PPDATADIR %s -> ok", port.fd, port.reversed ? "reverse" : "forward");
        return 0;
    }
    if (request == PPRELEASE) {
        port.claimed = false;
        emulation.claimant = -1;
        logLine("ioctl %d PPRELEASE -> ok", port.fd);
        return 0;
    }
    logLine("ioctl %d %s (%#lx) -> EINVAL", port.fd, name, request);
    return fail(EINVAL);
}

int openWithPath(const char* path, int flags, mode_t mode, int directory) {
    if (emulatedPath(path)) {
        return openEmulated(path, flags);
    }
    resolve();
    if (directory == AT_FDCWD) {
        return real.open(path, flags, mode);
    }
    return real.openat(directory, path, flags, mode);
}

mode_t modeOf(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// Wrong options are told at once, not only when the program looks for a port.
__attribute__((constructor)) void readOptions() {
    configure();
}

// At the end of the process: the last run to the log, the trace written out.
__attribute__((destructor)) void finish() {
    if (!emulation.configured) {
        return;
    }
    for (Opened& slot : emulation.opened) {
        if (slot.fd >= 0 && slot.claimed) {
            logLine("exit with %d still claimed: the kernel releases it", slot.fd);
        }
    }
    if (emulation.started) {
        logLine("violations %u", benchViolationCount());
        benchReportViolations();
        benchStop();
    }
    flushRun();
}

}  // namespace

EXPORTED int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openWithPath(path, flags, mode, AT_FDCWD);
}

EXPORTED int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openWithPath(path, flags, mode, AT_FDCWD);
}

EXPORTED int openat(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openWithPath(path, flags, mode, directory);
}

EXPORTED int openat64(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openWithPath(path, flags, mode, directory);
}

// The checked forms a fortified build calls.
EXPORTED int __open_2(const char* path, int flags) {
    return openWithPath(path, flags, 0, AT_FDCWD);
}

EXPORTED int __open64_2(const char* path, int flags) {
    return openWithPath(path, flags, 0, AT_FDCWD);
}

EXPORTED int access(const char* path, int how) {
    resolve();
    if (!emulatedPath(path)) {
        return real.access(path, how);
    }
    configure();
    bool exists = (strcmp(path, usbPrinter) == 0 && emulation.faultUsbOnly) ||
                  ((strcmp(path, emulatedDevice) == 0 || strcmp(path, emulatedBaseFile) == 0) &&
                   portExists());
    int error = exists ? 0 : ENOENT;
    if (exists && how != F_OK && emulation.faultEacces && strcmp(path, emulatedDevice) == 0) {
        error = EACCES;
    }
    logLine("access %s -> %s", path, errorName(error));
    return error == 0 ? 0 : fail(error);
}

EXPORTED int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    Opened* port = findOpened(fd);
    if (port != nullptr) {
        return ioctlEmulated(*port, request, argument);
    }
    resolve();
    return real.ioctl(fd, request, argument);
}

EXPORTED int close(int fd) {
    resolve();
    Opened* port = findOpened(fd);
    if (port != nullptr) {
        if (port->claimed) {
            logLine("close %d while claimed: the kernel releases it", fd);
            emulation.claimant = -1;
        }
        logLine("close %d -> ok", fd);
        port->fd = -1;
        port->claimed = false;
    }
    return real.close(fd);
}

// Direct port access is never granted: a test must not reach a real port of
// the machine it runs on, whoever runs it.
EXPORTED int ioperm(unsigned long, unsigned long, int) {
    configure();
    logLine("ioperm -> EPERM");
    return fail(EPERM);
}

EXPORTED int iopl(int) {
    configure();
    logLine("iopl -> EPERM");
    return fail(EPERM);
}
