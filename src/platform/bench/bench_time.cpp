// The timing and interrupt services of the bench build, on the bench's clock.

#include <time.h>

#include <cerrno>

#include "platform/bench/bench_internal.h"
#include "platform/interrupts.h"
#include "platform/process.h"
#include "platform/timing.h"

namespace {

constexpr uint64_t nsPerSecond = 1000000000;

// Real time: a wait that has more than about a millisecond to go, its own
// or the chip's (a status poll while an erase runs), is slept through up to
// sleepMarginNs before its end, and spun from there, so that the wait ends
// as exactly as a short one. A sleep through the chip's work ends after at
// most busySleepNs, so the program still looks at its keys and bounds
// between status bytes; a chip that stays busy for ever is not slept
// through (the program's bounds on it count status reads). Shorter waits
// spin throughout: no sleep of the system's wakes on time.
constexpr uint64_t sleepFromNs = 1000000;   // the least wait that sleeps, ns
constexpr uint64_t sleepMarginNs = 200000;  // spun at a sleeping wait's end, ns
constexpr uint64_t busySleepNs = 5000000;   // the longest sleep through the chip's work, ns

void sleepThroughLongWaits(uint64_t deadline) {
    const uint64_t now = monotonicNs() - benchClock.originNs;
    uint64_t wake = 0;
    if (deadline > now + sleepFromNs) {
        wake = deadline - sleepMarginNs;
    } else {
        const uint64_t busy = chipBusyUntil();
        if (busy != chipBusyForEver && busy > now + sleepFromNs) {
            wake = busy - sleepMarginNs;
            if (wake > now + busySleepNs) {
                wake = now + busySleepNs;
            }
        }
    }
    if (wake <= now) {
        return;
    }
    const uint64_t at = benchClock.originNs + wake;
    timespec until = {static_cast<time_t>(at / nsPerSecond), static_cast<long>(at % nsPerSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    benchClock.sleptNs += wake - now;
}

}  // namespace

uint64_t benchSleptNs() {
    return benchClock.sleptNs;
}

uint32_t timingCalibrate() {
    return 1;  // the waits move the virtual clock directly
}

void timingWait(uint32_t inputClocks) {
    if (!benchClock.realTime) {
        benchClock.now += inputClocks;
        return;
    }
    // Rounded up to whole nanoseconds, so the wait is never shorter. The
    // deadline runs from the bench's stamp of the last access, not from a
    // fresh reading: the time the emulated access itself took then counts
    // toward the wait, as the time of a real port access would on hardware.
    uint64_t length = (static_cast<uint64_t>(inputClocks) * nsPerSecond + timerInputClockHz - 1) /
                      timerInputClockHz;
    uint64_t deadline = benchClock.now + length;
    sleepThroughLongWaits(deadline);
    uint64_t now;
    do {
        now = monotonicNs() - benchClock.originNs;
    } while (now < deadline);
    // The next access is stamped with the deadline itself when the loop saw
    // it pass at once, within the reading's own granularity: otherwise that
    // granularity would pile up from wait to wait. A later reading (the
    // program or the system was late) is taken as it is. Either way no
    // stamp comes before the wait allows, and the bench's clock is never
    // ahead of the monotonic clock, nor behind it by more than that bound.
    benchClock.now = now - deadline <= benchClock.readingBoundNs ? deadline : now;
}

// The bench waits on its clock: a pass is an input clock, and the clock
// counts every wait already.
void timingWaitPasses(uint32_t passes) {
    timingWait(passes);
}

// Port accesses take no time on the bench: the phase is a plain wait.
void timingPhaseBegins() {}

void timingWaitPhase(uint32_t steps) {
    timingWait(steps);
}

void timingCountWaits(uint64_t) {}

// The bench's clock moves only by the waits: the bit loops' own work takes
// no time on it.
uint32_t timingMeasureLoopCosts(uint16_t) {
    return 0;
}

uint32_t timingPhasePasses(uint32_t inputClocks, uint32_t, uint32_t) {
    return inputClocks;
}

void timingWaitSteps(uint32_t steps) {
    timingWait(steps);
}

uint32_t timingPhaseSteps(uint32_t inputClocks, uint32_t, uint32_t) {
    return inputClocks;
}

uint64_t timingNow() {
    return benchNow();
}

void disableInterrupts() {
    processDeferTermination();
    ++benchCriticalDepth;
}

void enableInterrupts() {
    if (benchCriticalDepth > 0) {
        --benchCriticalDepth;
    }
    processAllowTermination();
}
