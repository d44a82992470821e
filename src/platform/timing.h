#pragma once
#include <cstdint>

// The PC timer's input clock, the unit every delay is counted in.
constexpr uint32_t timerInputClockHz = 1193182;

// Whatever the waits need measured, measured once at start-up. Gives the
// delay unit: the passes of the platform's delay loop that last at least one
// timer input clock (1 where the platform waits on a clock directly).
uint32_t timingCalibrate();

// Busy-waits at least inputClocks periods of the timer input clock
// (inputClocks / 1,193,182 s), never shorter: where the platform counts loop
// passes, inputClocks times the delay unit's passes.
void timingWait(uint32_t inputClocks);

// The clock phases of the bit loops, where every instruction counts: busy-
// waits passes of the platform's delay loop (passes = input clocks times the
// delay unit, so input clocks where the platform waits on a clock). It need
// not look for a termination request (the bit loops defer it), and on a
// platform whose timingNow adds up its waits it is counted only once
// timingCountWaits gives its length.
void timingWaitPasses(uint32_t passes);
void timingCountWaits(uint64_t inputClocks);
// A clock phase with a port access inside it (a sample after the edge that
// began the phase): timingPhaseBegins right after the edge's access, then
// the access, then timingWaitPhase waits out the phase's steps counted from
// where it began, so that the access takes its time out of the wait. Where
// the platform counts loop passes the access's time adds to the phase.
void timingPhaseBegins();
void timingWaitPhase(uint32_t steps);

// Where a pass of the delay loop is a count of instructions rather than a
// reading of a clock, a bit loop's own work between two line changes is
// time too. timingMeasureLoopCosts measures, once after timingCalibrate,
// what a read of statusPort and a register move cost, and gives the input
// clocks it has lasted at least (0 where it measures nothing), so that a
// wait it stands in can be shortened by them; timingPhasePasses
// then gives the fewest passes that, with that many port accesses and at
// least that many other instructions (none shorter than a register move)
// beside them, last at least inputClocks. Before the measurement, and on a
// platform that waits on a clock, it is inputClocks times the delay unit.
uint32_t timingMeasureLoopCosts(uint16_t statusPort);
uint32_t timingPhasePasses(uint32_t inputClocks, uint32_t accesses, uint32_t instructions);

// Steps: where the platform has a loop finer than its delay pass, the
// command line's receiving loop waits its phases (timingWaitSteps, and
// timingWaitPhase) in steps of that loop, and timingPhaseSteps gives their
// count as timingPhasePasses gives passes, from the step's cost measured
// with the others. Elsewhere a step is a pass.
void timingWaitSteps(uint32_t steps);
uint32_t timingPhaseSteps(uint32_t inputClocks, uint32_t accesses, uint32_t instructions);

// The platform's clock, in timer input clocks since some fixed start; for
// bounding waits that can last long (a whole-chip erase).
uint64_t timingNow();
