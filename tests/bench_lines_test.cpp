// The faults of a marginal connection, at the lines: what a driver that
// samples MISO as the program does (one clock phase after the falling edge)
// reads from a W25X40 under each of them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "bench_driver.h"
#include "platform/result.h"

namespace {

constexpr uint32_t sampleBytes = 4096;

class BenchLines : public testing::Test {
protected:
    void TearDown() override {
        benchStop();
        benchDisarmFaults();
    }
    // The driver's bench with line faults and their values, the chip filled
    // with a fixed pattern and powered.
    void start(uint32_t faults, uint32_t flipOneIn = 0, uint32_t flipBelowNs = 0, uint32_t seed = 1) {
        ASSERT_EQ(driver::start("W25X40"), resultOk) << benchError();
        benchSetLineFaults(flipOneIn, flipBelowNs, seed);
        benchArmFault(faults);
        srand(7);
        for (uint32_t i = 0; i < benchMemorySize(); ++i) {
            benchMemory()[i] = static_cast<uint8_t>(rand());
        }
        driver::power(true);
    }
    // Bits that differ from the chip's first sampleBytes.
    uint32_t flippedBits(const std::vector<uint8_t>& read) {
        uint32_t bits = 0;
        for (uint32_t i = 0; i < read.size(); ++i) {
            bits += static_cast<uint32_t>(__builtin_popcount(read[i] ^ benchMemory()[i]));
        }
        return bits;
    }
};

// Stuck lines read their level whatever the chip answers.
TEST_F(BenchLines, StuckMisoReadsItsLevel) {
    start(faultMisoHigh);
    EXPECT_EQ(driver::command({0x9F}, 3), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
    benchDisarmFaults();
    benchArmFault(faultMisoLow);
    EXPECT_EQ(driver::command({0x9F}, 3), (std::vector<uint8_t>{0x00, 0x00, 0x00}));
    benchDisarmFaults();
    EXPECT_EQ(driver::command({0x9F}, 3), (std::vector<uint8_t>{0xEF, 0x30, 0x13}));
}

// Sampled one bit late: every bit is the one before it, the first the idle 1.
TEST_F(BenchLines, LateMisoShiftsTheAnswerByOneBit) {
    start(faultMisoLate);
    // EF 30 13 EF shifted right through a leading 1.
    EXPECT_EQ(driver::command({0x9F}, 4), (std::vector<uint8_t>{0xF7, 0x98, 0x09, 0xF7}));
}

// Flips: none at phases at or above the threshold without a base rate, many
// below it, fewer at a longer phase still below it; the same seed the same
// bits.
TEST_F(BenchLines, FlipsGrowAsThePhaseShortens) {
    start(faultFlips, 0, 2000);
    driver::state.delay = 3;  // 2514 ns
    EXPECT_EQ(flippedBits(driver::read(0, sampleBytes)), 0u);
    driver::state.delay = 2;  // 1676 ns
    const uint32_t atTwo = flippedBits(driver::read(0, sampleBytes));
    driver::state.delay = 1;  // 838 ns
    const uint32_t atOne = flippedBits(driver::read(0, sampleBytes));
    EXPECT_GT(atTwo, 0u);
    EXPECT_GT(atOne, 4 * atTwo);
    benchSetLineFaults(0, 2000, 9);
    const std::vector<uint8_t> first = driver::read(0, sampleBytes);
    benchSetLineFaults(0, 2000, 9);
    EXPECT_EQ(driver::read(0, sampleBytes), first);
}

// A base rate of one in 1000 at long phases: about 33 of 32,768 bits.
TEST_F(BenchLines, FlipsAtTheBaseRate) {
    start(faultFlips, 1000, 2000);
    driver::state.delay = 4;
    const uint32_t bits = flippedBits(driver::read(0, sampleBytes));
    EXPECT_GT(bits, 10u);
    EXPECT_LT(bits, 80u);
}

// Bursts: the bad bytes come in runs of several bytes each.
TEST_F(BenchLines, BurstsCorruptRunsOfBytes) {
    start(faultBursts);
    const std::vector<uint8_t> read = driver::read(0, 4 * sampleBytes);
    uint32_t bad = 0;
    uint32_t runs = 0;
    for (uint32_t i = 0; i < read.size(); ++i) {
        if (read[i] != benchMemory()[i]) {
            ++bad;
            // A run ends where the next 4 bytes are all good.
            bool next = false;
            for (uint32_t j = i + 1; j < i + 5 && j < read.size(); ++j) {
                next = next || read[j] != benchMemory()[j];
            }
            runs += next ? 0 : 1;
        }
    }
    EXPECT_GT(runs, 0u);
    EXPECT_GE(bad, 2 * runs);
}

// A loose clip: of many identifications some read nothing, most the ID.
TEST_F(BenchLines, LooseAnswersComeAndGo) {
    start(faultLoose);
    uint32_t gone = 0;
    uint32_t right = 0;
    for (int i = 0; i < 400; ++i) {
        const std::vector<uint8_t> id = driver::command({0x9F}, 3);
        gone += id == std::vector<uint8_t>{0xFF, 0xFF, 0xFF} ? 1 : 0;
        right += id == std::vector<uint8_t>{0xEF, 0x30, 0x13} ? 1 : 0;
        driver::wait(200);
    }
    EXPECT_GT(gone, 0u);
    EXPECT_GT(right, gone);
}

// Board power: the chip answers with ENABLE off, which it does not otherwise.
TEST_F(BenchLines, BoardPoweredChipAnswersWithEnableOff) {
    ASSERT_EQ(driver::start("W25X40"), resultOk);
    driver::wait(driver::settle);
    EXPECT_EQ(driver::command({0x9F}, 3), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
    benchStop();
    ASSERT_EQ(driver::start("W25X40", faultBoardPower), resultOk);
    driver::wait(driver::settle);
    EXPECT_FALSE(benchPowered());
    EXPECT_EQ(driver::command({0x9F}, 3), (std::vector<uint8_t>{0xEF, 0x30, 0x13}));
}

}  // namespace
