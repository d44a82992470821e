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
    ++benchCriticalDepth;
}

void enableInterrupts() {
    if (benchCriticalDepth > 0) {
        --benchCriticalDepth;
    }
    processAllowTermination();
}
