#include "platform/ports.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/native/native_timing.h"
#include "platform/linux/native/ports_lookup.h"
#include "platform/result.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define PAGEWRIGHT_DIRECT_IO 1
#else
#define PAGEWRIGHT_DIRECT_IO 0
#endif

enum class PortAccess : uint8_t {
    none,    // not opened, or opening failed: accesses do nothing
    ppdev,   // through a claimed /dev/parportN
    direct,  // in and out instructions after ioperm
};

struct PortsState {
    PortAccess access;     // how the registers are reached
    int device;            // the claimed /dev/parportN, -1 when none
    uint16_t base;         // address of the data register; status at +1, control at +2
    bool failed;           // a register access through ppdev has failed since the claim
    char deviceName[384];  // the claimed /dev/parportN's path, for messages
    char error[1024];      // why opening failed, or why the port stopped answering; "" when neither
};

static PortsState ports = {PortAccess::none, -1, 0, false, "", ""};

static void releaseAtExit() {
    if (ports.device >= 0) {
        ioctl(ports.device, PPRELEASE);
        close(ports.device);
        ports.device = -1;
    }
    ports.access = PortAccess::none;
}

// Appends to a fixed buffer, cutting off what does not fit.
static void append(char* buffer, uint32_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
static void append(char* buffer, uint32_t size, const char* format, ...) {
    size_t used = strlen(buffer);
    if (used + 1 >= size) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(buffer + used, size - used, format, arguments);
    va_end(arguments);
}

// The first decimal number of a base-addr file (it holds "base base-hi").
// -1 when the file cannot be read, -2 when it is not there.
static int32_t readBaseAddress(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? -2 : -1;
    }
    char text[64];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) {
        return -1;
    }
    text[got] = '\0';
    const char* c = text;
    while (*c == ' ' || *c == '\t') {
        ++c;
    }
    if (*c < '0' || *c > '9') {
        return -1;
    }
    int32_t value = 0;
    for (; *c >= '0' && *c <= '9' && value <= 0xFFFF; ++c) {
        value = value * 10 + (*c - '0');
    }
    return value;
}

int32_t ppdevFindPort(const char* root, uint16_t base, char* seen, uint32_t seenSize) {
    seen[0] = '\0';
    int32_t found = -1;
    for (uint32_t n = 0; n < ppdevPortLimit; ++n) {
        char path[512];
        snprintf(path, sizeof path, "%s/proc/sys/dev/parport/parport%u/base-addr", root, n);
        int32_t address = readBaseAddress(path);
        if (address == -2) {
            continue;
        }
        const char* separator = seen[0] != '\0' ? ", " : "";
        if (address < 0) {
            append(seen, seenSize, "%sparport%u unreadable", separator, n);
            continue;
        }
        append(seen, seenSize, "%sparport%u at %04Xh", separator, n,
               static_cast<unsigned>(address));
        if (address == base && found < 0) {
            found = static_cast<int32_t>(n);
        }
    }
    return found;
}

bool usbPrinterPresent(const char* root, char* path, uint32_t pathSize) {
    for (uint32_t n = 0; n < ppdevPortLimit; ++n) {
        snprintf(path, pathSize, "%s/dev/usb/lp%u", root, n);
        if (access(path, F_OK) == 0) {
            return true;
        }
    }
    path[0] = '\0';
    return false;
}

int ppdevOpen(const char* root, uint16_t base, char* reason, uint32_t reasonSize) {
    reason[0] = '\0';
    char seen[256];
    int32_t n = ppdevFindPort(root, base, seen, sizeof seen);
    if (n < 0) {
        char printer[512];
        if (seen[0] == '\0' && usbPrinterPresent(root, printer, sizeof printer)) {
            snprintf(reason, reasonSize,
                     "no /dev/parportN has base %04Xh; the kernel lists no parallel port,"
                     " only the USB printer adapter %s, which takes whole print jobs and"
                     " cannot drive single lines: connect the adapter to a real parallel"
                     " port (on the mainboard or a PCI or PCIe card)",
                     base, printer);
        } else if (seen[0] == '\0') {
            snprintf(reason, reasonSize,
                     "no /dev/parportN has base %04Xh; the kernel lists no parallel port"
                     " (are the parport_pc and ppdev modules loaded?)",
                     base);
        } else {
            snprintf(reason, reasonSize, "no /dev/parportN has base %04Xh; the kernel lists %s",
                     base, seen);
        }
        return -1;
    }
    char device[512];
    snprintf(device, sizeof device, "%s/dev/parport%d", root, n);
    int fd = open(device, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (error == EACCES || error == EPERM) {
            snprintf(reason, reasonSize,
                     "permission denied on %s; join the group that owns it (ls -l %s"
                     " shows it, usually lp: sudo adduser YOURNAME lp), then log in again",
                     device, device);
        } else if (error == ENOENT || error == ENODEV || error == ENXIO) {
            snprintf(reason, reasonSize, "%s is missing (is the ppdev module loaded?)", device);
        } else {
            snprintf(reason, reasonSize, "cannot open %s: %s", device, strerror(error));
        }
        return -1;
    }
    if (ioctl(fd, PPCLAIM) != 0) {
        int error = errno;
        if (error == EBUSY || error == EAGAIN || error == ENXIO) {
            // ENXIO: the kernel would not register this program on the port,
            // which it does when another driver holds the port for itself.
            snprintf(reason, reasonSize,
                     "%s is held by another driver, usually the lp printer module:"
                     " free it with sudo modprobe -r lp (for good: blacklist lp"
                     " in /etc/modprobe.d), or end the program that uses the port",
                     device);
        } else {
            snprintf(reason, reasonSize,
                     "cannot claim %s: %s (is another program using the port?)", device,
                     strerror(error));
        }
        close(fd);
        return -1;
    }
    int output = 0;
    if (ioctl(fd, PPDATADIR, &output) != 0) {
        snprintf(reason, reasonSize, "cannot set the data lines of %s to output: %s", device,
                 strerror(errno));
        ioctl(fd, PPRELEASE);
        close(fd);
        return -1;
    }
    snprintf(reason, reasonSize, "%s", device);
    return fd;
}

// Direct access to the three registers; "" on success, else why not.
static void openDirect(uint16_t base, char* reason, uint32_t reasonSize) {
    reason[0] = '\0';
#if PAGEWRIGHT_DIRECT_IO
    if (ioperm(base, 3, 1) != 0) {
        int error = errno;
        if (error == EPERM) {
            snprintf(reason, reasonSize,
                     "ioperm was refused; it needs root or the CAP_SYS_RAWIO capability");
        } else {
            snprintf(reason, reasonSize, "ioperm failed: %s", strerror(error));
        }
    }
#else
    (void)base;
    snprintf(reason, reasonSize, "not available on this processor");
#endif
}

Result portsOpenUnder(const char* root, uint16_t base) {
    ports.base = base;
    ports.error[0] = '\0';
    char ppdevReason[384];
    int fd = ppdevOpen(root, base, ppdevReason, sizeof ppdevReason);
    if (fd >= 0) {
        ports.device = fd;
        ports.access = PortAccess::ppdev;
        ports.failed = false;
        snprintf(ports.deviceName, sizeof ports.deviceName, "%s", ppdevReason);
        atexit(releaseAtExit);
        return resultOk;
    }
    char directReason[192];
    openDirect(base, directReason, sizeof directReason);
    if (directReason[0] == '\0') {
        ports.access = PortAccess::direct;
        return resultOk;
    }
    // Printed by the program as it is: its lines end in LF then CR, and it
    // must hold no '$', which would end the text.
    snprintf(ports.error, sizeof ports.error,
             "Cannot reach the parallel port at %04Xh.\n\r"
             "- through ppdev: %s.\n\r"
             "- through direct I/O: %s.",
             base, ppdevReason, directReason);
    for (char* c = ports.error; *c != '\0'; ++c) {
        if (*c == '$') {
            *c = '?';
        }
    }
    return resultFailed;
}

Result portsOpen(uint16_t dataRegister, const PortWiring&) {
    return portsOpenUnder("", dataRegister);
}

const char* portsError() {
    return ports.error;
}

// The first failed register access says why the port stopped answering, as
// when its card or dock is gone; what that means for the command is the
// program's to say. The accesses go on being made: a port that comes back
// still gets the lines made safe.
static void accessFailed(const char* request) {
    if (ports.failed) {
        return;
    }
    int error = errno;
    ports.failed = true;
    snprintf(ports.error, sizeof ports.error,
             "ERROR! The parallel port at %04Xh stopped answering: %s on %s failed (%s).",
             ports.base, request, ports.deviceName, strerror(error));
    for (char* c = ports.error; *c != '\0'; ++c) {
        if (*c == '$') {
            *c = '?';
        }
    }
}

static void ppdevAccess(unsigned long request, const char* name, unsigned char* byte) {
    if (ioctl(ports.device, request, byte) != 0) {
        accessFailed(name);
    }
}

bool portsFailed() {
    return ports.failed;
}

static void writeRegister(uint16_t address, uint8_t value);
static uint8_t readRegister(uint16_t address);

// The first accesses are timed for the waits of the bit loops.
void writePort(uint16_t address, uint8_t value) {
    if (!timingMeasuresAccesses()) {
        writeRegister(address, value);
        return;
    }
    const int64_t before = timingPhaseStamp();
    writeRegister(address, value);
    timingNoteAccess(timingPhaseStamp() - before);
}

uint8_t readPort(uint16_t address) {
    if (!timingMeasuresAccesses()) {
        return readRegister(address);
    }
    const int64_t before = timingPhaseStamp();
    uint8_t value = readRegister(address);
    timingNoteAccess(timingPhaseStamp() - before);
    return value;
}

static void writeRegister(uint16_t address, uint8_t value) {
    if (ports.access == PortAccess::ppdev) {
        unsigned char byte = value;
        if (address == ports.base) {
            ppdevAccess(PPWDATA, "PPWDATA", &byte);
        } else if (address == ports.base + 2) {
            ppdevAccess(PPWCONTROL, "PPWCONTROL", &byte);
        }
    }
#if PAGEWRIGHT_DIRECT_IO
    else if (ports.access == PortAccess::direct) {
        outb(value, address);
    }
#endif
}

static uint8_t readRegister(uint16_t address) {
    unsigned char byte = 0xFF;
    if (ports.access == PortAccess::ppdev) {
        if (address == ports.base) {
            ppdevAccess(PPRDATA, "PPRDATA", &byte);
        } else if (address == ports.base + 1) {
            ppdevAccess(PPRSTATUS, "PPRSTATUS", &byte);
        } else if (address == ports.base + 2) {
            ppdevAccess(PPRCONTROL, "PPRCONTROL", &byte);
        }
    }
#if PAGEWRIGHT_DIRECT_IO
    else if (ports.access == PortAccess::direct) {
        byte = inb(address);
    }
#endif
    return byte;
}
