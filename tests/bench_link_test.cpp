// The program's own link and chip commands against the emulated chip: they
// must work on every clock delay without breaking a timing rule.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chip/commands.h"
#include "config/config.h"
#include "link/delay.h"
#include "link/spi.h"
#include "platform/bench/bench.h"
#include "platform/result.h"

namespace {

// The example adapter: SCK bit 0, MOSI 1, CS 2, ENABLE 3 inverted, MISO
// status bit 6.
void configure(uint16_t delay) {
    resetConfig();
    PortSettings& port = programmerConfig.port;
    port.portBase = 0x378;
    port.sck = {0, 0};
    port.mosi = {1, 0};
    port.cs = {2, 0};
    port.enable = {3, 1};
    port.miso = {6, 0};
    port.initialByte = 0xFF;
    port.clockDelayUnits = delay;
}

class BenchLink : public testing::Test {
protected:
    void TearDown() override {
        benchStop();
        benchDisarmFaults();
    }
    void startBench(const char* model, const BenchWiring* wiring = nullptr) {
        BenchSettings settings;
        benchDefaultSettings(&settings);
        settings.chipModel = model;
        if (wiring) {
            settings.wiringGiven = true;
            settings.wiring = *wiring;
        }
        ASSERT_EQ(benchStart(&settings), resultOk) << benchError();
        calibrateDelay();
        resetLines();
        ASSERT_EQ(startLines(), resultOk);
    }
    void expectNoViolation() {
        EXPECT_EQ(benchViolationCount(), 0u) << benchViolation(0);
    }
};

// Identification, a page programmed and read back, the status register and
// a whole-chip erase, at the clock delay of the parameter, with no violation.
class BenchLinkDelay : public BenchLink, public testing::WithParamInterface<uint16_t> {};

TEST_P(BenchLinkDelay, CommandsWithoutViolation) {
    configure(GetParam());
    startBench("W25X40");
    EXPECT_FALSE(benchPowered());
    enableOn();
    EXPECT_TRUE(benchPowered());
    readSignature();
    EXPECT_EQ(idBytes.bytes[0], 0x12);
    readManufacturerDevice();
    EXPECT_EQ(idBytes.bytes[0], 0xEF);
    EXPECT_EQ(idBytes.bytes[1], 0x12);
    readJedecId();
    EXPECT_EQ(idBytes.bytes[2], 0x13);

    static TransferBuffer block;
    for (uint32_t i = 0; i < 512; ++i) {
        block.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    EXPECT_EQ(programPage(0x0007, block, 256), resultOk);
    readPage(0x0007);
    EXPECT_EQ(memcmp(pageBuffer.bytes, block.bytes + 256, 256), 0);
    EXPECT_EQ(memcmp(benchMemory() + 0x700, block.bytes + 256, 256), 0);

    EXPECT_EQ(writeStatus(0x04), resultOk);
    readStatus();
    EXPECT_EQ(idBytes.bytes[0], 0x04);
    EXPECT_EQ(writeStatus(0x00), resultOk);
    EXPECT_EQ(eraseChip(), EraseResult::ok);
    EXPECT_EQ(benchMemory()[0x700], 0xFF);
    enableOff();
    EXPECT_FALSE(benchPowered());
    EXPECT_FALSE(benchChipSelected());
    expectNoViolation();
}

INSTANTIATE_TEST_SUITE_P(ClockDelays, BenchLinkDelay, testing::Values(1, 2, 10));

// The last page of the 16 MiB part is reached with the address FFFF00h.
TEST_F(BenchLink, LastPageOfLargestPart) {
    configure(1);
    startBench("W25Q128");
    enableOn();
    benchMemory()[0xFFFF00] = 0x5A;
    benchMemory()[0xFFFFFF] = 0xA5;
    readPage(0xFFFF);
    EXPECT_EQ(pageBuffer.bytes[0], 0x5A);
    EXPECT_EQ(pageBuffer.bytes[255], 0xA5);
    expectNoViolation();
}

// Every access of a byte transfer and of a chip-select change lies inside
// the critical section; the ENABLE switch does not.
TEST_F(BenchLink, CriticalSectionsAroundBytes) {
    configure(1);
    startBench("W25X40");
    std::vector<PortAccess> log(64);
    benchRecordAccesses(log.data(), 64);
    enableOn();
    selectChip();
    sendByte(0x9F);
    uint8_t first = receiveByte();
    deselectChip();
    benchRecordAccesses(nullptr, 0);
    EXPECT_EQ(first, 0xEF);
    // ENABLE, CS, 24 writes of the byte sent, 16 writes and 8 reads received, CS.
    ASSERT_EQ(benchRecordedCount(), 51u);
    EXPECT_EQ(log[0].inCriticalSection, 0);
    uint32_t reads = 0;
    for (uint32_t i = 1; i < 1 + 1 + 24 + 24 + 1; ++i) {
        EXPECT_EQ(log[i].inCriticalSection, 1) << i;
        reads += log[i].isWrite ? 0 : 1;
        EXPECT_EQ(log[i].address, log[i].isWrite ? 0x378 : 0x379);
    }
    EXPECT_EQ(reads, 8u);
    EXPECT_FALSE(benchInCriticalSection());
}

// Other polarities work when the adapter is wired as the configuration says.
TEST_F(BenchLink, InvertedLinesAsConfigured) {
    configure(1);
    programmerConfig.port.cs = {5, 1};
    programmerConfig.port.enable = {4, 0};
    programmerConfig.port.miso = {7, 3};  // any flag but 0 inverts MISO
    startBench("MX25L1605");
    enableOn();
    readJedecId();
    EXPECT_EQ(idBytes.bytes[0], 0xC2);
    EXPECT_EQ(idBytes.bytes[2], 0x15);
    expectNoViolation();
}

// A configuration that does not match the adapter fails as on hardware:
// MISO on the wrong status bit reads a constant 1.
TEST_F(BenchLink, MismatchedWiringReadsNothing) {
    configure(1);
    BenchWiring wiring = {{0, 1, 2, 3, 5}, {0, 0, 0, 1, 0}};
    startBench("W25X40", &wiring);
    enableOn();
    readSignature();
    EXPECT_EQ(idBytes.bytes[0], 0xFF);
    EXPECT_EQ(benchCommandCount(0xAB), 1u);  // the chip did get the command
}

// Without power (ENABLE wired the other way) the chip sees no command.
TEST_F(BenchLink, EnableWiredTheOtherWay) {
    configure(1);
    BenchWiring wiring = {{0, 1, 2, 3, 6}, {0, 0, 0, 0, 0}};
    startBench("W25X40", &wiring);
    enableOn();
    EXPECT_FALSE(benchPowered());
    readSignature();
    EXPECT_EQ(idBytes.bytes[0], 0xFF);
    EXPECT_EQ(benchSelectCycles(), 0u);
}

}  // namespace
