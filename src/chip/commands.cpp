#include "chip/commands.h"

#include <cstring>

#include "config/config.h"
#include "link/spi.h"
#include "platform/ports.h"
#include "platform/process.h"
#include "platform/result.h"
#include "platform/timing.h"

IdBytes idBytes;
PageBuffer pageBuffer;

void resetChipRecords() {
    memset(&idBytes, 0, sizeof idBytes);
    memset(&pageBuffer, 0, sizeof pageBuffer);
}

static void commandCycle(uint8_t command) {
    selectChip();
    sendByte(command);
    deselectChip();
}

// Selects the chip and sends a command with the three address bytes of a
// page; RES and REMS take page 0 as their three zero bytes.
static void startCommandAt(uint8_t command, PageIndex page) {
    const uint8_t bytes[4] = {command, static_cast<uint8_t>(page >> 8), static_cast<uint8_t>(page & 0xFF), 0x00};
    selectChip();
    sendBytes(bytes, sizeof bytes);
}

void readSignature() {
    startCommandAt(commandRes, 0);
    receiveBytes(idBytes.bytes, 1);
    deselectChip();
}

void readManufacturerDevice() {
    startCommandAt(commandRems, 0);
    receiveBytes(idBytes.bytes, 2);
    deselectChip();
}

void readJedecId() {
    selectChip();
    sendByte(commandRdid);
    receiveBytes(idBytes.bytes, 3);
    deselectChip();
}

void readStatus() {
    selectChip();
    sendByte(commandRdsr);
    receiveBytes(idBytes.bytes, 1);
    deselectChip();
}

bool writeProtected() {
    readStatus();
    return (idBytes.bytes[0] & statusProtection) != 0;
}

void readPage(PageIndex page) {
    startCommandAt(commandRead, page);
    receiveBytes(pageBuffer.bytes, pageSize);
    deselectChip();
}

// Polls the status register in one select cycle until it shows the awaited
// bit state. The bound is counted down before each read, so at most n - 1
// status bytes are read, n = 65535 / d: about 0.88 s of clocking for any d.
static uint8_t pollStatus(uint8_t mask, uint8_t awaited) {
    selectChip();
    uint32_t n = 65535u / programmerConfig.port.clockDelayUnits;
    sendByte(commandRdsr);
    for (;;) {
        --n;
        if (n == 0) {
            deselectChip();
            return resultFailed;
        }
        if ((receiveByte() & mask) == awaited) {
            deselectChip();
            return resultOk;
        }
    }
}

uint8_t waitWriteEnabled() {
    return pollStatus(statusWel, statusWel);
}

uint8_t waitNotBusy() {
    return pollStatus(statusWip, 0);
}

// A write in the chip is carried to its end before a termination request
// (a signal, Ctrl-C) is acted on: from the command that starts it, through
// its data bytes, to the status poll that shows it finished or runs out.
// Ended in between, the chip would keep a half-programmed page or a status
// register written with its power failing. A page or a status write costs
// milliseconds (a few seconds with the slowest clock), so the end stays
// prompt. The bracket begins before the write enable, so that every command
// that changes the chip, the WREN before it included, is one stretch.

uint8_t writeStatus(uint8_t value) {
    processDeferTermination();
    commandCycle(commandWren);
    uint8_t result = waitWriteEnabled();
    if (result == resultOk) {
        selectChip();
        sendByte(commandWrsr);
        sendByte(value);
        deselectChip();
        // A status register still being written past the bound has not
        // taken the value for certain: that is a time-out like any other.
        result = waitNotBusy();
    }
    processAllowTermination();
    return result;
}

// The erase is awaited by elapsed time, which is read after every status
// byte (a status read lasts from microseconds to half a second, with the
// clock delay), and the keyboard is looked at every eraseKeyLookClocks so
// that a user facing a chip that never finishes can stop the wait.
//
// A termination request waits for the end of the erase too, as a stop
// (Ctrl-Z) does. But an erase may last minutes, and up to eraseLimitSeconds
// on a chip that never finishes: a second request ends the wait at once.
// Whoever asks twice wants out now, and a cut erase loses nothing that the
// erase was not taking anyway: the chip is left partly erased, as after
// Esc, and an erase again mends it.
// The erase under way: when its wait gives up.
struct EraseWait {
    uint64_t limit;  // timingNow() at which the erase counts as timed out, timer input clocks
};

static EraseWait eraseWait;

// Returns eraseBusy, with the chip deselected, once span clocks have passed
// and the erase goes on.
static uint8_t waitEraseFinished(uint64_t span) {
    uint64_t now = timingNow();
    const uint64_t limit = eraseWait.limit;
    const uint64_t stop = span == eraseWaitForEver ? eraseWaitForEver : now + span;
    uint64_t nextLook = now + eraseKeyLookClocks;
    selectChip();
    sendByte(commandRdsr);
    for (;;) {
        if ((receiveByte() & statusWip) == 0) {
            deselectChip();
            return resultOk;
        }
        now = timingNow();
        if (now >= nextLook) {
            nextLook = now + eraseKeyLookClocks;
            if (escapePending()) {
                deselectChip();
                waitKey();
                return resultEscaped;
            }
        }
        if (now >= limit || portsFailed() || processTerminationRepeated()) {
            deselectChip();
            return resultFailed;
        }
        if (now >= stop) {
            deselectChip();
            return eraseBusy;
        }
    }
}

void startCommandAt(ChipAccess access, uint32_t address) {
    selectChip();
    sendByte(access.opcode);
    for (uint8_t i = access.addressBytes; i-- > 0;) {
        sendByte(static_cast<uint8_t>(address >> (8 * i)));
    }
}

// WREN and the erase command, inside the bracket that eraseChipWait ends.
static uint8_t startErase(ChipAccess access, uint32_t address, uint64_t limitClocks) {
    processDeferTermination();
    commandCycle(commandWren);
    if (waitWriteEnabled() != resultOk) {
        processAllowTermination();
        return resultFailed;
    }
    startCommandAt(access, address);
    deselectChip();
    eraseWait.limit = timingNow() + limitClocks;
    return resultOk;
}

uint8_t eraseChipStart() {
    return startErase(ChipAccess{commandCe, 0}, 0, uint64_t{eraseLimitSeconds} * timerInputClockHz);
}

uint8_t eraseChipWait(uint64_t span) {
    uint8_t result = waitEraseFinished(span);
    if (result != eraseBusy) {
        processAllowTermination();
    }
    return result;
}

uint8_t eraseChip() {
    if (eraseChipStart() != resultOk) {
        return resultFailed;
    }
    return eraseChipWait(eraseWaitForEver);
}

uint32_t eraseWaitBoundMs(uint32_t maximumMs) {
    uint64_t bound = uint64_t{maximumMs} * 2;
    if (bound < eraseWaitFloorMs) {
        bound = eraseWaitFloorMs;
    }
    return bound > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bound);
}

// 1194 input clocks a millisecond: a little more than the timer's 1193.182,
// so the bound is never short (and no 64-bit division).
uint8_t eraseAtStart(ChipAccess access, uint32_t address, uint32_t maximumMs) {
    return startErase(access, address, uint64_t{eraseWaitBoundMs(maximumMs)} * 1194);
}

uint8_t eraseAt(ChipAccess access, uint32_t address, uint32_t maximumMs) {
    if (eraseAtStart(access, address, maximumMs) != resultOk) {
        return resultFailed;
    }
    const uint8_t result = eraseChipWait(eraseWaitForEver);
    return result == resultOk ? resultOk : resultFailed;
}

uint8_t programAt(ChipAccess access, uint32_t address, const uint8_t* data, uint16_t count) {
    processDeferTermination();
    commandCycle(commandWren);
    uint8_t result = waitWriteEnabled();
    if (result == resultOk) {
        startCommandAt(access, address);
        sendBytes(data, count);
        deselectChip();
        result = waitNotBusy();
    }
    processAllowTermination();
    return result;
}

uint8_t programPage(PageIndex page, const TransferBuffer& source, uint16_t offset) {
    return programAt(ChipAccess{commandPp, 3}, uint32_t{page} * pageSize, source.bytes + offset, pageSize);
}
