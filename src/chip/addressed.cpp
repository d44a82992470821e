#include "chip/addressed.h"

#include "chip/commands.h"
#include "link/spi.h"
#include "platform/ports.h"
#include "platform/result.h"
#include "platform/timing.h"

namespace {

void sendAddress(uint32_t address, uint8_t addressBytes) {
    for (uint8_t i = addressBytes; i-- > 0;) {
        sendByte(static_cast<uint8_t>(address >> (8 * i)));
    }
}

void startAt(ChipAccess access, uint32_t address) {
    selectChip();
    sendByte(access.opcode);
    sendAddress(address, access.addressBytes);
}

void oneByteCommand(uint8_t opcode) {
    selectChip();
    sendByte(opcode);
    deselectChip();
}

}  // namespace

void readSfdp(uint32_t address, uint8_t* buffer, uint16_t count) {
    startAt(ChipAccess{commandRdsfdp, 3}, address);
    sendByte(0x00);  // the dummy byte
    receiveBytes(buffer, count);
    deselectChip();
}

uint8_t readRegister(uint8_t opcode) {
    selectChip();
    sendByte(opcode);
    uint8_t value = receiveByte();
    deselectChip();
    return value;
}

void enterFourByteMode() {
    oneByteCommand(commandEn4b);
}

void exitFourByteMode() {
    oneByteCommand(commandEx4b);
}

Result enterFourByteModeAsFound(uint8_t modeRegister, uint8_t modeBit, bool* switched) {
    *switched = false;
    if (modeRegister != 0) {
        uint8_t value = readRegister(modeRegister);
        if (value == 0xFF) {
            return resultFailed;  // MISO left high: the part has no such register
        }
        if (value & modeBit) {
            return resultOk;  // found in 4-byte mode: left so
        }
    }
    enterFourByteMode();
    *switched = true;
    if (modeRegister != 0 && (readRegister(modeRegister) & modeBit) == 0) {
        return resultFailed;
    }
    return resultOk;
}

void leaveFourByteModeAsFound(bool switched) {
    if (switched) {
        exitFourByteMode();
    }
}

void readAt(ChipAccess access, uint32_t address, uint8_t* buffer, uint16_t count) {
    startAt(access, address);
    receiveBytes(buffer, count);
    deselectChip();
}

Result programAt(ChipAccess access, uint32_t address, const uint8_t* data, uint16_t count) {
    oneByteCommand(commandWren);
    if (waitWriteEnabled() != resultOk) {
        return resultFailed;
    }
    startAt(access, address);
    for (uint16_t i = 0; i < count; ++i) {
        sendByte(data[i]);
    }
    deselectChip();
    return waitNotBusy();
}

uint32_t eraseWaitBoundMs(uint32_t maximumMs) {
    uint64_t bound = uint64_t{maximumMs} * 2;
    if (bound < eraseWaitFloorMs) {
        bound = eraseWaitFloorMs;
    }
    return bound > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bound);
}

// The status is read in one select cycle, and the clock after every byte, so
// the bound holds at any clock delay.
Result eraseAt(ChipAccess access, uint32_t address, uint32_t maximumMs) {
    oneByteCommand(commandWren);
    if (waitWriteEnabled() != resultOk) {
        return resultFailed;
    }
    startAt(access, address);
    deselectChip();
    // 1194 input clocks a millisecond: a little more than the timer's
    // 1193.182, so the bound is never short (and no 64-bit division).
    uint64_t limit = timingNow() + uint64_t{eraseWaitBoundMs(maximumMs)} * 1194;
    selectChip();
    sendByte(commandRdsr);
    for (;;) {
        if ((receiveByte() & statusWip) == 0) {
            deselectChip();
            return resultOk;
        }
        if (timingNow() >= limit || portsFailed()) {
            deselectChip();
            return resultFailed;
        }
    }
}
