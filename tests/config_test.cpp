#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "config/config.h"
#include "link/port_lines.h"
#include "platform/result.h"

namespace {

// The port part of a minimal good file, up to the chip table's marker.
const std::string portPart = "#$0378*$00(0$01(0$02(0$03(1$06(0^$FF&$0002%";

Result parseText(const std::string& text) {
    resetConfig();
    memcpy(configText, text.data(), text.size() < configTextSize ? text.size() : configTextSize);
    return parseConfig();
}

// Pads `head` with blanks so that `tail` starts at position `at`.
std::string placeAt(const std::string& head, size_t at, const std::string& tail) {
    std::string text = head;
    text.resize(at, ' ');
    return text + tail;
}

uint32_t entriesFilled() {
    uint32_t n = 0;
    while (n < chipTableSlots && programmerConfig.chips.entries[n].id != emptyChipId) {
        ++n;
    }
    return n;
}

}  // namespace

TEST(ConfigFile, ExampleFileGivesItsValues) {
    std::string path = std::string(getenv("PAGEWRIGHT_SOURCE_DIR")) + "/examples/spicfg.txt";
    resetConfig();
    ASSERT_EQ(loadConfig(path.c_str(), configText, configTextSize), resultOk);
    ASSERT_EQ(parseConfig(), resultOk);
    const PortSettings& port = programmerConfig.port;
    EXPECT_EQ(port.portBase, 0x0378);
    EXPECT_EQ(port.sck.bit, 0);
    EXPECT_EQ(port.mosi.bit, 1);
    EXPECT_EQ(port.cs.bit, 2);
    EXPECT_EQ(port.enable.bit, 3);
    EXPECT_EQ(port.enable.flag, 1);
    EXPECT_EQ(port.miso.bit, 6);
    EXPECT_EQ(port.miso.flag, 0);
    EXPECT_EQ(port.initialByte, 0xFF);
    EXPECT_EQ(port.clockDelayUnits, 2);
    ASSERT_EQ(entriesFilled(), 9u);
    const ChipEntry& largest = programmerConfig.chips.entries[7];
    EXPECT_EQ(largest.id, 0x17);
    EXPECT_EQ(largest.pages, 0x0000);
    EXPECT_STREQ(largest.label, "16M");
    // The 25LC1024 EEPROM, which the bench emulates too.
    const ChipEntry& eeprom = programmerConfig.chips.entries[8];
    EXPECT_EQ(eeprom.id, 0x29);
    EXPECT_EQ(eeprom.pages, 0x0200);
    EXPECT_STREQ(eeprom.label, "128K");
    EXPECT_EQ(programmerConfig.chips.entries[2].pages, 0x0800);
    EXPECT_STREQ(programmerConfig.chips.entries[2].label, "512K");
}

TEST(ConfigFile, MissingFileFailsToLoad) {
    resetConfig();
    EXPECT_EQ(loadConfig("/nonexistent/spicfg.txt", configText, configTextSize), resultFailed);
}

struct StructureCase {
    const char* name;
    std::string text;
    Result result;
    uint32_t entries;  // chip entries filled, when accepted
};

void PrintTo(const StructureCase& c, std::ostream* out) {
    *out << c.name;
}

class ConfigStructure : public testing::TestWithParam<StructureCase> {};

TEST_P(ConfigStructure, AcceptsOrRefuses) {
    const StructureCase& c = GetParam();
    ASSERT_EQ(parseText(c.text), c.result);
    if (c.result == resultOk) {
        EXPECT_EQ(entriesFilled(), c.entries);
    }
}

std::string entries(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += "$12 $0800 \"512K\"\n";
    }
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigStructure,
    testing::Values(
        StructureCase{"EmptyTableAccepted", portPart, resultOk, 0},
        StructureCase{"OneEntry", portPart + "$12 $0800 \"512K\"", resultOk, 1},
        StructureCase{"NoMarkerAtAll", "just a remark", resultFailed, 0},
        StructureCase{"NoHash", "$0378*$00(0$01(0$02(0$03(1$06(0^$FF&$0002%", resultFailed, 0},
        StructureCase{"NoStar", "#$0378$00(0$01(0$02(0$03(1$06(0^$FF&$0002%", resultFailed, 0},
        StructureCase{"NoBracketOfMiso", "#$0378*$00(0$01(0$02(0$03(1$06 0^$FF&$0002%",
                      resultFailed, 0},
        StructureCase{"NoCaret", "#$0378*$00(0$01(0$02(0$03(1$06(0 $FF&$0002%", resultFailed, 0},
        StructureCase{"NoAmpersand", "#$0378*$00(0$01(0$02(0$03(1$06(0^$FF $0002%", resultFailed,
                      0},
        StructureCase{"NoPercent", "#$0378*$00(0$01(0$02(0$03(1$06(0^$FF&$0002", resultFailed, 0},
        StructureCase{"EntryWithoutPages", portPart + "$12 \"512K\"", resultFailed, 0},
        StructureCase{"EntryWithoutQuote", portPart + "$12 $0800 512K", resultFailed, 0},
        StructureCase{"LabelNeverClosed", portPart + "$12 $0800 \"512K", resultFailed, 0},
        // A "$" in a remark after the last entry opens another entry.
        StructureCase{"DollarRemarkAfterTable", portPart + "$12 $0800 \"512K\" costs $5",
                      resultFailed, 0},
        StructureCase{"TwentyFiveEntries", portPart + entries(25), resultOk, 25},
        StructureCase{"TwentySixEntriesRefused", portPart + entries(26), resultFailed, 0},
        StructureCase{"SixCharacterLabel", portPart + "$12 $0800 \"123456\"", resultOk, 1},
        StructureCase{"SevenCharacterLabelRefused", portPart + "$12 $0800 \"1234567\"",
                      resultFailed, 0},
        StructureCase{"ClockDelayZeroRefused",
                      "#$0378*$00(0$01(0$02(0$03(1$06(0^$FF&$0000%", resultFailed, 0},
        StructureCase{"OutputBitAboveSevenRefused",
                      "#$0378*$08(0$01(0$02(0$03(1$06(0^$FF&$0002%", resultFailed, 0},
        StructureCase{"MisoBitAboveSevenRefused",
                      "#$0378*$00(0$01(0$02(0$03(1$10(0^$FF&$0002%", resultFailed, 0},
        // The 1024-byte window: a marker in the 1024th position is never found.
        StructureCase{"HashInLastPosition", placeAt("", 1023, "#"), resultFailed, 0},
        StructureCase{"NewEntryDollarInLastPosition",
                      placeAt(portPart + "$12 $0800 \"512K\"", 1023, "$"), resultOk, 1},
        StructureCase{"ClosingQuoteInLastPosition",
                      placeAt(portPart + "$12 $0800 ", 1016, "\"abcdef\""), resultOk, 1},
        StructureCase{"WindowEndsInsideEntry",
                      placeAt(portPart, 1018, "$12 $0800 \"512K\""), resultFailed, 0},
        StructureCase{"WindowEndsBetweenEntries",
                      placeAt(portPart + "$12 $0800 \"512K\"", 1030, "$13 $1000 \"1M\""),
                      resultOk, 1}),
    [](const testing::TestParamInfo<StructureCase>& info) { return std::string(info.param.name); });

TEST(ConfigFile, LowerCaseDigitsReadAsUpperCase) {
    ASSERT_EQ(parseText("#$03bc*$00(0$01(0$02(0$03(1$06(a^$fe&$00ff%$1f $0a00 \"x\""), resultOk);
    EXPECT_EQ(programmerConfig.port.portBase, 0x03BC);
    EXPECT_EQ(programmerConfig.port.miso.flag, 0x0A);
    EXPECT_EQ(programmerConfig.port.initialByte, 0xFE);
    EXPECT_EQ(programmerConfig.port.clockDelayUnits, 0x00FF);
    EXPECT_EQ(programmerConfig.chips.entries[0].id, 0x1F);
    EXPECT_EQ(programmerConfig.chips.entries[0].pages, 0x0A00);
}

// A one-digit bit number takes the blank behind it as its second digit.
TEST(ConfigFile, OneDigitBitNumberReadsBlankAsNine) {
    EXPECT_EQ(parseText("#$0378*$3 (0$01(0$02(0$03(1$06(0^$FF&$0002%"), resultFailed);
    EXPECT_EQ(programmerConfig.port.sck.bit, 0x39);
}

// A value in the last positions reads NUL (value 9) beyond the text, and
// nothing outside the 1024 bytes is touched.
TEST(ConfigFile, ValueAtEndOfTextReadsNulAsNine) {
    EXPECT_EQ(parseText(placeAt("", 1021, "#$12")), resultFailed);
    EXPECT_EQ(parseText(placeAt("#", 1021, "$12")), resultFailed);
    EXPECT_EQ(programmerConfig.port.portBase, 0x1299);
}

TEST(ConfigFile, EntryWithIdDollarIsStoredLikeAnEmptySlot) {
    ASSERT_EQ(parseText(portPart + "$12 $0800 \"a\"$24 $1000 \"b\"$13 $1000 \"c\""), resultOk);
    EXPECT_EQ(programmerConfig.chips.entries[1].id, emptyChipId);
    EXPECT_EQ(programmerConfig.chips.entries[2].id, 0x13);
}

TEST(ConfigFile, RemarksFreeOfMarkersDoNotChangeTheConfiguration) {
    ASSERT_EQ(parseText(portPart + "$12 $0800 \"512K\""), resultOk);
    ProgrammerConfig plain = programmerConfig;
    ASSERT_EQ(parseText("Port #$0378 lines * SCK $00 (0 MOSI $01 (0 CS $02 (0 EN $03 (1 "
                        "MISO $06 (0 byte ^$FF delay &$0002 chips %\n"
                        "W25X40 $12 is the id, $0800 pages, label \"512K\" end."),
              resultOk);
    EXPECT_EQ(memcmp(&plain, &programmerConfig, sizeof plain), 0);
}

TEST(ConfigFile, OnlyTheFirst1024BytesAreLoaded) {
    char path[] = "/tmp/pagewright-config-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string text(1500, 'x');
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    resetConfig();
    ASSERT_EQ(loadConfig(path, configText, configTextSize), resultOk);
    EXPECT_EQ(configText[configTextSize - 1], 'x');
    unlink(path);
}
