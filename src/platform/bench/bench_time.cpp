// The bench's clock and the timing and interrupt services built on it.
//
// Virtual time: the clock is a count of timer input clocks that only
// timingWait moves, exactly and at once; port accesses take no time. Real
// time: the clock is CLOCK_MONOTONIC, read when a wait ends and when CS or
// ENABLE change; the accesses between are stamped with the last reading, so
// every interval the rules see is at least the waits made inside it.

#include <time.h>

#include "platform/bench/bench_internal.h"
#include "platform/interrupts.h"
#include "platform/process.h"
#include "platform/timing.h"

BenchClock benchClock;

namespace {

constexpr uint64_t nsPerSecond = 1000000000;

int criticalDepth;  // open disableInterrupts brackets

uint64_t monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * nsPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

// a * b / c without overflow for the magnitudes of the bench (a up to 2^63).
uint64_t scale(uint64_t a, uint64_t b, uint64_t c) {
    return (a / c) * b + (a % c) * b / c;
}

}  // namespace

uint64_t unitsToNs(uint64_t units) {
    return benchClock.realTime ? units : scale(units, nsPerSecond, timerInputClockHz);
}

uint64_t unitsFromNs(uint64_t ns) {
    if (benchClock.realTime) {
        return ns;
    }
    return (ns * timerInputClockHz + nsPerSecond - 1) / nsPerSecond;
}

uint64_t unitsToInputClocks(uint64_t units) {
    return benchClock.realTime ? scale(units, timerInputClockHz, nsPerSecond) : units;
}

void clockRefresh() {
    if (benchClock.realTime) {
        uint64_t now = monotonicNs() - benchClock.originNs;
        if (now > benchClock.now) {
            benchClock.now = now;
        }
    }
}

void clockStart(bool realTime) {
    benchClock.realTime = realTime;
    benchClock.now = 0;
    benchClock.originNs = realTime ? monotonicNs() : 0;
    criticalDepth = 0;
}

uint64_t benchNow() {
    clockRefresh();
    return unitsToInputClocks(benchClock.now);
}

void benchAdvance(uint64_t inputClocks) {
    if (!benchClock.realTime) {
        benchClock.now += inputClocks;
    }
}

bool benchInCriticalSection() {
    return criticalDepth > 0;
}

uint32_t timingCalibrate() {
    return 1;  // the waits move the virtual clock directly
}

void timingWait(uint32_t inputClocks) {
    if (!benchClock.realTime) {
        benchClock.now += inputClocks;
        return;
    }
    // Rounded up to whole nanoseconds, so the wait is never shorter.
    uint64_t length = (static_cast<uint64_t>(inputClocks) * nsPerSecond + timerInputClockHz - 1) /
                      timerInputClockHz;
    uint64_t start = monotonicNs();
    uint64_t now = start;
    while (now - start < length) {
        now = monotonicNs();
    }
    benchClock.now = now - benchClock.originNs;
}

uint64_t timingNow() {
    return benchNow();
}

void disableInterrupts() {
    processDeferTermination();
    ++criticalDepth;
}

void enableInterrupts() {
    if (criticalDepth > 0) {
        --criticalDepth;
    }
    processAllowTermination();
}
