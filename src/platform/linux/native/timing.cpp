#include "platform/timing.h"

#include <time.h>

#include "platform/linux/native/native_timing.h"
#include "platform/process.h"

// Every wait spins on a deadline in CLOCK_MONOTONIC. The deadline is taken
// from the clock itself, so a wait never ends early: not when the CPU
// changes speed, not when the process is descheduled in the middle.
struct TimingState {
    int64_t resolutionNs;  // CLOCK_MONOTONIC's resolution, ns; added to every deadline
};

static TimingState timing = {1};

static constexpr int64_t nsPerSecond = 1000000000;

static int64_t monotonicNs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * nsPerSecond + now.tv_nsec;
}

uint32_t timingCalibrate() {
    struct timespec resolution;
    if (clock_getres(CLOCK_MONOTONIC, &resolution) == 0) {
        int64_t ns = static_cast<int64_t>(resolution.tv_sec) * nsPerSecond + resolution.tv_nsec;
        timing.resolutionNs = ns > 0 ? ns : 1;
    }
    monotonicNs();  // the first read maps the clock's page in; later ones are fast
    return 1;       // every wait is on the clock itself
}

void timingWait(uint32_t inputClocks) {
    // Rounded up, plus one clock step: a reading can lag the true time by up
    // to one step, so the true start may lie that much after it.
    uint64_t waitNs = (static_cast<uint64_t>(inputClocks) * nsPerSecond + timerInputClockHz - 1) /
                      timerInputClockHz;
    int64_t deadline = monotonicNs() + static_cast<int64_t>(waitNs) + timing.resolutionNs;
    while (monotonicNs() < deadline) {
        processPollTermination();  // a flag test; deferred inside critical sections
    }
}

uint64_t timingNow() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * timerInputClockHz +
           static_cast<uint64_t>(now.tv_nsec) * timerInputClockHz / nsPerSecond;
}

int64_t timingClockResolutionNs() {
    return timing.resolutionNs;
}
