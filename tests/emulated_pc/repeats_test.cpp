// The emulated PC's clock through blocks that repeat in place: a delay
// loop that only compares and counts CX or ECX down, and a REP MOVSB, are
// counted whole rather than pass by pass, and must still take every pass's
// instructions, leave registers, flags and memory as the passes one by one
// leave them, and let the timer's ticks in where they came before.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "emulated_pc/programs.h"
#include "system/run_program.h"

namespace {

struct RepeatsRun {
    int status;
    std::string output;
    unsigned long long instructions;
    unsigned biosTicks;
    unsigned long long timeTicks;
};

class PcRepeats : public systemtest::ScratchFolder {
protected:
    // Runs the repeats program with its variant ('1', '2' or '3') as the
    // tail, at 1 MHz, where a tick of the timer comes every 27500
    // instructions or so.
    bool runRepeats(const char* variant, RepeatsRun* run) {
        std::string image = std::string(PAGEWRIGHT_PC_PROGRAMS) + "/repeats.com";
        if (!programs::exists(PAGEWRIGHT_DOS_SIM_BIN) || !programs::exists(image.c_str())) {
            return false;
        }
        std::string command = "cd '" + work + "' && '" + PAGEWRIGHT_DOS_SIM_BIN + "' --cpu-mhz 1 --report-pc-state '" +
                              image + "' " + variant + " < /dev/null > '" + root + "/out' 2> '" + root + "/err'";
        run->status = system(command.c_str());
        run->output = systemtest::readFile(root + "/out");
        std::string report = systemtest::readFile(root + "/err");
        size_t ticks = report.find("pc: BIOS clock ");
        size_t counts = ticks == std::string::npos ? ticks : report.find("pc: ", ticks + 1);
        run->biosTicks = 0;
        run->timeTicks = 0;
        run->instructions = 0;
        EXPECT_NE(counts, std::string::npos) << report;
        if (counts != std::string::npos) {
            EXPECT_EQ(sscanf(report.c_str() + ticks, "pc: BIOS clock %u ticks, %llu ticks", &run->biosTicks,
                             &run->timeTicks),
                      2);
            EXPECT_EQ(sscanf(report.c_str() + counts, "pc: %llu instructions", &run->instructions), 1);
        }
        return true;
    }
};

// Catches passes or moves counted as fewer or more instructions than they
// run, a counter or offset left other than where the last pass leaves it
// or its high word lost, flags other than the last pass's, bytes not
// copied, code copied over that runs as it was before, and ticks lost
// while a long loop runs through the ends of several of the emulator's
// slices.
TEST_F(PcRepeats, PassesTakeTheirTimeAndLeaveWhatEachLeaves) {
    RepeatsRun once, many;
    if (!runRepeats("1", &once) || !runRepeats("2", &many)) {
        GTEST_SKIP() << "pagewright-dos-sim or the test programs are not built here";
    }
    // Flags, then ECX: ZF PF CF (the compare with 1 of a flag of 0), ECX 0;
    // ZF PF, ECX ABCD:0000. For each copy, ECX, ESI and EDI, and for the
    // first the flags of the compare of the copy with its source: ZF PF.
    // Last, 2: what a routine that ran returns once a copy has replaced its
    // code.
    EXPECT_EQ(once.status, 0);
    EXPECT_EQ(once.output,
              "0045 0000 0000 0044 ABCD 0000 "
              "0000 0000 0000 0101 0000 0001 0044 "
              "5678 0000 ABCD 0101 1234 0001 0002 ");
    EXPECT_EQ(many.status, 0);
    EXPECT_EQ(many.output,
              "0045 0000 0000 0044 ABCD 0000 "
              "0000 0000 0000 9100 0000 9000 0044 "
              "5678 0000 ABCD 8100 1234 8000 0002 ");
    // 2999999 more passes of three instructions, 65535 more of four; 8FFFh
    // more moves, and as many more compares; 7FFFh more moves.
    EXPECT_EQ(many.instructions - once.instructions, 2999999ull * 3 + 65535ull * 4 + 0x8FFFull * 2 + 0x7FFF);
    EXPECT_GE(many.timeTicks, 300u);
    EXPECT_EQ(many.biosTicks, many.timeTicks);
}

// Catches a copy made whole through the end of a slice, which holds the
// timer's tick back until the copy has ended: the program's own tick
// handler sees two ticks come in the copies with moves still to make.
TEST_F(PcRepeats, TicksComeInTheMiddleOfALongCopy) {
    RepeatsRun run;
    if (!runRepeats("3", &run)) {
        GTEST_SKIP() << "pagewright-dos-sim or the test programs are not built here";
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output,
              "0045 0000 0000 0044 ABCD 0000 "
              "0000 0000 0000 9100 0000 9000 0044 "
              "5678 0000 ABCD 8100 1234 8000 0002 0002 ");
}

}  // namespace
