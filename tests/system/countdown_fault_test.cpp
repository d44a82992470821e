// Countdown faults as a user arms them, --fault NAME=N: the fault acts once,
// at the Nth call or operation it covers, and the command that meets it ends
// with a failure, never with success.

#include <unistd.h>

#include <string>
#include <vector>

#include "system/run_program.h"

namespace {

using systemtest::ProgramRun;

struct CountdownCase {
    const char* name;
    std::vector<std::string> words;  // after --image chip.bin
    int status;
    const char* output;  // a text the output holds
};

class CountdownFault : public systemtest::ScratchFolder, public testing::WithParamInterface<CountdownCase> {
protected:
    void SetUp() override {
        systemtest::ScratchFolder::SetUp();
        copyExampleConfiguration();
    }
};

void PrintTo(const CountdownCase& c, std::ostream* out) {
    *out << c.name;
}

// Each fault aims at one operation of a command that would succeed without
// it: a W25Q80 that holds other data, and an 8 KiB file, whose write needs
// two sector erases and 32 page programs.
const CountdownCase countdownCases[] = {
    {"SecondEraseFails", {"--chip", "W25Q80", "--fault", "erase-fail=2", "write", "f8k.bin"}, 3,
     "write: differs at 00001000h"},
    {"ThirdPageProgramFails", {"--chip", "W25Q80", "--fault", "program-fail=3", "write", "f8k.bin"}, 3,
     "write: differs at 00000200h"},
    {"FirstStatusWriteFails", {"--chip", "W25Q80", "--fault", "status-write-fail=1", "status", "1C"}, 3,
     "reads 00, not taken"},
    {"SecondFileWriteFails", {"--chip", "W25Q80", "--fault", "write-fail=2", "read", "out.bin"}, 1,
     "out.bin: Input/output error"},
    // The first four calls look for a recovery file and read ./parts.txt
    // (twice); the fifth creates the image's temporary file.
    {"FifthFileCallFails", {"--chip", "W25Q80", "--fault", "file-fail=5", "read", "out.bin"}, 1,
     "out.bin: Input/output error"},
};

TEST_P(CountdownFault, IsReachedAndTheCommandFails) {
    const CountdownCase& c = GetParam();
    const std::string other = systemtest::patternBytes(1 << 20);
    systemtest::writeChipImage(work + "/chip.bin", other);
    systemtest::writeFile(work + "/f8k.bin", std::string(8192, '\x5A'));
    std::vector<std::string> args = {"--image", "chip.bin"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, args, work));
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == c.status)
        << run.status << ": " << ProgramRun::printable(run.output);
    EXPECT_NE(run.output.find(c.output), std::string::npos) << ProgramRun::printable(run.output);
    EXPECT_EQ(access((work + "/out.bin").c_str(), F_OK), -1) << "a half-made out.bin was left";
}

INSTANTIATE_TEST_SUITE_P(EachCountdown, CountdownFault, testing::ValuesIn(countdownCases),
                         [](const testing::TestParamInfo<CountdownCase>& info) {
                             return std::string(info.param.name);
                         });

// A count of 0, one that is no number, and a count on a fault that acts
// from the moment it is armed are refused before the program starts.
TEST_F(CountdownFault, BadCountsAreRefused) {
    for (const char* fault : {"erase-fail=0", "program-fail=x", "slow=2", "stuck-busy=1"}) {
        SCOPED_TRACE(fault);
        ProgramRun run;
        ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {"--fault", fault, "status"}, work));
        ASSERT_TRUE(run.finish());
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << run.status;
        EXPECT_NE(run.output.find(std::string("bad fault ") + fault), std::string::npos)
            << ProgramRun::printable(run.output);
    }
}

}  // namespace
