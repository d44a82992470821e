#pragma once
// The emulated ppdev's records and the routines its two files share: the
// calls it stands in for and the log and options it keeps
// (emulated_ppdev_setup.cpp). Inside the library only: it is built with
// hidden visibility.

#include <stdarg.h>
#include <sys/types.h>

#include <cstdint>

#include "platform/bench/bench.h"

namespace emulatedppdev {

constexpr char procFolder[] = "/proc/sys/dev/parport";
constexpr char deviceFolder[] = "/dev/parport";
constexpr char usbPrinter[] = "/dev/usb/lp0";
constexpr char emulatedBaseFile[] = "/proc/sys/dev/parport/parport0/base-addr";
constexpr char emulatedDevice[] = "/dev/parport0";
constexpr int maxDescriptors = 8;  // open /dev/parport0 descriptors at once

enum class Failure : uint8_t { none, enodev, eio };

// The real C library's functions, looked up on first use.
struct RealCalls {
    int (*open)(const char*, int, ...);
    int (*openat)(int, const char*, int, ...);
    int (*close)(int);
    int (*ioctl)(int, unsigned long, ...);
    int (*access)(const char*, int);
};

// One open /dev/parport0.
struct Opened {
    int fd;          // the descriptor handed out (a /dev/null underneath), -1: slot free
    bool claimed;    // PPCLAIM succeeded and no PPRELEASE since
    bool reversed;   // PPDATADIR set the data lines to input
    uint8_t data;    // the data register as last written
    uint8_t control; // the control register
};

// The register accesses since the last line of the log, by outcome.
struct AccessRun {
    int fd;              // whose run, -1: none
    int error;           // errno of the run's accesses, 0 for success
    uint64_t writes;     // PPWDATA
    uint64_t reads;      // PPRSTATUS
    uint64_t others;     // PPRDATA, PPRCONTROL, PPWCONTROL, PPFCONTROL
};

struct Emulation {
    bool configured;          // the options have been read
    bool started;             // the bench runs
    bool attached;            // the port has its base and wiring
    bool broken;              // the bench could not start: the port does not exist
    uint16_t base;            // data register address, from spicfg.txt
    uint64_t originNs;        // CLOCK_MONOTONIC at benchStart, ns
    BenchSettings settings;
    char* argumentText;       // the environment's options, split in place
    char* arguments[64];      // argv for benchParseOptions, [0] a program name
    int argumentCount;
    bool faultEacces;
    bool faultEbusy;
    bool faultUsbOnly;
    Failure failure;          // what the registers do once failureAfter is passed
    uint64_t failureAfter;    // register accesses that still succeed
    uint8_t failAtEnableLevel;  // 1, 0: the failure comes at a switch of ENABLE to it; 2: none
    uint64_t enableSwitchesLeft;  // such switches before the one that fails
    bool enableOn;            // ENABLE's level as last written (logical, wiring applied)
    BenchWiring wiring;       // the adapter's, from spicfg.txt
    uint64_t registerAccesses;  // since the start, all descriptors
    uint64_t accessNs;        // --access-ns: the time one register access takes, ns
    const char* logPath;      // nullptr: no log
    int logFd;                // -1 until the first line
    AccessRun run;
    Opened opened[maxDescriptors];
    int claimant;             // fd holding the claim, -1: none
};

extern RealCalls real;
extern Emulation emulation;

// Looks the real calls up, on first use.
void resolve();
void complain(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* errorName(int error);
// Writes what the accesses since the last line did, as one line.
void flushRun();
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void countAccess(int fd, int error, unsigned long request);
uint64_t nowNs();
// Reads the options of PAGEWRIGHT_EMULATED_PPDEV, once.
void configure();

}  // namespace emulatedppdev
