#include "platform/timing.h"

#include <time.h>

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
// changes inside it: a write reaches the port as its bus cycle ends. A
// phase is therefore timed from the reading taken when its wait begins,
// right after the access that changed the line (the change cannot be later
// than that), and ends half of the shortest access seen so far before a
// whole clock delay: the access that ends the phase spends at least that
// long before its own line changes, so the phase between the two changes
// is never shorter than the delay, while the accesses' time is no longer
// added to every phase. The shortest access is the least time from the end
// of one phase's wait to the start of the next; longer gaps (other code,
// the process descheduled) only lengthen phases.
struct PhaseTiming {
    int64_t lastEndNs;      // the reading that ended the last phase's wait, ns
    int64_t leastAccessNs;  // the shortest gap seen between phases, ns; 0 until one is seen
};

static PhaseTiming phases = {0, 0};

// A gap longer than this is no lone port access, ns.
static constexpr int64_t longestAccessNs = 20000;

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
    const int64_t gap = start - phases.lastEndNs;
    if (gap >= 0 && gap <= longestAccessNs && (phases.leastAccessNs == 0 || gap < phases.leastAccessNs)) {
        phases.leastAccessNs = gap;
    }
    const int64_t deadline = start + static_cast<int64_t>(timingSpanNs(passes, timing.marginPpm)) +
                             timing.resolutionNs - phases.leastAccessNs / 2;
    int64_t now = start;
    while (now < deadline) {
        now = clockNs();
    }
    phases.lastEndNs = now;
}

void timingCountWaits(uint64_t) {}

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
