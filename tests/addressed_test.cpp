// The program's own commands beyond the menu's (SFDP, 4-byte addresses,
// sector erase) and its SFDP reader, against the emulated large parts.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chip/addressed.h"
#include "chip/commands.h"
#include "chip/description.h"
#include "chip/sfdp.h"
#include "config/config.h"
#include "link/delay.h"
#include "link/spi.h"
#include "platform/bench/bench.h"
#include "platform/result.h"

namespace {

constexpr uint32_t kib = 1024;
constexpr uint32_t mib = 1024 * 1024;

class Addressed : public testing::Test {
protected:
    void TearDown() override {
        benchStop();
        benchDisarmFaults();
    }
    // The example adapter at clock delay 1, the chip powered.
    void startChip(const char* model, uint32_t faults = 0) {
        resetConfig();
        PortSettings& port = programmerConfig.port;
        port.portBase = 0x378;
        port.sck = {0, 0};
        port.mosi = {1, 0};
        port.cs = {2, 0};
        port.enable = {3, 1};
        port.miso = {6, 0};
        port.initialByte = 0xFF;
        port.clockDelayUnits = 1;
        BenchSettings settings;
        benchDefaultSettings(&settings);
        settings.chipModel = model;
        settings.faults = faults;
        ASSERT_EQ(benchStart(&settings), resultOk) << benchError();
        calibrateDelay();
        resetLines();
        ASSERT_EQ(startLines(), resultOk);
        enableOn();
    }
    void expectNoViolation() {
        EXPECT_EQ(benchViolationCount(), 0u) << benchViolation(0);
    }
    SfdpInfo readAndParse() {
        uint8_t space[256];
        readSfdp(0, space, sizeof space);
        SfdpInfo info;
        SfdpFault fault;
        EXPECT_EQ(parseSfdp(space, sizeof space, &info, &fault), resultOk) << int(fault);
        return info;
    }
};

// What the program reads from each part's SFDP: size, page size, address
// bytes, erase types with their opcodes, 4-byte forms and times, and the
// ways into 4-byte mode. The times are SFDP's coarse units, rounded up from
// the datasheet's: never shorter.
struct ParsedCase {
    const char* model;
    uint32_t size;
    SfdpAddressBytes addressBytes;
    bool pageSizeGiven;
    uint8_t opcode4[3];  // of the 4, 32 and 64 KiB erases; 0: none
    uint32_t maximumMs[3];  // 0: no times in the table
    bool fourByteTable;
};
const ParsedCase parsedCases[] = {
    {"W25Q80", 1 * mib, sfdpThreeBytes, false, {0, 0, 0}, {0, 0, 0}, false},
    {"W25Q32", 4 * mib, sfdpThreeBytes, false, {0, 0, 0}, {0, 0, 0}, false},
    {"MX25L6436", 8 * mib, sfdpThreeBytes, false, {0, 0, 0}, {0, 0, 0}, false},
    {"W25Q128", 16 * mib, sfdpThreeBytes, false, {0, 0, 0}, {0, 0, 0}, false},
    {"W25Q256JV", 32 * mib, sfdpThreeOrFour, true, {0x21, 0, 0xDC}, {400, 1600, 2000}, true},
    {"MX25L25645G", 32 * mib, sfdpThreeOrFour, true, {0x21, 0x5C, 0xDC}, {400, 1000, 2000}, true},
    {"W25Q512JV", 64 * mib, sfdpThreeOrFour, true, {0x21, 0, 0xDC}, {400, 1600, 2000}, true},
};

TEST_F(Addressed, SfdpOfEveryModelRead) {
    for (const ParsedCase& c : parsedCases) {
        SCOPED_TRACE(c.model);
        startChip(c.model);
        SfdpInfo info = readAndParse();
        EXPECT_EQ(info.sizeBytes, c.size);
        EXPECT_EQ(info.pageSize, 256u);
        EXPECT_EQ(info.pageSizeGiven, c.pageSizeGiven);
        EXPECT_EQ(info.addressBytes, c.addressBytes);
        const uint8_t opcodes[3] = {0x20, 0x52, 0xD8};
        const uint32_t sizes[3] = {4 * kib, 32 * kib, 64 * kib};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(info.erases[i].opcode, opcodes[i]);
            EXPECT_EQ(info.erases[i].size, sizes[i]);
            EXPECT_EQ(info.erases[i].opcode4, c.opcode4[i]);
            if (c.maximumMs[i] == 0) {
                EXPECT_EQ(info.erases[i].maximumMs, 0u);
            } else {
                EXPECT_GE(info.erases[i].maximumMs, c.maximumMs[i]);
                EXPECT_LE(info.erases[i].maximumMs, 4 * c.maximumMs[i]);
            }
        }
        EXPECT_EQ(info.erases[3].opcode, 0);
        EXPECT_EQ(info.hasFourByteTable, c.fourByteTable);
        EXPECT_EQ(info.read4, c.fourByteTable);
        EXPECT_EQ(info.program4, c.fourByteTable);
        EXPECT_EQ(info.enterWithB7, c.fourByteTable);
        EXPECT_EQ(info.exitWithE9, c.fourByteTable);
        expectNoViolation();
        benchStop();
    }
}

// A part without SFDP answers nothing: the reader says there is no table.
TEST_F(Addressed, PartWithoutSfdp) {
    startChip("W25X40");
    uint8_t space[64];
    readSfdp(0, space, sizeof space);
    SfdpInfo info;
    SfdpFault fault;
    EXPECT_EQ(parseSfdp(space, sizeof space, &info, &fault), resultFailed);
    EXPECT_EQ(fault, sfdpNoSignature);
}

// The JEDEC ID and a round trip above and below 16 MiB with the 4-byte
// instructions; the chip stays in 3-byte mode.
TEST_F(Addressed, FourByteInstructionsReachTheWholeChip) {
    startChip("W25Q256JV");
    readJedecId();
    EXPECT_EQ(idBytes.bytes[0], 0xEF);
    EXPECT_EQ(idBytes.bytes[1], 0x40);
    EXPECT_EQ(idBytes.bytes[2], 0x19);
    const ChipAccess read4{commandRead4, 4}, program4{commandPp4, 4};
    uint8_t high[16], low[16], back[16];
    for (int i = 0; i < 16; ++i) {
        high[i] = static_cast<uint8_t>(0xA0 + i);
        low[i] = static_cast<uint8_t>(0x10 + i);
    }
    ASSERT_EQ(programAt(program4, 0x1FFFF00, high, 16), resultOk);
    ASSERT_EQ(programAt(program4, 0x0FFFF00, low, 16), resultOk);
    EXPECT_EQ(memcmp(benchMemory() + 0x1FFFF00, high, 16), 0);
    EXPECT_EQ(memcmp(benchMemory() + 0x0FFFF00, low, 16), 0);
    readAt(read4, 0x1FFFF00, back, 16);
    EXPECT_EQ(memcmp(back, high, 16), 0);
    readAt(ChipAccess{commandRead, 3}, 0xFFFF00, back, 16);
    EXPECT_EQ(memcmp(back, low, 16), 0);
    EXPECT_FALSE(benchFourByteMode());
    expectNoViolation();
}

// EN4B, 03h and 02h with four bytes, the mode bit read back, EX4B.
TEST_F(Addressed, FourByteModeSwitch) {
    startChip("MX25L25645G");
    EXPECT_EQ(readRegister(0x15) & 0x20, 0);
    enterFourByteMode();
    EXPECT_EQ(readRegister(0x15) & 0x20, 0x20);
    const uint8_t data[2] = {0x12, 0x34};
    ASSERT_EQ(programAt(ChipAccess{commandPp, 4}, 0x1800000, data, 2), resultOk);
    uint8_t back[2];
    readAt(ChipAccess{commandRead, 4}, 0x1800000, back, 2);
    EXPECT_EQ(back[0], 0x12);
    EXPECT_EQ(back[1], 0x34);
    exitFourByteMode();
    EXPECT_FALSE(benchFourByteMode());
    expectNoViolation();
}

// The mode switch leaves the chip as it was found: a chip in 3-byte mode
// is switched and switched back, one already in 4-byte mode is left in it;
// without the mode register the chip is taken as in 3-byte mode; a part
// without the register the description names is refused, not switched.
TEST_F(Addressed, FourByteModeLeftAsFound) {
    startChip("W25Q256JV");
    bool switched = true;
    ASSERT_EQ(enterFourByteModeAsFound(0x15, 0x01, &switched), resultOk);
    EXPECT_TRUE(switched);
    EXPECT_TRUE(benchFourByteMode());
    leaveFourByteModeAsFound(switched);
    EXPECT_FALSE(benchFourByteMode());

    enterFourByteMode();  // as another program left it
    ASSERT_EQ(enterFourByteModeAsFound(0x15, 0x01, &switched), resultOk);
    EXPECT_FALSE(switched);
    leaveFourByteModeAsFound(switched);
    EXPECT_TRUE(benchFourByteMode());
    exitFourByteMode();

    ASSERT_EQ(enterFourByteModeAsFound(0, 0, &switched), resultOk);
    EXPECT_TRUE(switched);
    EXPECT_TRUE(benchFourByteMode());
    leaveFourByteModeAsFound(switched);
    EXPECT_FALSE(benchFourByteMode());
    EXPECT_EQ(benchCommandCount(0xB7), 3u);
    EXPECT_EQ(benchCommandCount(0xE9), 3u);
    // A bit that never shows the switch (a wrong catalogue row): refused
    // after EN4B, which the caller undoes.
    EXPECT_EQ(enterFourByteModeAsFound(0x15, 0x02, &switched), resultFailed);
    EXPECT_TRUE(switched);
    leaveFourByteModeAsFound(switched);
    EXPECT_FALSE(benchFourByteMode());
    benchStop();

    startChip("MX25L25645G");
    ASSERT_EQ(enterFourByteModeAsFound(0x15, 0x20, &switched), resultOk);
    EXPECT_TRUE(benchFourByteMode());
    leaveFourByteModeAsFound(switched);
    EXPECT_FALSE(benchFourByteMode());
    benchStop();

    startChip("W25Q128");  // no mode register: 15h reads FFh
    EXPECT_EQ(enterFourByteModeAsFound(0x15, 0x01, &switched), resultFailed);
    EXPECT_FALSE(switched);
    EXPECT_EQ(benchCommandCount(0xB7), 0u);
    expectNoViolation();
}

// Each erase opcode erases its aligned block, in the part's time.
TEST_F(Addressed, EraseByOpcode) {
    struct EraseCase {
        ChipAccess access;
        uint32_t size;
    } cases[] = {{{0x20, 3}, 4 * kib}, {{0x52, 3}, 32 * kib}, {{0xD8, 3}, 64 * kib},
                 {{0x21, 4}, 4 * kib}, {{0xDC, 4}, 64 * kib}};
    startChip("W25Q256JV");
    uint8_t* memory = benchMemory();
    for (const EraseCase& c : cases) {
        SCOPED_TRACE(c.access.opcode);
        uint32_t block = (c.access.addressBytes == 4 ? 0x1000000 : 0) + 0x100000 + 5 * c.size;
        memset(memory + block - 64 * kib, 0x00, c.size + 128 * kib);
        ASSERT_EQ(eraseAt(c.access, block + 100, 2000), resultOk);
        EXPECT_EQ(memory[block - 1], 0x00);
        EXPECT_EQ(memory[block], 0xFF);
        EXPECT_EQ(memory[block + c.size - 1], 0xFF);
        EXPECT_EQ(memory[block + c.size], 0x00);
    }
    expectNoViolation();
}

// The wait for an erase that never ends stops at twice its maximum time,
// and an erase without WEL is refused at once.
TEST_F(Addressed, EraseWaitIsBounded) {
    startChip("W25Q256JV", faultStuckBusy);
    uint64_t started = benchNow();
    EXPECT_EQ(eraseAt(ChipAccess{0x20, 3}, 0, 400), resultFailed);
    uint64_t waited = benchNow() - started;
    EXPECT_GE(waited, 800ull * timerInputClockHz / 1000);
    EXPECT_LT(waited, 900ull * timerInputClockHz / 1000);
    benchStop();
    startChip("W25Q256JV", faultNoWel);
    benchMemory()[0] = 0;
    EXPECT_EQ(eraseAt(ChipAccess{0x20, 3}, 0, 400), resultFailed);
    EXPECT_EQ(benchMemory()[0], 0x00);
    EXPECT_EQ(eraseWaitBoundMs(0), eraseWaitFloorMs);
    EXPECT_EQ(eraseWaitBoundMs(3000000000u), 0xFFFFFFFFu);
}

// A round trip over the whole chip at chip-command level, for each large
// part, with its own SFDP deciding the commands, and once more through
// EN4B/EX4B: the first and last pages of every 64 KiB block programmed with
// data that differs above and below 16 MiB and read back; the blocks at the
// ends and on both sides of 16 MiB erased first (erasing them all would
// take the bench's clock minutes of polling); the memory then holds exactly
// that, and the chip is in 3-byte mode.
TEST_F(Addressed, WholeChipRoundTripOfEachLargePart) {
    struct TripCase {
        const char* model;
        bool modeSwitch;
    } cases[] = {{"W25Q256JV", false}, {"MX25L25645G", false}, {"W25Q512JV", false}, {"W25Q256JV", true}};
    for (const TripCase& c : cases) {
        SCOPED_TRACE(c.model);
        SCOPED_TRACE(c.modeSwitch);
        startChip(c.model);
        SfdpInfo sfdp = readAndParse();
        ChipDescription d;
        Disagreements list;
        describeFromSfdp(&sfdp, nullptr, &d, &list);
        if (c.modeSwitch) {
            d.addressing = addressingFourMode;
        }
        ASSERT_EQ(d.size, benchMemorySize());
        const DescribedErase* block = nullptr;
        for (uint8_t i = 0; i < d.eraseCount; ++i) {
            if (d.erases[i].size == 64 * kib) {
                block = &d.erases[i];
            }
        }
        ASSERT_NE(block, nullptr);
        uint8_t* memory = benchMemory();
        memset(memory, 0xFF, d.size);
        const uint32_t erased[4] = {0, 16 * mib - block->size, 16 * mib, d.size - block->size};
        for (uint32_t at : erased) {
            memset(memory + at, 0x00, block->size);
        }
        if (needsModeSwitch(&d)) {
            enterFourByteMode();
        }
        std::vector<uint8_t> expected(d.size, 0xFF);
        uint8_t page[256], back[256];
        for (uint32_t at = 0; at < d.size; at += block->size) {
            if (at == erased[0] || at == erased[1] || at == erased[2] || at == erased[3]) {
                ASSERT_EQ(eraseAt(eraseAccess(&d, block), at + 0x1234, block->maximumMs), resultOk) << at;
            }
            for (uint32_t pageAt : {at, at + block->size - 256}) {
                for (uint32_t i = 0; i < 256; ++i) {
                    // Above 16 MiB the pattern is another: a 3-byte address
                    // would read the lower copy and fail.
                    page[i] = static_cast<uint8_t>((pageAt >> 16) + i + (pageAt >= 16 * mib ? 0x80 : 0));
                }
                ASSERT_EQ(programAt(programAccess(&d), pageAt, page, 256), resultOk);
                memcpy(expected.data() + pageAt, page, 256);
                readAt(readAccess(&d), pageAt, back, 256);
                ASSERT_EQ(memcmp(back, page, 256), 0) << pageAt;
            }
        }
        if (needsModeSwitch(&d)) {
            exitFourByteMode();
        }
        EXPECT_EQ(memcmp(memory, expected.data(), d.size), 0);
        EXPECT_FALSE(benchFourByteMode());
        expectNoViolation();
        benchStop();
    }
}

}  // namespace
