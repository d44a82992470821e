#include "chip/addressed.h"

#include "chip/commands.h"
#include "link/spi.h"
#include "platform/process.h"
#include "platform/result.h"

namespace {

// A switch of the address mode is a change to the chip like a program: a
// request that arrives while it is on the wire waits for its end.
void modeCommand(uint8_t opcode) {
    processDeferTermination();
    selectChip();
    sendByte(opcode);
    deselectChip();
    processAllowTermination();
}

}  // namespace

void readSfdp(uint32_t address, uint8_t* buffer, uint16_t count) {
    startCommandAt(ChipAccess{commandRdsfdp, 3}, address);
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
    modeCommand(commandEn4b);
}

void exitFourByteMode() {
    modeCommand(commandEx4b);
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
    startCommandAt(access, address);
    receiveBytes(buffer, count);
    deselectChip();
}
