// The bench's sector and block erases, SFDP and 4-byte addresses, each
// checked against the part's datasheet, driven at pin level.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_driver.h"

using driver::command;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kib = 1024;
constexpr uint32_t mib = 1024 * 1024;

class BenchLargeChip : public testing::Test {
protected:
    void TearDown() override {
        benchStop();
        benchDisarmFaults();
    }
    void startPowered(const char* model, uint32_t faults = 0) {
        ASSERT_EQ(driver::start(model, faults), resultOk) << benchError();
        driver::power(true);
    }
    void expectNoViolation() {
        EXPECT_EQ(benchViolationCount(), 0u) << benchViolation(0);
    }
};

Bytes addressed(uint8_t opcode, uint32_t address, uint32_t addressBytes) {
    Bytes sent = {opcode};
    for (uint32_t i = addressBytes; i-- > 0;) {
        sent.push_back(static_cast<uint8_t>(address >> (8 * i)));
    }
    return sent;
}

Bytes read4(uint32_t address, uint32_t count) {
    return command(addressed(0x13, address, 4), count);
}

void program4(uint32_t address, const Bytes& data) {
    Bytes sent = addressed(0x12, address, 4);
    sent.insert(sent.end(), data.begin(), data.end());
    command({0x06});
    command(sent);
    ASSERT_TRUE(driver::waitReady());
}

Bytes sfdp(uint32_t address, uint32_t count) {
    Bytes sent = addressed(0x5A, address, 3);
    sent.push_back(0x00);  // the dummy byte
    return command(sent, count);
}

uint32_t dword(const Bytes& bytes, uint32_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The identification of the parts above 16 MiB, from their datasheets. Of
// these bytes only the W25Q256JV's maker byte EFh, the first 9Fh answers, is
// checked (datasheet rev B, 8.2.41); the rest are as the bench models them.
TEST_F(BenchLargeChip, IdentificationOfTheLargeParts) {
    struct IdCase {
        const char* model;
        uint32_t capacity;
        uint8_t signature;
        Bytes rems, rdid;
    } cases[] = {
        {"W25Q256JV", 32 * mib, 0x18, {0xEF, 0x18}, {0xEF, 0x40, 0x19}},
        {"MX25L25645G", 32 * mib, 0x18, {0xC2, 0x18}, {0xC2, 0x20, 0x19}},
        {"W25Q512JV", 64 * mib, 0x19, {0xEF, 0x19}, {0xEF, 0x40, 0x20}},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.model);
        startPowered(c.model);
        EXPECT_EQ(benchMemorySize(), c.capacity);
        EXPECT_EQ(command({0xAB, 0, 0, 0}, 2), Bytes(2, c.signature));
        EXPECT_EQ(command({0x90, 0, 0, 0}, 2), c.rems);
        EXPECT_EQ(command({0x9F}, 3), c.rdid);
        expectNoViolation();
        benchStop();
    }
}

// One datasheet fact of an erase: the opcode erases the aligned block of
// its size around the address and nothing else, with the address bytes
// given, in its typical time (its maximum under the slow fault).
struct EraseFact {
    const char* model;
    uint8_t opcode;
    uint32_t addressBytes;  // 3, or 4 for the 4-byte opcodes
    bool fourByteMode;      // sent after EN4B
    uint32_t size;
    uint32_t typicalMs, maximumMs;
};
const EraseFact eraseFacts[] = {
    // W25Q80BV: tSE 30/400 ms, tBE1 120/800 ms, tBE2 150/1000 ms.
    {"W25Q80", 0x20, 3, false, 4 * kib, 30, 400},
    {"W25Q80", 0x52, 3, false, 32 * kib, 120, 800},
    {"W25Q80", 0xD8, 3, false, 64 * kib, 150, 1000},
    // W25Q32FV, W25Q128FV: tSE 45/400 ms, tBE1 120/1600 ms, tBE2 150/2000 ms.
    {"W25Q32", 0x20, 3, false, 4 * kib, 45, 400},
    {"W25Q32", 0x52, 3, false, 32 * kib, 120, 1600},
    {"W25Q32", 0xD8, 3, false, 64 * kib, 150, 2000},
    {"W25Q128", 0x20, 3, false, 4 * kib, 45, 400},
    {"W25Q128", 0x52, 3, false, 32 * kib, 120, 1600},
    {"W25Q128", 0xD8, 3, false, 64 * kib, 150, 2000},
    // MX25L6436F: tSE 40/200 ms, tBE32 200/1000 ms, tBE 400/2000 ms.
    {"MX25L6436", 0x20, 3, false, 4 * kib, 40, 200},
    {"MX25L6436", 0x52, 3, false, 32 * kib, 200, 1000},
    {"MX25L6436", 0xD8, 3, false, 64 * kib, 400, 2000},
    // The parts above 16 MiB, not checked against their datasheets yet.
    // W25Q256JV: as the W25Q128; 21h and DCh take four address bytes, and
    // in 4-byte mode so do 20h, 52h and D8h.
    {"W25Q256JV", 0x20, 3, false, 4 * kib, 45, 400},
    {"W25Q256JV", 0x52, 3, false, 32 * kib, 120, 1600},
    {"W25Q256JV", 0xD8, 3, false, 64 * kib, 150, 2000},
    {"W25Q256JV", 0x21, 4, false, 4 * kib, 45, 400},
    {"W25Q256JV", 0xDC, 4, false, 64 * kib, 150, 2000},
    {"W25Q256JV", 0x20, 4, true, 4 * kib, 45, 400},
    {"W25Q256JV", 0x52, 4, true, 32 * kib, 120, 1600},
    {"W25Q256JV", 0xD8, 4, true, 64 * kib, 150, 2000},
    {"W25Q256JV", 0x21, 4, true, 4 * kib, 45, 400},
    // MX25L25645G: tSE 30/400 ms, tBE32 150/1000 ms, tBE 280/2000 ms; 21h,
    // 5Ch and DCh with four address bytes.
    {"MX25L25645G", 0x20, 3, false, 4 * kib, 30, 400},
    {"MX25L25645G", 0x52, 3, false, 32 * kib, 150, 1000},
    {"MX25L25645G", 0xD8, 3, false, 64 * kib, 280, 2000},
    {"MX25L25645G", 0x21, 4, false, 4 * kib, 30, 400},
    {"MX25L25645G", 0x5C, 4, false, 32 * kib, 150, 1000},
    {"MX25L25645G", 0xDC, 4, false, 64 * kib, 280, 2000},
    {"MX25L25645G", 0xD8, 4, true, 64 * kib, 280, 2000},
    // W25Q512JV: as the W25Q256JV.
    {"W25Q512JV", 0x20, 3, false, 4 * kib, 45, 400},
    {"W25Q512JV", 0x21, 4, false, 4 * kib, 45, 400},
    {"W25Q512JV", 0x52, 3, false, 32 * kib, 120, 1600},
    {"W25Q512JV", 0xDC, 4, false, 64 * kib, 150, 2000},
    {"W25Q512JV", 0xD8, 4, true, 64 * kib, 150, 2000},
};

TEST_F(BenchLargeChip, EraseFactsOfEveryPart) {
    for (const EraseFact& f : eraseFacts) {
        for (bool slow : {false, true}) {
            char name[64];
            snprintf(name, sizeof name, "%s %02Xh %u-byte%s%s", f.model, f.opcode, f.addressBytes,
                     f.fourByteMode ? " in 4-byte mode" : "", slow ? " slow" : "");
            SCOPED_TRACE(name);
            startPowered(f.model, slow ? uint32_t{faultSlow} : 0u);
            uint8_t* memory = benchMemory();
            uint32_t capacity = benchMemorySize();
            memset(memory, 0x00, capacity);
            // An address inside the block, in the top 16 MiB where there is one.
            uint32_t block = (capacity > 16 * mib ? capacity - 16 * mib : 0) + 3 * f.size;
            uint32_t address = f.addressBytes == 3 ? block & 0xFFFFFF : block;
            if (f.addressBytes == 3) {
                block = address;
            }
            if (f.fourByteMode) {
                command({0xB7});
            }
            command({0x06});
            command(addressed(f.opcode, address + f.size / 2 + 7, f.addressBytes));
            uint64_t started = benchNow();
            EXPECT_EQ(driver::status() & 0x03, 0x03);
            uint32_t ms = slow ? f.maximumMs : f.typicalMs;
            uint64_t length = uint64_t{ms} * timerInputClockHz / 1000;
            driver::wait(static_cast<uint32_t>(started + length - benchNow() - 200));
            EXPECT_EQ(driver::status() & 0x01, 0x01) << "busy until the datasheet time";
            driver::wait(400);
            EXPECT_EQ(driver::status(), 0x00);
            EXPECT_EQ(memory[block - 1], 0x00);
            EXPECT_EQ(memory[block], 0xFF);
            EXPECT_EQ(memory[block + f.size - 1], 0xFF);
            EXPECT_EQ(memory[block + f.size], 0x00);
            expectNoViolation();
            benchStop();
        }
    }
}

// An erase is executed only with WEL, and only when CS rises right after its
// last address byte; a 4-byte opcode the part lacks, and the 3-byte form
// with one byte too many, are not.
TEST_F(BenchLargeChip, EraseNeedsWelAndWholeAddress) {
    startPowered("W25Q256JV");
    uint8_t* memory = benchMemory();
    memset(memory, 0x00, 64 * kib);
    command({0x20, 0x00, 0x10, 0x00});  // no WREN
    EXPECT_EQ(memory[0x1000], 0x00);
    command({0x06});
    command({0x20, 0x00, 0x10});  // an address byte short
    command({0x06});
    command({0x20, 0x00, 0x10, 0x00, 0x00});  // a byte too many
    command({0x06});
    command({0x5C, 0x00, 0x00, 0x10, 0x00});  // no 4-byte 32 KiB erase on this part
    EXPECT_EQ(memory[0x1000], 0x00);
    EXPECT_EQ(driver::status() & 0x01, 0x00);
    command({0x06});
    command({0x20, 0x00, 0x10, 0x00});
    ASSERT_TRUE(driver::waitReady());
    EXPECT_EQ(memory[0x1000], 0xFF);
    EXPECT_EQ(memory[0x0FFF], 0x00);
    expectNoViolation();
}

// A block erase touching a protected area is not executed: the upper 64 KiB
// (BP = 0001) of the W25Q256JV, and, on the Macronix part, WEL is reset.
TEST_F(BenchLargeChip, EraseOfProtectedBlockRefused) {
    for (const char* model : {"W25Q256JV", "MX25L25645G"}) {
        SCOPED_TRACE(model);
        startPowered(model);
        uint8_t* memory = benchMemory();
        uint32_t top = benchMemorySize() - 64 * kib;
        memory[top] = 0x00;
        memory[top - 1] = 0x00;
        command({0x06});
        command({0x01, 0x04});
        ASSERT_TRUE(driver::waitReady());
        command({0x06});
        command(addressed(0xDC, top, 4));
        EXPECT_EQ(driver::status(), strcmp(model, "MX25L25645G") == 0 ? 0x04 : 0x06);
        EXPECT_EQ(memory[top], 0x00);
        command({0x06});
        command(addressed(0x21, top - 4 * kib, 4));
        ASSERT_TRUE(driver::waitReady());
        EXPECT_EQ(memory[top - 1], 0xFF);
        expectNoViolation();
        benchStop();
    }
}

// W25Q256JV datasheet rev B, 8.2.5: WRSR is accepted only after WREN (WEL
// must be 1), and BUSY is 1 while its self-timed cycle runs. Catches a
// status write taken without WEL.
TEST_F(BenchLargeChip, StatusWriteNeedsWrenAndRunsSelfTimed) {
    startPowered("W25Q256JV");
    command({0x01, 0x3C});
    EXPECT_EQ(driver::status(), 0x00) << "no WREN: not written";
    command({0x06});
    command({0x01, 0x3C});
    EXPECT_EQ(driver::status() & 0x01, 0x01) << "busy for tW";
    ASSERT_TRUE(driver::waitReady());
    EXPECT_EQ(driver::status() & 0x7C, 0x3C);
    expectNoViolation();
}

// 13h and 12h take four address bytes in either mode; 03h and 02h take
// three until EN4B, four after it, three again after EX4B and after power
// comes back. The mode shows in the bit the bench gives it (ADS in status
// register 3, 4BYTE in the configuration register, both read with 15h; not
// checked against the datasheets yet).
TEST_F(BenchLargeChip, FourByteInstructionsAndMode) {
    struct ModeCase {
        const char* model;
        uint8_t modeBit;
        bool sfdpIn4ByteMode;  // the Macronix part refuses 5Ah in 4-byte mode
    } cases[] = {{"W25Q256JV", 0x01, true}, {"MX25L25645G", 0x20, false}, {"W25Q512JV", 0x01, true}};
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.model);
        startPowered(c.model);
        uint8_t* memory = benchMemory();
        uint32_t high = benchMemorySize() - 0x1000;  // above 16 MiB
        uint32_t low = high & 0xFFFFFF;
        memory[high] = 0x11;
        memory[low] = 0x22;
        EXPECT_EQ(command({0x15}, 2), Bytes(2, 0x00));
        EXPECT_EQ(read4(high, 1), Bytes{0x11});
        EXPECT_EQ(driver::read(high, 1), Bytes{0x22}) << "3 bytes reach the low 16 MiB only";
        program4(high + 0x100, {0x5A});
        EXPECT_EQ(memory[high + 0x100], 0x5A);
        EXPECT_EQ(memory[low + 0x100], 0xFF);

        command({0xB7});
        EXPECT_TRUE(benchFourByteMode());
        EXPECT_EQ(command({0x15}, 1), Bytes{c.modeBit});
        EXPECT_EQ(command(addressed(0x03, high, 4), 1), Bytes{0x11});
        Bytes sent = addressed(0x02, high + 0x200, 4);
        sent.push_back(0x3C);
        command({0x06});
        command(sent);
        ASSERT_TRUE(driver::waitReady());
        EXPECT_EQ(memory[high + 0x200], 0x3C);
        EXPECT_EQ(read4(high, 1), Bytes{0x11}) << "13h keeps four bytes in 4-byte mode";
        EXPECT_EQ(sfdp(0, 4), c.sfdpIn4ByteMode ? (Bytes{'S', 'F', 'D', 'P'}) : Bytes(4, 0xFF))
            << "5Ah keeps three bytes";
        if (!c.sfdpIn4ByteMode) {
            // As the maker's model: no signature, 90h a bad command, 9Fh alone answers.
            EXPECT_EQ(command({0xAB, 0, 0, 0}, 2), Bytes(2, 0xFF));
            EXPECT_EQ(command({0x90, 0, 0, 0}, 2), Bytes(2, 0xFF));
            EXPECT_EQ(command({0x9F}, 3), (Bytes{0xC2, 0x20, 0x19}));
        }

        command({0xE9});
        EXPECT_FALSE(benchFourByteMode());
        EXPECT_EQ(command({0x15}, 1), Bytes{0x00});
        EXPECT_EQ(driver::read(high, 1), Bytes{0x22});
        command({0xB7});
        driver::power(false);
        driver::power(true);
        EXPECT_FALSE(benchFourByteMode()) << "power-up in 3-byte mode";
        expectNoViolation();
        benchStop();
    }
}

// The parts of 16 MiB and less know neither 13h, 12h nor EN4B: the first two
// are ignored to the end of the cycle, EN4B changes nothing.
TEST_F(BenchLargeChip, SmallPartsIgnoreFourByteCommands) {
    startPowered("W25Q128");
    benchMemory()[0x10000] = 0x77;
    EXPECT_EQ(read4(0x10000, 1), Bytes{0xFF});
    command({0xB7});
    EXPECT_FALSE(benchFourByteMode());
    EXPECT_EQ(driver::read(0x10000, 1), Bytes{0x77});
}

// The SFDP of each part that has it, byte by byte where the datasheet gives
// the field: signature, revision, parameter headers, density, erase types
// and the 4-byte address instruction table; and no answer on the parts
// whose datasheets describe none.
struct SfdpFact {
    const char* model;
    uint8_t minor;           // SFDP revision 1.minor: 0 JESD216, 6 JESD216B
    uint8_t headers;         // parameter headers
    uint8_t basicDwords;     // length of the basic flash parameter table
    uint32_t density;        // DWORD 2: bits - 1
    uint32_t addressBytes;   // DWORD 1 bits 18:17: 0 three only, 1 three or four
    uint32_t eraseTypes[2];  // DWORDs 8 and 9
    uint32_t table4[2];      // the 4-byte address instruction table; 0: none
};
const SfdpFact sfdpFacts[] = {
    {"W25Q80", 0, 1, 9, 8 * mib - 1, 0, {0x520F200C, 0x0000D810}, {0, 0}},
    {"W25Q32", 0, 1, 9, 32 * mib - 1, 0, {0x520F200C, 0x0000D810}, {0, 0}},
    // The MX25L6436F as its maker's model answers: a second header, for
    // Macronix's own table, and FFh as the opcode of the empty fourth type.
    {"MX25L6436", 0, 2, 9, 64 * mib - 1, 0, {0x520F200C, 0xFF00D810}, {0, 0}},
    {"W25Q128", 0, 1, 9, 128 * mib - 1, 0, {0x520F200C, 0x0000D810}, {0, 0}},
    // The parts above 16 MiB, not checked against their datasheets yet:
    // 13h, 12h, erase types 1 and 3 with 21h and DCh.
    {"W25Q256JV", 6, 2, 16, 256 * mib - 1, 1, {0x520F200C, 0x0000D810}, {0x00000A41, 0xFFDCFF21}},
    // and type 2 with 5Ch.
    {"MX25L25645G", 6, 2, 16, 256 * mib - 1, 1, {0x520F200C, 0x0000D810}, {0x00000E41, 0xFFDC5C21}},
    {"W25Q512JV", 6, 2, 16, 512 * mib - 1, 1, {0x520F200C, 0x0000D810}, {0x00000A41, 0xFFDCFF21}},
};

TEST_F(BenchLargeChip, SfdpFactsOfEveryPart) {
    for (const SfdpFact& f : sfdpFacts) {
        SCOPED_TRACE(f.model);
        startPowered(f.model);
        Bytes space = sfdp(0, 256);
        EXPECT_EQ(Bytes(space.begin(), space.begin() + 8),
                  (Bytes{'S', 'F', 'D', 'P', f.minor, 0x01, static_cast<uint8_t>(f.headers - 1), 0xFF}));
        // The basic table's header: ID 00h/FFh, its revision and length.
        EXPECT_EQ(space[8], 0x00);
        EXPECT_EQ(space[15], 0xFF);
        EXPECT_EQ(space[11], f.basicDwords);
        uint32_t basic = space[12] | space[13] << 8 | space[14] << 16;
        EXPECT_EQ(dword(space, basic + 4), f.density);
        EXPECT_EQ((dword(space, basic) >> 17) & 3, f.addressBytes);
        EXPECT_EQ((dword(space, basic) >> 8) & 0xFF, 0x20u) << "4 KiB erase opcode";
        EXPECT_EQ(dword(space, basic + 28), f.eraseTypes[0]);
        EXPECT_EQ(dword(space, basic + 32), f.eraseTypes[1]);
        if (f.table4[0] != 0) {
            EXPECT_EQ(space[16], 0x84);
            EXPECT_EQ(space[23], 0xFF);
            uint32_t table = space[20] | space[21] << 8 | space[22] << 16;
            EXPECT_EQ(dword(space, table), f.table4[0]);
            EXPECT_EQ(dword(space, table + 4), f.table4[1]);
            // DWORD 16: B7h enters and E9h leaves 4-byte mode, dedicated
            // 4-byte instructions exist.
            uint32_t dword16 = dword(space, basic + 60);
            EXPECT_NE(dword16 & 1u << 24, 0u);
            EXPECT_NE(dword16 & 1u << 29, 0u);
            EXPECT_NE(dword16 & 1u << 14, 0u);
        }
        // Past the table's space: FFh, or the space again where it
        // repeats (the MX25L6436's, of 128 bytes); the read starts anywhere.
        EXPECT_EQ(sfdp(4, 2), (Bytes{space[4], space[5]}));
        bool repeats = strcmp(f.model, "MX25L6436") == 0;
        EXPECT_EQ(sfdp(0xFF, 2), (Bytes{space[0xFF], repeats ? space[0] : uint8_t{0xFF}}));
        if (repeats) {
            EXPECT_EQ(Bytes(space.begin() + 0x80, space.end()), Bytes(space.begin(), space.begin() + 0x80));
        }
        expectNoViolation();
        benchStop();
    }
    for (const char* model : {"W25X40", "MX25L1605", "M25P80", "25LC1024"}) {
        SCOPED_TRACE(model);
        startPowered(model);
        EXPECT_EQ(sfdp(0, 4), Bytes(4, 0xFF));
        benchStop();
    }
}

// A chip that its board left in 4-byte mode: it is in 4-byte mode at every
// power-up until EX4B, and only then answers ABh, 90h and 5Ah again. The
// parts without 4-byte mode cannot be left so.
TEST_F(BenchLargeChip, LeftInFourByteModeUntilExit) {
    startPowered("MX25L25645G");
    ASSERT_TRUE(benchLeaveInFourByteMode(true));
    EXPECT_TRUE(benchFourByteMode());
    driver::power(false);
    driver::power(true);
    EXPECT_TRUE(benchFourByteMode()) << "still in 4-byte mode after a power cycle";
    EXPECT_EQ(command({0x15}, 1), Bytes{0x20});
    EXPECT_EQ(command({0xAB, 0, 0, 0}, 1), Bytes{0xFF});
    EXPECT_EQ(sfdp(0, 4), Bytes(4, 0xFF));
    command({0xE9});
    EXPECT_FALSE(benchFourByteMode());
    EXPECT_EQ(command({0xAB, 0, 0, 0}, 1), Bytes{0x18});
    EXPECT_EQ(command({0x90, 0, 0, 0}, 2), (Bytes{0xC2, 0x18}));
    EXPECT_EQ(sfdp(0, 4), (Bytes{'S', 'F', 'D', 'P'}));
    driver::power(false);
    driver::power(true);
    EXPECT_FALSE(benchFourByteMode()) << "EX4B ends what the board left";
    expectNoViolation();
    benchStop();
    startPowered("W25Q128");
    EXPECT_FALSE(benchLeaveInFourByteMode(true));
}

}  // namespace
