#pragma once
#include <cstdint>

// The waits of the link, counted in delay units. A delay unit lasts at least
// one input clock of the PC timer (1/1,193,182 s): the platform's timing
// service waits that many input clocks, by a loop of delayUnit passes for
// each one where it counts passes, on its clock directly elsewhere.
typedef uint32_t DelayUnit;
extern DelayUnit delayUnit;  // delay-loop passes per input clock (1 on a clock); 0 until calibrated

constexpr uint32_t settleUnits = 596658;  // the settle delay, about 0.5 s

void calibrateDelay();
// A clock delay other than the configuration's for the transfers that
// follow, in delay units (the connection check tries shorter ones); 0: the
// configuration's again.
void useClockDelay(uint16_t units);
// The clock delay in input clocks: d from the configuration, 0 standing for 65536.
uint32_t clockDelayClocks();
// The clock delay as passes of the platform's delay loop, for
// timingWaitPasses: d delay units.
uint32_t clockDelayPasses();
// The passes of a clock phase of the bit loops, whose own work beside the
// wait is at least accesses port accesses and instructions other
// instructions: clockDelayPasses, unless shortenClockPhases has been called,
// and then the platform's count of passes that with that work last the
// clock delay, never less.
uint32_t clockPhasePasses(uint32_t accesses, uint32_t instructions);
// The same in steps of the platform's finest wait (timingWaitSteps), for
// the command line's receiving loop: the whole clock delay in steps unless
// shortenClockPhases has been called.
uint32_t clockPhaseSteps(uint32_t accesses, uint32_t instructions);
// From here on the clock phases are shortened by the bit loops' own work,
// measured on the port in the next settle delay (which the measuring
// stands in for as far as it goes), and the settle delay is waited to the
// pass rather than in whole delay units. The command line does this before
// the lines' idle state; the menu waits its delay units in full.
void shortenClockPhases();
// The settle delay after every switch of the ENABLE line.
void settleDelay();
