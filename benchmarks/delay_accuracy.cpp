// How close the native delays come to their nominal length on this machine.
// Prints figures; nothing here passes or fails.
#include <cstdint>
#include <cstdio>

#include "platform/linux/native/native_timing.h"
#include "platform/timing.h"

// Waits inputClocks `times` times and prints the mean and worst overshoot
// over the nominal length, and the shortest wait seen (never below nominal),
// measured on the clock that the waits count on.
static void measure(const char* name, uint32_t inputClocks, uint32_t times) {
    const double nominalNs = inputClocks * 1e9 / timerInputClockHz;
    double sumNs = 0;
    double worstNs = 0;
    double shortestNs = 1e30;
    for (uint32_t i = 0; i < times; ++i) {
        int64_t start = timingClockNs();
        timingWait(inputClocks);
        double lastedNs = static_cast<double>(timingClockNs() - start);
        double overNs = lastedNs - nominalNs;
        sumNs += overNs;
        if (overNs > worstNs) {
            worstNs = overNs;
        }
        if (lastedNs < shortestNs) {
            shortestNs = lastedNs;
        }
    }
    printf("%-22s nominal %12.0f ns  mean overshoot %10.0f ns  worst %10.0f ns  shortest %12.0f ns"
           "  (%u waits)\n",
           name, nominalNs, sumNs / times, worstNs, shortestNs, times);
}

int main() {
    timingCalibrate();
    printf("Clock: %s, resolution %lld ns (added to every deadline), margin %u ppm\n",
           timingClockName(), static_cast<long long>(timingClockResolutionNs()),
           timingMarginPpm());
    printf("The bit loops' phases count on: %s\n", timingPhaseClockName());
    printf("Overshoot includes one clock read around each wait.\n");
    measure("clock delay d=1", 1, 10000);
    measure("clock delay d=2", 2, 10000);
    measure("settle delay", 596658, 5);
    return 0;
}
