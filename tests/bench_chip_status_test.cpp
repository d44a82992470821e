// The emulated chip's status register and block protection, model by
// model from the datasheets, driven at pin level by the test driver.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_chip_fixture.h"
#include "bench_driver.h"

using driver::command;
using Bytes = std::vector<uint8_t>;

namespace {

class BenchChipStatus : public benchchiptest::BenchChip {};

// What each part's status register is, from its datasheet: the bits WRSR
// writes (all of them non-volatile on these parts), and whether a page
// program or chip erase refused for block protection leaves WEL set.
struct StatusCase {
    const char* model;
    uint8_t writable;      // the bits WRSR changes; WIP and WEL never
    bool refusedKeepsWel;  // a protected PP or CE leaves WEL as it was
    uint8_t protectsAll;   // a status value whose BP bits protect the whole chip
};
const StatusCase statusCases[] = {
    {"W25X40", 0xBC, true, 0x1C},     // SRP, TB, BP2-BP0
    {"W25Q80", 0xFC, true, 0x1C},     // SRP0, SEC, TB, BP2-BP0
    {"MX25L1605", 0xBC, false, 0x1C}, // SRWD, BP3-BP0; protected PP/CE reset WEL
    {"M25P80", 0x9C, true, 0x1C},     // SRWD, BP2-BP0
    {"W25Q32", 0xFC, true, 0x1C},
    {"MX25L6436", 0xFC, false, 0x1C}, // SRWD, QE, BP3-BP0
    {"W25Q128", 0xFC, true, 0x1C},
    {"25LC1024", 0x8C, true, 0x0C},   // WPEN, BP1, BP0
    {"W25Q256JV", 0x7C, true, 0x3C},  // TB, BP3-BP0: bit 7 is not written
};

void writeStatus(uint8_t value) {
    command({0x06});
    command({0x01, value});
    ASSERT_TRUE(driver::waitReady());
}

// Each bit alone through WRSR: the writable ones read back, the others
// (WIP, WEL, reserved) stay 0. Catches a dropped QE on the MX25L6436.
TEST_F(BenchChipStatus, StatusBitsWrsrWritesOnEveryModel) {
    for (const StatusCase& c : statusCases) {
        SCOPED_TRACE(c.model);
        startPowered(c.model);
        for (int bit = 0; bit < 8; ++bit) {
            SCOPED_TRACE(bit);
            uint8_t value = static_cast<uint8_t>(1u << bit);
            writeStatus(value);
            EXPECT_EQ(driver::status(), value & c.writable);
        }
        writeStatus(0x00);
        writeStatus(0xFF);
        EXPECT_EQ(driver::status(), c.writable);
        writeStatus(0x00);
        EXPECT_EQ(driver::status(), 0x00);
        expectNoViolation();
        benchStop();
    }
}

// A power cycle keeps the non-volatile bits, clears WEL, leaves deep
// power-down and ends an internal write that was under way.
TEST_F(BenchChipStatus, PowerCycleKeepsOnlyNonVolatileState) {
    for (const StatusCase& c : statusCases) {
        SCOPED_TRACE(c.model);
        startPowered(c.model);
        writeStatus(0xFF);
        command({0x06});
        EXPECT_EQ(driver::status(), c.writable | 0x02);
        command({0xB9});
        EXPECT_TRUE(benchDeepPowerDown());
        EXPECT_EQ(driver::status(), 0xFF);  // asleep: MISO released
        driver::power(false);
        driver::power(true);
        EXPECT_FALSE(benchDeepPowerDown());
        EXPECT_EQ(driver::status(), c.writable);

        writeStatus(0x00);
        command({0x06});
        driver::program(0x100, {0x00});
        EXPECT_EQ(driver::status(), 0x03);
        driver::power(false);
        driver::power(true);
        EXPECT_EQ(driver::status(), 0x00);
        command({0x06});
        EXPECT_EQ(driver::status(), 0x02);  // takes commands again
        expectNoViolation();
        benchStop();
    }
}

// A page program or chip erase refused for protection never sets WIP; WEL
// is kept or reset as the part's datasheet says.
TEST_F(BenchChipStatus, RefusedProgramAndEraseOnEveryModel) {
    for (const StatusCase& c : statusCases) {
        SCOPED_TRACE(c.model);
        startPowered(c.model);
        const uint8_t all = c.protectsAll;
        writeStatus(all);
        uint8_t after = static_cast<uint8_t>(all | (c.refusedKeepsWel ? 0x02 : 0x00));
        benchMemory()[0x200] = 0x5A;
        command({0x06});
        driver::program(0x200, {0x00});
        EXPECT_EQ(driver::status(), after) << "page program";
        EXPECT_EQ(benchMemory()[0x200], 0x5A);
        command({0x06});
        command({0xC7});
        EXPECT_EQ(driver::status(), after) << "chip erase";
        EXPECT_EQ(benchMemory()[0x200], 0x5A);
        expectNoViolation();
        benchStop();
    }
}

constexpr uint32_t kib = 1024, mib = 1024 * kib;

// One row of a part's table of protected areas: the status written and the
// chip addresses [first, end) it protects.
struct AreaCase {
    const char* model;
    uint8_t status;
    uint32_t first, end;
};

// The datasheets' tables of protected areas, row by row (TB 20h selects the
// lower end, SEC 40h counts 4 KiB sectors; on the W25Q256JV, with four BP
// bits, TB is 40h). A page program is tried just
// outside and just inside both ends of the area, and chip erase runs only
// while nothing is protected. Catches a table off by a factor, as the
// MX25L6436's was (its first step is two 64 KiB blocks).
TEST_F(BenchChipStatus, ProtectedAreaOfEveryProtectValue) {
    const AreaCase cases[] = {
        {"W25X40", 0x00, 0, 0},
        {"W25X40", 0x04, 448 * kib, 512 * kib},  // block 7
        {"W25X40", 0x08, 384 * kib, 512 * kib},
        {"W25X40", 0x0C, 256 * kib, 512 * kib},
        {"W25X40", 0x10, 0, 512 * kib},  // BP2 set: all
        {"W25X40", 0x14, 0, 512 * kib},
        {"W25X40", 0x18, 0, 512 * kib},
        {"W25X40", 0x1C, 0, 512 * kib},
        {"W25X40", 0x20, 0, 0},
        {"W25X40", 0x24, 0, 64 * kib},  // block 0
        {"W25X40", 0x28, 0, 128 * kib},
        {"W25X40", 0x2C, 0, 256 * kib},
        {"W25X40", 0x30, 0, 512 * kib},
        {"W25X40", 0x3C, 0, 512 * kib},

        {"W25Q80", 0x00, 0, 0},
        {"W25Q80", 0x04, 960 * kib, 1 * mib},  // block 15
        {"W25Q80", 0x08, 896 * kib, 1 * mib},
        {"W25Q80", 0x0C, 768 * kib, 1 * mib},
        {"W25Q80", 0x10, 512 * kib, 1 * mib},
        {"W25Q80", 0x14, 0, 1 * mib},
        {"W25Q80", 0x18, 0, 1 * mib},
        {"W25Q80", 0x1C, 0, 1 * mib},
        {"W25Q80", 0x24, 0, 64 * kib},
        {"W25Q80", 0x28, 0, 128 * kib},
        {"W25Q80", 0x2C, 0, 256 * kib},
        {"W25Q80", 0x30, 0, 512 * kib},
        {"W25Q80", 0x34, 0, 1 * mib},
        {"W25Q80", 0x40, 0, 0},
        {"W25Q80", 0x44, 1 * mib - 4 * kib, 1 * mib},  // sector 255
        {"W25Q80", 0x48, 1 * mib - 8 * kib, 1 * mib},
        {"W25Q80", 0x4C, 1 * mib - 16 * kib, 1 * mib},
        {"W25Q80", 0x50, 1 * mib - 32 * kib, 1 * mib},
        {"W25Q80", 0x54, 1 * mib - 32 * kib, 1 * mib},
        {"W25Q80", 0x58, 0, 1 * mib},  // BP2 BP1 set: all, SEC or not
        {"W25Q80", 0x5C, 0, 1 * mib},
        {"W25Q80", 0x64, 0, 4 * kib},  // sector 0
        {"W25Q80", 0x68, 0, 8 * kib},
        {"W25Q80", 0x6C, 0, 16 * kib},
        {"W25Q80", 0x70, 0, 32 * kib},
        {"W25Q80", 0x74, 0, 32 * kib},
        {"W25Q80", 0x7C, 0, 1 * mib},

        {"MX25L1605", 0x00, 0, 0},
        {"MX25L1605", 0x04, 2 * mib - 64 * kib, 2 * mib},  // block 31
        {"MX25L1605", 0x08, 2 * mib - 128 * kib, 2 * mib},
        {"MX25L1605", 0x0C, 2 * mib - 256 * kib, 2 * mib},
        {"MX25L1605", 0x10, 2 * mib - 512 * kib, 2 * mib},
        {"MX25L1605", 0x14, 1 * mib, 2 * mib},
        {"MX25L1605", 0x18, 0, 2 * mib},
        {"MX25L1605", 0x1C, 0, 2 * mib},
        {"MX25L1605", 0x20, 0, 2 * mib},  // BP3 set: all
        {"MX25L1605", 0x3C, 0, 2 * mib},

        {"M25P80", 0x00, 0, 0},
        {"M25P80", 0x04, 960 * kib, 1 * mib},  // sector 15
        {"M25P80", 0x08, 896 * kib, 1 * mib},
        {"M25P80", 0x0C, 768 * kib, 1 * mib},
        {"M25P80", 0x10, 512 * kib, 1 * mib},
        {"M25P80", 0x14, 0, 1 * mib},
        {"M25P80", 0x18, 0, 1 * mib},
        {"M25P80", 0x1C, 0, 1 * mib},

        {"W25Q32", 0x00, 0, 0},
        {"W25Q32", 0x04, 4 * mib - 64 * kib, 4 * mib},  // block 63
        {"W25Q32", 0x08, 4 * mib - 128 * kib, 4 * mib},
        {"W25Q32", 0x0C, 4 * mib - 256 * kib, 4 * mib},
        {"W25Q32", 0x10, 4 * mib - 512 * kib, 4 * mib},
        {"W25Q32", 0x14, 3 * mib, 4 * mib},
        {"W25Q32", 0x18, 2 * mib, 4 * mib},
        {"W25Q32", 0x1C, 0, 4 * mib},
        {"W25Q32", 0x24, 0, 64 * kib},
        {"W25Q32", 0x38, 0, 2 * mib},
        {"W25Q32", 0x44, 4 * mib - 4 * kib, 4 * mib},
        {"W25Q32", 0x50, 4 * mib - 32 * kib, 4 * mib},
        {"W25Q32", 0x54, 4 * mib - 32 * kib, 4 * mib},
        {"W25Q32", 0x5C, 0, 4 * mib},
        {"W25Q32", 0x64, 0, 4 * kib},
        {"W25Q32", 0x74, 0, 32 * kib},

        {"MX25L6436", 0x00, 0, 0},
        {"MX25L6436", 0x04, 8 * mib - 128 * kib, 8 * mib},  // blocks 126-127
        {"MX25L6436", 0x08, 8 * mib - 256 * kib, 8 * mib},
        {"MX25L6436", 0x0C, 8 * mib - 512 * kib, 8 * mib},
        {"MX25L6436", 0x10, 7 * mib, 8 * mib},
        {"MX25L6436", 0x14, 6 * mib, 8 * mib},
        {"MX25L6436", 0x18, 4 * mib, 8 * mib},
        {"MX25L6436", 0x1C, 0, 8 * mib},  // BP 0111: all
        // BP3 set, as the maker's model of the MX25L6436F: from the bottom,
        // blocks 0-63, 0-95, 0-111, 0-119, 0-123, 0-125; 1000 and 1111 all.
        {"MX25L6436", 0x20, 0, 8 * mib},
        {"MX25L6436", 0x24, 0, 4 * mib},
        {"MX25L6436", 0x28, 0, 6 * mib},
        {"MX25L6436", 0x2C, 0, 7 * mib},
        {"MX25L6436", 0x30, 0, 7 * mib + 512 * kib},
        {"MX25L6436", 0x34, 0, 7 * mib + 768 * kib},
        {"MX25L6436", 0x38, 0, 7 * mib + 896 * kib},
        {"MX25L6436", 0x3C, 0, 8 * mib},
        {"MX25L6436", 0x40, 0, 0},        // QE alone protects nothing
        {"MX25L6436", 0x44, 8 * mib - 128 * kib, 8 * mib},

        {"W25Q128", 0x00, 0, 0},
        {"W25Q128", 0x04, 16 * mib - 256 * kib, 16 * mib},  // blocks 252-255
        {"W25Q128", 0x08, 16 * mib - 512 * kib, 16 * mib},
        {"W25Q128", 0x0C, 15 * mib, 16 * mib},
        {"W25Q128", 0x10, 14 * mib, 16 * mib},
        {"W25Q128", 0x14, 12 * mib, 16 * mib},
        {"W25Q128", 0x18, 8 * mib, 16 * mib},
        {"W25Q128", 0x1C, 0, 16 * mib},
        {"W25Q128", 0x24, 0, 256 * kib},
        {"W25Q128", 0x28, 0, 512 * kib},
        {"W25Q128", 0x2C, 0, 1 * mib},
        {"W25Q128", 0x30, 0, 2 * mib},
        {"W25Q128", 0x34, 0, 4 * mib},
        {"W25Q128", 0x38, 0, 8 * mib},
        {"W25Q128", 0x3C, 0, 16 * mib},
        {"W25Q128", 0x44, 16 * mib - 4 * kib, 16 * mib},
        {"W25Q128", 0x48, 16 * mib - 8 * kib, 16 * mib},
        {"W25Q128", 0x4C, 16 * mib - 16 * kib, 16 * mib},
        {"W25Q128", 0x50, 16 * mib - 32 * kib, 16 * mib},
        {"W25Q128", 0x54, 16 * mib - 32 * kib, 16 * mib},
        {"W25Q128", 0x5C, 0, 16 * mib},
        {"W25Q128", 0x64, 0, 4 * kib},
        {"W25Q128", 0x68, 0, 8 * kib},
        {"W25Q128", 0x6C, 0, 16 * kib},
        {"W25Q128", 0x70, 0, 32 * kib},
        {"W25Q128", 0x74, 0, 32 * kib},
        {"W25Q128", 0x7C, 0, 16 * mib},

        // W25Q256JV, datasheet rev B: nothing protected with BP3-BP0 at 0,
        // their factory setting (7.1.3); a top 64 KB block alone (7.1.5),
        // here BP = 0001 as modelled; TB = 1 the same from the bottom (7.1.4).
        {"W25Q256JV", 0x00, 0, 0},
        {"W25Q256JV", 0x04, 32 * mib - 64 * kib, 32 * mib},
        {"W25Q256JV", 0x44, 0, 64 * kib},

        {"25LC1024", 0x00, 0, 0},
        {"25LC1024", 0x04, 96 * kib, 128 * kib},  // upper quarter
        {"25LC1024", 0x08, 64 * kib, 128 * kib},  // upper half
        {"25LC1024", 0x0C, 0, 128 * kib},         // all
        {"25LC1024", 0x80, 0, 0},                 // WPEN alone protects nothing
    };
    const char* running = nullptr;
    for (const AreaCase& c : cases) {
        char name[40];
        snprintf(name, sizeof name, "%s status %02Xh", c.model, c.status);
        SCOPED_TRACE(name);
        if (running == nullptr || strcmp(running, c.model) != 0) {
            benchStop();
            startPowered(c.model);
            running = c.model;
        }
        uint32_t capacity = benchMemorySize();
        writeStatus(c.status);
        ASSERT_EQ(driver::status(), c.status);
        struct Probe {
            uint32_t address;
            bool inside;
        } probes[4];
        int count = 0;
        if (c.first == c.end) {
            probes[count++] = {0, false};
            probes[count++] = {capacity - 256, false};
        } else {
            if (c.first > 0) {
                probes[count++] = {c.first - 256, false};
            }
            probes[count++] = {c.first, true};
            probes[count++] = {c.end - 256, true};
            if (c.end < capacity) {
                probes[count++] = {c.end, false};
            }
        }
        uint8_t* memory = benchMemory();
        for (int i = 0; i < count; ++i) {
            command({0x06});
            uint32_t at = probes[i].address;
            if (capacity > 16 * mib) {  // past 16 MiB three address bytes do not reach: 12h takes four
                command({0x12, static_cast<uint8_t>(at >> 24), static_cast<uint8_t>(at >> 16),
                         static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), 0x00});
            } else {
                driver::program(at, {0x00});
            }
            ASSERT_TRUE(driver::waitReady());
            EXPECT_EQ(memory[probes[i].address], probes[i].inside ? 0xFF : 0x00)
                << "page program at " << std::hex << probes[i].address;
            memory[probes[i].address] = 0xFF;
        }
        memory[0x80] = 0x00;
        command({0x06});
        command({0xC7});
        ASSERT_TRUE(driver::waitReady());
        EXPECT_EQ(memory[0x80], c.first == c.end ? 0xFF : 0x00) << "chip erase";
        memory[0x80] = 0xFF;
        writeStatus(0x00);
    }
    expectNoViolation();
}

}  // namespace
