// The command line as a new user meets it: the built programs run in a
// scratch folder, with what they print, their status and the files and
// image afterwards compared.

#include <sys/wait.h>

#include <string>

#include "system/run_program.h"

namespace {

struct Outcome {
    int status;  // the exit status, or -1 when the shell did not exit normally
    std::string out;
    std::string err;
};

class CommandUsers : public systemtest::ScratchFolder {
protected:
    void SetUp() override {
        systemtest::ScratchFolder::SetUp();
        copyExampleConfiguration();
    }

    // words run through the shell in the work folder (prefix goes before the
    // program: an environment change), standard output and error to files.
    Outcome shell(const std::string& words, const std::string& prefix = "") {
        std::string command = "cd '" + work + "' && " + prefix + " '" + PAGEWRIGHT_SIM_BIN + "' " + words +
                              " </dev/null >'" + root + "/out' 2>'" + root + "/err'";
        int raw = system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, systemtest::readFile(root + "/out"),
                systemtest::readFile(root + "/err")};
    }
};

// Catches a fresh build that names no part until a catalogue is copied or
// installed: the build folder's copy beside the program is read, and
// PAGEWRIGHT_PARTS still takes its place when set.
TEST_F(CommandUsers, FreshBuildReadsTheCatalogueBesideIt) {
    Outcome beside = shell("id", "env -u PAGEWRIGHT_PARTS");
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_NE(beside.out.find("maker Winbond, W25X40, 524288 bytes"), std::string::npos) << beside.out;
    EXPECT_NE(beside.out.find("(name, size and pages: catalogue)"), std::string::npos) << beside.out;
    Outcome none = shell("id", "env PAGEWRIGHT_PARTS=");
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_NE(none.out.find("chip 12 \"512K\""), std::string::npos) << none.out;
}

}  // namespace
