// The menu program on the parts above 16 MiB. It works as it always has:
// the chip table's 16-bit page count reaches 16 MiB at most (0000h standing
// for 65,536 pages), every command carries three address bytes, and nothing
// switches the chip's address mode, so the menu sees the lower 16 MiB of a
// 32 MiB part and leaves the chip in 3-byte mode.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/bench/bench.h"
#include "session.h"

namespace {

class LargeChipMenu : public BenchSession {};

constexpr uint32_t sixteenMib = 16u << 20;

// The example table has no row for signature 18h: the menu does not know
// the 32 MiB parts, reads nothing and asks for no file.
TEST_F(LargeChipMenu, ExampleTableDoesNotKnowThe32MiBParts) {
    for (const char* model : {"W25Q256JV", "MX25L25645G"}) {
        SCOPED_TRACE(model);
        startBench(model);
        const std::string notRecognized = "EEPROM ID byte(s): 18 - Not recognized by config file\n\r";
        EXPECT_EQ(run("4xq").output, startupText() + "\n\rRead EEPROM data..\n\r\n\r" + notRecognized +
                                         pressAKey + menuScreen());
        EXPECT_EQ(benchCommandCount(0x03), 0u);
        benchStop();
    }
}

// With a row of its own, "$18 $0000": the most the page count can say is
// 16 MiB, so a file of 16 MiB and one byte is refused; a small file goes to
// address 0 with 3-byte PP, the upper 16 MiB untouched; verifying the
// upper half's bytes compares them with the lower half and fails at 0; no
// 4-byte command is sent and the chip stays in 3-byte mode.
TEST_F(LargeChipMenu, ThreeByteAddressesReachTheLower16MiB) {
    std::string config = exampleConfig();
    config.insert(config.find("$29 $0200"), "$18 $0000 \"32M\"\n");
    writeConfig(config);
    startBench("W25Q256JV");
    const std::string chip = recognized("18", "32M");
    uint8_t* memory = benchMemory();
    const std::string upper = randomBytes(512, 25);
    memcpy(memory + sixteenMib, upper.data(), upper.size());
    writeFile("upper.bin", upper);
    writeFile("big.bin", std::string(sixteenMib + 1, '\0'));
    const std::string low = randomBytes(512, 26);
    writeFile("low.bin", low);

    EXPECT_EQ(run("5ybig.bin\rxq").output,
              startupText() + writeHead(chip, "big.bin") +
                  "\n\r\n\rERROR: Source file is larger than EEPROM's capacity!\n\r" + pressAKey + menuScreen());
    SessionResult written = run("5ylow.bin\rx6upper.bin\rxq");
    EXPECT_NE(written.output.find("Write complete."), std::string::npos) << written.output;
    EXPECT_NE(written.output.find("Verify failed at address:00000000h"), std::string::npos) << written.output;
    EXPECT_EQ(memcmp(memory, low.data(), low.size()), 0);
    EXPECT_EQ(memcmp(memory + sixteenMib, upper.data(), upper.size()), 0) << "the upper half untouched";
    EXPECT_EQ(benchCommandCount(0x02), 2u);
    for (uint8_t opcode : {0x13, 0x12, 0xB7, 0xE9, 0x21, 0xDC}) {
        EXPECT_EQ(benchCommandCount(opcode), 0u) << std::hex << int(opcode);
    }
    EXPECT_FALSE(benchFourByteMode());
    EXPECT_EQ(benchViolationCount(), 0u) << benchViolation(0);
}

// Chip erase (C7h) is one command without an address: it erases the whole
// 32 MiB, upper half included, as the part's datasheet says.
TEST_F(LargeChipMenu, ChipEraseErasesBothHalves) {
    startBench("W25Q256JV");
    benchMemory()[0] = 0x00;
    benchMemory()[sixteenMib + 5] = 0x00;
    EXPECT_NE(run("7yxq").output.find("Erase operation complete."), std::string::npos);
    EXPECT_EQ(benchMemory()[0], 0xFF);
    EXPECT_EQ(benchMemory()[sixteenMib + 5], 0xFF);
}

}  // namespace
