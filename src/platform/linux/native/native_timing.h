#pragma once
#include <cstdint>

// What the native timing measured at start-up, for the delay benchmark.
int64_t timingClockResolutionNs();  // resolution of CLOCK_MONOTONIC, in ns
