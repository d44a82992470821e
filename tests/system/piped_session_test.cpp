// Sessions whose keys come from a pipe, as in `printf '1x' | pagewright-sim`:
// when the keys run out, wherever the program is, it ends at once with exit
// code 0, prints nothing more, and leaves no file it had not finished.

#include <set>
#include <string>
#include <vector>

#include "system/run_program.h"

namespace {

using systemtest::ProgramRun;

struct PipedCase {
    const char* name;
    const char* keys;
    const char* mustContain;           // shown on the way
    const char* endsWith;              // the last thing shown: where input ended
    std::set<std::string> namesAfter;  // the folder's names at the end
};

void PrintTo(const PipedCase* c, std::ostream* out) {
    *out << c->name;
}

const PipedCase pipedCases[] = {
    // Catches an end of input taken as "no" or as a key at a confirmation.
    {"AtAConfirmation", "5", "Press Y to confirm..", "Press Y to confirm..\n\r\n\r",
     {"spicfg.txt"}},
    // Catches an end of input taken as Enter in a file name (which would start
    // a read into "a.b") or a file left behind.
    {"InAFileName", "4a.b", "Filename:", "Filename:a.b", {"spicfg.txt"}},
    // Catches a finished image lost when the input ends at "Press a key.".
    {"AfterAFinishedRead", "4a.bin\r", "Read complete. Data saved.", "Press a key.\n\r",
     {"spicfg.txt", "a.bin"}},
};

class PipedSessionTest : public systemtest::ScratchFolder,
                         public testing::WithParamInterface<const PipedCase*> {};

TEST_P(PipedSessionTest, EndsCleanlyAtEndOfInput) {
    const PipedCase& given = *GetParam();
    copyExampleConfiguration();
    ProgramRun run;
    systemtest::ChildSetup pipes;
    pipes.usePty = false;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {}, work, pipes));
    ASSERT_TRUE(run.type(given.keys));
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    EXPECT_EQ(run.output.rfind("Loading config file... OK ", 0), 0u);
    EXPECT_NE(run.output.find(given.mustContain), std::string::npos)
        << ProgramRun::printable(run.tail());
    const std::string ending = given.endsWith;
    EXPECT_TRUE(run.output.size() >= ending.size() &&
                run.output.compare(run.output.size() - ending.size(), ending.size(), ending) == 0)
        << ProgramRun::printable(run.tail());
    EXPECT_EQ(systemtest::folderNames(work), given.namesAfter);
    if (given.namesAfter.count("a.bin") != 0) {
        EXPECT_EQ(systemtest::fileSize(work + "/a.bin"), 512 * 1024);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPlace, PipedSessionTest, testing::ValuesIn([] {
                             std::vector<const PipedCase*> cases;
                             for (const PipedCase& given : pipedCases) {
                                 cases.push_back(&given);
                             }
                             return cases;
                         }()),
                         [](const testing::TestParamInfo<const PipedCase*>& info) {
                             return std::string(info.param->name);
                         });

class PipedMenuTest : public systemtest::ScratchFolder {};

// At the menu: catches a program that hangs, loops or prints on when the
// keys run out, or ends with another code — the keys "1x" (the session of
// the user's guide without its q) show exactly what "1xq" shows.
TEST_F(PipedMenuTest, EndOfInputShowsWhatQuittingShows) {
    copyExampleConfiguration();
    std::string outputs[2];
    const char* keys[2] = {"1x", "1xq"};
    for (int i = 0; i < 2; ++i) {
        ProgramRun run;
        systemtest::ChildSetup pipes;
        pipes.usePty = false;
        ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {}, work, pipes));
        ASSERT_TRUE(run.type(keys[i]));
        ASSERT_TRUE(run.finish());
        EXPECT_TRUE(run.exitedWithZero()) << keys[i] << ": status " << run.status;
        outputs[i] = run.output;
    }
    EXPECT_NE(outputs[0].find("EEPROM ID byte(s): 12"), std::string::npos);
    EXPECT_EQ(ProgramRun::printable(outputs[0]), ProgramRun::printable(outputs[1]));
}

}  // namespace
