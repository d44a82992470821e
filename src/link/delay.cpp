#include "link/delay.h"

#include "config/config.h"
#include "platform/timing.h"

DelayUnit delayUnit;

void calibrateDelay() {
    timingCalibrate();
    delayUnit = 1;
}

void clockDelay() {
    uint32_t d = programmerConfig.port.clockDelayUnits;
    if (d == 0) {
        d = 65536;
    }
    timingWait(d * delayUnit);
}

void settleDelay() {
    timingWait(settleUnits * delayUnit);
}
