#include "link/delay.h"

#include "config/config.h"
#include "platform/timing.h"

DelayUnit delayUnit;

void calibrateDelay() {
    delayUnit = timingCalibrate();
}

uint32_t clockDelayClocks() {
    uint32_t d = programmerConfig.port.clockDelayUnits;
    return d != 0 ? d : 65536;
}

uint32_t clockDelayPasses() {
    // Before calibration (never, in the program) a pass stands for a clock.
    return clockDelayClocks() * (delayUnit != 0 ? delayUnit : 1);
}

void clockDelay() {
    timingWait(clockDelayClocks());
}

void settleDelay() {
    timingWait(settleUnits);
}
