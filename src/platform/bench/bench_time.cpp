// The timing and interrupt services of the bench build, on the bench's clock.

#include "platform/bench/bench_internal.h"
#include "platform/interrupts.h"
#include "platform/process.h"
#include "platform/timing.h"

namespace {

constexpr uint64_t nsPerSecond = 1000000000;

}  // namespace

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

void timingCountWaits(uint64_t) {}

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
