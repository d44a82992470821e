// The native waits' arithmetic: a wait's span is never below its nominal
// length, and on a clock that NTP may slew it is lengthened by the margin.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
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

namespace {

// A throw-away root holding the kernel's clock source and a cpuinfo.
std::string rootWith(const char* clocksource, const char* flags) {
    char pattern[] = "/tmp/pagewright-timing-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::string folder = root + "/sys/devices/system/clocksource/clocksource0";
    EXPECT_EQ(system(("mkdir -p '" + folder + "' '" + root + "/proc'").c_str()), 0);
    if (clocksource != nullptr) {
        FILE* file = fopen((folder + "/current_clocksource").c_str(), "w");
        fputs(clocksource, file);
        fclose(file);
    }
    FILE* file = fopen((root + "/proc/cpuinfo").c_str(), "w");
    fprintf(file, "processor\t: 0\nmodel name\t: Test\nflags\t\t: %s\nbugs\t\t: none\n\nprocessor\t: 1\n", flags);
    fclose(file);
    return root;
}

// Catches phases counted on a time-stamp counter that the kernel does not
// keep time with, or whose rate changes with the processor's speed or
// stops in a sleep state, or on a processor without RDTSCP.
TEST(NativeTiming, CounterOnlyWhereTheKernelVouchesForIt) {
    const struct {
        const char* name;
        const char* clocksource;
        const char* flags;
        bool trusted;
    } cases[] = {
        {"KeepsTimeWithAnInvariantCounter", "tsc\n", "fpu tsc constant_tsc rdtscp nonstop_tsc", true},
        {"FlagAtTheLineEnd", "tsc\n", "fpu rdtscp nonstop_tsc constant_tsc", true},
        {"KernelKeepsTimeOtherwise", "kvm-clock\n", "fpu tsc constant_tsc nonstop_tsc rdtscp", false},
        {"NoClockSourceFile", nullptr, "fpu tsc constant_tsc nonstop_tsc rdtscp", false},
        {"RateFollowsTheSpeed", "tsc\n", "fpu tsc nonstop_tsc rdtscp", false},
        {"StopsInSleep", "tsc\n", "fpu tsc constant_tsc rdtscp", false},
        {"NoRdtscp", "tsc\n", "fpu tsc constant_tsc nonstop_tsc", false},
        {"OnlyAPrefixOfTheFlag", "tsc\n", "fpu constant_tsc_x nonstop_tsc rdtscp", false},
    };
    for (const auto& given : cases) {
        SCOPED_TRACE(given.name);
        const std::string root = rootWith(given.clocksource, given.flags);
        EXPECT_EQ(timingCounterTrusted(root.c_str()), given.trusted);
        EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
    }
}

// Catches a counter rate measured low, which would make every phase short:
// on either phase clock (the counter where this machine's kernel vouches
// for it), no accesses measured (so nothing taken off), a phase of one
// input clock lasts at least its span on the clock the other waits count on.
TEST(NativeTiming, PhaseNeverShorterThanItsSpanOnEitherClock) {
    timingCalibrate();
    const int64_t span = static_cast<int64_t>(timingSpanNs(1, timingMarginPpm()));
    for (bool counter : {timingCounterTrusted(""), false}) {
        SCOPED_TRACE(counter ? "counter" : "clock");
        timingUsePhaseClock(counter);
        int64_t shortest = INT64_MAX;
        for (int i = 0; i < 2000; ++i) {
            const int64_t before = timingClockNs();
            timingWaitPasses(1);
            const int64_t lasted = timingClockNs() - before;
            shortest = lasted < shortest ? lasted : shortest;
        }
        EXPECT_GE(shortest, span);
    }
    timingCalibrate();
}

}  // namespace
