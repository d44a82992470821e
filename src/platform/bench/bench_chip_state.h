#pragma once
#include <cstdint>

#include "platform/bench/bench_features.h"
#include "platform/bench/bench_internal.h"

// The emulated chip's state, shared by the model (bench_chip.cpp) and the
// calls through which tests and hosts look at it (bench_chip_access.cpp),
// in a namespace of its own: its status bits are the model's, not the
// program's.

namespace benchmodel {

constexpr uint8_t statusWip = 0x01;
constexpr uint8_t statusWel = 0x02;
constexpr uint64_t never = ~0ull;

enum CyclePhase : uint8_t {
    phaseNone,    // not selected
    phaseActive,  // taking the command's bytes
    phaseIgnore,  // the command is ignored until CS rises
};

// The model's minimum times, in clock units.
struct ChipRules {
    uint64_t sckHigh, sckLow;
    uint64_t csSetup, csHold, csHigh;
    uint64_t dataSetup, dataHold;
    uint64_t powerUp, writeInhibit, release;
};

struct ChipState {
    const ChipModel* model;
    uint8_t* memory;       // capacity bytes
    uint32_t addressMask;  // capacity - 1
    ChipRules rules;

    uint8_t pins;          // last logical levels of the output lines (pin* bits)
    bool powered;
    uint64_t poweredAt;    // time power came, units
    uint8_t status;        // the status register, WIP and WEL included
    uint64_t busyUntil;    // end of the internal write while WIP is set, units
    bool deepPowerDown;
    bool leftReleased;     // a release has ended faultPoweredDown's deep power-down
    bool releasing;        // released from deep power-down at releasedAt
    uint64_t releasedAt;   // units

    CyclePhase phase;
    uint8_t opcode;        // first byte of the cycle
    uint32_t byteCount;    // whole bytes received in the cycle
    uint8_t bitCount;      // bits of the byte being received, 0 to 7
    uint8_t shiftIn;       // the byte being received, MSB first
    uint8_t outByte;       // the bits still to be put on MISO, MSB first
    uint8_t outBits;       // how many of them
    uint32_t address;      // 24-bit address of READ, REMS and PP
    uint8_t statusValue;   // WRSR's data byte
    uint8_t pageData[256];     // PP data by position within the page
    uint8_t pageTouched[256];  // 1 where PP data was sent
    bool risenInCycle;     // a rising edge was seen since CS fell

    uint64_t lastSckRise, lastSckFall, lastMosiChange, lastCsFall, lastCsRise;  // units
    bool csRoseWhilePowered;

    uint32_t selectCycles;
    uint32_t commandCounts[256];

    // Sector erase, SFDP and 4-byte addresses, where the part has them.
    const ChipFeatures* features;  // nullptr: none
    bool hasSfdp;
    uint8_t sfdp[sfdpSpaceSize];   // the SFDP address space
    bool fourByteMode;             // EN4B given since power-up; EX4B clears it
    bool leftInFourByteMode;       // found in 4-byte mode at every power-up until an EX4B
    uint8_t addressBytes;          // address bytes of the cycle's command, 3 or 4
    const EraseOperation* erase;   // the cycle's erase command; nullptr: none
};

extern ChipState benchChip;

// Clears WIP and WEL once the internal write has had its time.
void benchChipUpdateBusy();

// benchArmTermination's check, made at every whole byte while armed.
extern bool benchTerminationArmed;
void benchCheckTerminationArm(uint32_t index);
void benchDisarmTermination();

}  // namespace benchmodel
