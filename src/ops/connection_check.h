#pragma once
#include <cstdint>

#include "chip/addressed.h"

// The connection check: whether the chip on the adapter (often on a board,
// through a test clip) reads reliably, and how fast it can be clocked. It
// sends only reads: identification (ABh, 90h, 9Fh, 5Ah), the status
// register (05h) and memory reads, so it changes nothing on the chip. The
// front end words the results; the figures of every step are here.
//
// A build without room for it nor for the reads that must agree sets
// PAGEWRIGHT_READ_CHECKS=0: the commands then know neither.
#ifndef PAGEWRIGHT_READ_CHECKS
#define PAGEWRIGHT_READ_CHECKS 1
#endif
constexpr bool readChecksBuilt = PAGEWRIGHT_READ_CHECKS != 0;

constexpr uint8_t checkRepeats = 32;      // reads of each identification and of the status
constexpr uint8_t checkSamplePasses = 3;  // reads of the sample at each clock delay
constexpr uint8_t checkAnswerBytes = 8;   // bytes of an answer compared, at most

// One identification command read checkRepeats times.
struct AnswerFigures {
    uint8_t opcode;
    uint8_t length;                     // bytes of the answer, 1 to checkAnswerBytes
    uint8_t first[checkAnswerBytes];    // each bit as most answers read it
    uint8_t varying[checkAnswerBytes];  // bits that some answer had otherwise
    uint8_t unlike;                     // answers unlike first, 0 to checkRepeats
    uint8_t blank;                      // answers all FFh, 0 to checkRepeats
    uint8_t zero;                       // answers all 00h
};

// The sample read at one clock delay.
struct DelayFigures {
    uint16_t delay;         // delay units
    uint32_t bytesUnlike;   // bytes of later passes unlike the first pass's
    uint32_t bitsUnlike;    // bits of them
    uint32_t singleBit;     // bytes unlike by one bit
    uint32_t runs;          // runs of adjacent unlike bytes
    uint32_t blankRuns;     // runs of 8 or more where one pass read FFh
};

constexpr uint8_t checkDelaysKept = 24;

// The patterns the check tells apart, most telling first.
enum CheckPattern : uint8_t {
    patternNone,
    patternStuckHigh,  // MISO always 1: no chip, no power, CS not reaching the chip
    patternStuckLow,   // MISO always 0
    patternShifted,    // every byte one bit late: MISO sampled at the wrong edge
    patternComeAndGo,  // some answers vanish (all FFh) and come back: a loose clip
    patternBursts,     // runs of bad bytes: another master on the bus
    patternFlips,      // single bits that flip at random, more at shorter delays
};

enum CheckVerdict : uint8_t {
    verdictSound,       // every read agreed at the configured delay
    verdictUnreliable,  // reads disagree, or read shifted
    verdictNoChip,      // nothing answers
};

struct CheckFigures {
    // The idle lines.
    uint8_t deselected;       // a byte clocked in with the chip deselected
    uint8_t unpowered[3];     // RDID with ENABLE off
    bool boardPowered;        // that answer was neither FFh nor 00h throughout
    // Identification and status.
    AnswerFigures res, rems, rdid, sfdp, status;
    bool sfdpAnswers;         // the first 5Ah answer was the SFDP signature (or it shifted)
    bool shifted;             // the answers read as the chip's shifted by one bit
    // The sample.
    uint32_t chipBytes;       // the size the sample spreads over, from SFDP, the table or RDID
    uint32_t sampleBytes;     // bytes in the sample; 0: not read
    uint32_t sampleStart;     // the range's first byte when a range was given
    bool sampleRanged;        // the sample is the range given
    uint16_t configuredDelay; // delay units
    uint8_t delaysTried;      // entries of delays, in the order tried
    DelayFigures delays[checkDelaysKept];
    uint16_t fastestStable;   // the shortest delay at which every pass agreed; 0: none
    uint16_t recommended;     // one step above it; 0: none
    uint8_t pattern;          // CheckPattern
    uint8_t verdict;          // CheckVerdict
};

extern CheckFigures checkFigures;

// The whole check, ENABLE off at its start (as startLines leaves it) and
// on at its end. With ranged, the sample is [start, start + length) of
// the chip, else spread over it.
void runConnectionCheck(bool ranged, uint32_t start, uint32_t length);
