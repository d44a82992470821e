#include <gtest/gtest.h>

#include <string>

#include "platform/bench/bench.h"
#include "session.h"

namespace {

class IdentifyKeys : public BenchSession {};

// One command from the menu, its frame's key, then quit.
std::string oneCommand(const std::string& output) {
    return startupText() + output + pressAKey + menuScreen();
}

struct ModelIds {
    const char* model;
    const char* signature;
    const char* manufacturerDevice;
    const char* jedec;
};

}  // namespace

TEST_F(IdentifyKeys, KeysOneToThreeShowEachModelsBytes) {
    const ModelIds models[] = {
        {"W25X40", "12 ", "EF 12 ", "EF 30 13 "},
        {"MX25L1605", "14 ", "C2 14 ", "C2 20 15 "},
        {"M25P80", "13 ", "FF FF ", "20 20 14 "},  // no REMS: MISO stays released
        {"25LC1024", "29 ", "FF FF ", "FF FF FF "},
    };
    for (const ModelIds& ids : models) {
        SCOPED_TRACE(ids.model);
        startBench(ids.model);
        EXPECT_EQ(run("1xq").output,
                  oneCommand(std::string("EEPROM ID byte(s): ") + ids.signature));
        EXPECT_EQ(run("2xq").output,
                  oneCommand(std::string("EEPROM ID byte(s): ") + ids.manufacturerDevice));
        EXPECT_EQ(run("3xq").output, oneCommand(std::string("EEPROM ID byte(s): ") + ids.jedec));
        EXPECT_EQ(benchViolationCount(), 0u) << benchViolation(0);
        benchStop();
    }
}

TEST_F(IdentifyKeys, KeyNineShowsTheStatusRegister) {
    startBench();
    benchSetStatusRegister(0x1C);
    EXPECT_EQ(run("9xq").output, oneCommand("Status register: 1C "));
}

// Key 0 writes the typed value; key 9 reads back only the bits the part
// lets software write.
TEST_F(IdentifyKeys, StatusWriteReadsBackThroughKeyNine) {
    struct Case {
        const char* model;
        const char* typed;
        const char* readBack;
    } cases[] = {
        {"W25X40", "1c", "1C "},
        {"W25X40", "FF", "BC "},  // BP0-BP2, TB, SRWD
        {"W25X40", "2", "00 "},   // one digit is its own value: 02h, WEL, not writable
        {"MX25L1605", "FF", "BC "},  // BP0-BP3, SRWD
        {"25LC1024", "FF", "8C "},   // BP0, BP1, WPEN
    };
    const std::string prompt = "\n\rEnter hex value for Status Register: 0x";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.typed);
        startBench(c.model);
        SessionResult result = run(std::string("0") + c.typed + "\rx9xq");
        EXPECT_EQ(result.output, startupText() + prompt + c.typed + pressAKey + menuScreen() +
                                     "Status register: " + c.readBack + pressAKey + menuScreen());
        EXPECT_EQ(benchViolationCount(), 0u);
        benchStop();
    }
}

// An entry that is not one or two hex digits never reaches the chip: a
// stray Enter would otherwise write 99h and protect the whole chip.
TEST_F(IdentifyKeys, StatusWriteRefusesAnythingButOneOrTwoHexDigits) {
    const char* refused[] = {"", "G", "1G", "123", " 1", "1 ", "x"};
    const std::string prompt = "\n\rEnter hex value for Status Register: 0x";
    for (const char* typed : refused) {
        SCOPED_TRACE(std::string("typed \"") + typed + "\"");
        startBench();
        SessionResult result = run(std::string("0") + typed + "\rxq");
        EXPECT_EQ(result.output, startupText() + prompt + typed +
                                     "\n\r\n\rERROR: Enter one or two hex digits!\n\r" + pressAKey +
                                     menuScreen());
        EXPECT_EQ(benchSelectCycles(), 0u);
        EXPECT_EQ(benchStatusRegister(), 0x00);
        benchStop();
    }
}

// A status write that fails is reported, not shown as a good write: a chip
// that never sets WEL gets WREN and the polling but never WRSR; a chip whose
// WRSR never finishes (WIP stays set) got the write but did not end it.
TEST_F(IdentifyKeys, StatusWriteThatTimesOutIsReported) {
    struct Case {
        const char* name;
        uint32_t fault;
        uint32_t wrsrSent;
        uint32_t statusPolls;
    } cases[] = {
        {"write enable never set", faultNoWel, 0, 1},
        {"status write never finishes", faultStuckBusy, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startBench("W25X40", c.fault);
        SessionResult result = run("01C\rxq");
        EXPECT_EQ(result.output, startupText() + "\n\rEnter hex value for Status Register: 0x1C" +
                                     "\n\r\n\rERROR! Timed out waiting for EEPROM\n\r\n\r" +
                                     pressAKey + menuScreen());
        EXPECT_EQ(benchCommandCount(0x06), 1u);
        EXPECT_EQ(benchCommandCount(0x05), c.statusPolls);
        EXPECT_EQ(benchCommandCount(0x01), c.wrsrSent);
        if (c.wrsrSent == 0) {
            EXPECT_EQ(benchStatusRegister(), 0x00);
        }
        benchStop();
    }
}
