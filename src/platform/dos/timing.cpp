#include "platform/timing.h"

#include "platform/dos/dos.h"
#include "platform/process.h"

// The delays are busy-wait loops of passes, calibrated once against the PC
// timer: channel 0 of the 8253/8254 (control port 43h, data port 40h), its
// interrupt IRQ 0 at vector 08h and the 8259's mask (port 21h). All are
// borrowed for two to three timer periods and given back.

static constexpr uint8_t timerVector = 0x08;
static constexpr uint16_t timerControl = 0x43;
static constexpr uint16_t timerChannel0 = 0x40;
static constexpr uint16_t picMask = 0x21;
static constexpr uint8_t channel0RateGenerator = 0x34;  // low then high byte, mode 2, binary
static constexpr uint8_t channel0SquareWave = 0x36;     // low then high byte, mode 3, binary
static constexpr uint8_t onlyTimerUnmasked = 0xFE;      // IRQ 0 alone

struct DosTiming {
    uint32_t passesPerClock;  // delay passes that last at least one input clock; the delay unit
    uint32_t passesPerPeriod; // counting passes in 65536 input clocks, as the calibration found them
    uint32_t periodClocks;    // input clocks of a timer period at the count the calibration left it at
    uint32_t accessCost;      // a port read, in 1/65536 passes; 0 until measured
    uint32_t moveCost;        // a register move, in 1/65536 passes; 0 until measured
    uint32_t stepCost;        // a step of the fine wait, in 1/65536 passes; 0 until measured
    bool costsMeasured;       // timingMeasureLoopCosts has run
    uint64_t waitedClocks;    // input clocks waited since start-up, a lower bound of the time
};

static DosTiming timing;

// Loads channel 0's count, low byte then high; 0 stands for 65536.
static void loadCount(uint16_t count) {
    dosIoPause();
    dosOut(timerChannel0, static_cast<uint8_t>(count));
    dosIoPause();
    dosOut(timerChannel0, static_cast<uint8_t>(count >> 8));
}

// The count the timer ran at, from the passes of one of its periods
// (found) against those of one of 65536 clocks (standard), to the nearest
// count. Within half a percent of 65536 it is the standard count itself.
// Both periods lose the same time to the tick handlers, so a count well
// below 65536 comes out a few clocks short.
static uint16_t countFound(uint32_t found, uint32_t standard) {
    while (found > 0xFFFF) {
        found >>= 1;
        standard >>= 1;
    }
    if (standard == 0) {
        return 0;
    }
    uint32_t count = (found << 16) / standard;
    if (2 * ((found << 16) % standard) >= standard) {
        ++count;
    }
    return count > 65536 - 328 ? 0 : static_cast<uint16_t>(count);
}

// Vector 08h to the tick handler, which passes each tick on to the
// handler found there, and IRQ 0 alone unmasked; gives the mask found.
__attribute__((noinline)) static uint8_t borrowTicks() {
    dosPreviousTick = dosGetVector(timerVector);
    dosSetVector(timerVector, dosOwnRoutine(dosTickHandler));
    dosCli();
    const uint8_t mask = dosIn(picMask);
    dosOut(picMask, onlyTimerUnmasked);
    dosSti();
    return mask;
}

__attribute__((noinline)) static void giveBackTicks(uint8_t mask) {
    dosCli();
    dosOut(picMask, mask);
    dosSti();
    dosSetVector(timerVector, dosPreviousTick);
}

// The timer runs on at the count it had: one period at that rate is
// measured first, then the calibration's own period of 65536 clocks. The
// ticks meanwhile go on to the handler found in vector 08h, so the BIOS's
// clock loses none of them.
uint32_t timingCalibrate() {
    const uint8_t mask = borrowTicks();
    const uint32_t found = dosCountTickPasses();
    // Right after a tick, so that next to nothing of a period is lost.
    dosCli();
    dosOut(timerControl, channel0RateGenerator);
    loadCount(0);
    dosSti();
    // The passes of one whole period, 65536 input clocks.
    const uint32_t passes = dosCountTickPasses();
    timing.passesPerClock = (passes >> 16) + 1;
    timing.passesPerPeriod = passes;
    const uint16_t count = countFound(found, passes);
    timing.periodClocks = count != 0 ? count : 65536;
    dosCli();
    dosOut(timerControl, channel0SquareWave);
    loadCount(count);
    dosSti();
    giveBackTicks(mask);
    return timing.passesPerClock;
}

// What a loop's pass costs beyond a counting pass, in 1/65536 counting
// passes, from the passes of each loop over one timer period (whichever
// the timer runs at): 0 where the loop was no slower. The tick handlers'
// time, the same in both periods, only makes the figure smaller. The
// counts are taken down to 16 bits for a 32-bit division.
static uint32_t costBeyond(uint32_t counting, uint32_t slower, uint32_t instructions) {
    while (counting > 0xFFFF) {
        counting >>= 1;
        slower >>= 1;
    }
    if (slower == 0 || slower >= counting) {
        return 0;
    }
    return ((counting - slower) << 16) / (slower * instructions);
}

// Four more periods of the timer at the count the calibration loaded, the
// ticks passed on as in the calibration: a counting pass, one with a port
// read, one with eight register moves, one with sixteen steps of the fine
// wait and the move that loads their count. A step's cost is taken down,
// never up, to the nearest 1/65536 pass, and the move's is taken off it
// whole. The four periods are time waited: they are given less 1/64 of a
// period, for a tick that came late to the first of them.
uint32_t timingMeasureLoopCosts(uint16_t statusPort) {
    const uint8_t mask = borrowTicks();
    dosTickFlag = 0;  // the counting starts at the next tick, so that each count is a whole period
    const uint32_t counting = dosCountTickPasses();
    const uint32_t reading = dosCountReadPasses(statusPort);
    const uint32_t moving = dosCountMovePasses();
    const uint32_t stepping = dosCountStepPasses();
    giveBackTicks(mask);
    timing.accessCost = costBeyond(counting, reading, 1);
    timing.moveCost = costBeyond(counting, moving, 8);
    const uint32_t steps = costBeyond(counting, stepping, 16);
    const uint32_t move = timing.moveCost / 16;
    timing.stepCost = steps > move ? steps - move : 0;
    timing.costsMeasured = true;
    return 4 * timing.periodClocks - timing.periodClocks / 64;
}

// What a wait must last beside the accesses and instructions for the
// whole to last inputClocks, in 1/65536 passes: the calibration's count,
// lengthened by 1/1024 for the tick handler's share of the calibration's
// period (which its count leaves out), less what they cost; 0 where the
// work alone lasts it.
static uint64_t phaseWaitLeft(uint32_t inputClocks, uint32_t accesses, uint32_t instructions) {
    const uint32_t own = accesses * timing.accessCost + instructions * timing.moveCost;
    const uint64_t needed = uint64_t{inputClocks} * (timing.passesPerPeriod + (timing.passesPerPeriod >> 10));
    return needed > own ? needed - own : 0;
}

// The passes of that wait, to the next whole pass up; at least 1, at most
// the delay unit's count, which is also the count before the measurement.
uint32_t timingPhasePasses(uint32_t inputClocks, uint32_t accesses, uint32_t instructions) {
    const uint32_t plain = inputClocks * timing.passesPerClock;
    if (!timing.costsMeasured) {
        return plain;
    }
    const uint64_t left = phaseWaitLeft(inputClocks, accesses, instructions);
    if (left == 0) {
        return 1;
    }
    const uint32_t passes = static_cast<uint32_t>((left + 0xFFFF) >> 16);
    return passes < plain ? passes : plain;
}

// dividend / divisor rounded up, at most 2^32 - 1: one DIVL, whose
// quotient must fit in 32 bits (the build has no 64-bit division).
static uint32_t quotientUp(uint64_t dividend, uint32_t divisor) {
    const uint32_t high = static_cast<uint32_t>(dividend >> 32);
    if (high >= divisor) {
        return 0xFFFFFFFF;
    }
    uint32_t quotient, remainder;
    asm("divl %4" : "=a"(quotient), "=d"(remainder) : "a"(static_cast<uint32_t>(dividend)), "d"(high), "rm"(divisor));
    return remainder == 0 || quotient == 0xFFFFFFFF ? quotient : quotient + 1;
}

// The same wait in steps, to the next whole step up; at least 1.
// Unmeasured, a step is taken as a third of a pass: it is the pass's DEC
// and JNZ without its compare with memory, which no x86 takes more than
// twice their time for. The command line measures before its first phase.
uint32_t timingPhaseSteps(uint32_t inputClocks, uint32_t accesses, uint32_t instructions) {
    if (!timing.costsMeasured || timing.stepCost == 0) {
        return 3 * inputClocks * timing.passesPerClock;
    }
    const uint64_t left = phaseWaitLeft(inputClocks, accesses, instructions);
    return left == 0 ? 1 : quotientUp(left, timing.stepCost);
}

void timingWait(uint32_t inputClocks) {
    processPollTermination();
    if (inputClocks == 0) {
        return;
    }
    timing.waitedClocks += inputClocks;
    // Before calibration (never, in the program) a pass stands for a clock.
    const uint32_t passes = timing.passesPerClock != 0 ? timing.passesPerClock : 1;
    dosDelayPasses(inputClocks, passes);
}

// The delay pass of dosDelayPasses (timer.S), the same nine bytes on a
// 16-byte boundary, here in line: a clock phase of the bit loops costs its
// passes and two instructions (loading the count, jumping over the
// alignment's padding). passes is at least 1. The DOS build is linked
// with link-time optimisation, which puts it in line into the bit loops
// (the compiler, seeing no inline definition in the header, warns that it
// might not manage to).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
__attribute__((always_inline)) void timingWaitPasses(uint32_t passes) {
    asm volatile("jmp 1f\n\t"
                 ".p2align 4\n"
                 "1:\n\t"
                 "cmpb $1, dosTickFlag\n\t"  // one delay pass; the comparison's result is not used
                 "decl %0\n\t"
                 "jnz 1b"
                 : "+c"(passes)
                 :
                 : "cc");
}

// The loop counts passes from where it starts: the access before it adds
// its own time to the phase.
__attribute__((always_inline)) void timingPhaseBegins() {}

// The fine wait: a DEC and a JNZ on itself, two instructions a step where
// the delay pass takes three and a jump over its alignment; in line
// wherever the compiler puts it, with no alignment. steps is at least 1.
__attribute__((always_inline)) void timingWaitSteps(uint32_t steps) {
    asm volatile("1:\n\t"
                 "decl %0\n\t"
                 "jnz 1b"
                 : "+c"(steps)
                 :
                 : "cc");
}

__attribute__((always_inline)) void timingWaitPhase(uint32_t steps) {
    timingWaitSteps(steps);
}
#pragma GCC diagnostic pop

void timingCountWaits(uint64_t inputClocks) {
    timing.waitedClocks += inputClocks;
}

// No clock is read on DOS: the time is what the delays have waited, which
// is never more than the time gone by.
uint64_t timingNow() {
    return timing.waitedClocks;
}
