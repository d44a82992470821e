#include "link/delay.h"

#include "config/config.h"
#include "platform/timing.h"

DelayUnit delayUnit;
static uint16_t clockDelayInUse;  // delay units; 0: the configuration's
static bool phasesShortened;      // shortenClockPhases: waits less the bit loops' own work

void calibrateDelay() {
    delayUnit = timingCalibrate();
    phasesShortened = false;
}

void useClockDelay(uint16_t units) {
    clockDelayInUse = units;
}

uint32_t clockDelayClocks() {
    uint32_t d = clockDelayInUse != 0 ? clockDelayInUse : programmerConfig.port.clockDelayUnits;
    return d != 0 ? d : 65536;
}

static uint32_t passesPerUnit() {
    // Before calibration (never, in the program) a pass stands for a clock.
    return delayUnit != 0 ? delayUnit : 1;
}

uint32_t clockDelayPasses() {
    return clockDelayClocks() * passesPerUnit();
}

uint32_t clockPhasePasses(uint32_t accesses, uint32_t instructions) {
    if (!phasesShortened) {
        return clockDelayPasses();
    }
    return timingPhasePasses(clockDelayClocks(), accesses, instructions);
}

void shortenClockPhases() {
    timingMeasureLoopCosts(static_cast<uint16_t>(programmerConfig.port.portBase + 1));
    phasesShortened = true;
}

// One count of passes, as the clock phases are waited: the general wait's
// loop over units would add its own instructions to every unit.
void settleDelay() {
    timingWaitPasses(phasesShortened ? timingPhasePasses(settleUnits, 0, 0) : settleUnits * passesPerUnit());
    timingCountWaits(settleUnits);
}
