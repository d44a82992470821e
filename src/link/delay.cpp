#include "link/delay.h"

#include "config/config.h"
#include "platform/timing.h"

DelayUnit delayUnit;

void calibrateDelay() {
    delayUnit = timingCalibrate();
}

void clockDelay() {
    uint32_t d = programmerConfig.port.clockDelayUnits;
    if (d == 0) {
        d = 65536;
    }
    timingWait(d);
}

void settleDelay() {
    timingWait(settleUnits);
}
