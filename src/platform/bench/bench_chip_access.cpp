// What tests and hosts read and set of the emulated chip, and the
// termination requests a test arms at a chosen byte.

#include <signal.h>

#include "platform/bench/bench_chip_state.h"

using namespace benchmodel;

namespace {

ChipState& chip = benchChip;

// benchArmTermination's point, and the second request after it.
struct TerminationArm {
    bool armed;
    uint8_t opcode;
    uint32_t nth;                // select cycles of the opcode, from 1
    uint32_t atByte;             // bytes of that cycle, from 1
    uint32_t secondAfterBytes;   // bytes after the first request; 0: no second
    uint32_t bytesToSecond;      // counting down once the first was raised
};
TerminationArm terminationArm;

}  // namespace

bool benchmodel::benchTerminationArmed;

__attribute__((noinline, cold)) void benchmodel::benchCheckTerminationArm(uint32_t index) {
    TerminationArm& arm = terminationArm;
    if (arm.bytesToSecond != 0) {
        if (--arm.bytesToSecond == 0) {
            arm.armed = false;
            benchTerminationArmed = false;
            raise(SIGTERM);
        }
        return;
    }
    if (chip.phase == phaseActive && chip.opcode == arm.opcode && index + 1 == arm.atByte &&
        chip.commandCounts[arm.opcode] == arm.nth) {
        arm.bytesToSecond = arm.secondAfterBytes;
        arm.armed = arm.secondAfterBytes != 0;
        benchTerminationArmed = arm.armed;
        raise(SIGTERM);
    }
}

void benchmodel::benchDisarmTermination() {
    terminationArm = {};
    benchTerminationArmed = false;
}

// Work whose time has passed is done before a test looks at the memory.
uint8_t* benchMemory() {
    if (chip.model) {
        benchChipUpdateBusy();
    }
    return chip.memory;
}

uint32_t benchMemorySize() {
    return chip.model ? chip.model->capacity : 0;
}

uint8_t benchStatusRegister() {
    benchChipUpdateBusy();
    return chip.status;
}

void benchSetStatusRegister(uint8_t value) {
    chip.status = value;
    keepStatus(value & chip.model->writableStatus);
    chip.busyUntil = never;  // a WIP set here lasts until power is lost
}

bool benchDeepPowerDown() {
    return chip.deepPowerDown;
}

uint32_t benchSelectCycles() {
    return chip.selectCycles;
}

void benchArmTermination(uint8_t opcode, uint32_t nth, uint32_t atByte, uint32_t secondAfterBytes) {
    terminationArm = {true, opcode, nth, atByte, secondAfterBytes, 0};
    benchTerminationArmed = true;
}

uint32_t benchCommandCount(uint8_t opcode) {
    return chip.commandCounts[opcode];
}

uint8_t* benchSfdpSpace() {
    return chip.hasSfdp ? chip.sfdp : nullptr;
}

bool benchFourByteMode() {
    return chip.fourByteMode;
}

bool benchLeaveInFourByteMode(bool on) {
    if (on && (chip.features == nullptr || !chip.features->fourByteMode)) {
        return false;
    }
    chip.leftInFourByteMode = on;
    if (chip.powered) {
        chip.fourByteMode = on;
    }
    return true;
}
