// The README's adapter (its pin table, its schematic and the level that
// powers the chip) is the one the example configuration describes, which is
// also the bench's default wiring: a change to either shows here.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
        // In every drawing the label and the line's name stand on the same
        // line or the next.
        for (; at != std::string::npos; at = section.find(label, at + 1)) {
            size_t lineEnd = section.find('\n', section.find('\n', at) + 1);
            EXPECT_NE(section.substr(at, lineEnd - at).find(line.schematic), std::string::npos)
                << section.substr(at, lineEnd - at);
        }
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

// The numbers on a line, in order.
std::vector<int> numbersOn(const std::string& line) {
    std::vector<int> numbers;
    for (size_t i = 0; i < line.size();) {
        if (isdigit(static_cast<unsigned char>(line[i]))) {
            size_t end = i;
            numbers.push_back(std::stoi(line.substr(i), &end));
            i += end;
        } else {
            ++i;
        }
    }
    return numbers;
}

// Catches a section that leaves the builder to guess the connector: which
// gender the PC and the adapter have, and where pin 1 is on its face (the
// rows 13 to 1 and 25 to 14, as seen looking into the PC's socket).
TEST_F(ReadmeWiring, ShowsTheConnectorsFaceAndItsGender) {
    std::vector<int> upper;
    std::vector<int> lower;
    for (int pin = 13; pin >= 1; --pin) {
        upper.push_back(pin);
    }
    for (int pin = 25; pin >= 14; --pin) {
        lower.push_back(pin);
    }
    std::stringstream lines(section);
    std::string line;
    std::string previous;
    bool found = false;
    while (std::getline(lines, line)) {
        if (numbersOn(previous) == upper && numbersOn(line) == lower) {
            found = true;
        }
        previous = line;
    }
    EXPECT_TRUE(found) << "no drawing of the DB-25's face with rows 13..1 over 25..14";
    EXPECT_NE(section.find("female DB-25"), std::string::npos);
    bool male = false;  // "male DB-25" on its own, not in "female DB-25"
    for (size_t at = section.find("male DB-25"); at != std::string::npos && !male;
         at = section.find("male DB-25", at + 1)) {
        male = at < 2 || section.compare(at - 2, 2, "fe") != 0;
    }
    EXPECT_TRUE(male) << "the adapter's connector is not said to be male";
}

// Catches the buffer given as an afterthought: the first drawing of the
// chip's lines has the 74LVC125, the series-resistor adapter comes after it
// with the reason for its resistors (the input clamp current).
TEST_F(ReadmeWiring, BufferedAdapterFirstSeriesResistorsAsTheMinimum) {
    size_t buffered = section.find("74LVC125");
    size_t firstSck = section.find("port pin 2 ");
    ASSERT_NE(buffered, std::string::npos);
    ASSERT_NE(firstSck, std::string::npos);
    EXPECT_LT(buffered, firstSck) << "the first drawing of SCK is not the buffered adapter's";
    size_t minimal = section.find("### The minimal adapter");
    ASSERT_NE(minimal, std::string::npos);
    EXPECT_LT(buffered, minimal);
    EXPECT_NE(section.find("port pin 2 ", minimal), std::string::npos) << "no drawing of the minimal adapter";
    EXPECT_NE(section.find("clamp", minimal), std::string::npos) << "no reason for the resistors";
}

// Catches a printer cable taken for an extension: its Centronics end does
// not carry the DB-25's pins through (ERROR, pin 15, arrives at pin 32).
TEST_F(ReadmeWiring, WarnsThatPrinterCablesMoveThePins) {
    size_t at = section.find("Centronics");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(section.find("32", at), std::string::npos);
}

}  // namespace
