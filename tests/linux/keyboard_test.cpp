#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/keyboard.h"
#include "platform/linux/terminal/key_decode.h"
#include "platform/result.h"

namespace {

constexpr KeyPress enterKey = {scanEnter, 0x0D};
constexpr KeyPress backspaceKey = {scanBackspace, 0x08};
constexpr KeyPress escapeKey = {scanEscape, 0x1B};
constexpr KeyPress sequenceKey = {scanOther, 0x00};
constexpr KeyPress altKey = {scanOther, 0x00};

struct DecodeCase {
    const char* name;  // also says which fault the case catches
    std::string bytes;
    bool inputPaused;
    KeyDecode result;
    KeyPress key;
    uint32_t used;
};

const DecodeCase decodeCases[] = {
    {"CrIsEnter", "\r", false, KeyDecode::key, enterKey, 1},
    {"LfIsEnter", "\n", false, KeyDecode::key, enterKey, 1},
    {"DelIsBackspace", "\x7f", false, KeyDecode::key, backspaceKey, 1},
    {"BsIsBackspace", "\b", false, KeyDecode::key, backspaceKey, 1},
    {"LoneEscAfterTheWait", "\x1b", true, KeyDecode::key, escapeKey, 1},
    {"EscAloneWaitsForMore", "\x1b", false, KeyDecode::needMore, {}, 0},
    {"CursorUpIsOneKeyNotEsc", "\x1b[A", false, KeyDecode::key, sequenceKey, 3},
    {"Ss3FunctionKeyIsOneKey", "\x1bOP", false, KeyDecode::key, sequenceKey, 3},
    {"ParametersUpToFinalByte", "\x1b[15~", false, KeyDecode::key, sequenceKey, 5},
    {"UnfinishedSequenceWaits", "\x1b[15", false, KeyDecode::needMore, {}, 0},
    {"UnfinishedSequenceTakenWhole", "\x1b[15", true, KeyDecode::key, sequenceKey, 4},
    {"UnfinishedSs3Waits", "\x1bO", false, KeyDecode::needMore, {}, 0},
    {"LinuxConsoleF1IsOneKey", "\x1b[[A", false, KeyDecode::key, sequenceKey, 4},
    {"SequenceStopsBeforeControlByte", "\x1b[1\r", false, KeyDecode::key, sequenceKey, 3},
    // Alt with a key comes as ESC and the key's character in one piece; on a
    // PC it is one key without a character, so Alt+4 must not start a read.
    {"AltDigitIsOneKeyWithoutCharacter", "\x1b" "4", false, KeyDecode::key, altKey, 2},
    {"AltLetterIsOneKeyWithoutCharacter", "\x1bx", false, KeyDecode::key, altKey, 2},
    {"AltYIsNoConfirmation", "\x1by", true, KeyDecode::key, altKey, 2},
    {"AltSpaceIsOneKey", "\x1b ", false, KeyDecode::key, altKey, 2},
    {"AltTildeIsOneKey", "\x1b~", false, KeyDecode::key, altKey, 2},
    {"EscEscIsLoneEsc", "\x1b\x1b", false, KeyDecode::key, escapeKey, 1},
    {"EscThenEnterIsEscAndEnter", "\x1b\r", false, KeyDecode::key, escapeKey, 1},
    {"EscThenByteAbove7FIsLoneEsc", "\x1b\xe9", false, KeyDecode::key, escapeKey, 1},
    {"OnlyFirstKeyTaken", "ab", false, KeyDecode::key, {scanOther, 'a'}, 1},
};

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, GivesTheKeyAndItsLength) {
    const DecodeCase& c = GetParam();
    KeyPress key = {0xFF, 0xFF};
    uint32_t used = 0;
    KeyDecode result = decodeKey(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                 static_cast<uint32_t>(c.bytes.size()), c.inputPaused, &key, &used);
    ASSERT_EQ(result, c.result);
    if (result == KeyDecode::key) {
        EXPECT_EQ(key.scanCode, c.key.scanCode);
        EXPECT_EQ(key.character, c.key.character);
        EXPECT_EQ(used, c.used);
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, DecodeTable, testing::ValuesIn(decodeCases),
                         [](const testing::TestParamInfo<DecodeCase>& info) {
                             return std::string(info.param.name);
                         });

// Catches a byte (80h to FFh above all) dropped, changed or given one of
// the three scan codes the program acts on.
TEST(DecodeKey, EveryOtherByteIsItsOwnCharacter) {
    for (uint32_t b = 0; b < 256; ++b) {
        if (b == 0x0D || b == 0x0A || b == 0x7F || b == 0x08 || b == 0x1B) {
            continue;
        }
        uint8_t byte = static_cast<uint8_t>(b);
        KeyPress key;
        uint32_t used;
        ASSERT_EQ(decodeKey(&byte, 1, false, &key, &used), KeyDecode::key) << b;
        EXPECT_EQ(key.scanCode, scanOther) << b;
        EXPECT_EQ(key.character, byte) << b;
        EXPECT_EQ(used, 1u) << b;
    }
}

// Standard input replaced by a pipe for the test's length.
class PipedInput : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe(ends), 0);
        savedInput = dup(STDIN_FILENO);
        ASSERT_GE(savedInput, 0);
        ASSERT_EQ(dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
        close(ends[0]);
    }
    void TearDown() override {
        if (ends[1] >= 0) {
            close(ends[1]);
        }
        dup2(savedInput, STDIN_FILENO);
        close(savedInput);
    }
    void type(const std::string& bytes) {
        ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    void endInput() {
        close(ends[1]);
        ends[1] = -1;
    }
    int ends[2] = {-1, -1};
    int savedInput = -1;
};

void expectKey(Result (*source)(KeyPress*), KeyPress expected, const char* what) {
    KeyPress key = {0xFF, 0xFF};
    ASSERT_EQ(source(&key), resultOk) << what;
    EXPECT_EQ(key.scanCode, expected.scanCode) << what;
    EXPECT_EQ(key.character, expected.character) << what;
}

// Peeks the way the transfers do between pages, until a key is reported.
// The bound only keeps a broken peek from hanging the test.
Result peekUntilKey(KeyPress* key) {
    for (int i = 0; i < 5000; ++i) {
        if (keyboardPeek(key) == resultOk) {
            return resultOk;
        }
        usleep(1000);
    }
    return resultFailed;
}

// A lone ESC that the peek between pages finds at the end of the input is
// decided at that very look: the peek waits out what is left of the short
// wait that tells it from a cursor key (counted from when the ESC was read,
// so once per ESC at most), instead of leaving the decision to the next
// look a page later. A cursor key is never split into an Esc and
// characters: its rest joins the ESC whether it was there before the look,
// comes during that wait, or (a sequence decided late) comes before a later
// look. (Kept ahead of the test that ends the input, which the service
// remembers.)
TEST_F(PipedInput, PeekDecidesALoneEscAtTheFirstLook) {
    KeyPress key;
    type("\x1b");
    expectKey(keyboardPeek, escapeKey, "a lone Esc is reported by the first peek that finds it");
    expectKey(keyboardWait, escapeKey, "and taken by the wait");

    type("\x1b");
    std::thread rest([this] { type("[A"); });  // during the peek's short wait, or before it
    expectKey(keyboardPeek, sequenceKey, "the cursor key's rest joins its ESC: no Esc");
    rest.join();
    expectKey(keyboardWait, sequenceKey, "one key");
    EXPECT_EQ(keyboardPeek(&key), resultFailed) << "nothing left of the sequence";

    type("\x1b[");
    EXPECT_EQ(keyboardPeek(&key), resultFailed) << "an unfinished sequence is no Esc: no wait for it";
    type("B");
    expectKey(keyboardPeek, sequenceKey, "its rest joins it at a later look");
    expectKey(keyboardWait, sequenceKey, "one key");

    type("x\x1b");
    expectKey(keyboardPeek, {scanOther, 'x'}, "a key ahead of an ESC is reported at once");
    expectKey(keyboardWait, {scanOther, 'x'}, "and taken");
    expectKey(keyboardWait, escapeKey, "the wait may wait to decide the ESC");

    type("\x1b" "4");
    expectKey(keyboardWait, altKey, "Alt+4 is one key without a character");
    EXPECT_EQ(keyboardPeek(&key), resultFailed) << "the digit was part of the Alt key";
}

// One session through the real keyboard service: peek leaves the key for
// wait, a sequence is one key, a lone Esc stays what peek decided, and the
// end of input fails the wait instead of blocking.
TEST_F(PipedInput, PeekAndWaitAgreeUntilInputEnds) {
    KeyPress key;
    EXPECT_EQ(keyboardPeek(&key), resultFailed) << "nothing typed yet: peek must not block";

    type("a\x1b[A\x1b");
    expectKey(keyboardPeek, {scanOther, 'a'}, "peek sees the oldest key");
    expectKey(keyboardPeek, {scanOther, 'a'}, "peek removed the key");
    expectKey(keyboardWait, {scanOther, 'a'}, "wait takes the peeked key");
    expectKey(keyboardWait, sequenceKey, "cursor key taken whole");
    expectKey(peekUntilKey, escapeKey, "trailing ESC is a lone Esc");
    type("[B");  // comes after the decision: must not turn the Esc into a sequence
    expectKey(keyboardWait, escapeKey, "wait returns the Esc peek reported");
    expectKey(keyboardWait, {scanOther, '['}, "byte after a decided Esc is its own key");
    expectKey(keyboardWait, {scanOther, 'B'}, "and so is the next");

    type("\xe9\r");
    expectKey(keyboardWait, {scanOther, 0xE9}, "byte above 7Fh kept");
    expectKey(keyboardWait, enterKey, "CR is Enter");

    endInput();
    EXPECT_EQ(keyboardPeek(&key), resultFailed) << "no key after the end of input";
    EXPECT_EQ(keyboardWait(&key), resultFailed) << "wait must fail, not block, at the end";
    EXPECT_EQ(keyboardWait(&key), resultFailed) << "and keep failing";
}

}  // namespace
