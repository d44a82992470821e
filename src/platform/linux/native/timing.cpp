#include "platform/timing.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/linux/native/native_timing.h"
#include "platform/process.h"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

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
// changes inside it: a write reaches the port when its bus cycle
// completes, and the instruction (or the ioctl around it) returns only
// then. A phase runs from the change in one access to the change in the
// next, so between the two lie the rest of the first access, the reading
// taken as the wait begins, the wait, and the start of the next access up
// to its change: one whole access and one whole reading beside the wait.
// So the wait, timed from that reading, ends the shortest access (less a
// 32nd, for an access quicker than any measured) and reading there are
// before a whole clock delay: no phase between two changes is shorter than
// the delay, while neither the accesses' time nor the readings' is added
// to every phase. The shortest pair is measured on
// the first accesses (portsOpen's service brackets each with readings:
// the bracket is the access with one reading's time).
//
// The phases count on the cheapest clock there is, since the readings'
// time beyond the shortest is time a phase runs over: the processor's
// time-stamp counter where the kernel vouches for it (it keeps time with
// it, and the processor says it runs at one rate in every power state),
// whose reading costs less than half a clock_gettime; elsewhere the clock
// the other waits count on. The counter's rate is measured against that
// clock at start-up and taken at the top of what the measurement allows,
// so that a phase is never short in the clock's time.
struct PhaseTiming {
    bool counter;           // phases count time-stamp counter ticks, not the clock's ns
    uint64_t ticksPerNsQ32;  // counter: ticks per ns times 2^32, an upper bound of the rate
    int64_t readingTicks;   // the least time of one phase reading, in its units
    int64_t leastAccess;    // the shortest port access measured, its reading taken off, in those units; -1: none yet
    int64_t credit;         // what each phase's wait is shortened by, in those units
    int64_t begun;          // where timingPhaseBegins saw the phase begin, in phase units
    uint32_t spanPasses;    // the passes of the last span worked out; 0: none yet
    int64_t spanTicks;      // that span in phase units, the clock step added, credit not taken off
};

static PhaseTiming phases = {false, 0, 0, -1, 0, 0, 0, 0};

static constexpr uint32_t accessesMeasured = 256;

AccessMeasuring accessMeasuring = {accessesMeasured};

#if defined(__x86_64__)
// A reading in the spin of a wait: nothing after it can be a port access
// until the loop's branch, which needs it, is decided.
static inline int64_t counterNow() {
    return static_cast<int64_t>(__rdtsc());
}

// The reading that starts a phase, taken only once the access before it has
// completed (RDTSCP waits for every earlier instruction).
static inline int64_t counterAfterAccess() {
    unsigned int processor;
    return static_cast<int64_t>(__rdtscp(&processor));
}
static constexpr bool counterBuilt = true;
#else
static inline int64_t counterNow() {
    return 0;
}
static inline int64_t counterAfterAccess() {
    return 0;
}
static constexpr bool counterBuilt = false;
#endif

// Whether text holds word as a whole word (words being separated by
// blanks, tabs and line ends).
static bool holdsWord(const char* text, const char* word) {
    const size_t length = strlen(word);
    for (const char* at = strstr(text, word); at != nullptr; at = strstr(at + 1, word)) {
        const bool startsWord = at == text || at[-1] == ' ' || at[-1] == '\t' || at[-1] == '\n';
        const char after = at[length];
        if (startsWord && (after == '\0' || after == ' ' || after == '\t' || after == '\n')) {
            return true;
        }
    }
    return false;
}

// The start of a file into text, "" when it cannot be read.
static void readStart(const char* path, char* text, uint32_t size) {
    text[0] = '\0';
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    uint32_t got = 0;
    while (got + 1 < size) {
        ssize_t n = read(fd, text + got, size - 1 - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<uint32_t>(n);
    }
    close(fd);
    text[got] = '\0';
}

bool timingCounterTrusted(const char* root) {
    char path[512];
    char source[64];
    snprintf(path, sizeof path, "%s/sys/devices/system/clocksource/clocksource0/current_clocksource", root);
    readStart(path, source, sizeof source);
    // The kernel keeps time with the counter only where it found it in step
    // on every processor, and stops doing so when it drifts.
    if (strcmp(source, "tsc\n") != 0 && strcmp(source, "tsc") != 0) {
        return false;
    }
    // The first processor's flags, which every processor shares.
    char info[16384];
    snprintf(path, sizeof path, "%s/proc/cpuinfo", root);
    readStart(path, info, sizeof info);
    char* flags = strstr(info, "\nflags");
    if (flags == nullptr) {
        return false;
    }
    char* end = strchr(flags + 1, '\n');
    if (end == nullptr) {
        return false;  // cut off: the line is not whole
    }
    *end = '\0';
    // The phase's first reading is an RDTSCP, which some virtual machines
    // do not offer.
    return holdsWord(flags, "constant_tsc") && holdsWord(flags, "nonstop_tsc") && holdsWord(flags, "rdtscp");
}

// The counter's rate against the clock, over about 2 ms: the counter is
// read on either side of each of two clock readings, and the rate taken as
// the most ticks the counter can have made in the least time the clock can
// have run, so that it is never below the true rate.
static void measureCounterRate() {
    const int64_t firstBefore = counterAfterAccess();
    const int64_t firstNs = clockNs();
    int64_t lastNs = firstNs;
    while (lastNs - firstNs < 2000000) {
        lastNs = clockNs();
    }
    const int64_t lastAfter = counterAfterAccess();
    const int64_t elapsedNs = lastNs - firstNs - 2 * timing.resolutionNs;
    // About 2^23 ticks at 4 GHz: shifted by 32 they still fit.
    const uint64_t ticks = static_cast<uint64_t>(lastAfter - firstBefore) << 32;
    const uint64_t ns = static_cast<uint64_t>(elapsedNs);
    phases.ticksPerNsQ32 = (ticks + ns - 1) / ns;
}

// The phase clock's reading after an access: counter ticks, or the
// clock's ns.
static inline int64_t phaseAfterAccess() {
    return phases.counter ? counterAfterAccess() : clockNs();
}

int64_t timingPhaseStamp() {
    return phaseAfterAccess();
}

const char* timingPhaseClockName() {
    return phases.counter ? "time-stamp counter" : timingClockName();
}

static void choosePhaseClock(bool counter) {
    phases.counter = counterBuilt && counter;
    phases.spanPasses = 0;
    phases.leastAccess = -1;
    accessMeasuring.left = accessesMeasured;
    phases.credit = 0;
    if (phases.counter) {
        measureCounterRate();
    }
    int64_t least = INT64_MAX;
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int64_t first = phaseAfterAccess();
        const int64_t second = phaseAfterAccess();
        if (second - first < least) {
            least = second - first;
        }
    }
    phases.readingTicks = least;
}

void timingUsePhaseClock(bool counter) {
    choosePhaseClock(counter);
}

static void measureReading() {
    choosePhaseClock(timingCounterTrusted(""));
}

void timingNoteAccess(int64_t bracket) {
    --accessMeasuring.left;
    const int64_t access = bracket - phases.readingTicks;
    if (phases.leastAccess < 0 || access < phases.leastAccess) {
        phases.leastAccess = access > 0 ? access : 0;
    }
    // The shortest bracket, an access and a reading, less a 32nd of the
    // access: the accesses measured are the first ones, and a later one can
    // be quicker (a processor that has sped up, warm caches); under load a
    // phase came out a few ns short with the whole access credited.
    phases.credit = phases.leastAccess - phases.leastAccess / 32 + phases.readingTicks;
}

// The longest wait of the bit loops: two clock delays of 65536 input
// clocks. Anything longer (the settle delay) is a plain wait, which looks
// for a termination request as it goes.
static constexpr uint32_t longestPhaseClocks = 2 * 65536;

// The span of inputClocks on the counter, rounded up once only (a whole ns
// more would be 2 ns a phase at d = 1), lengthened by the margin, plus the
// counter's own step.
static int64_t counterSpan(uint32_t inputClocks) {
#if defined(__x86_64__)
    // Ticks = clocks * 1e9 / 1193182 * ticks a ns; at most 2^17 clocks, 2^30
    // and 2^35 (8 GHz, times 2^32): the product needs 128 bits.
    const unsigned __int128 product =
        static_cast<unsigned __int128>(inputClocks) * nsPerSecond * phases.ticksPerNsQ32;
    const unsigned __int128 divisor = static_cast<unsigned __int128>(timerInputClockHz) << 32;
    const uint64_t ticks = static_cast<uint64_t>((product + divisor - 1) / divisor);
    return static_cast<int64_t>(ticks + (ticks * timing.marginPpm + 999999) / 1000000 + 1);
#else
    (void)inputClocks;
    return 0;  // the counter is never chosen here
#endif
}

// A span of passes in phase units, the clock step included: the bit loops
// ask for the same one phase after phase, so the last is kept.
static int64_t phaseSpan(uint32_t passes) {
    if (passes != phases.spanPasses) {
        phases.spanTicks = phases.counter ? counterSpan(passes)
                                          : static_cast<int64_t>(timingSpanNs(passes, timing.marginPpm)) +
                                                timing.resolutionNs;
        phases.spanPasses = passes;
    }
    return phases.spanTicks;
}

// Spins until the deadline on the phase clock.
static inline void spinUntil(int64_t deadline) {
    if (phases.counter) {
        while (counterNow() < deadline) {
        }
        return;
    }
    while (clockNs() < deadline) {
    }
}

void timingWaitPasses(uint32_t passes) {
    if (passes > longestPhaseClocks) {
        timingWait(passes);
        return;
    }
    spinUntil(phaseAfterAccess() + phaseSpan(passes) - phases.credit);
}

// The access between the two lies inside the phase, after the reading that
// begins it: it needs no allowance of its own.
void timingPhaseBegins() {
    phases.begun = phaseAfterAccess();
}

void timingWaitPhase(uint32_t steps) {
    if (steps > longestPhaseClocks) {
        timingWait(steps);
        return;
    }
    spinUntil(phases.begun + phaseSpan(steps) - phases.credit);
}

void timingCountWaits(uint64_t) {}

// A pass is an input clock of the clock's own: the waits themselves count
// the accesses' time (timingNoteAccess).
uint32_t timingMeasureLoopCosts(uint16_t) {
    return 0;
}

uint32_t timingPhasePasses(uint32_t inputClocks, uint32_t, uint32_t) {
    return inputClocks;
}

// A step is a pass: the waits end at deadlines on the clock.
void timingWaitSteps(uint32_t steps) {
    timingWaitPasses(steps);
}

uint32_t timingPhaseSteps(uint32_t inputClocks, uint32_t, uint32_t) {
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
