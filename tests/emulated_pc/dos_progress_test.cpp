// The DOS program's progress line on the emulated PC: its console is 80
// columns and moves to the next line once the 80th is written, so a line
// that is drawn over itself holds 79 characters at most.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "emulated_pc/programs.h"
#include "session.h"
#include "system/run_program.h"

namespace {

using programs::Build;

class DosProgress : public systemtest::ScratchFolder {};

// Catches a DOS progress line of 86 to 91 characters, which scrolled the
// screen by a line at every drawing.
TEST_F(DosProgress, LineFitsSeventyNineColumns) {
    std::string why = programs::missing(Build::dosImage);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    copyExampleConfiguration();
    const std::string command = "cd '" + work + "' && '" + PAGEWRIGHT_DOS_SIM_BIN + "' --image '" + root +
                                "/chip.bin' '" + PAGEWRIGHT_DOS_COM +
                                "' --progress blank --length 0x8000 </dev/null >'" + root + "/out' 2>'" + root +
                                "/err'";
    const int raw = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << raw;
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    const std::string err = systemtest::readFile(root + "/err");
    size_t drawings = 0;
    bool rateShown = false;
    for (size_t at = 0, end; at < err.size(); at = end + 1) {
        end = err.find_first_of("\r\n", at);
        end = end == std::string::npos ? err.size() : end;
        const std::string line = err.substr(at, end - at);
        EXPECT_LE(line.size(), 79u) << line;
        drawings += line.rfind("checking    [", 0) == 0 ? 1 : 0;
        rateShown = rateShown || line.find(" KiB/s ") != std::string::npos;
    }
    EXPECT_GE(drawings, 2u) << err;
    EXPECT_TRUE(rateShown) << err;
    EXPECT_EQ(systemtest::readFile(root + "/out").rfind("blank: 32768 bytes of ", 0), 0u);
}

}  // namespace
