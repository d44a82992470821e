#include "link/delay.h"

#include "config/config.h"
#include "platform/timing.h"

DelayUnit delayUnit;
static uint16_t clockDelayInUse;  // delay units; 0: the configuration's
static bool phasesShortened;      // shortenClockPhases: waits less the bit loops' own work
static bool costsPending;         // shortenClockPhases: the loop costs are measured in the next settle delay

void calibrateDelay() {
    delayUnit = timingCalibrate();
    phasesShortened = false;
    costsPending = false;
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

uint32_t clockPhaseSteps(uint32_t accesses, uint32_t instructions) {
    if (!phasesShortened) {
        accesses = instructions = 0;
    }
    return timingPhaseSteps(clockDelayClocks(), accesses, instructions);
}

void shortenClockPhases() {
    phasesShortened = true;
    costsPending = true;
}

// One count of passes, as the clock phases are waited: the general wait's
// loop over units would add its own instructions to every unit. The first
// after shortenClockPhases measures the loop costs, the lines already in
// their idle state, and waits only what the measurement has not lasted;
// until then the platform counts unshortened phases.
void settleDelay() {
    uint32_t units = settleUnits;
    if (costsPending) {
        costsPending = false;
        const uint32_t measured = timingMeasureLoopCosts(static_cast<uint16_t>(programmerConfig.port.portBase + 1));
        units = measured < units ? units - measured : 0;
    }
    if (units != 0) {
        timingWaitPasses(phasesShortened ? timingPhasePasses(units, 0, 0) : units * passesPerUnit());
    }
    timingCountWaits(settleUnits);
}
