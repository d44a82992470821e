#pragma once
#include <cstdint>

// The PC timer's input clock, the unit every delay is counted in.
constexpr uint32_t timerInputClockHz = 1193182;

// Whatever the waits need measured, measured once at start-up.
void timingCalibrate();

// Busy-waits at least inputClocks periods of the timer input clock
// (inputClocks / 1,193,182 s), never shorter.
void timingWait(uint32_t inputClocks);
