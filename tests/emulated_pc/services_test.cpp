// The emulated PC's BIOS and DOS services, each tried by a small .COM
// program of its own (tests/emulated_pc/programs) that prints what the
// service returned.

#include <gtest/gtest.h>

#include <string>

#include "emulated_pc/programs.h"
#include "system/run_program.h"

namespace {

using systemtest::ProgramRun;

class PcServices : public systemtest::ScratchFolder {
protected:
    // Runs one of the test programs with keys on a pipe.
    bool runProgram(const char* name, const std::string& keys, ProgramRun* run) {
        std::string image = std::string(PAGEWRIGHT_PC_PROGRAMS) + "/" + name + ".com";
        if (!programs::exists(PAGEWRIGHT_DOS_SIM_BIN) || !programs::exists(image.c_str())) {
            return false;
        }
        systemtest::ChildSetup pipes;
        pipes.usePty = false;
        EXPECT_TRUE(run->start(PAGEWRIGHT_DOS_SIM_BIN, {image}, work, pipes));
        EXPECT_TRUE(run->type(keys));
        EXPECT_TRUE(run->finish());
        return true;
    }
};

// Catches keys given the wrong scan code (the program tells Enter,
// Backspace and Esc by it), a peek that removes or differs from the key
// that follows, and key sequences split into several keys.
TEST_F(PcServices, KeysComeWithTheirPcScanCodes) {
    ProgramRun run;
    if (!runProgram("keys", "1aA \t\x7f\x1b\x1b[A\x1bOP\x1b[5~\x1bx\x03\r", &run)) {
        GTEST_SKIP() << "pagewright-dos-sim or the test programs are not built here";
    }
    EXPECT_TRUE(run.exitedWithZero()) << run.status;
    EXPECT_EQ(run.output,
              "0231 1E61 1E41 3920 0F09 "  // 1, a, A, space, Tab
              "0E08 011B "                 // DEL is Backspace; Esc before Esc is a lone Esc
              "4800 3B00 4900 "            // cursor up, F1, Page Up: no character
              "2D00 "                      // Alt-x
              "0003 "                      // Ctrl-C from a pipe: the character only
              "1C0D ");                    // Enter
}

// DOS's answers, as a program sees them: a long name cut to 8.3, the end
// of a file moved by a write of nothing, error codes 6, 2 and 5, a rename
// that never replaces, names found regardless of case, the exit code.
TEST_F(PcServices, FileCallsAnswerAsDosDoes) {
    systemtest::writeFile(work + "/other.bin", "x");
    ProgramRun run;
    if (!runProgram("files", "", &run)) {
        GTEST_SKIP() << "pagewright-dos-sim or the test programs are not built here";
    }
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 5) << run.status;
    EXPECT_EQ(run.output,
              "0005 - "    // written
              "0005 - "    // the end is at 5
              "0000 - "    // nothing written: the file ends at 2
              "6820 - "    // committed
              "3E20 - "    // closed
              "0006 C "    // closed again: invalid handle
              "0002 C "    // no such file
              "0005 C "    // the new name exists: access denied
              "0005 - "    // C:\LONGFILE.BIN is longfile.bin
              "4120 - "    // deleted
              "0002 C ");  // and gone
    EXPECT_EQ(systemtest::folderNames(work), std::set<std::string>{"longfile.bin"});
    EXPECT_EQ(systemtest::readFile(work + "/longfile.bin"), "12");
}

}  // namespace
