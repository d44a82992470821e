#include "chip/commands.h"

#include <cstring>

#include "config/config.h"
#include "link/spi.h"
#include "platform/keyboard.h"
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
static Result pollStatus(uint8_t mask, uint8_t awaited) {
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

Result waitWriteEnabled() {
    return pollStatus(statusWel, statusWel);
}

Result waitNotBusy() {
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

Result writeStatus(uint8_t value) {
    processDeferTermination();
    commandCycle(commandWren);
    Result result = waitWriteEnabled();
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

// Returns busy, with the chip deselected, once span clocks have passed
// and the erase goes on.
static EraseResult waitEraseFinished(uint64_t span) {
    uint64_t now = timingNow();
    const uint64_t limit = eraseWait.limit;
    const uint64_t stop = span == eraseWaitForEver ? eraseWaitForEver : now + span;
    uint64_t nextLook = now + eraseKeyLookClocks;
    selectChip();
    sendByte(commandRdsr);
    for (;;) {
        if ((receiveByte() & statusWip) == 0) {
            deselectChip();
            return EraseResult::ok;
        }
        now = timingNow();
        if (now >= nextLook) {
            nextLook = now + eraseKeyLookClocks;
            if (keyboardEscapePending()) {
                deselectChip();
                KeyPress key;
                keyboardWait(&key);  // takes the Esc that is waiting
                return EraseResult::escaped;
            }
        }
        if (now >= limit || portsFailed() || processTerminationRepeated()) {
            deselectChip();
            return EraseResult::failed;
        }
        if (now >= stop) {
            deselectChip();
            return EraseResult::busy;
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
static EraseResult startErase(ChipAccess access, uint32_t address, uint64_t limitClocks) {
    processDeferTermination();
    commandCycle(commandWren);
    if (waitWriteEnabled() != resultOk) {
        processAllowTermination();
        return EraseResult::failed;
    }
    startCommandAt(access, address);
    deselectChip();
    eraseWait.limit = timingNow() + limitClocks;
    return EraseResult::ok;
}

EraseResult eraseChipStart() {
    return startErase(ChipAccess{commandCe, 0}, 0, uint64_t{eraseLimitSeconds} * timerInputClockHz);
}

EraseResult eraseChipWait(uint64_t span) {
    EraseResult result = waitEraseFinished(span);
    if (result != EraseResult::busy) {
        processAllowTermination();
    }
    return result;
}

EraseResult eraseChip() {
    if (eraseChipStart() != EraseResult::ok) {
        return EraseResult::failed;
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
Result eraseAtStart(ChipAccess access, uint32_t address, uint32_t maximumMs) {
    return startErase(access, address, uint64_t{eraseWaitBoundMs(maximumMs)} * 1194) == EraseResult::ok
               ? resultOk
               : resultFailed;
}

Result eraseAt(ChipAccess access, uint32_t address, uint32_t maximumMs) {
    if (eraseAtStart(access, address, maximumMs) != resultOk) {
        return resultFailed;
    }
    return eraseChipWait(eraseWaitForEver) == EraseResult::ok ? resultOk : resultFailed;
}

Result programAt(ChipAccess access, uint32_t address, const uint8_t* data, uint16_t count) {
    processDeferTermination();
    commandCycle(commandWren);
    Result result = waitWriteEnabled();
    if (result == resultOk) {
        startCommandAt(access, address);
        sendBytes(data, count);
        deselectChip();
        result = waitNotBusy();
    }
    processAllowTermination();
    return result;
}

Result programPage(PageIndex page, const TransferBuffer& source, uint16_t offset) {
    return programAt(ChipAccess{commandPp, 3}, uint32_t{page} * pageSize, source.bytes + offset, pageSize);
}
