#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chip/commands.h"
#include "config/config.h"
#include "link/delay.h"
#include "link/port_lines.h"
#include "link/spi.h"
#include "platform/bench/bench.h"
#include "platform/result.h"

namespace {

// The example wiring: SCK bit 0, MOSI bit 1, CS bit 2, ENABLE bit 3
// inverted, MISO status bit 6.
std::string wiringText(const char* initialByte, const char* delay, const char* csFlag = "0",
                       const char* misoFlag = "0") {
    return std::string("#$0378*$00(0$01(0$02(") + csFlag + "$03(1$06(" + misoFlag + "^$" +
           initialByte + "&$" + delay + "%$12 $0800 \"512K\"";
}

// The link on the emulated bench, with every port access recorded.
class Link : public testing::Test {
protected:
    void start(const std::string& config, uint32_t faults = 0, const BenchWiring* wiring = nullptr) {
        resetConfig();
        resetLines();
        memcpy(configText, config.data(), config.size());
        ASSERT_EQ(parseConfig(), resultOk);
        calibrateDelay();
        BenchSettings settings;
        benchDefaultSettings(&settings);
        settings.faults = faults;
        if (wiring != nullptr) {
            settings.wiringGiven = true;
            settings.wiring = *wiring;
        }
        ASSERT_EQ(benchStart(&settings), resultOk) << benchError();
        log.assign(1u << 22, PortAccess{});
    }
    void record() { benchRecordAccesses(log.data(), static_cast<uint32_t>(log.size())); }
    std::vector<PortAccess> recorded() {
        std::vector<PortAccess> accesses(log.begin(), log.begin() + benchRecordedCount());
        benchRecordAccesses(nullptr, 0);
        return accesses;
    }
    void TearDown() override { benchStop(); }

    std::vector<PortAccess> log;
};

uint8_t bitOf(uint8_t value, int bit) {
    return (value >> bit) & 1;
}

// The bytes on MOSI at each rising SCK edge, eight bits to a byte.
std::vector<uint8_t> bytesSent(const std::vector<PortAccess>& accesses) {
    std::vector<uint8_t> bytes;
    uint8_t previous = 0xFF;
    uint32_t bits = 0;
    uint8_t byte = 0;
    for (const PortAccess& a : accesses) {
        if (!a.isWrite) {
            continue;
        }
        if (!bitOf(previous, 0) && bitOf(a.value, 0) && !bitOf(a.value, 2)) {
            byte = static_cast<uint8_t>(byte << 1 | bitOf(a.value, 1));
            if (++bits % 8 == 0) {
                bytes.push_back(byte);
            }
        }
        previous = a.value;
    }
    return bytes;
}

}  // namespace

// The first writes of the port build the idle state from the start-up byte:
// CS up, then ENABLE off (flag 1 sets its bit), the settle delay, SCK high.
TEST_F(Link, IdleStateFromTheStartUpByte) {
    start(wiringText("F0", "0002"));
    record();
    ASSERT_EQ(startLines(), resultOk);
    std::vector<PortAccess> a = recorded();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].value, 0xF4);
    EXPECT_EQ(a[1].value, 0xFC);
    EXPECT_EQ(a[2].value, 0xFD);
    for (const PortAccess& access : a) {
        EXPECT_TRUE(access.isWrite);
        EXPECT_EQ(access.address, 0x0378);
    }
    EXPECT_GE(a[0].time, 2u * 2u);                     // two clock delays before CS
    EXPECT_GE(a[1].time - a[0].time, 2u * 2u);         // and two after
    EXPECT_GE(a[2].time - a[1].time, settleUnits);     // the settle delay after ENABLE
}

TEST_F(Link, SendByteA5PutsItsBitsOnMosiWith24Writes) {
    start(wiringText("F0", "0001"));
    ASSERT_EQ(startLines(), resultOk);
    record();
    sendByte(0xA5);
    std::vector<PortAccess> a = recorded();
    ASSERT_EQ(a.size(), 24u);
    const uint8_t expected[] = {1, 0, 1, 0, 0, 1, 0, 1};
    for (int bit = 0; bit < 8; ++bit) {
        const PortAccess* w = &a[bit * 3];
        EXPECT_EQ(bitOf(w[0].value, 1), expected[bit]) << "MOSI of bit " << bit;
        EXPECT_EQ(bitOf(w[0].value, 0), 1) << "clock high while MOSI changes";
        EXPECT_EQ(bitOf(w[1].value, 0), 0) << "clock low";
        EXPECT_EQ(bitOf(w[2].value, 0), 1) << "clock high";
        EXPECT_EQ(w[1].value & ~1, w[0].value & ~1);  // only SCK changed
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(w[i].inCriticalSection);
        }
    }
}

// The command line's bit loop: MOSI takes each bit in the write that takes
// SCK low, a whole clock delay before the rising edge and after the last.
TEST_F(Link, PairedWritesSendA5With16Writes) {
    start(wiringText("F0", "0003"));
    ASSERT_EQ(startLines(), resultOk);
    pairBitWrites();
    selectChip();
    record();
    sendByte(0xA5);
    std::vector<PortAccess> a = recorded();
    ASSERT_EQ(a.size(), 16u);
    EXPECT_EQ(bytesSent(a), std::vector<uint8_t>{0xA5});
    const uint8_t expected[] = {1, 0, 1, 0, 0, 1, 0, 1};
    for (int bit = 0; bit < 8; ++bit) {
        const PortAccess* w = &a[bit * 2];
        EXPECT_EQ(bitOf(w[0].value, 1), expected[bit]) << "MOSI of bit " << bit;
        EXPECT_EQ(bitOf(w[0].value, 0), 0) << "clock low with the bit";
        EXPECT_EQ(w[1].value, w[0].value | 1) << "then only the clock rises";
        EXPECT_GE(w[1].time - w[0].time, 3u);
        if (bit > 0) {
            EXPECT_GE(w[0].time - w[-1].time, 3u);
        }
    }
    EXPECT_EQ(benchViolationCount(), 0u) << benchViolation(0);
}

TEST_F(Link, ReceiveByteSamplesMsbFirstAndLeavesMosiAlone) {
    start(wiringText("F0", "0001"));
    ASSERT_EQ(startLines(), resultOk);
    benchMemory()[0] = 0xCA;
    enableOn();
    // RDSR ends on a 1 bit, READ's last address byte on a 0 bit.
    struct Case {
        std::vector<uint8_t> sent;
        uint8_t mosi;
    } cases[] = {{{0x05}, 1}, {{0x03, 0x00, 0x00, 0x00}, 0}};
    for (const Case& c : cases) {
        selectChip();
        for (uint8_t byte : c.sent) {
            sendByte(byte);
        }
        record();
        uint8_t received = receiveByte();
        std::vector<PortAccess> a = recorded();
        deselectChip();
        if (c.mosi == 0) {
            EXPECT_EQ(received, 0xCA);
        }
        ASSERT_EQ(a.size(), 24u);  // 16 writes and 8 reads
        int reads = 0;
        for (const PortAccess& access : a) {
            if (access.isWrite) {
                EXPECT_EQ(bitOf(access.value, 1), c.mosi) << "MOSI keeps the last bit sent";
            } else {
                ++reads;
                EXPECT_EQ(access.address, 0x0379);
            }
        }
        EXPECT_EQ(reads, 8);
        // Each bit: SCK low, sample, SCK high.
        for (int bit = 0; bit < 8; ++bit) {
            EXPECT_TRUE(a[bit * 3].isWrite && !bitOf(a[bit * 3].value, 0));
            EXPECT_FALSE(a[bit * 3 + 1].isWrite);
            EXPECT_TRUE(a[bit * 3 + 2].isWrite && bitOf(a[bit * 3 + 2].value, 0));
        }
    }
}

// The command line's receiving loop samples each bit right after its rising
// edge, a whole clock delay after the falling edge that put it out. Catches
// a sample taken before the rising edge (it lengthens every low phase by
// the access) or before the chip's bit has stood a clock delay.
TEST_F(Link, PairedReceiveSamplesInTheHighPhase) {
    start(wiringText("F0", "0003"));
    ASSERT_EQ(startLines(), resultOk);
    pairBitWrites();
    benchMemory()[0] = 0xCA;
    enableOn();
    selectChip();
    for (uint8_t byte : {0x03, 0x00, 0x00, 0x00}) {
        sendByte(byte);
    }
    record();
    const uint8_t received = receiveByte();
    std::vector<PortAccess> a = recorded();
    deselectChip();
    EXPECT_EQ(received, 0xCA);
    ASSERT_EQ(a.size(), 24u);  // 16 writes and 8 reads
    // Each bit: SCK low, SCK high, sample.
    for (int bit = 0; bit < 8; ++bit) {
        const PortAccess* w = &a[bit * 3];
        EXPECT_TRUE(w[0].isWrite && !bitOf(w[0].value, 0)) << "bit " << bit;
        EXPECT_TRUE(w[1].isWrite && bitOf(w[1].value, 0)) << "bit " << bit;
        EXPECT_FALSE(w[2].isWrite) << "bit " << bit;
        EXPECT_GE(w[2].time - w[0].time, 3u) << "bit " << bit;
    }
    EXPECT_EQ(benchViolationCount(), 0u) << benchViolation(0);
}

// Polarity flags: only 1 inverts an output line; any non-zero flag inverts
// MISO. The adapter here is wired straight whatever the file says.
TEST_F(Link, PolarityFlags) {
    const BenchWiring straight = {{0, 1, 2, 3, 6}, {0, 0, 0, 1, 0}};
    struct Case {
        const char* csFlag;
        const char* misoFlag;
        uint8_t csBitWhenSelected;
        uint8_t misoReleased;  // what readMiso gives while the chip is deselected
    } cases[] = {{"0", "0", 0, 1}, {"1", "1", 1, 0}, {"5", "5", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("flags ") + c.csFlag + c.misoFlag);
        start(wiringText("F0", "0002", c.csFlag, c.misoFlag), 0, &straight);
        ASSERT_EQ(startLines(), resultOk);
        EXPECT_EQ(readMiso(), c.misoReleased);
        selectChip();
        EXPECT_EQ(bitOf(outputLatch, 2), c.csBitWhenSelected);
        deselectChip();
        EXPECT_EQ(bitOf(outputLatch, 2), 1 - c.csBitWhenSelected);
        benchStop();
    }
}

TEST_F(Link, EnableOnClearsAnInvertedBitAndOffSetsIt) {
    start(wiringText("F0", "0002"));
    ASSERT_EQ(startLines(), resultOk);
    enableOn();
    EXPECT_EQ(bitOf(outputLatch, 3), 0);
    EXPECT_TRUE(benchPowered());
    enableOff();
    EXPECT_EQ(bitOf(outputLatch, 3), 1);
    EXPECT_FALSE(benchPowered());
}

// A stop from outside: catches the chip left powered while the program is
// stopped, power cut with the chip selected or where a page program or an
// erase may be running, and power not back when the program goes on.
TEST_F(Link, StopParksTheLinesOnlyWhereTheChipIsIdle) {
    start(wiringText("F0", "0002"));
    ASSERT_EQ(startLines(), resultOk);
    EXPECT_TRUE(parkLines(false));  // unpowered: nothing to switch
    (void)resumeLines();
    EXPECT_FALSE(benchPowered());
    enableOn();
    selectChip();
    EXPECT_FALSE(parkLines(true)) << "a command is on the wire";
    deselectChip();
    EXPECT_FALSE(parkLines(false)) << "the chip may be busy";
    EXPECT_TRUE(benchPowered());
    EXPECT_TRUE(parkLines(true));
    EXPECT_FALSE(benchPowered());
    EXPECT_EQ(benchLineLevel(lineCs), 1);
    (void)resumeLines();
    EXPECT_TRUE(benchPowered());
    enableOff();
}

// The idle state is built on the configured start-up byte, not on whatever
// the latch held before the lines were started.
TEST_F(Link, StartLinesBuildsOnTheStartUpByte) {
    start(wiringText("A0", "0002"));
    outputLatch = 0x00;
    ASSERT_EQ(startLines(), resultOk);
    // A0h with SCK (bit 0) high, CS (bit 2) high, ENABLE (bit 3, inverted) off.
    EXPECT_EQ(outputLatch, 0xAD);
}

TEST_F(Link, SetLineWritesOnceAndChangesOnlyItsBit) {
    start(wiringText("F0", "0002"));
    outputLatch = 0xF0;
    ASSERT_EQ(startLines(), resultOk);
    record();
    setLine(OutputLine::cs, 1);  // already 1
    setLine(OutputLine::mosi, 1);
    setLine(OutputLine::mosi, 0);
    std::vector<PortAccess> a = recorded();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].value, 0xFD);
    EXPECT_EQ(a[1].value, 0xFF);
    EXPECT_EQ(a[2].value, 0xFD);
    EXPECT_EQ(outputLatch, 0xFD);
}

// Every half clock lasts at least d input clocks, two clock delays stand on
// each side of every CS change, and the chip sees no timing violation.
TEST_F(Link, TimingRulesHoldAtEveryClockDelay) {
    for (const char* delay : {"0001", "0002", "000A", "p0001", "p0002"}) {
        SCOPED_TRACE(delay);
        const bool paired = delay[0] == 'p';  // the command line's bit loop
        start(wiringText("FF", paired ? delay + 1 : delay));
        const uint64_t d = programmerConfig.port.clockDelayUnits;
        ASSERT_EQ(startLines(), resultOk);
        if (paired) {
            pairBitWrites();
        }
        enableOn();
        record();
        readJedecId();
        readPage(0x0001);
        std::vector<PortAccess> a = recorded();
        uint64_t lastEdge = 0;
        uint8_t previous = outputLatch | 0x05;
        for (const PortAccess& access : a) {
            if (!access.isWrite) {
                continue;
            }
            if (bitOf(previous, 0) != bitOf(access.value, 0)) {
                if (lastEdge != 0) {
                    EXPECT_GE(access.time - lastEdge, d);
                }
                lastEdge = access.time;
            }
            if (bitOf(previous, 2) != bitOf(access.value, 2)) {
                EXPECT_GE(access.time - lastEdge, 2 * d) << "clock to CS";
                lastEdge = access.time;
            }
            previous = access.value;
        }
        EXPECT_EQ(benchViolationCount(), 0u) << benchViolation(0);
        benchStop();
    }
}

TEST_F(Link, PageFFFFIsSentAsFFFF00) {
    start(wiringText("FF", "0002"));
    ASSERT_EQ(startLines(), resultOk);
    enableOn();
    record();
    readPage(0xFFFF);
    std::vector<uint8_t> sent = bytesSent(recorded());
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[0], 0x03);
    EXPECT_EQ(sent[1], 0xFF);
    EXPECT_EQ(sent[2], 0xFF);
    EXPECT_EQ(sent[3], 0x00);
}

TEST_F(Link, ManufacturerReadKeepsThirdIdByteOfJedecRead) {
    start(wiringText("FF", "0002"));
    ASSERT_EQ(startLines(), resultOk);
    enableOn();
    readJedecId();
    EXPECT_EQ(idBytes.bytes[2], 0x13);
    readManufacturerDevice();
    EXPECT_EQ(idBytes.bytes[0], 0xEF);
    EXPECT_EQ(idBytes.bytes[1], 0x12);
    EXPECT_EQ(idBytes.bytes[2], 0x13);
}

// The bounded waits read at most 65535 / d - 1 status bytes, none at all
// when that quotient is 1.
TEST_F(Link, BoundedWaitReadsAtMostNMinusOneStatusBytes) {
    struct Case {
        const char* delay;
        uint32_t reads;
    } cases[] = {{"0001", 65534}, {"000A", 6552}, {"5556", 1}, {"7FFF", 1}, {"8000", 0},
                 {"FFFF", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        start(wiringText("FF", c.delay), faultNoWel);
        ASSERT_EQ(startLines(), resultOk);
        enableOn();
        record();
        EXPECT_EQ(writeStatus(0x1C), resultFailed);
        std::vector<PortAccess> a = recorded();
        uint32_t statusReads = 0;
        for (const PortAccess& access : a) {
            statusReads += access.isWrite ? 0 : 1;
        }
        EXPECT_EQ(statusReads, c.reads * 8);
        EXPECT_EQ(benchCommandCount(0x06), 1u);
        EXPECT_EQ(benchCommandCount(0x05), 1u);
        EXPECT_EQ(benchCommandCount(0x01), 0u);
        benchStop();
    }
}

// WEL at the first status byte ends the wait after exactly one read; a
// status write still busy past the bound fails (it was sent, not finished).
TEST_F(Link, WaitEndsAtTheFirstStatusByteThatShowsTheBit) {
    start(wiringText("FF", "0002"));
    ASSERT_EQ(startLines(), resultOk);
    enableOn();
    selectChip();
    sendByte(0x06);
    deselectChip();
    record();
    EXPECT_EQ(waitWriteEnabled(), resultOk);
    uint32_t statusReads = 0;
    for (const PortAccess& access : recorded()) {
        statusReads += access.isWrite ? 0 : 1;
    }
    EXPECT_EQ(statusReads, 8u);
    benchStop();
    start(wiringText("FF", "0002"), faultStuckBusy);
    ASSERT_EQ(startLines(), resultOk);
    enableOn();
    EXPECT_EQ(writeStatus(0x00), resultFailed);
    EXPECT_EQ(benchCommandCount(0x01), 1u);
}
