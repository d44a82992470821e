// The emulated 25-series chip, at pin level. It sees the four output lines
// change and nothing else: a bit is taken on each rising edge of SCK while
// selected, the next output bit goes onto MISO on each falling edge, and a
// command is acted on when its bytes are complete or when CS rises. Mode 0
// and mode 3 thus both work as on a real part, and a fault in bit order,
// clock phase or framing shows up as wrong data.
//
// Internal writes and erases take their time on the bench's clock: WIP is
// cleared lazily, whenever the status is looked at, and the work is done
// then (bench_chip_work.cpp); power lost before leaves it partly done.

#include <cstdio>
#include <cstring>

#include "platform/bench/bench_chip_state.h"
#include "platform/bench/bench_chip_work.h"

using namespace benchmodel;

uint8_t chipMiso = 1;

ChipState benchmodel::benchChip;

namespace {

ChipState& chip = benchChip;

uint64_t rule(uint32_t ns) {
    return ns == 0 ? 0 : unitsFromNs(ns);
}

__attribute__((noinline, cold)) void reportShort(uint64_t elapsed, uint64_t minimum, const char* what) {
    violation("%s %llu ns at %llu ns, %s needs %llu ns", what,
              static_cast<unsigned long long>(unitsToNs(elapsed)),
              static_cast<unsigned long long>(unitsToNs(benchClock.now)), chip.model->name,
              static_cast<unsigned long long>(unitsToNs(minimum)));
}

inline void checkMinimum(uint64_t since, uint64_t minimum, const char* what) {
    uint64_t elapsed = benchClock.now - since;
    if (__builtin_expect(elapsed < minimum, 0)) {
        reportShort(elapsed, minimum, what);
    }
}

void updateBusy() {
    if ((chip.status & statusWip) && benchClock.now >= chip.busyUntil) {
        workFinish();
        chip.status = static_cast<uint8_t>(chip.status & ~(statusWip | statusWel));
    }
}

void startInternalWrite(uint32_t typicalUs, uint32_t maximumUs) {
    uint64_t us = (benchFaults & faultSlow) ? maximumUs : typicalUs;
    uint64_t duration = unitsFromNs(us * 1000);
    chip.status |= statusWip;
    chip.busyUntil = (benchFaults & faultStuckBusy) ? never : benchClock.now + duration;
    workTimed(chip.opcode, chip.address & chip.addressMask, benchClock.now, duration);
}

bool writeCommand(uint8_t opcode) {
    return opcode == 0x06 || opcode == 0x01 || opcode == 0x02 || opcode == 0xC7 || opcode == 0x60 ||
           opcode == 0x12 || opcode == 0x20 || opcode == 0x42 || opcode == 0x21 || opcode == 0x52 || opcode == 0x5C ||
           opcode == 0xD8 || opcode == 0xDC;
}

// The part's erase of this opcode, with the address bytes it takes.
const EraseOperation* findErase(uint8_t opcode, uint8_t* addressBytes) {
    if (chip.features == nullptr) {
        return nullptr;
    }
    for (const EraseOperation& erase : chip.features->erases) {
        if (erase.opcode != 0 && erase.opcode == opcode) {
            *addressBytes = chip.fourByteMode ? 4 : 3;
            return &erase;
        }
        if (erase.opcode4 != 0 && erase.opcode4 == opcode) {
            *addressBytes = 4;
            return &erase;
        }
    }
    return nullptr;
}

// The protected area as [first, end) of chip addresses: as the part's list
// gives it where it has one for this BP value; else it doubles with
// each BP value from capacity / protectUnits (or from 4 KiB under SEC, up to
// 32 KiB) until it is the whole chip, and the highest BP value is always
// all. SEC counts only while BP2:BP1 is not 11.
void protectedArea(uint32_t* first, uint32_t* end) {
    const ChipModel& model = *chip.model;
    uint32_t bpMask = (1u << model.protectBits) - 1;
    uint32_t bp = (chip.status >> 2) & bpMask;
    if (listedProtectedArea(&model, static_cast<uint8_t>(bp), first, end)) {
        return;
    }
    uint32_t size = 0;
    if (bp == bpMask) {
        size = model.capacity;
    } else if (bp != 0) {
        if (model.sectorBit && (chip.status & model.sectorBit) && bp < 6) {
            size = 4096u << (bp - 1);
            if (size > 32768) {
                size = 32768;
            }
        } else {
            uint64_t big = static_cast<uint64_t>(model.capacity / model.protectUnits) << (bp - 1);
            size = big > model.capacity ? model.capacity : static_cast<uint32_t>(big);
        }
    }
    bool lower = model.topBottomBit && (chip.status & model.topBottomBit);
    *first = lower ? 0 : model.capacity - size;
    *end = lower ? size : model.capacity;
}

// A page program or chip erase refused for protection: never busy, and WEL
// as the part's datasheet says.
void refuseWrite() {
    if (chip.model->refusedResetsWel) {
        chip.status = static_cast<uint8_t>(chip.status & ~statusWel);
    }
}

void programPage() {
    uint32_t page = chip.address & chip.addressMask & ~0xFFu;
    uint32_t first, end;
    protectedArea(&first, &end);
    if (page >= first && page < end) {
        refuseWrite();
        return;
    }
    if (!benchFaultActs(faultProgramFail)) {
        workProgram(chip.memory + page, chip.pageData, chip.pageTouched, chip.model->eeprom);
    }
    startInternalWrite(chip.model->pageProgramUs[0], chip.model->pageProgramUs[1]);
}

void eraseChip() {
    uint32_t first, end;
    protectedArea(&first, &end);
    if (first != end) {
        refuseWrite();  // not executed while any area is protected
        return;
    }
    if (!benchFaultActs(faultEraseFail)) {
        workErase(chip.memory, chip.model->capacity);
    }
    startInternalWrite(chip.model->chipEraseMs[0] * 1000, chip.model->chipEraseMs[1] * 1000);
}

// A sector or block erase: the aligned block holding the address, not
// executed when any of it is protected.
void eraseBlock() {
    uint32_t size = chip.erase->size;
    uint32_t start = chip.address & chip.addressMask & ~(size - 1);
    uint32_t first, end;
    protectedArea(&first, &end);
    if (first < start + size && start < end) {
        refuseWrite();
        return;
    }
    if (!benchFaultActs(faultEraseFail)) {
        workErase(chip.memory + start, size);
    }
    startInternalWrite(chip.erase->eraseMs[0] * 1000, chip.erase->eraseMs[1] * 1000);
}

void writeStatusRegister() {
    if (!benchFaultActs(faultStatusWriteFail)) {
        workStatus(&chip.status, chip.model->writableStatus, chip.statusValue);
    }
    startInternalWrite(chip.model->statusWriteUs[0], chip.model->statusWriteUs[1]);
}

void output(uint8_t value) {
    chip.outByte = value;
    chip.outBits = 8;
}

// In 4-byte mode some parts answer only 9Fh of their identification commands.
bool quietNow() {
    return chip.fourByteMode && chip.features && chip.features->quietInFourByteMode;
}

// The first byte of a cycle: what the chip makes of the command.
void startCommand(uint8_t opcode) {
    const ChipModel& model = *chip.model;
    chip.opcode = opcode;
    ++chip.commandCounts[opcode];
    if (chip.deepPowerDown && opcode != 0xAB) {
        chip.phase = phaseIgnore;
        return;
    }
    updateBusy();
    if ((chip.status & statusWip) && opcode != 0x05) {
        chip.phase = phaseIgnore;
        return;
    }
    if (writeCommand(opcode) && benchClock.now - chip.poweredAt < chip.rules.writeInhibit) {
        violation("write command %02Xh %llu ns after power-up, %s ignores writes for %llu ns",
                  opcode, static_cast<unsigned long long>(unitsToNs(benchClock.now - chip.poweredAt)),
                  model.name, static_cast<unsigned long long>(unitsToNs(chip.rules.writeInhibit)));
        chip.phase = phaseIgnore;
        return;
    }
    chip.addressBytes = chip.fourByteMode && (opcode == 0x03 || opcode == 0x02) ? 4 : 3;
    chip.erase = findErase(opcode, &chip.addressBytes);
    if (chip.erase != nullptr) {
        return;
    }
    if (chip.features && chip.features->fourByteInstructions && (opcode == 0x13 || opcode == 0x12)) {
        chip.opcode = opcode == 0x13 ? 0x03 : 0x02;  // READ and PP with four address bytes
        chip.addressBytes = 4;
        return;
    }
    if (chip.features && chip.features->fourByteMode && (opcode == 0xB7 || opcode == 0xE9)) {
        return;
    }
    if (chip.features && chip.features->modeRegisterOpcode && opcode == chip.features->modeRegisterOpcode) {
        output(chip.fourByteMode ? chip.features->modeBit : 0);
        return;
    }
    if (quietNow() && (opcode == 0x90 || opcode == 0x5A)) {
        chip.phase = phaseIgnore;  // a bad command in 4-byte mode
        return;
    }
    if (opcode == 0x5A && chip.hasSfdp) {
        return;
    }
    switch (opcode) {
        case 0x05:
            output(chip.status);
            return;
        case 0x9F:
            if (model.hasRdid) {
                output(model.jedecId[0]);
                return;
            }
            break;
        case 0x90:
            if (model.hasRems) {
                return;
            }
            break;
        case 0x60:
            if (model.hasCe60) {
                return;
            }
            break;
        case 0xAB:
        case 0x01:
        case 0x06:
        case 0x04:
        case 0x03:
        case 0x02:
        case 0xC7:
        case 0xB9:
            return;
        default:
            break;
    }
    chip.phase = phaseIgnore;  // a command the part does not know
}

// A whole byte has been received; index is its place in the cycle, from 0.
void takeByte(uint8_t value, uint32_t index) {
    if (index == 0) {
        startCommand(value);
        return;
    }
    const ChipModel& model = *chip.model;
    uint32_t addressBytes = chip.addressBytes;
    if (chip.erase != nullptr) {
        if (index <= addressBytes) {
            chip.address = (chip.address << 8) | value;
        }
        return;
    }
    if (chip.features && chip.features->modeRegisterOpcode && chip.opcode == chip.features->modeRegisterOpcode) {
        output(chip.fourByteMode ? chip.features->modeBit : 0);
        return;
    }
    switch (chip.opcode) {
        case 0x5A:
            // Three address bytes in either mode, a dummy byte, then the table.
            if (index <= 3) {
                chip.address = (chip.address << 8) | value;
            }
            if (index >= 4) {
                uint32_t at = chip.address + index - 4;
                uint32_t repeat = chip.features != nullptr ? chip.features->sfdpRepeat : 0;
                if (repeat != 0) {
                    at %= repeat;
                }
                output(at < sfdpSpaceSize ? chip.sfdp[at] : 0xFF);
            }
            break;
        case 0x05:
            updateBusy();
            output(chip.status);
            break;
        case 0x9F:
            output(model.jedecId[index % 3]);
            break;
        case 0xAB:
            if (index >= 3 && !quietNow()) {
                output(model.signature);
            }
            break;
        case 0x90:
            if (index <= 3) {
                chip.address = (chip.address << 8) | value;
            }
            if (index >= 3) {
                // Byte order by address bit 0, then alternating.
                uint32_t which = ((chip.address & 1) + index - 3) & 1;
                output(model.remsId[which]);
            }
            break;
        case 0x03:
            if (index <= addressBytes) {
                chip.address = (chip.address << 8) | value;
                if (index < addressBytes) {
                    break;
                }
                chip.address &= chip.addressMask;
            } else {
                chip.address = (chip.address + 1) & chip.addressMask;
            }
            output(chip.memory[chip.address]);
            break;
        case 0x02:
            if (index <= addressBytes) {
                chip.address = (chip.address << 8) | value;
            } else {
                // Within the page the address wraps; the last 256 bytes stay.
                uint8_t position = static_cast<uint8_t>(chip.address + index - addressBytes - 1);
                chip.pageData[position] = value;
                chip.pageTouched[position] = 1;
            }
            break;
        case 0x01:
            if (index == 1) {
                chip.statusValue = value;
            }
            break;
        default:
            break;  // one-byte commands: a longer cycle is not executed
    }
}

// CS rose on an active cycle: the commands that act now.
void endCommand() {
    uint32_t bytes = chip.byteCount;
    bool boundary = chip.bitCount == 0;
    if (chip.opcode == 0xAB && chip.deepPowerDown && bytes >= 1) {
        chip.deepPowerDown = false;
        chip.leftReleased = (benchFaults & faultPoweredDown) != 0;
        chip.releasing = true;
        chip.releasedAt = benchClock.now;
        return;
    }
    if (!boundary) {
        return;  // CS rising inside a byte cancels the command
    }
    bool wel = chip.status & statusWel;
    if (chip.erase != nullptr) {
        // Executed only when CS rises right after the last address byte.
        if (bytes == 1u + chip.addressBytes && wel) {
            eraseBlock();
        }
        return;
    }
    if (bytes == 1 && chip.features && chip.features->fourByteMode) {
        if (chip.opcode == 0xB7) {
            chip.fourByteMode = true;
        } else if (chip.opcode == 0xE9) {
            chip.fourByteMode = false;
            chip.leftInFourByteMode = false;
        }
    }
    switch (chip.opcode) {
        case 0x06:
            if (bytes == 1 && !(benchFaults & faultNoWel)) {
                chip.status |= statusWel;
            }
            break;
        case 0x04:
            if (bytes == 1) {
                chip.status = static_cast<uint8_t>(chip.status & ~statusWel);
            }
            break;
        case 0xB9:
            if (bytes == 1) {
                chip.deepPowerDown = true;
            }
            break;
        case 0xC7:
        case 0x60:
            if (bytes == 1 && wel) {
                eraseChip();
            }
            break;
        case 0x02:
            if (bytes >= 2u + chip.addressBytes && wel) {
                programPage();
            }
            break;
        case 0x01:
            if (bytes >= 2 && wel) {
                writeStatusRegister();
            }
            break;
        default:
            break;
    }
}

// Power brings back only the non-volatile bits: WIP and WEL start cleared.
// The chip powers up in standby, as every part's datasheet says, except
// under faultPoweredDown until a release has woken it.
void powerOn() {
    chip.powered = true;
    chip.poweredAt = benchClock.now;
    chip.status = static_cast<uint8_t>(chip.status & chip.model->writableStatus);
    chip.deepPowerDown = (benchFaults & faultPoweredDown) != 0 && !chip.leftReleased;
    chip.releasing = false;
    chip.phase = phaseNone;
    chip.csRoseWhilePowered = false;
    // Every part here powers up in 3-byte mode, unless the board it sits on
    // left it in 4-byte mode (benchLeaveInFourByteMode).
    chip.fourByteMode = chip.leftInFourByteMode;
}

// Work still running when power goes is cut: partly done.
void powerOff() {
    updateBusy();
    if ((chip.status & statusWip) && workPending()) {
        workCut(benchClock.now, chip.model->name);
    }
    chip.powered = false;
    chip.status = static_cast<uint8_t>(chip.status & ~(statusWip | statusWel));
    chip.deepPowerDown = false;
    chip.releasing = false;
    chip.phase = phaseNone;
    chip.outBits = 0;
    chipMiso = 1;
}

void csFall() {
    chip.lastCsFall = benchClock.now;
    ++chip.selectCycles;
    if (chip.csRoseWhilePowered) {
        checkMinimum(chip.lastCsRise, chip.rules.csHigh, "CS high");
    }
    chip.phase = phaseActive;
    chip.byteCount = 0;
    chip.bitCount = 0;
    chip.outBits = 0;
    chip.address = 0;
    chip.erase = nullptr;
    chip.addressBytes = 3;
    chip.risenInCycle = false;
    memset(chip.pageTouched, 0, sizeof chip.pageTouched);
    uint64_t sincePower = benchClock.now - chip.poweredAt;
    if (sincePower < chip.rules.powerUp) {
        violation("CS fell %llu ns after power-up, %s takes commands after %llu ns",
                  static_cast<unsigned long long>(unitsToNs(sincePower)), chip.model->name,
                  static_cast<unsigned long long>(unitsToNs(chip.rules.powerUp)));
        chip.phase = phaseIgnore;
    }
    if (chip.releasing) {
        chip.releasing = false;
        uint64_t sinceRelease = benchClock.now - chip.releasedAt;
        if (sinceRelease < chip.rules.release) {
            violation("CS fell %llu ns after release from deep power-down, %s needs %llu ns",
                      static_cast<unsigned long long>(unitsToNs(sinceRelease)), chip.model->name,
                      static_cast<unsigned long long>(unitsToNs(chip.rules.release)));
            chip.phase = phaseIgnore;
        }
    }
}

void csRise() {
    if (chip.risenInCycle) {
        checkMinimum(chip.lastSckRise, chip.rules.csHold, "CS hold after SCK rise");
    }
    if (chip.phase == phaseActive) {
        endCommand();
    }
    chip.phase = phaseNone;
    chip.outBits = 0;
    chipMiso = 1;
    chip.lastCsRise = benchClock.now;
    chip.csRoseWhilePowered = true;
}

inline void sckRise() {
    checkMinimum(chip.lastSckFall, chip.rules.sckLow, "SCK low");
    checkMinimum(chip.lastMosiChange, chip.rules.dataSetup, "MOSI setup");
    if (!chip.risenInCycle) {
        checkMinimum(chip.lastCsFall, chip.rules.csSetup, "CS setup before SCK rise");
        chip.risenInCycle = true;
    }
    chip.lastSckRise = benchClock.now;
    chip.shiftIn = static_cast<uint8_t>((chip.shiftIn << 1) | ((chip.pins >> 1) & 1));
    if (++chip.bitCount == 8) {
        chip.bitCount = 0;
        uint32_t index = chip.byteCount++;
        chip.outBits = 0;
        if (chip.phase == phaseActive) {
            takeByte(chip.shiftIn, index);
        }
        if (__builtin_expect(benchTerminationArmed, 0)) {
            benchCheckTerminationArm(index);
        }
    }
}

inline void sckFall() {
    checkMinimum(chip.lastSckRise, chip.rules.sckHigh, "SCK high");
    chip.lastSckFall = benchClock.now;
    if (chip.outBits) {
        chipMiso = chip.outByte >> 7;
        chip.outByte = static_cast<uint8_t>(chip.outByte << 1);
        --chip.outBits;
    } else {
        chipMiso = 1;
    }
}

}  // namespace

uint64_t chipBusyUntil() {
    return chip.powered && (chip.status & statusWip) ? chip.busyUntil : 0;
}

void chipReset(const ChipModel* model, uint8_t* memory, uint8_t keptStatus) {
    memset(&chip, 0, sizeof chip);
    benchDisarmTermination();
    chip.model = model;
    chip.status = keptStatus & model->writableStatus;
    chip.memory = memory;
    chip.addressMask = model->capacity - 1;
    chip.pins = pinsReleased;
    chip.rules = ChipRules{rule(model->sckHighNs), rule(model->sckLowNs), rule(model->csSetupNs),
                           rule(model->csHoldNs), rule(model->csHighNs), rule(model->dataSetupNs),
                           rule(model->dataHoldNs), rule(model->powerUpUs * 1000),
                           rule(model->writeInhibitUs * 1000), rule(model->releaseNs)};
    chip.features = findChipFeatures(model);
    chip.hasSfdp = buildSfdp(model, chip.features, chip.sfdp);
    chipMiso = 1;
    workReset();
}

// A session that ends with the chip powered leaves it powered: work that
// would end ends.
void chipRelease() {
    benchDisarmTermination();
    if (chip.model && chip.powered && chip.busyUntil != never) {
        workFinish();
    }
    chip.memory = nullptr;
    chip.model = nullptr;
    chip.powered = false;
    chip.pins = pinsReleased;
    chipMiso = 1;
}

void chipLines(uint8_t pins) {
    uint8_t changed = pins ^ chip.pins;
    chip.pins = pins;
    if (chip.model == nullptr) {
        return;
    }
    if (changed & pinEnable) {
        if (pins & pinEnable) {
            powerOn();
        } else {
            powerOff();
        }
    }
    if (!chip.powered || (benchFaults & faultAbsent)) {
        chipMiso = 1;
        return;
    }
    bool csFalling = (changed & pinCs) && !(pins & pinCs);
    bool csRising = (changed & pinCs) && (pins & pinCs);
    if (csFalling) {
        csFall();
    }
    if (chip.phase != phaseNone) {
        if (changed & pinMosi) {
            if (chip.risenInCycle) {
                checkMinimum(chip.lastSckRise, chip.rules.dataHold, "MOSI hold after SCK rise");
            }
            chip.lastMosiChange = benchClock.now;
        }
        if (changed & pinSck) {
            if (pins & pinSck) {
                sckRise();
            } else {
                sckFall();
            }
        }
    } else {
        if (changed & pinMosi) {
            chip.lastMosiChange = benchClock.now;
        }
        if (changed & pinSck) {
            if (pins & pinSck) {
                chip.lastSckRise = benchClock.now;
            } else {
                chip.lastSckFall = benchClock.now;
            }
        }
    }
    if (csRising) {
        csRise();
    }
}

void benchmodel::benchChipUpdateBusy() {
    updateBusy();
}
