// A power cut while the emulated chip is busy leaves its work partly done,
// as on a real chip, and is counted for the tests to see.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_driver.h"
#include "platform/result.h"

using driver::command;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t inputClocksPerMs = 1193;  // rounded down: a wait never passes the time meant

struct WorkCase {
    const char* name;
    const char* model;
    Bytes sent;          // after WREN: the command, with its address and data
    uint32_t start;      // the bytes the work changes
    uint32_t size;
    bool erase;          // else a page program of 00h bytes
    uint32_t typicalUs;  // the model's typical time for it
};

Bytes address3(uint8_t opcode, uint32_t at) {
    return {opcode, static_cast<uint8_t>(at >> 16), static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at)};
}
Bytes address4(uint8_t opcode, uint32_t at) {
    return {opcode, static_cast<uint8_t>(at >> 24), static_cast<uint8_t>(at >> 16), static_cast<uint8_t>(at >> 8),
            static_cast<uint8_t>(at)};
}
Bytes withPage(Bytes sent) {
    sent.insert(sent.end(), 256, 0x00);
    return sent;
}

// Every program and erase opcode of the bench's models.
const WorkCase workCases[] = {
    {"PageProgram02h", "W25X40", withPage(address3(0x02, 0x1200)), 0x1200, 256, false, 1500},
    {"EepromPageWrite02h", "25LC1024", withPage(address3(0x02, 0x1200)), 0x1200, 256, false, 5000},
    {"PageProgram12h", "W25Q256JV", withPage(address4(0x12, 0x1001200)), 0x1001200, 256, false, 700},
    {"SectorErase20h", "W25Q80", address3(0x20, 0x3000), 0x3000, 4096, true, 30000},
    {"BlockErase52h", "W25Q80", address3(0x52, 0x18000), 0x18000, 32768, true, 120000},
    {"BlockEraseD8h", "W25Q80", address3(0xD8, 0x20000), 0x20000, 65536, true, 150000},
    {"SectorErase21h", "W25Q256JV", address4(0x21, 0x1003000), 0x1003000, 4096, true, 45000},
    {"BlockErase5Ch", "MX25L25645G", address4(0x5C, 0x1008000), 0x1008000, 32768, true, 150000},
    {"BlockEraseDCh", "W25Q256JV", address4(0xDC, 0x1010000), 0x1010000, 65536, true, 150000},
    {"ChipEraseC7h", "W25X40", {0xC7}, 0, 512 * 1024, true, 1000000},
    {"ChipErase60h", "W25Q80", {0x60}, 0, 1024 * 1024, true, 2000000},  // the W25X40 has no 60h
};

class BenchPowerCut : public testing::Test {
protected:
    void TearDown() override {
        benchStop();
        benchDisarmFaults();
    }
    // Starts the work of c on a chip whose bytes around it are prepared (00h
    // for an erase to undo, FFh for a program), lets an eighth of its time
    // pass and cuts the power; the bytes of the work afterwards.
    std::string cutWork(const WorkCase& c, uint32_t faults = 0, uint64_t seed = 0, uint32_t waitUs = 0) {
        EXPECT_EQ(driver::start(c.model, faults), resultOk) << benchError();
        driver::power(true);
        if (seed != 0) {
            benchSetPowerCutSeed(seed);
        }
        uint8_t* memory = benchMemory();
        uint32_t from = c.start >= 4096 ? c.start - 4096 : 0;
        uint32_t to = c.start + c.size + 4096 <= benchMemorySize() ? c.start + c.size + 4096 : benchMemorySize();
        for (uint32_t i = from; i < to; ++i) {
            memory[i] = c.erase ? 0x00 : 0xFF;
        }
        command({0x06});
        command(c.sent);
        EXPECT_EQ(driver::status() & 0x01, 0x01);
        uint32_t wait = waitUs != 0 ? waitUs : c.typicalUs / 8;
        driver::wait(wait / 1000 * inputClocksPerMs + wait % 1000 * inputClocksPerMs / 1000);
        driver::power(false);
        // The bytes beside the work stay as they were.
        for (uint32_t i = from; i < to; ++i) {
            if (i < c.start || i >= c.start + c.size) {
                EXPECT_EQ(memory[i], c.erase ? 0x00 : 0xFF) << "outside the work at " << i;
            }
        }
        return std::string(reinterpret_cast<const char*>(memory + c.start), c.size);
    }
};

class WorkCut : public BenchPowerCut, public testing::WithParamInterface<WorkCase> {};

// Catches a bench whose chip finishes, or forgets, the work that a power
// cut interrupts: a prefix of the page is programmed, or a prefix of the
// sector, block or chip erased (the byte at its end partly), the rest is as
// before, and the cut is counted with what it cut.
TEST_P(WorkCut, LeavesAPrefixDoneAndIsCounted) {
    const WorkCase& c = GetParam();
    std::string after = cutWork(c);
    const char done = c.erase ? '\xFF' : '\x00';
    const char before = c.erase ? '\x00' : '\xFF';
    size_t prefix = after.find_first_not_of(done);
    ASSERT_NE(prefix, std::string::npos) << "all of it was done";
    EXPECT_LE(prefix, c.size / 8 + 1) << "more was done than the time allowed";
    size_t rest = prefix + (c.erase ? 1 : 0);  // an erase's last byte may be partly erased
    EXPECT_EQ(after.find_first_not_of(before, rest), std::string::npos) << "not a prefix";
    ASSERT_EQ(benchPowerCutCount(), 1u);
    EXPECT_NE(std::string(benchPowerCut(0)).find(c.model), std::string::npos) << benchPowerCut(0);
    EXPECT_EQ(benchViolationCount(), 0u) << benchViolation(0);
}

INSTANTIATE_TEST_SUITE_P(EveryOpcode, WorkCut, testing::ValuesIn(workCases),
                         [](const testing::TestParamInfo<WorkCase>& info) { return std::string(info.param.name); });

// The generator is seeded anew with every session: the same cut leaves the
// same bytes, and another seed other bytes.
TEST_F(BenchPowerCut, SameCutLeavesTheSameBytes) {
    const WorkCase& erase = workCases[5];  // D8h, 64 KiB
    std::string first = cutWork(erase);
    benchStop();
    EXPECT_EQ(cutWork(erase), first);
    benchStop();
    EXPECT_NE(cutWork(erase, 0, 12345), first);
}

// Power that falls after the work's time is no cut of it, even unobserved;
// on a chip that never clears WIP the work was done, but the cut while it
// showed busy still counts.
TEST_F(BenchPowerCut, AfterItsTimeTheWorkIsDone) {
    const WorkCase& program = workCases[0];
    std::string after = cutWork(program, 0, 0, program.typicalUs + 10);
    EXPECT_EQ(after, std::string(256, '\0'));
    EXPECT_EQ(benchPowerCutCount(), 0u);
    benchStop();
    after = cutWork(program, faultStuckBusy, 0, program.typicalUs + 10);
    EXPECT_EQ(after, std::string(256, '\0'));
    EXPECT_EQ(benchPowerCutCount(), 1u);
}

// A status write cut short changes some of the bits it was to change and no
// other: WRSR of BCh onto 00h leaves bits of BCh only.
TEST_F(BenchPowerCut, StatusWriteCutChangesOnlyItsBits) {
    ASSERT_EQ(driver::start("W25X40"), resultOk) << benchError();
    driver::power(true);
    command({0x06});
    command({0x01, 0xBC});
    driver::wait(2 * inputClocksPerMs);  // of 10 ms
    driver::power(false);
    driver::power(true);
    EXPECT_EQ(driver::status() & ~0xBC, 0);
    ASSERT_EQ(benchPowerCutCount(), 1u);
    EXPECT_NE(std::string(benchPowerCut(0)).find("status write"), std::string::npos) << benchPowerCut(0);
}

}  // namespace
