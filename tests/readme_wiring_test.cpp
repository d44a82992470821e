// The README's adapter (its pin table, its schematic and the level that
// powers the chip) is the one the example configuration describes, which is
// also the bench's default wiring: a change to either shows here.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config.h"
#include "platform/result.h"

namespace {

std::string sourcePath(const std::string& name) {
    const char* folder = getenv("PAGEWRIGHT_SOURCE_DIR");
    return std::string(folder ? folder : ".") + "/" + name;
}

std::string sourceFile(const std::string& name) {
    std::ifstream in(sourcePath(name), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The README's section on wiring, up to the next section.
std::string wiringSection() {
    std::string readme = sourceFile("README.md");
    size_t start = readme.find("## Wiring an adapter");
    size_t end = readme.find("\n## ", start + 1);
    return start == std::string::npos ? "" : readme.substr(start, end - start);
}

// The README table's row for a port pin: "| pin | ...".
std::string tableRow(const std::string& section, int pin) {
    std::string head = "\n| " + std::to_string(pin) + " |";
    size_t at = section.find(head);
    return at == std::string::npos ? "" : section.substr(at + 1, section.find('\n', at + 1) - at - 1);
}

int dataPin(uint8_t bit) {
    return bit + 2;  // D0..D7 on pins 2..9
}

int statusPin(uint8_t bit) {
    static const int pins[8] = {0, 0, 0, 15, 13, 12, 10, 11};  // bits 3..7; 0..2 have no pin
    return pins[bit & 7];
}

class ReadmeWiring : public testing::Test {
protected:
    void SetUp() override {
        resetConfig();
        std::string path = sourcePath("examples/spicfg.txt");
        ASSERT_EQ(loadConfig(path.c_str(), configText, configTextSize), resultOk);
        ASSERT_EQ(parseConfig(), resultOk);
        section = wiringSection();
        ASSERT_FALSE(section.empty()) << "no wiring section in README.md";
    }
    std::string section;
};

// Catches a pin table or schematic that puts a line on another pin than the
// example configuration does.
TEST_F(ReadmeWiring, EveryLineIsOnTheExamplesPin) {
    const PortSettings& port = programmerConfig.port;
    struct Line {
        const char* name;
        uint8_t bit;
        const char* schematic;  // what the schematic writes beside the port pin
    };
    const Line outputs[] = {
        {"SCK", port.sck.bit, "SCK"}, {"MOSI", port.mosi.bit, "MOSI"},
        {"CS", port.cs.bit, "CS"},    {"ENABLE", port.enable.bit, "ENABLE"},
    };
    for (const Line& line : outputs) {
        SCOPED_TRACE(line.name);
        int pin = dataPin(line.bit);
        std::string row = tableRow(section, pin);
        EXPECT_NE(row.find("data D" + std::to_string(line.bit)), std::string::npos) << row;
        EXPECT_NE(row.find(line.name), std::string::npos) << row;
        std::string label = "port pin " + std::to_string(pin) + " ";
        size_t at = section.find(label);
        ASSERT_NE(at, std::string::npos) << "the schematic has no " << label;
        // The label and the line's name stand on the same line or the next.
        size_t lineEnd = section.find('\n', section.find('\n', at) + 1);
        EXPECT_NE(section.substr(at, lineEnd - at).find(line.schematic), std::string::npos)
            << section.substr(at, lineEnd - at);
    }
    int misoPin = statusPin(port.miso.bit);
    ASSERT_NE(misoPin, 0);
    EXPECT_NE(tableRow(section, misoPin).find("MISO"), std::string::npos);
    EXPECT_NE(section.find("port pin " + std::to_string(misoPin) + " "), std::string::npos);
    EXPECT_EQ(port.miso.flag, 0) << "the README wires MISO straight, not to BUSY";
}

// Catches the README saying the chip is powered at the other ENABLE level
// than the example's flag gives.
TEST_F(ReadmeWiring, SaysWhichEnableLevelPowersTheChip) {
    const LineSetting& enable = programmerConfig.port.enable;
    char quoted[32];
    snprintf(quoted, sizeof quoted, "`ENABLE $%02X (%X`", enable.bit, enable.flag);
    EXPECT_NE(section.find(quoted), std::string::npos) << quoted;
    const bool lowPowers = enable.flag == 1;  // an inverted output: logical on is pin low
    std::string row = tableRow(section, dataPin(enable.bit));
    EXPECT_NE(row.find(lowPowers ? "**low powers the chip**" : "**high powers the chip**"),
              std::string::npos)
        << row;
    // The start-up byte keeps the chip off until a command switches it on.
    const bool pinHighAtStart = (programmerConfig.port.initialByte >> enable.bit) & 1;
    EXPECT_EQ(pinHighAtStart, lowPowers);
}

}  // namespace
