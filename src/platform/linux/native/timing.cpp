#include "platform/timing.h"

#include <time.h>

#include <cstdint>

#include "platform/linux/native/native_timing.h"
#include "platform/process.h"

// Every wait spins on a deadline taken from the clock itself, so a wait never
// ends early: not when the CPU changes speed, not when the process is
// descheduled in the middle.
//
// The clock is CLOCK_MONOTONIC_RAW: the hardware counter at its nominal
// rate, which time synchronisation never adjusts, just as the PC timer's
// input clock counts its own crystal. CLOCK_MONOTONIC is the fallback for a
// kernel without it; NTP may run that clock fast by up to 500 ppm while it
// slews, so there every wait is lengthened by 500 ppm (250 us on the settle
// delay), which keeps it at least as long as asked in the hardware's time.
struct TimingState {
    clockid_t clock;       // CLOCK_MONOTONIC_RAW, or CLOCK_MONOTONIC where that is missing
    int64_t resolutionNs;  // the clock's resolution, ns; added to every deadline
    uint32_t marginPpm;    // lengthening of every wait for a slewed clock, parts per million
};

static TimingState timing = {CLOCK_MONOTONIC, 1, slewMarginPpm};

static constexpr int64_t nsPerSecond = 1000000000;

static int64_t clockNs() {
    struct timespec now;
    clock_gettime(timing.clock, &now);
    return static_cast<int64_t>(now.tv_sec) * nsPerSecond + now.tv_nsec;
}

static void measureReading();

uint32_t timingCalibrate() {
    struct timespec resolution;
    struct timespec reading;
    if (clock_getres(CLOCK_MONOTONIC_RAW, &resolution) == 0 &&
        clock_gettime(CLOCK_MONOTONIC_RAW, &reading) == 0) {
        timing.clock = CLOCK_MONOTONIC_RAW;
        timing.marginPpm = 0;
    } else {
        timing.clock = CLOCK_MONOTONIC;
        timing.marginPpm = slewMarginPpm;
    }
    if (clock_getres(timing.clock, &resolution) == 0) {
        int64_t ns = static_cast<int64_t>(resolution.tv_sec) * nsPerSecond + resolution.tv_nsec;
        timing.resolutionNs = ns > 0 ? ns : 1;
    }
    clockNs();  // the first read maps the clock's page in; later ones are fast
    measureReading();
    return 1;   // every wait is on the clock itself
}

uint64_t timingSpanNs(uint32_t inputClocks, uint32_t marginPpm) {
    // Rounded up at each step, so the span is never below the nominal length.
    // At most 2^32 input clocks, one hour: no product here overflows.
    uint64_t ns = (static_cast<uint64_t>(inputClocks) * nsPerSecond + timerInputClockHz - 1) /
                  timerInputClockHz;
    return ns + (ns * marginPpm + 999999) / 1000000;
}

void timingWait(uint32_t inputClocks) {
    // Plus one clock step: a reading can lag the true time by up to one step,
    // so the true start may lie that much after it.
    int64_t deadline = clockNs() + static_cast<int64_t>(timingSpanNs(inputClocks, timing.marginPpm)) +
                       timing.resolutionNs;
    while (clockNs() < deadline) {
        processPollTermination();  // a flag test; deferred inside critical sections
    }
}

// The clock phases of the bit loops. A port access takes time of its own
// (about 1 us on an ISA-speed port, through ppdev or not), and its line
// changes as it ends: a write reaches the port when its bus cycle
// completes, and the instruction (or the ioctl around it) returns only
// then. A phase is timed from the reading taken as its wait begins, right
// after the access that changed the line (the change cannot be later), and
// ends the shortest port access before a whole clock delay: the access
// that ends the phase lasts at least that long before its own line
// changes, so no phase between two changes is shorter than the delay,
// while the accesses' time is no longer added to every phase. The shortest
// access is measured on the first accesses (portsOpen's service brackets
// them with readings), less the readings' own time, and less one reading
// more for the jitter of where in an access its line changes.
struct PhaseTiming {
    int64_t readingNs;      // the least time of one clock reading, ns
    int64_t leastAccessNs;  // the shortest port access measured, readings taken off, ns; -1: none yet
    uint32_t measured;      // accesses measured so far
    int64_t creditNs;       // what each phase's wait is shortened by, ns
};

static PhaseTiming phases = {0, -1, 0, 0};

static constexpr uint32_t accessesMeasured = 256;

bool timingMeasuresAccesses() {
    return phases.measured < accessesMeasured;
}

void timingNoteAccess(int64_t bracketNs) {
    ++phases.measured;
    const int64_t access = bracketNs - phases.readingNs;
    if (phases.leastAccessNs < 0 || access < phases.leastAccessNs) {
        phases.leastAccessNs = access > 0 ? access : 0;
    }
    const int64_t credit = phases.leastAccessNs - phases.readingNs;
    phases.creditNs = credit > 0 ? credit : 0;
}

static void measureReading() {
    int64_t least = INT64_MAX;
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int64_t first = clockNs();
        const int64_t second = clockNs();
        if (second - first < least) {
            least = second - first;
        }
    }
    phases.readingNs = least;
}

// The longest wait of the bit loops: two clock delays of 65536 input
// clocks. Anything longer (the settle delay) is a plain wait, which looks
// for a termination request as it goes.
static constexpr uint32_t longestPhaseClocks = 2 * 65536;

void timingWaitPasses(uint32_t passes) {
    if (passes > longestPhaseClocks) {
        timingWait(passes);
        return;
    }
    const int64_t start = clockNs();
    const int64_t deadline = start + static_cast<int64_t>(timingSpanNs(passes, timing.marginPpm)) +
                             timing.resolutionNs - phases.creditNs;
    int64_t now = start;
    while (now < deadline) {
        now = clockNs();
    }
}

void timingCountWaits(uint64_t) {}

// A pass is an input clock of the clock's own: the waits themselves count
// the accesses' time (timingNoteAccess).
void timingMeasureLoopCosts(uint16_t) {}

uint32_t timingPhasePasses(uint32_t inputClocks, uint32_t, uint32_t) {
    return inputClocks;
}

uint64_t timingNow() {
    struct timespec now;
    clock_gettime(timing.clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * timerInputClockHz +
           static_cast<uint64_t>(now.tv_nsec) * timerInputClockHz / nsPerSecond;
}

int64_t timingClockResolutionNs() {
    return timing.resolutionNs;
}

const char* timingClockName() {
    return timing.clock == CLOCK_MONOTONIC_RAW ? "CLOCK_MONOTONIC_RAW" : "CLOCK_MONOTONIC";
}

uint32_t timingMarginPpm() {
    return timing.marginPpm;
}

int64_t timingClockNs() {
    return clockNs();
}
