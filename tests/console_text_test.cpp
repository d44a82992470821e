#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/console_text.h"
#include "chip/commands.h"
#include "config/config.h"
#include "doubles/doubles.h"

namespace {

std::string hexOf(uint8_t value) {
    char digits[3] = {0, 0, 0};
    hexByte(value, digits);
    return digits;
}

std::string typed(const std::string& keys) {
    keyboardScript(keys);
    consoleClearCapture();
    readTextEntry();
    return consoleCaptured();
}

std::string entry() {
    return reinterpret_cast<const char*>(textEntry.bytes);
}

}  // namespace

TEST(ConsoleText, HexByteAlwaysTwoUpperCaseDigits) {
    EXPECT_EQ(hexOf(0x00), "00");
    EXPECT_EQ(hexOf(0xFF), "FF");
    EXPECT_EQ(hexOf(0xAB), "AB");
    EXPECT_EQ(hexOf(0x0A), "0A");
}

TEST(ConsoleText, HexDigitValueOfEveryKindOfCharacter) {
    struct Case {
        uint8_t character;
        uint8_t value;
    } cases[] = {{'0', 0},  {'7', 7},   {'9', 9},  {'A', 10}, {'C', 12}, {'c', 12},
                 {'F', 15}, {'f', 15},  {0x00, 9}, {' ', 9},  {':', 3},  {'G', 0},
                 {'g', 0},  {0xFF, 8},  {'@', 9}};
    for (const Case& c : cases) {
        EXPECT_EQ(hexDigitValue(c.character), c.value) << "character " << int(c.character);
    }
    // In one rule: digits give their value, every other byte (c + 9) mod 16.
    for (int c = 0; c < 256; ++c) {
        uint8_t expected = (c >= '0' && c <= '9') ? c - '0' : (c + 9) % 16;
        ASSERT_EQ(hexDigitValue(static_cast<uint8_t>(c)), expected) << c;
    }
}

TEST(ConsoleText, PrintTextStopsAtDollar) {
    consoleClearCapture();
    printText("ab$cd");
    EXPECT_EQ(consoleCaptured(), "ab");
}

TEST(ConsoleText, PrintIdBytesDigitPairsEachWithABlank) {
    idBytes = {{0x01, 0x02, 0x03}};
    consoleClearCapture();
    printIdBytes(3);
    EXPECT_EQ(consoleCaptured(), "01 02 03 ");
    consoleClearCapture();
    printIdBytes(1);
    EXPECT_EQ(consoleCaptured(), "01 ");
}

TEST(ConsoleText, ProgressLineShowsPagesTimes256) {
    struct Case {
        PageIndex pages;
        const char* text;
    } cases[] = {{0, "\rAddr: 00000000h"},
                 {1, "\rAddr: 00000100h"},
                 {128, "\rAddr: 00008000h"},
                 {65535, "\rAddr: 00FFFF00h"},
                 {2, "\rAddr: 00000200h"}};  // after a larger value: no stale digits
    for (const Case& c : cases) {
        consoleClearCapture();
        showProgress(c.pages);
        EXPECT_EQ(consoleCaptured(), c.text);
    }
}

TEST(TextEntryEditor, EnterAtOnceLeavesEmptyEntryAndWritesNothing) {
    memset(textEntry.bytes, 'x', sizeof textEntry.bytes);
    EXPECT_EQ(typed("\r"), "");
    for (uint8_t byte : textEntry.bytes) {
        EXPECT_EQ(byte, 0);
    }
}

TEST(TextEntryEditor, BackspaceOnEmptyEntryWritesNothing) {
    EXPECT_EQ(typed("\b\bab\r"), "ab");
    EXPECT_EQ(entry(), "ab");
}

TEST(TextEntryEditor, BackspaceErasesLastCharacterOnScreenAndInEntry) {
    EXPECT_EQ(typed("abc\bd\r"), "abc\b \bd");
    EXPECT_EQ(entry(), "abd");
}

// Past twelve characters each further one replaces the twelfth.
TEST(TextEntryEditor, ThirteenthCharacterReplacesTheTwelfth) {
    EXPECT_EQ(typed("abcdefghijklmno\r"), "abcdefghijkl\b \bm\b \bn\b \bo");
    EXPECT_EQ(entry(), "abcdefghijko");
    EXPECT_EQ(textEntry.bytes[12], 0);
    typed("abcdefghijklmno\b\r");
    EXPECT_EQ(entry(), "abcdefghijk");
}

// Enter and Backspace act by scan code alone; control characters from
// other keys are ignored.
TEST(TextEntryEditor, ScanCodesDecideNotCharacters) {
    keyboardScript("ab");
    keyboardAppendKey({scanBackspace, 'z'});  // erases though its character is not 08h
    keyboardAppendKey({scanOther, 0x08});     // Ctrl-H: ignored
    keyboardAppendKey({scanOther, 0x0D});     // Ctrl-M: ignored, does not end the entry
    keyboardAppendKey({scanEscape, 0x1B});    // Esc: ignored
    keyboardAppendKey({scanOther, 0x00});     // a cursor key: ignored
    keyboardAppendKey({scanOther, 'c'});
    keyboardAppendKey({scanEnter, 0x00});
    consoleClearCapture();
    readTextEntry();
    EXPECT_EQ(consoleCaptured(), "ab\b \bc");
    EXPECT_EQ(entry(), "ac");
}

TEST(TextEntryEditor, CharactersFrom80hToFFhAreKeptAndEchoed) {
    EXPECT_EQ(typed("\x80\xE9\xFF\r"), "\x80\xE9\xFF");
    EXPECT_EQ(entry(), "\x80\xE9\xFF");
}

TEST(KeyboardEscapePending, TrueOnlyForAWaitingEscAndTakesNothing) {
    keyboardScript("");
    EXPECT_FALSE(keyboardEscapePending());
    keyboardScript("\x1b");
    EXPECT_TRUE(keyboardEscapePending());
    EXPECT_TRUE(keyboardEscapePending());
    EXPECT_EQ(waitKey().scanCode, scanEscape);
    // Another key ahead of an Esc hides it until taken.
    keyboardScript("a\x1b");
    EXPECT_FALSE(keyboardEscapePending());
    EXPECT_EQ(waitKey().character, 'a');
    EXPECT_TRUE(keyboardEscapePending());
}
