// The check command on the bench as a user runs it: for a sound chip and
// for each fault of a marginal connection, the verdict, the pattern it
// names with its advice, the exit status, and a chip left as it was, with
// no command but reads, identification and status reads sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "doubles/doubles.h"
#include "platform/bench/bench.h"
#include "session.h"

namespace {

struct CheckCase {
    const char* name;
    const char* model;
    uint32_t faults;
    uint32_t flipOneIn;   // faultFlips' base rate; 0: none at long phases
    int status;
    const char* said;     // a line or part of one in standard output
    const char* result;   // the start of the result line
};

void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.name;
}

const CheckCase cases[] = {
    {"SoundW25X40", "W25X40", 0, 0, 0, "sample: 8192 bytes, 3 passes at each delay: delay 2 agrees, delay 1 agrees",
     "check: sound, fastest stable delay 1, use delay 2 (configured 2)"},
    {"SoundW25Q128", "W25Q128", 0, 0, 0, "SFDP 53h 46h 44h 50h", "check: sound, fastest stable delay 1, use delay 2"},
    {"Sound25LC1024", "25LC1024", 0, 0, 0, "idle lines: MISO FFh deselected",
     "check: sound, fastest stable delay 1, use delay 2"},
    {"NoChip", "W25X40", faultAbsent, 0, 4, "pattern: MISO stays high: no chip, no power, or CS", "check: no chip"},
    {"MisoStuckHigh", "W25X40", faultMisoHigh, 0, 4, "pattern: MISO stays high", "check: no chip"},
    {"MisoStuckLow", "W25X40", faultMisoLow, 0, 4, "pattern: MISO stays low", "check: no chip"},
    {"MisoOneBitLate", "W25X40", faultMisoLate, 0, 3,
     "pattern: every byte reads shifted by one bit: MISO is sampled at the wrong edge",
     "check: unreliable (configured 2)"},
    // Flips below 2000 ns only: delay 2 (1676 ns) flips, delay 3 holds.
    {"FlipsAtShortPhases", "W25X40", faultFlips, 0, 3, "pattern: single bits flip at random, more at shorter delays",
     "check: unreliable, fastest stable delay 3, use delay 4 (configured 2)"},
    {"FlipsAtEveryDelay", "W25X40", faultFlips, 10000, 3, "pattern: single bits flip at random",
     "check: unreliable, no delay tried reads alike"},
    {"Bursts", "W25X40", faultBursts, 0, 3, "pattern: bursts of bad bytes: another master drives the bus; hold",
     "check: unreliable"},
    {"LooseClip", "W25X40", faultLoose, 0, 3, "pattern: answers come and go: a loose clip", "check: unreliable"},
    {"BoardPower", "W25X40", faultBoardPower, 0, 0, "power: the chip answers with ENABLE off: the board powers it",
     "check: sound, fastest stable delay 1, use delay 2"},
};

class CheckTable : public BenchSession, public testing::WithParamInterface<CheckCase> {
protected:
    // The bench with the case's faults, the chip full of data.
    void startCase(const CheckCase& c) {
        startBench(c.model, c.faults);
        benchSetLineFaults(c.flipOneIn, 2000, 1);
        const std::string data = randomBytes(benchMemorySize(), 11);
        memcpy(benchMemory(), data.data(), data.size());
    }
};

bool readOnly(uint32_t opcode) {
    return opcode == 0x03 || opcode == 0x05 || opcode == 0x9F || opcode == 0x90 || opcode == 0xAB || opcode == 0x5A;
}

TEST_P(CheckTable, NamesTheConnectionAndChangesNothing) {
    const CheckCase& c = GetParam();
    startCase(c);
    const std::string before(reinterpret_cast<const char*>(benchMemory()), benchMemorySize());
    const uint8_t status = benchStatusRegister();
    CommandResult result = runCommandSession({"check"});
    EXPECT_EQ(result.exitCode, c.status) << result.out << result.err;
    EXPECT_NE(result.out.find(c.said), std::string::npos) << result.out;
    const size_t last = result.out.rfind('\n', result.out.size() - 2);
    const std::string resultLine = result.out.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(resultLine.rfind(c.result, 0), 0u) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(memcmp(benchMemory(), before.data(), before.size()) == 0) << "the check changed the chip";
    EXPECT_EQ(benchStatusRegister(), status);
    for (uint32_t opcode = 0; opcode < 256; ++opcode) {
        if (!readOnly(opcode)) {
            EXPECT_EQ(benchCommandCount(static_cast<uint8_t>(opcode)), 0u) << "opcode " << opcode;
        }
    }
    // The emulated timing holds at every delay the check tried.
    EXPECT_EQ(benchViolationCount(), 0u) << benchViolation(0);
    EXPECT_FALSE(benchPowered());
}

INSTANTIATE_TEST_SUITE_P(Bench, CheckTable, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

class CheckCommand : public BenchSession {};

// --json gives the verdict, the pattern and the delays with each step's figures.
TEST_F(CheckCommand, JsonGivesTheFigures) {
    startBench("W25X40", faultFlips);
    CommandResult result = runCommandSession({"--json", "check"});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out.rfind("{\"command\":\"check\",\"result\":\"unreliable\",\"pattern\":\"flips\",\"advice\":", 0),
              0u)
        << result.out;
    for (const char* field : {"\"configured_delay\":2,\"fastest_stable_delay\":3,\"recommended_delay\":4",
                              "\"rdid\":{\"answer\":\"EF 30 13 EF\"", "{\"delay\":3,\"bytes_unlike\":0,",
                              "\"board_powered\":false"}) {
        EXPECT_NE(result.out.find(field), std::string::npos) << field << " in " << result.out;
    }
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
}

// --write-config puts the delay to use into the file and keeps every other byte.
TEST_F(CheckCommand, WriteConfigChangesTheDelayAlone) {
    startBench("W25X40", faultFlips);
    std::string config = exampleConfig() + "\nand a line of the user's own beyond the first 1024 bytes\n";
    writeConfig(config);
    CommandResult result = runCommandSession({"check", "--write-config"});
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_NE(result.out.find("use delay 4 (configured 2), written into spicfg.txt"), std::string::npos)
        << result.out;
    const size_t at = config.find("Clock delay &$0002");
    ASSERT_NE(at, std::string::npos);
    config.replace(at, 18, "Clock delay &$0004");
    EXPECT_EQ(readFile("spicfg.txt"), config);
}

// A range given is the sample.
TEST_F(CheckCommand, RangeIsTheSample) {
    startBench("W25X40");
    CommandResult result = runCommandSession({"check", "--start", "0x1000", "--length", "5000"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("sample: 5000 bytes, 3 passes"), std::string::npos) << result.out;
}

}  // namespace
