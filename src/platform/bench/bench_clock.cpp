// The bench's clock.
//
// Virtual time: the clock is a count of timer input clocks that only
// timingWait moves, exactly and at once; port accesses take no time. Real
// time: the clock is CLOCK_MONOTONIC, read when a wait ends and when CS or
// ENABLE change; the accesses between are stamped with the last reading, so
// every interval the rules see is at least the waits made inside it. A wait
// runs from that stamp, so the accesses' own time is part of it, and ends
// on its deadline when the clock passed it at once (bench_time.cpp). (The link
// code changes SCK and MOSI only after a wait or a CS change, so their
// stamps are never older than the last wait.) Host
// time: a host that runs the program itself (an emulated PC, an emulated
// parallel-port device) hands over the time of every port access, and the
// clock moves only by those.

#include <time.h>

#include "platform/bench/bench_internal.h"
#include "platform/timing.h"

BenchClock benchClock;
int benchCriticalDepth;

namespace {

constexpr uint64_t nsPerSecond = 1000000000;

// a * b / c without overflow for the magnitudes of the bench (a up to 2^63).
uint64_t scale(uint64_t a, uint64_t b, uint64_t c) {
    return (a / c) * b + (a % c) * b / c;
}

}  // namespace

uint64_t monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * nsPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t unitsToNs(uint64_t units) {
    return benchClock.nsUnits ? units : scale(units, nsPerSecond, timerInputClockHz);
}

uint64_t unitsFromNs(uint64_t ns) {
    if (benchClock.nsUnits) {
        return ns;
    }
    return (ns * timerInputClockHz + nsPerSecond - 1) / nsPerSecond;
}

uint64_t unitsToInputClocks(uint64_t units) {
    return benchClock.nsUnits ? scale(units, timerInputClockHz, nsPerSecond) : units;
}

void clockRefresh() {
    if (benchClock.realTime) {
        uint64_t now = monotonicNs() - benchClock.originNs;
        if (now > benchClock.now) {
            benchClock.now = now;
        }
    }
}

void clockStart(bool realTime, bool hostTime) {
    benchClock.realTime = realTime && !hostTime;
    benchClock.hostTime = hostTime;
    benchClock.nsUnits = realTime || hostTime;
    benchClock.now = 0;
    benchClock.originNs = benchClock.realTime ? monotonicNs() : 0;
    benchClock.readingBoundNs = 0;
    benchClock.sleptNs = 0;
    if (benchClock.realTime) {
        // What two successive readings of the clock take, at the least of a
        // few tries so that a preemption does not widen it.
        uint64_t least = ~0ull;
        for (int attempt = 0; attempt < 16; ++attempt) {
            uint64_t first = monotonicNs();
            monotonicNs();
            uint64_t third = monotonicNs();
            if (third - first < least) {
                least = third - first;
            }
        }
        benchClock.readingBoundNs = least;
    }
    benchCriticalDepth = 0;
}

uint64_t benchNow() {
    clockRefresh();
    return unitsToInputClocks(benchClock.now);
}

void benchAdvance(uint64_t inputClocks) {
    if (!benchClock.nsUnits) {
        benchClock.now += inputClocks;
    }
}

bool benchInCriticalSection() {
    return benchCriticalDepth > 0;
}
