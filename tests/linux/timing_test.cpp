// The native waits' arithmetic: a wait's span is never below its nominal
// length, and on a clock that NTP may slew it is lengthened by the margin.

#include <gtest/gtest.h>

#include <string>

#include "platform/linux/native/native_timing.h"
#include "platform/timing.h"

namespace {

struct SpanCase {
    const char* name;
    uint32_t inputClocks;
    uint32_t marginPpm;
    uint64_t spanNs;
};

// Nominal lengths: 1 input clock is 838.0965 ns; 65536 (a clock delay of
// 0) 54925401.6 ns; the settle delay 596658 is 500056152.3 ns.
const SpanCase spanCases[] = {
    {"NoClocksNoWait", 0, 0, 0},
    {"OneClockRoundedUp", 1, 0, 839},
    {"OneClockWithMarginRoundedUp", 1, slewMarginPpm, 840},
    {"LongestClockDelay", 65536, 0, 54925402},
    {"LongestClockDelayWithMargin", 65536, slewMarginPpm, 54952865},
    {"SettleDelay", 596658, 0, 500056153},
    // Catches a slewed clock's settle delay ending up to 250 us early.
    {"SettleDelayWithMargin", 596658, slewMarginPpm, 500306182},
    // Catches an overflow in the products for the longest wait there is.
    {"LongestWaitWithMargin", 0xFFFFFFFFu, slewMarginPpm, 3601390884751ull},
};

TEST(NativeTiming, SpanIsNominalRoundedUpPlusTheMargin) {
    for (const SpanCase& given : spanCases) {
        SCOPED_TRACE(given.name);
        EXPECT_EQ(timingSpanNs(given.inputClocks, given.marginPpm), given.spanNs);
        // Never below nominal: span * 1193182 >= clocks * 1e9 * (1 + margin).
        long double nominal = given.inputClocks * 1e9L / timerInputClockHz;
        EXPECT_GE(static_cast<long double>(timingSpanNs(given.inputClocks, given.marginPpm)),
                  nominal * (1.0L + given.marginPpm / 1e6L));
    }
}

// Catches a wait on a clock that may be slewed without the margin: after
// start-up the waits count on the unslewed clock or carry the margin.
TEST(NativeTiming, SlewedClockCarriesTheMargin) {
    timingCalibrate();
    std::string clock = timingClockName();
    if (clock == "CLOCK_MONOTONIC_RAW") {
        EXPECT_EQ(timingMarginPpm(), 0u);
    } else {
        EXPECT_EQ(clock, "CLOCK_MONOTONIC");
        EXPECT_EQ(timingMarginPpm(), slewMarginPpm);
    }
    EXPECT_GE(timingClockResolutionNs(), 1);
}

}  // namespace
