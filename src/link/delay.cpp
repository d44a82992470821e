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

static uint32_t passesPerUnit() {
    // Before calibration (never, in the program) a pass stands for a clock.
    return delayUnit != 0 ? delayUnit : 1;
}

uint32_t clockDelayPasses() {
    return clockDelayClocks() * passesPerUnit();
}

// One count of passes, as the clock phases are waited: the general wait's
// loop over units would add its own instructions to every unit.
void settleDelay() {
    timingWaitPasses(settleUnits * passesPerUnit());
    timingCountWaits(settleUnits);
}
