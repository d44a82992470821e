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

// The timer runs on at the count it had: one period at that rate is
// measured first, then the calibration's own period of 65536 clocks. The
// ticks meanwhile go on to the handler found in vector 08h, so the BIOS's
// clock loses none of them.
uint32_t timingCalibrate() {
    const FarAddress previous = dosGetVector(timerVector);
    dosPreviousTick = previous;
    dosSetVector(timerVector, dosOwnRoutine(dosTickHandler));
    dosCli();
    const uint8_t mask = dosIn(picMask);
    dosOut(picMask, onlyTimerUnmasked);
    dosSti();
    const uint32_t found = dosCountTickPasses();
    // Right after a tick, so that next to nothing of a period is lost.
    dosCli();
    dosOut(timerControl, channel0RateGenerator);
    loadCount(0);
    dosSti();
    // The passes of one whole period, 65536 input clocks.
    const uint32_t passes = dosCountTickPasses();
    timing.passesPerClock = (passes >> 16) + 1;
    dosCli();
    dosOut(picMask, mask);
    dosOut(timerControl, channel0SquareWave);
    loadCount(countFound(found, passes));
    dosSti();
    dosSetVector(timerVector, previous);
    return timing.passesPerClock;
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

__attribute__((always_inline)) void timingWaitPhase(uint32_t passes) {
    timingWaitPasses(passes);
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
