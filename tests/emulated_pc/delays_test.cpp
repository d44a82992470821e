// The emulated PC's clock through delay loops: a loop that only compares
// and counts CX or ECX down is counted whole rather than pass by pass, and
// must still take every pass's instructions and leave the registers and
// flags as the passes one by one leave them.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "emulated_pc/programs.h"
#include "system/run_program.h"

namespace {

struct DelaysRun {
    int status;
    std::string output;
    unsigned long long instructions;
    unsigned biosTicks;
    unsigned long long timeTicks;
};

class PcDelays : public systemtest::ScratchFolder {
protected:
    // Runs the delays program with its variant ('1' or '2') as the tail.
    bool runDelays(const char* variant, DelaysRun* run) {
        std::string image = std::string(PAGEWRIGHT_PC_PROGRAMS) + "/delays.com";
        if (!programs::exists(PAGEWRIGHT_DOS_SIM_BIN) || !programs::exists(image.c_str())) {
            return false;
        }
        std::string command = "cd '" + work + "' && '" + PAGEWRIGHT_DOS_SIM_BIN + "' --report-pc-state '" + image +
                              "' " + variant + " < /dev/null > '" + root + "/out' 2> '" + root + "/err'";
        run->status = system(command.c_str());
        run->output = systemtest::readFile(root + "/out");
        std::string report = systemtest::readFile(root + "/err");
        size_t ticks = report.find("pc: BIOS clock ");
        size_t counts = report.find("pc: ", ticks + 1);
        EXPECT_NE(ticks, std::string::npos) << report;
        EXPECT_NE(counts, std::string::npos) << report;
        run->biosTicks = 0;
        run->timeTicks = 0;
        run->instructions = 0;
        if (ticks != std::string::npos && counts != std::string::npos) {
            EXPECT_EQ(sscanf(report.c_str() + ticks, "pc: BIOS clock %u ticks, %llu ticks", &run->biosTicks,
                             &run->timeTicks),
                      2);
            EXPECT_EQ(sscanf(report.c_str() + counts, "pc: %llu instructions", &run->instructions), 1);
        }
        return true;
    }
};

// Catches passes counted as fewer or more instructions than they run,
// a counter left other than at zero or its high word lost, flags other
// than the last pass's, and timer ticks lost while a long loop runs through
// the ends of several of the emulator's slices.
TEST_F(PcDelays, LoopsTakeTheTimeOfEveryPass) {
    DelaysRun once, many;
    if (!runDelays("1", &once) || !runDelays("2", &many)) {
        GTEST_SKIP() << "pagewright-dos-sim or the test programs are not built here";
    }
    // ECX 0000:0000, flags ZF PF CF (the compare with 1 of a flag of 0);
    // ECX ABCD:0000, flags ZF PF.
    const std::string expected = "0000 0000 0045 ABCD 0000 0044 ";
    EXPECT_EQ(once.status, 0);
    EXPECT_EQ(once.output, expected);
    EXPECT_EQ(many.status, 0);
    EXPECT_EQ(many.output, expected);
    // 2999999 more passes of three instructions, 65535 more of four.
    EXPECT_EQ(many.instructions - once.instructions, 2999999ull * 3 + 65535ull * 4);
    EXPECT_GE(many.timeTicks, 5u);  // the long run spans several ticks, each a slice's end
    EXPECT_EQ(many.biosTicks, many.timeTicks);
}

}  // namespace
