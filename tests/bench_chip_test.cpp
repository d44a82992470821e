// The emulated chip at pin level, driven by the test driver.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_chip_fixture.h"
#include "bench_driver.h"

using driver::command;
using Bytes = std::vector<uint8_t>;

namespace {

using benchchiptest::BenchChip;


struct IdCase {
    const char* model;
    uint32_t capacity;
    uint8_t signature;
    Bytes rems;  // empty: not supported
    Bytes rdid;
};

// The datasheet identification of every part; catches a wrong table entry,
// a wrong number of RES dummies and a REMS or RDID the part does not have.
TEST_F(BenchChip, IdentificationOfEveryModel) {
    const IdCase cases[] = {
        {"W25X40", 512 << 10, 0x12, {0xEF, 0x12}, {0xEF, 0x30, 0x13}},
        {"W25Q80", 1 << 20, 0x13, {0xEF, 0x13}, {0xEF, 0x40, 0x14}},
        {"MX25L1605", 2 << 20, 0x14, {0xC2, 0x14}, {0xC2, 0x20, 0x15}},
        {"M25P80", 1 << 20, 0x13, {}, {0x20, 0x20, 0x14}},
        {"W25Q32", 4 << 20, 0x15, {0xEF, 0x15}, {0xEF, 0x40, 0x16}},
        {"MX25L6436", 8 << 20, 0x16, {0xC2, 0x16}, {0xC2, 0x20, 0x17}},
        {"W25Q128", 16 << 20, 0x17, {0xEF, 0x17}, {0xEF, 0x40, 0x18}},
        {"25LC1024", 128 << 10, 0x29, {}, {}},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.model);
        startPowered(c.model);
        EXPECT_EQ(benchMemorySize(), c.capacity);
        EXPECT_EQ(command({0xAB, 0, 0, 0}, 3), Bytes(3, c.signature));
        Bytes rems = command({0x90, 0, 0, 0}, 4);
        Bytes swapped = command({0x90, 0, 0, 1}, 2);
        Bytes rdid = command({0x9F}, 3);
        if (c.rems.empty()) {
            EXPECT_EQ(rems, Bytes(4, 0xFF));
        } else {
            EXPECT_EQ(rems, (Bytes{c.rems[0], c.rems[1], c.rems[0], c.rems[1]}));
            EXPECT_EQ(swapped, (Bytes{c.rems[1], c.rems[0]}));
        }
        EXPECT_EQ(rdid, c.rdid.empty() ? Bytes(3, 0xFF) : c.rdid);
        expectNoViolation();
        benchStop();
    }
}

// Bit order and clock phase: a part read in mode 0 and in mode 3 gives the
// same bytes, most significant bit first.
TEST_F(BenchChip, ReadInModeZeroAndThree) {
    for (uint8_t mode : {0, 3}) {
        SCOPED_TRACE(mode);
        startPowered("W25X40", 0, mode);
        uint8_t* memory = benchMemory();
        memory[0x1234] = 0xA5;
        memory[0x1235] = 0x01;
        memory[0x1236] = 0x80;
        EXPECT_EQ(driver::read(0x1234, 3), (Bytes{0xA5, 0x01, 0x80}));
        driver::command({0x06});
        EXPECT_EQ(driver::status(), 0x02);
        driver::program(0x2000, {0x5A, 0xC3});
        ASSERT_TRUE(driver::waitReady());
        EXPECT_EQ(memory[0x2000], 0x5A);
        EXPECT_EQ(memory[0x2001], 0xC3);
        expectNoViolation();
        benchStop();
    }
}

// READ runs on across page boundaries and wraps from the last byte to 0.
TEST_F(BenchChip, ReadCrossesPagesAndWraps) {
    startPowered("W25X40");
    uint8_t* memory = benchMemory();
    uint32_t last = benchMemorySize() - 1;
    memory[0x00FF] = 1;
    memory[0x0100] = 2;
    memory[last] = 3;
    memory[0] = 4;
    EXPECT_EQ(driver::read(0x00FF, 2), (Bytes{1, 2}));
    EXPECT_EQ(driver::read(last, 2), (Bytes{3, 4}));
    // Address bits above the capacity are ignored.
    EXPECT_EQ(driver::read(0xF800FF, 2), (Bytes{1, 2}));
}

// Flash PP only clears bits; the EEPROM's page write sets bytes.
TEST_F(BenchChip, ProgramClearsBitsOnFlashAndSetsBytesOnEeprom) {
    for (const char* model : {"W25X40", "25LC1024"}) {
        SCOPED_TRACE(model);
        startPowered(model);
        bool eeprom = strcmp(model, "25LC1024") == 0;
        benchMemory()[0x300] = 0xF0;
        command({0x06});
        driver::program(0x300, {0x3C});
        ASSERT_TRUE(driver::waitReady());
        EXPECT_EQ(benchMemory()[0x300], eeprom ? 0x3C : 0x30);
        EXPECT_EQ(benchMemory()[0x301], 0xFF);  // bytes not sent stay
        benchStop();
    }
}

// The PP address wraps inside its page; of more than 256 bytes the last 256 stay.
TEST_F(BenchChip, ProgramWrapsWithinPage) {
    startPowered("W25Q80");
    Bytes data(32);
    for (int i = 0; i < 32; ++i) {
        data[i] = static_cast<uint8_t>(i);
    }
    command({0x06});
    driver::program(0x4F0, data);
    ASSERT_TRUE(driver::waitReady());
    EXPECT_EQ(benchMemory()[0x4F0], 0);
    EXPECT_EQ(benchMemory()[0x4FF], 15);
    EXPECT_EQ(benchMemory()[0x400], 16);  // wrapped to the page start
    EXPECT_EQ(benchMemory()[0x40F], 31);
    EXPECT_EQ(benchMemory()[0x500], 0xFF);  // the next page untouched

    Bytes many(300);
    for (int i = 0; i < 300; ++i) {
        many[i] = static_cast<uint8_t>(i < 44 ? 0x00 : 0xFE);
    }
    command({0x06});
    driver::program(0x800, many);
    ASSERT_TRUE(driver::waitReady());
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(benchMemory()[0x800 + i], 0xFE) << i;  // the first 44 were overwritten
    }
}

// WEL and WIP: WREN sets WEL, WRDI clears it; a page program holds WIP for
// its typical time (1.5 ms on W25X40, 3 ms under slow) and clears both at the end.
TEST_F(BenchChip, WelAndWipLifeCycle) {
    for (bool slow : {false, true}) {
        SCOPED_TRACE(slow);
        startPowered("W25X40", slow ? uint32_t{faultSlow} : 0u);
        EXPECT_EQ(driver::status(), 0x00);
        command({0x06});
        EXPECT_EQ(driver::status(), 0x02);
        command({0x04});
        EXPECT_EQ(driver::status(), 0x00);
        driver::program(0, {0x00});  // without WEL: nothing
        EXPECT_EQ(benchMemory()[0], 0xFF);
        EXPECT_EQ(driver::status(), 0x00);

        command({0x06});
        driver::program(0, {0x00});
        uint64_t started = benchNow();
        EXPECT_EQ(driver::status(), 0x03);
        uint64_t length = (slow ? 3000 : 1500) * uint64_t{timerInputClockHz} / 1000000;
        driver::wait(static_cast<uint32_t>(started + length - benchNow() - 100));
        EXPECT_EQ(driver::status() & 0x01, 0x01);
        driver::wait(200);
        EXPECT_EQ(driver::status(), 0x00);
        EXPECT_EQ(benchMemory()[0], 0x00);
        expectNoViolation();
        benchStop();
    }
}

// RDSR answers again and again in one select cycle, each byte the status of
// its moment: the polling loop sees WIP clear without a new command.
TEST_F(BenchChip, StatusRepeatsWithinOneCycle) {
    startPowered("W25X40");
    command({0x06});
    driver::select();
    driver::byte(0x05);
    EXPECT_EQ(driver::byte(), 0x02);
    EXPECT_EQ(driver::byte(), 0x02);
    driver::deselect();
    command({0xC7});
    driver::select();
    driver::byte(0x05);
    uint32_t reads = 0;
    while (driver::byte() == 0x03) {
        ++reads;
        driver::wait(1000);
    }
    driver::deselect();
    EXPECT_GT(reads, 1000u);  // about 1 s of polling
    EXPECT_EQ(driver::status(), 0x00);
    EXPECT_EQ(benchCommandCount(0x05), 3u);
}

// While WIP is set only RDSR is answered: reads give FFh and WREN, WRSR and
// PP sent then have no effect.
TEST_F(BenchChip, OnlyStatusDuringWip) {
    startPowered("W25X40");
    benchMemory()[0x10] = 0x42;
    command({0x06});
    driver::program(0x20, {0x00});
    EXPECT_EQ(driver::read(0x10, 1), Bytes{0xFF});
    EXPECT_EQ(command({0x9F}, 3), Bytes(3, 0xFF));
    command({0x06});
    driver::program(0x30, {0x00});
    ASSERT_TRUE(driver::waitReady());
    EXPECT_EQ(driver::status(), 0x00);  // the WREN during WIP did not stay
    EXPECT_EQ(benchMemory()[0x20], 0x00);
    EXPECT_EQ(benchMemory()[0x30], 0xFF);
    EXPECT_EQ(driver::read(0x10, 1), Bytes{0x42});
}

struct ProtectCase {
    const char* model;
    uint8_t status;    // written with WRSR
    uint32_t address;  // programmed
    bool protectedArea;
};

// Block protection: PP into the protected area does nothing, elsewhere it
// works; CE does nothing while any area is protected.
TEST_F(BenchChip, ProtectBits) {
    const ProtectCase cases[] = {
        {"W25X40", 0x04, 0x70000, true},   // BP0: upper 1/8
        {"W25X40", 0x04, 0x6FF00, false},
        {"W25X40", 0x24, 0x00000, true},   // TB: lower 1/8 instead
        {"W25X40", 0x24, 0x70000, false},
        {"W25X40", 0x1C, 0x00000, true},   // all
        {"W25Q128", 0x04, 0xFC0000, true},  // upper 1/64
        {"W25Q128", 0x04, 0xFBFF00, false},
        {"W25Q128", 0x44, 0xFFF000, true},  // SEC: upper 4 KiB
        {"W25Q128", 0x44, 0xFFE000, false},
        {"MX25L1605", 0x14, 0x100000, true},  // BP0|BP2 (5): upper half
        {"MX25L1605", 0x14, 0x0FFF00, false},
        {"25LC1024", 0x04, 0x18000, true},   // upper quarter
        {"25LC1024", 0x04, 0x17F00, false},
        {"25LC1024", 0x00, 0x1FF00, false},
    };
    for (const ProtectCase& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.status) + " " + std::to_string(c.address));
        startPowered(c.model);
        command({0x06});
        command({0x01, c.status});
        ASSERT_TRUE(driver::waitReady());
        EXPECT_EQ(driver::status(), c.status);
        command({0x06});
        driver::program(c.address, {0x00});
        ASSERT_TRUE(driver::waitReady());
        EXPECT_EQ(benchMemory()[c.address], c.protectedArea ? 0xFF : 0x00);
        benchMemory()[1] = 0x00;
        command({0x06});
        command({0xC7});
        ASSERT_TRUE(driver::waitReady());
        EXPECT_EQ(benchMemory()[1], c.status ? 0x00 : 0xFF);
        benchStop();
    }
}

// WRSR writes only the bits the part lets software write.
TEST_F(BenchChip, StatusWriteKeepsReadOnlyBits) {
    startPowered("M25P80");
    command({0x06});
    command({0x01, 0xFF});
    ASSERT_TRUE(driver::waitReady());
    EXPECT_EQ(driver::status(), 0x9C);
}

// CS rising inside a byte cancels the write commands; so does a one-byte
// command given more bytes.
TEST_F(BenchChip, CsRisingOffByteBoundaryCancels) {
    startPowered("W25X40");
    driver::select();
    driver::bits(0x06, 7);
    driver::deselect();
    EXPECT_EQ(driver::status(), 0x00);
    command({0x06, 0x00});
    EXPECT_EQ(driver::status(), 0x00);
    command({0x06});
    driver::select();
    for (uint8_t b : {0x02, 0x00, 0x00, 0x00, 0x00}) {
        driver::byte(b);
    }
    driver::bits(0x00, 3);
    driver::deselect();
    EXPECT_EQ(driver::status(), 0x02);  // no WIP: not executed, WEL stays
    EXPECT_EQ(benchMemory()[0], 0xFF);
    driver::select();
    driver::byte(0x01);
    driver::bits(0x1C, 5);
    driver::deselect();
    EXPECT_EQ(driver::status(), 0x02);
    driver::select();
    driver::byte(0xC7);
    driver::bits(0, 1);
    driver::deselect();
    EXPECT_EQ(driver::status(), 0x02);
    expectNoViolation();
}

// A command byte the part does not know is ignored to the end of the cycle,
// even where its later bytes look like commands.
TEST_F(BenchChip, UnknownCommandIgnoredUntilCsRises) {
    startPowered("W25X40");
    EXPECT_EQ(command({0x0B, 0x06, 0x9F}, 2), Bytes(2, 0xFF));
    EXPECT_EQ(driver::status(), 0x00);
    EXPECT_EQ(command({0x9F}, 1), Bytes{0xEF});
    // 60h erases the W25Q80 but neither the W25X40, whose instruction table
    // has C7h alone, nor the 25LC1024.
    benchStop();
    startPowered("W25Q80");
    benchMemory()[5] = 0;
    command({0x06});
    command({0x60});
    ASSERT_TRUE(driver::waitReady());
    EXPECT_EQ(benchMemory()[5], 0xFF);
    for (const char* model : {"W25X40", "25LC1024"}) {
        SCOPED_TRACE(model);
        benchStop();
        startPowered(model);
        benchMemory()[5] = 0;
        command({0x06});
        command({0x60});
        EXPECT_EQ(driver::status(), 0x02);
        EXPECT_EQ(benchMemory()[5], 0x00);
    }
}

// Power-up: a command within 10 µs is ignored, a write command within the
// write-inhibit time too, each counted as a violation; the EEPROM has no wait.
TEST_F(BenchChip, PowerUpInhibit) {
    ASSERT_EQ(driver::start("W25X40"), resultOk);
    driver::power(true, 5);  // 4 µs
    EXPECT_EQ(command({0x9F}, 1), Bytes{0xFF});
    EXPECT_EQ(benchViolationCount(), 1u);
    EXPECT_NE(std::string(benchViolation(0)).find("power-up"), std::string::npos);
    driver::wait(1200);  // 1 ms after power
    EXPECT_EQ(command({0x9F}, 1), Bytes{0xEF});
    command({0x06});
    EXPECT_EQ(driver::status(), 0x00);
    EXPECT_EQ(benchViolationCount(), 2u);
    driver::wait(12000);
    command({0x06});
    EXPECT_EQ(driver::status(), 0x02);
    // Power lost: WEL goes.
    driver::power(false);
    driver::power(true);
    EXPECT_EQ(driver::status(), 0x00);
    EXPECT_EQ(benchViolationCount(), 2u);
    benchStop();

    ASSERT_EQ(driver::start("25LC1024"), resultOk);
    driver::power(true, 1);
    command({0x06});
    EXPECT_EQ(driver::status(), 0x02);
    expectNoViolation();
}

// Unpowered, the chip answers nothing and MISO reads 1.
TEST_F(BenchChip, UnpoweredChipIsSilent) {
    ASSERT_EQ(driver::start("W25X40"), resultOk);
    EXPECT_EQ(command({0x9F}, 2), Bytes(2, 0xFF));
    EXPECT_EQ(benchSelectCycles(), 0u);
    EXPECT_EQ(benchCommandCount(0x9F), 0u);
}

// Deep power-down: after B9h only RES is answered; RES releases it, and so
// does losing power.
TEST_F(BenchChip, DeepPowerDownAndRelease) {
    startPowered("W25X40");
    command({0xB9});
    EXPECT_TRUE(benchDeepPowerDown());
    EXPECT_EQ(command({0x9F}, 1), Bytes{0xFF});
    EXPECT_EQ(command({0xAB, 0, 0, 0}, 1), Bytes{0x12});
    EXPECT_FALSE(benchDeepPowerDown());
    driver::wait(10);
    EXPECT_EQ(command({0x9F}, 1), Bytes{0xEF});
    command({0xB9});
    driver::power(false);
    driver::power(true);
    EXPECT_EQ(command({0x9F}, 1), Bytes{0xEF});
    expectNoViolation();
}

// Each chip fault.
TEST_F(BenchChip, Faults) {
    startPowered("W25X40", faultAbsent);
    benchMemory()[0] = 0x12;
    EXPECT_EQ(driver::read(0, 1), Bytes{0xFF});
    EXPECT_EQ(command({0xAB, 0, 0, 0}, 1), Bytes{0xFF});
    benchStop();

    startPowered("W25X40", faultNoWel);
    command({0x06});
    EXPECT_EQ(driver::status(), 0x00);
    benchStop();

    startPowered("W25X40", faultStuckBusy);
    command({0x06});
    driver::program(0, {0x00});
    EXPECT_FALSE(driver::waitReady(10 * timerInputClockHz));
    EXPECT_EQ(driver::status(), 0x03);
    benchStop();

    ASSERT_EQ(driver::start("W25X40", faultPoweredDown), resultOk);
    driver::power(true);
    EXPECT_EQ(command({0x9F}, 1), Bytes{0xFF});
    EXPECT_EQ(command({0xAB, 0, 0, 0}, 1), Bytes{0x12});
    EXPECT_EQ(command({0x9F}, 1), Bytes{0xEF});
    expectNoViolation();
}

// The powered-down fault is a chip left in deep power-down: losing power
// does not wake it, the release (ABh, alone or reading the signature) does,
// and from then on it powers up in standby as every part's datasheet says.
TEST_F(BenchChip, PoweredDownFaultLastsUntilTheRelease) {
    for (bool readsSignature : {false, true}) {
        SCOPED_TRACE(readsSignature ? "ABh reading the signature" : "ABh alone");
        ASSERT_EQ(driver::start("W25X40", faultPoweredDown), resultOk);
        driver::power(true);
        EXPECT_TRUE(benchDeepPowerDown());
        driver::power(false);
        driver::power(true);
        EXPECT_TRUE(benchDeepPowerDown()) << "power loss ended the fault";
        EXPECT_EQ(command({0x05}, 1), Bytes{0xFF});
        if (readsSignature) {
            EXPECT_EQ(command({0xAB, 0, 0, 0}, 1), Bytes{0x12});
        } else {
            command({0xAB});
        }
        EXPECT_FALSE(benchDeepPowerDown());
        driver::wait(10);
        driver::power(false);
        driver::power(true);
        EXPECT_FALSE(benchDeepPowerDown()) << "the fault came back at power-up";
        EXPECT_EQ(command({0x9F}, 1), Bytes{0xEF});
        command({0xB9});
        EXPECT_TRUE(benchDeepPowerDown());
        driver::power(false);
        driver::power(true);
        EXPECT_FALSE(benchDeepPowerDown()) << "power loss ends a deep power-down of B9h";
        expectNoViolation();
        benchStop();
    }
}

// A fault armed in the middle of a session acts at once.
TEST_F(BenchChip, FaultArmedLater) {
    startPowered("W25X40");
    EXPECT_EQ(command({0x9F}, 1), Bytes{0xEF});
    benchArmFault(faultAbsent);
    EXPECT_TRUE(benchFaultArmed(faultAbsent));
    EXPECT_EQ(command({0x9F}, 1), Bytes{0xFF});
    benchDisarmFaults();
    EXPECT_EQ(command({0x9F}, 1), Bytes{0xEF});
}

struct RuleCase {
    const char* rule;  // start of the violation text
    void (*act)();     // one cycle that breaks it
};

// Each timing rule is checked: a cycle that breaks it once is reported with
// the rule's name.
TEST_F(BenchChip, TimingRules) {
    const RuleCase cases[] = {
        {"SCK low", [] {
             driver::select();
             driver::set(driver::sck, false);
             driver::set(driver::sck, true);
             driver::wait(1);
             driver::deselect();
         }},
        {"SCK high", [] {
             driver::select();
             driver::byte(0x9F);
             driver::set(driver::sck, false);
             driver::wait(1);
             driver::set(driver::sck, true);
             driver::set(driver::sck, false);
             driver::wait(1);
             driver::set(driver::sck, true);
             driver::wait(1);
             driver::deselect();
         }},
        {"MOSI setup", [] {
             driver::select();
             driver::set(driver::sck, false);
             driver::wait(1);
             driver::set(driver::mosi, false);
             driver::set(driver::sck, true);
             driver::wait(1);
             driver::deselect();
         }},
        {"MOSI hold", [] {
             driver::select();
             driver::set(driver::sck, false);
             driver::wait(1);
             driver::set(driver::sck, true);
             driver::set(driver::mosi, false);
             driver::wait(1);
             driver::deselect();
         }},
        {"CS setup", [] {
             driver::set(driver::sck, false);
             driver::wait(1);
             driver::set(driver::cs, false);
             driver::set(driver::sck, true);
             driver::deselect();
         }},
        {"CS hold", [] {
             driver::select();
             driver::set(driver::sck, false);
             driver::wait(1);
             driver::set(driver::sck, true);
             driver::set(driver::cs, true);
             driver::wait(4);
         }},
        {"CS high", [] {
             driver::select();
             driver::byte(0x05);
             driver::wait(1);
             driver::set(driver::cs, true);
             driver::set(driver::cs, false);
             driver::wait(1);
             driver::deselect();
         }},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.rule);
        startPowered("W25X40");
        c.act();
        ASSERT_EQ(benchViolationCount(), 1u);
        EXPECT_EQ(std::string(benchViolation(0)).rfind(c.rule, 0), 0u) << benchViolation(0);
        benchStop();
    }
}

// Counters of select cycles and first bytes.
TEST_F(BenchChip, CountsCyclesAndCommands) {
    startPowered("W25X40");
    command({0x06});
    command({0x05}, 3);
    command({0x06});
    EXPECT_EQ(benchSelectCycles(), 3u);
    EXPECT_EQ(benchCommandCount(0x06), 2u);
    EXPECT_EQ(benchCommandCount(0x05), 1u);
    EXPECT_EQ(benchCommandCount(0x00), 0u);  // received bytes are no commands
}

}  // namespace
