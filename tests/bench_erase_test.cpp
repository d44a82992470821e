// Every erase of every bench model's catalogue row, sent at pin level: it
// leaves exactly its aligned block (or the whole chip) FFh and the rest as
// it was, and keeps the chip busy for the row's typical time on the
// bench's clock; an erase opcode the row does not give changes nothing.
// Catches a model that ignores an erase its datasheet gives (the W25X40's
// 20h and D8h once did nothing at all) and one that has an erase the row
// lacks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_driver.h"
#include "config/parts.h"
#include "platform/bench/bench_internal.h"
#include "platform/result.h"

using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t mib = 1024 * 1024;

std::string cataloguePath() {
    const char* dir = std::getenv("PAGEWRIGHT_SOURCE_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/data/parts.txt";
}

bool takesFourAddressBytes(uint8_t opcode) {
    return opcode == 0x21 || opcode == 0x5C || opcode == 0xDC;
}

// The erase command for the block holding address, in the middle of it.
Bytes eraseCommand(uint8_t opcode, uint32_t address) {
    Bytes sent = {opcode};
    if (takesFourAddressBytes(opcode)) {
        sent.push_back(static_cast<uint8_t>(address >> 24));
    }
    sent.push_back(static_cast<uint8_t>(address >> 16));
    sent.push_back(static_cast<uint8_t>(address >> 8));
    sent.push_back(static_cast<uint8_t>(address));
    return sent;
}

// The first address in [from, end) whose byte is not value; end: none.
uint32_t firstOther(const uint8_t* memory, uint32_t from, uint32_t end, uint8_t value) {
    for (uint32_t i = from; i < end; ++i) {
        if (memory[i] != value) {
            return i;
        }
    }
    return end;
}

class BenchErase : public testing::Test {
protected:
    void TearDown() override { benchStop(); }
    PartRecord rowOf(const char* name) {
        PartRecord part{};
        bool found = false;
        CatalogueScan scan;
        EXPECT_EQ(findPartInFile(cataloguePath().c_str(), nullptr, name, &part, &found, &scan), resultOk);
        EXPECT_TRUE(found) << name;
        return part;
    }
};

TEST_F(BenchErase, EveryEraseOfEveryRowClearsExactlyItsBytes) {
    for (uint32_t m = 0; m < chipModelCount; ++m) {
        const ChipModel& model = chipModels[m];
        PartRecord row = rowOf(model.name);
        ASSERT_GT(row.eraseCount, 0u) << model.name;
        for (uint8_t k = 0; k < row.eraseCount; ++k) {
            const PartErase& erase = row.erases[k];
            char name[48];
            snprintf(name, sizeof name, "%s %02Xh", model.name, erase.opcode);
            SCOPED_TRACE(name);
            ASSERT_EQ(driver::start(model.name), resultOk) << benchError();
            driver::power(true);
            uint8_t* memory = benchMemory();
            uint32_t capacity = benchMemorySize();
            memset(memory, 0x00, capacity);
            uint32_t first = 0, end = capacity;
            Bytes sent = {erase.opcode};
            if (erase.size != partEraseChip) {
                // A block past 16 MiB for the 4-byte opcodes, else one that
                // three address bytes reach; the address in its middle.
                first = takesFourAddressBytes(erase.opcode) ? 16 * mib + erase.size
                        : capacity / 2 < 8 * mib          ? capacity / 2
                                                          : 8 * mib;
                end = first + erase.size;
                sent = eraseCommand(erase.opcode, first + erase.size / 2 + 1);
            }
            driver::command({0x06});
            uint64_t sentAt = benchNow();
            driver::command(sent);
            EXPECT_EQ(driver::status() & 0x01, 0x01) << "busy after the erase";
            ASSERT_TRUE(driver::waitReady());
            uint64_t busy = benchNow() - sentAt;
            uint64_t typical = uint64_t{erase.typicalMs} * timerInputClockHz / 1000;
            EXPECT_GE(busy, typical);
            EXPECT_LE(busy, typical + typical / 100 + 4 * timerInputClockHz / 1000) << "busy clocks " << busy;
            EXPECT_EQ(firstOther(memory, 0, first, 0x00), first) << "erased before the block";
            EXPECT_EQ(firstOther(memory, first, end, 0xFF), end) << "not erased inside the block";
            EXPECT_EQ(firstOther(memory, end, capacity, 0x00), capacity) << "erased after the block";
            EXPECT_EQ(benchViolationCount(), 0u) << benchViolation(0);
            benchStop();
        }
    }
}

// The erase opcodes of the 25-series parts here that a row does not give
// are commands the part does not know.
TEST_F(BenchErase, OpcodesTheRowLacksEraseNothing) {
    const uint8_t opcodes[] = {0x20, 0x52, 0xD8, 0x42, 0x21, 0x5C, 0xDC, 0x81, 0xDB};
    for (uint32_t m = 0; m < chipModelCount; ++m) {
        const ChipModel& model = chipModels[m];
        PartRecord row = rowOf(model.name);
        ASSERT_EQ(driver::start(model.name), resultOk) << benchError();
        driver::power(true);
        uint8_t* memory = benchMemory();
        uint32_t capacity = benchMemorySize();
        for (uint8_t opcode : opcodes) {
            bool given = false;
            for (uint8_t k = 0; k < row.eraseCount; ++k) {
                given = given || row.erases[k].opcode == opcode;
            }
            if (given) {
                continue;
            }
            SCOPED_TRACE(std::string(model.name) + " " + std::to_string(opcode));
            memset(memory, 0x00, capacity);
            driver::command({0x06});
            driver::command(eraseCommand(opcode, 0x1001));
            EXPECT_EQ(driver::status() & 0x01, 0x00);
            EXPECT_EQ(firstOther(memory, 0, capacity, 0x00), capacity);
            driver::command({0x04});
        }
        benchStop();
    }
}

}  // namespace
