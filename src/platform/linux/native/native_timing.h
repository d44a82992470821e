#pragma once
#include <cstdint>

// What the native timing chose and measured at start-up, for the delay
// benchmark and the tests.

// The lengthening of every wait when only a clock that NTP may slew is
// there: the kernel's bound on a slewed clock's rate, parts per million.
constexpr uint32_t slewMarginPpm = 500;

// The wait's length for inputClocks timer input clocks, in ns, rounded up
// and lengthened by marginPpm (without the clock step added on top).
uint64_t timingSpanNs(uint32_t inputClocks, uint32_t marginPpm);

const char* timingClockName();      // the clock the waits count on
int64_t timingClockResolutionNs();  // its resolution, in ns
uint32_t timingMarginPpm();         // 0 on the unslewed clock, else slewMarginPpm
int64_t timingClockNs();            // the clock's reading, in ns

// The port service measures its first accesses for the bit loops' waits:
// while timingMeasuresAccesses, it hands the time from a timingPhaseStamp
// before an access to one after it to timingNoteAccess.
// In line: every access lies inside a clock phase, so every instruction
// of its own lengthens one.
struct AccessMeasuring {
    uint32_t left;  // accesses still to be measured; 0: the measuring is over
};
extern AccessMeasuring accessMeasuring;
inline bool timingMeasuresAccesses() {
    return __builtin_expect(accessMeasuring.left != 0, 0);
}
void timingNoteAccess(int64_t bracket);
// The clock the bit loops' phases count on: its reading, in its own units
// (time-stamp counter ticks, or ns), and its name.
int64_t timingPhaseStamp();
const char* timingPhaseClockName();
// Whether the kernel under root ("" on a running system) vouches for the
// time-stamp counter: it keeps time with it, and the processor's flags say
// it runs at one rate whatever the speed or power state (constant_tsc,
// nonstop_tsc), and RDTSCP is there. Start-up counts the phases on it then.
bool timingCounterTrusted(const char* root);
// After start-up: the phases counted on the time-stamp counter (only where
// timingCounterTrusted, or RDTSCP may be missing) or on the clock, measured
// again, and the port's accesses measured again from the next one.
void timingUsePhaseClock(bool counter);
