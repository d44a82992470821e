// The lines between the adapter and the chip, and what a marginal
// connection does to them: a test clip on a board, long wires, the board's
// own power and processor. The chip model drives MISO as its datasheet
// says; these faults change only what the program samples, and (board
// power) whether ENABLE reaches the chip's supply. Without a line fault armed
// the adapter never comes here.
//
// Timing points: a falling edge of SCK is where the chip puts its next bit
// on MISO; the program samples MISO one clock phase later, while SCK is
// still low. That phase, from the last falling edge to the sample, is what
// decides a flip.

#include "platform/bench/bench_internal.h"

namespace {

struct Lines {
    uint32_t random;         // xorshift32 state, never 0
    uint32_t flipBase;       // chance of a flip at long phases, in 2^-32
    uint32_t flipBelowNs;    // phases shorter than this flip more, ns
    uint64_t lastFall;       // the last falling edge of SCK, units
    uint8_t lateLevel;       // MISO as it was just before that edge
    uint32_t burstLeft;      // samples of the present burst still to come
    bool looseGap;           // the chip's answers are gone now
    uint64_t looseChangeAt;  // when the contact next comes or goes, units
};

Lines lines;

constexpr uint32_t burstOneIn = 32768;  // samples between bursts, on average: about one per 4 KiB
constexpr uint32_t burstShortest = 16;  // samples of a burst: 2 to 16 bytes' worth
constexpr uint32_t burstSpread = 113;
constexpr uint32_t contactShortestUs = 500;  // time the clip holds, 0.5 to 8 ms
constexpr uint32_t contactSpreadUs = 7500;
constexpr uint32_t gapShortestUs = 100;      // time it lets go, 0.1 to 1 ms
constexpr uint32_t gapSpreadUs = 900;

uint32_t nextRandom() {
    uint32_t x = lines.random;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    lines.random = x;
    return x;
}

uint64_t randomUs(uint32_t shortest, uint32_t spread) {
    return unitsFromNs(static_cast<uint64_t>(shortest + nextRandom() % spread) * 1000);
}

// The chance of a flip at this phase, in 2^-32: the base rate, and below
// the threshold a part that grows with the square of the shortfall, up to
// one half (the sample no better than a coin) at no phase at all.
uint32_t flipChance(uint64_t phaseNs) {
    uint64_t chance = lines.flipBase;
    if (phaseNs < lines.flipBelowNs) {
        uint64_t short_ = lines.flipBelowNs - phaseNs;
        chance += (uint64_t{1} << 31) * short_ / lines.flipBelowNs * short_ / lines.flipBelowNs;
    }
    return chance > (uint64_t{1} << 31) ? (1u << 31) : static_cast<uint32_t>(chance);
}

// The contact of a loose clip, moved on to the present time.
bool contactLost() {
    while (benchClock.now >= lines.looseChangeAt) {
        lines.looseGap = !lines.looseGap;
        lines.looseChangeAt += lines.looseGap ? randomUs(gapShortestUs, gapSpreadUs)
                                              : randomUs(contactShortestUs, contactSpreadUs);
    }
    return lines.looseGap;
}

}  // namespace

void linesReset(const BenchSettings* settings) {
    lines = Lines{};
    benchSetLineFaults(settings->flipOneIn, settings->flipBelowNs, settings->seed);
}

void benchSetLineFaults(uint32_t flipOneIn, uint32_t flipBelowNs, uint32_t seed) {
    lines.random = seed != 0 ? seed : 1;
    lines.flipBase = flipOneIn != 0 ? 0xFFFFFFFFu / flipOneIn : 0;
    lines.flipBelowNs = flipBelowNs != 0 ? flipBelowNs : benchDefaultFlipBelowNs;
    lines.burstLeft = 0;
    lines.looseGap = false;
    lines.looseChangeAt = benchClock.now + randomUs(contactShortestUs, contactSpreadUs);
}

uint8_t linesToChip(uint8_t pins) {
    return (benchFaults & faultBoardPower) ? static_cast<uint8_t>(pins | pinEnable) : pins;
}

void linesChanging(uint8_t from, uint8_t to) {
    if (from & ~to & pinSck) {
        lines.lastFall = benchClock.now;
        lines.lateLevel = chipMiso;
    }
}

uint8_t linesMiso(uint8_t pins) {
    const uint32_t faults = benchFaults;
    if (faults & faultMisoHigh) {
        return 1;
    }
    if (faults & faultMisoLow) {
        return 0;
    }
    uint8_t level = (faults & faultMisoLate) ? lines.lateLevel : chipMiso;
    if ((faults & faultLoose) && contactLost()) {
        return 1;
    }
    // Flips and bursts touch the samples of a select cycle of a powered
    // chip only: the chip drives MISO only then, and the pull-up alone
    // holds it firmly at 1.
    if ((pins & pinCs) || !(linesToChip(pins) & pinEnable)) {
        return level;
    }
    if (faults & faultBursts) {
        if (lines.burstLeft == 0 && nextRandom() % burstOneIn == 0) {
            lines.burstLeft = burstShortest + nextRandom() % burstSpread;
        }
        if (lines.burstLeft != 0) {
            --lines.burstLeft;
            return static_cast<uint8_t>(nextRandom() >> 31);
        }
    }
    if ((faults & faultFlips) && nextRandom() < flipChance(unitsToNs(benchClock.now - lines.lastFall))) {
        level ^= 1;
    }
    return level;
}
