// The commands on parts over 16 MiB: 4-byte instructions where the part has
// them, EN4B/EX4B where it has only the mode, and the address mode left as
// it was found. The images are sparse (a few pages of data, the rest FFh) so
// that the smart write programs few pages; the chip starts all 00h, so that
// its first byte already shows that an erase is needed and the read before
// the write stops there.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "doubles/doubles.h"
#include "platform/bench/bench.h"
#include "session.h"

namespace {

constexpr uint32_t mib = 1024 * 1024;

struct LargeCase {
    const char* name;
    const char* model;
    uint32_t size;             // bytes
    const char* partsLine;     // a line of ./parts.txt; nullptr: none
    std::vector<std::string> extra;  // words before the command (--chip NAME)
    uint8_t fourByteOpcode;    // the program opcode expected: 12h, or 02h after EN4B
    bool switches;             // EN4B and EX4B expected
};

void PrintTo(const LargeCase& c, std::ostream* out) {
    *out << c.name;
}

const LargeCase cases[] = {
    {"W25Q256JVWithFourByteInstructions", "W25Q256JV", 32 * mib, nullptr, {}, 0x12, false},
    {"MX25L25645GWithFourByteInstructions", "MX25L25645G", 32 * mib, nullptr, {}, 0x12, false},
    {"W25Q512JVWithFourByteInstructions", "W25Q512JV", 64 * mib, nullptr, {}, 0x12, false},
    // A row that gives only the mode switch: EN4B before, EX4B after.
    {"W25Q256JVThroughTheModeSwitch", "W25Q256JV", 32 * mib,
     "MODE256 Winbond flash EF4019 18 32M 256 C7:chip:80000:400000 4byte-mode 15:01 FC mine\n",
     {"--chip", "MODE256"}, 0x02, true},
};

// The pages that hold data: the first, the last two below 16 MiB, the
// first above it, and the chip's last.
std::vector<uint32_t> dataPages(uint32_t size) {
    return {0, 16 * mib - 512, 16 * mib - 256, 16 * mib, size - 256};
}

std::string sparseImage(uint32_t size) {
    std::string image(size, '\xFF');
    uint32_t seed = 21;
    for (uint32_t at : dataPages(size)) {
        image.replace(at, 256, randomBytes(256, seed++));
    }
    return image;
}

class LargeTable : public BenchSession, public testing::WithParamInterface<LargeCase> {
protected:
    void TearDown() override {
        installedCatalogue = nullptr;
        BenchSession::TearDown();
    }
};

TEST_P(LargeTable, WriteReachesBothSidesOf16MiB) {
    const LargeCase& c = GetParam();
    startBench(c.model);
    static std::string installed;
    const char* dir = getenv("PAGEWRIGHT_SOURCE_DIR");
    installed = std::string(dir != nullptr ? dir : ".") + "/data/parts.txt";
    installedCatalogue = installed.c_str();
    if (c.partsLine != nullptr) {
        writeFile("parts.txt", c.partsLine);
    }
    ASSERT_EQ(benchMemorySize(), c.size);
    memset(benchMemory(), 0x00, benchMemorySize());
    const std::string image = sparseImage(c.size);
    writeFile("big.bin", image);

    std::vector<std::string> words = c.extra;
    words.insert(words.end(), {"write", "--no-verify", "big.bin"});
    CommandResult result = runCommandSession(words);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find(", erased, 5 pages programmed, not verified"), std::string::npos) << result.out;
    EXPECT_TRUE(memcmp(benchMemory(), image.data(), c.size) == 0) << "the chip does not hold the image";
    EXPECT_EQ(benchCommandCount(c.fourByteOpcode), 5u);
    EXPECT_EQ(benchCommandCount(c.fourByteOpcode == 0x12 ? 0x02 : 0x12), 0u);
    EXPECT_EQ(benchCommandCount(0xB7), c.switches ? 1u : 0u);
    EXPECT_EQ(benchCommandCount(0xE9), c.switches ? 1u : 0u);
    EXPECT_FALSE(benchFourByteMode()) << "the chip was left in 4-byte mode";
    EXPECT_FALSE(benchPowered());
}

INSTANTIATE_TEST_SUITE_P(Bench, LargeTable, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<LargeCase>& info) { return info.param.name; });

}  // namespace

namespace {

// An EEPROM's write sets its bytes: the chip's old bytes need no erase, and
// the file's FFh pages are written like the others (a flash's would be
// skipped as erased).
class EepromWrite : public BenchSession {
protected:
    void TearDown() override {
        installedCatalogue = nullptr;
        BenchSession::TearDown();
    }
};

TEST_F(EepromWrite, WritesOverOldBytesWithoutAnErase) {
    startBench("25LC1024");
    static std::string installed;
    const char* dir = getenv("PAGEWRIGHT_SOURCE_DIR");
    installed = std::string(dir != nullptr ? dir : ".") + "/data/parts.txt";
    installedCatalogue = installed.c_str();
    memset(benchMemory(), 0x00, benchMemorySize());
    std::string image(benchMemorySize(), '\xFF');
    image.replace(0x100, 256, randomBytes(256, 5));
    writeFile("ee.bin", image);
    CommandResult result = runCommandSession({"--chip", "25LC1024", "write", "ee.bin"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("into 25LC1024 in "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(", no erase needed, 512 pages programmed, verified"), std::string::npos)
        << result.out;
    EXPECT_TRUE(memcmp(benchMemory(), image.data(), image.size()) == 0) << "the EEPROM does not hold the file";
    EXPECT_EQ(benchCommandCount(0xC7), 0u) << "an EEPROM was erased";
}

}  // namespace
