// The command line as a script meets it: the built pagewright-sim with a
// command, its progress on a terminal and not on a pipe, the image on
// standard output, and Ctrl-C with its status 128 + 2.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "system/run_program.h"

namespace {

using systemtest::ProgramRun;

struct Outcome {
    int status;  // the exit status, or -1 when the shell did not exit normally
    std::string out;
    std::string err;
};

class CommandRun : public systemtest::ScratchFolder {
protected:
    void SetUp() override {
        systemtest::ScratchFolder::SetUp();
        copyExampleConfiguration();
    }

    // The words run through the shell in the work folder, standard output and
    // standard error each to a file of its own (pipes, never a terminal).
    Outcome shell(const std::string& words) {
        std::string command = "cd '" + work + "' && '" + PAGEWRIGHT_SIM_BIN + "' " + words +
                              " </dev/null >'" + root + "/out' 2>'" + root + "/err'";
        int raw = system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, systemtest::readFile(root + "/out"),
                systemtest::readFile(root + "/err")};
    }

    size_t count(const std::string& text, const std::string& part) {
        size_t found = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++found;
        }
        return found;
    }
};

// Catches progress that is missing on a terminal, or drawn more often than
// ten times a second: the read of the W25X40 lasts about 14 s of the bench's
// virtual time. The terminal is wide enough for the whole line.
TEST_F(CommandRun, ProgressOnATerminal) {
    ProgramRun run;
    systemtest::ChildSetup wide;
    wide.columns = 100;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {"read", "fw.bin"}, work, wide));
    ASSERT_TRUE(run.waitFor("read: 524288 bytes from 12 \"512K\" into fw.bin in "));
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << run.status;
    const std::string& output = run.output;
    EXPECT_NE(output.find("\rreading     [" + std::string(20, '-') + "]   0%  0 of 524288 bytes"),
              std::string::npos)
        << ProgramRun::printable(output.substr(0, 400));
    EXPECT_NE(output.find("[" + std::string(10, '#') + std::string(10, '-') + "]  5"), std::string::npos)
        << "no bar half way";
    EXPECT_NE(output.find(" KiB/s  0:1"), std::string::npos) << "no rate or time left";
    const size_t drawings = count(output, "\rreading ");
    EXPECT_GE(drawings, 20u);
    EXPECT_LE(drawings, 160u) << "drawn more than ten times a second";
    // The bar is blanked out before the result line.
    const size_t result = output.find("read: ");
    EXPECT_EQ(output.substr(result - 1, 1), "\r");
    EXPECT_EQ(systemtest::fileSize(work + "/fw.bin"), 524288);
}

// An erase has no pages: its line shows the time gone, ten times a second
// of the W25Q128's 40 s erase (without the read-back, which would add the
// time of a whole read).
TEST_F(CommandRun, EraseShowsTheTimeGone) {
    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {"--chip", "W25Q128", "erase", "--no-verify"}, work));
    ASSERT_TRUE(run.waitFor("erase: whole chip erased in 40."));
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << run.status;
    EXPECT_NE(run.output.find("\rerasing     0:00 gone"), std::string::npos);
    EXPECT_NE(run.output.find("\rerasing     0:39 gone"), std::string::npos);
    const size_t drawings = count(run.output, "\rerasing ");
    EXPECT_GE(drawings, 300u);
    EXPECT_LE(drawings, 402u) << "drawn more than ten times a second";
}

// Catches progress written into a pipe that a script reads.
TEST_F(CommandRun, NoProgressOnAPipeUnlessAskedFor) {
    Outcome plain = shell("read fw.bin");
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.out.rfind("read: 524288 bytes", 0), 0u);
    EXPECT_EQ(count(plain.out, "\n"), 1u);
    Outcome asked = shell("--progress blank");
    EXPECT_EQ(asked.status, 0);
    EXPECT_NE(asked.err.find("\rchecking    ["), std::string::npos);
    EXPECT_EQ(asked.out.rfind("blank: 524288 bytes", 0), 0u);
}

TEST_F(CommandRun, QuietShowsNoProgressOnATerminal) {
    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {"--quiet", "blank"}, work));
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero());
    EXPECT_EQ(run.output.find("checking"), std::string::npos) << ProgramRun::printable(run.output);
    EXPECT_EQ(run.output.rfind("blank: 524288 bytes of 12 \"512K\" are erased in ", 0), 0u);
}

// The image on standard output is the chip, byte for byte; the result line
// goes to standard error so as not to spoil it.
TEST_F(CommandRun, ReadToStandardOutput) {
    const std::string image = root + "/chip.bin";
    systemtest::writeChipImage(image, systemtest::patternBytes(524288));
    Outcome piped = shell("--image '" + image + "' read -");
    EXPECT_EQ(piped.status, 0);
    EXPECT_TRUE(piped.out == systemtest::patternBytes(524288));
    EXPECT_EQ(piped.err.rfind("read: 524288 bytes from 12 \"512K\" into standard output in ", 0), 0u)
        << piped.err;
}

// Catches an image poured onto the user's terminal.
TEST_F(CommandRun, ReadToATerminalIsRefused) {
    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {"read", "-"}, work));
    ASSERT_TRUE(run.finish());
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 2);
    EXPECT_NE(run.output.find("standard output, which is a terminal"), std::string::npos)
        << ProgramRun::printable(run.output);
    EXPECT_LT(run.output.size(), 1000u);
}

// The checksums of the line are those of the system's own tools.
TEST_F(CommandRun, ChecksumsAgreeWithSha256sum) {
    const std::string image = root + "/chip.bin";
    systemtest::writeFile(image, systemtest::patternBytes(524288));
    Outcome read = shell("--image '" + image + "' read fw.bin");
    ASSERT_EQ(read.status, 0);
    std::string command = "cd '" + work + "' && sha256sum fw.bin | cut -c1-64 >'" + root + "/sum'";
    ASSERT_EQ(system(command.c_str()), 0);
    std::string sum = systemtest::readFile(root + "/sum");
    sum.resize(64);
    EXPECT_NE(read.out.find(", SHA-256 " + sum + "\n"), std::string::npos) << read.out << sum;
}

// Ctrl-C in the middle of a read: the lines are made safe, no half-written
// file is left, an earlier file keeps its bytes, and the status is 130.
TEST_F(CommandRun, InterruptedReadEndsWith130AndLeavesNoFile) {
    systemtest::writeFile(work + "/fw.bin", "earlier");
    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {"--real-time", "read", "fw.bin"}, work));
    ASSERT_TRUE(run.waitFor("%  "));
    run.sendSignal(SIGINT);
    ASSERT_TRUE(run.finish());
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 130);
    EXPECT_NE(run.output.find("read stopped on request, ENABLE off"), std::string::npos)
        << systemtest::ProgramRun::printable(run.tail());
    EXPECT_EQ(systemtest::readFile(work + "/fw.bin"), "earlier");
    EXPECT_EQ(systemtest::folderNames(work), (std::set<std::string>{"fw.bin", "spicfg.txt"}));
}

// An erase under way is waited out after a first signal; a second one ends
// the wait, and the status names the signal.
TEST_F(CommandRun, TerminatedEraseEndsWith143) {
    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {"--real-time", "--fault", "stuck-busy", "erase"}, work));
    ASSERT_TRUE(run.waitFor("erasing"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the erase command follows the line
    run.sendSignal(SIGTERM);
    EXPECT_TRUE(run.runsFor(std::chrono::milliseconds(300))) << "the first signal cut the erase";
    run.sendSignal(SIGTERM);
    ASSERT_TRUE(run.finish());
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 128 + SIGTERM);
    // Catches a wait given up without a word of the chip's state.
    EXPECT_NE(run.output.find("erase stopped on request with the chip half erased: erase it again"),
              std::string::npos)
        << systemtest::ProgramRun::printable(run.tail());
}

// Catches the default chip's sector erase taken as done while the bench
// ignored it: a ranged erase of one 4 KiB sector on the W25X40, then a blank
// check of it, each in a run of its own; the image holds FFh exactly there.
TEST_F(CommandRun, RangedEraseOfTheDefaultChipTakes) {
    std::string image(512 * 1024, '\0');
    systemtest::writeFile(work + "/chip.bin", image);
    // The installed catalogue's rows, as the user's own: its W25X40 row
    // gives the erases.
    systemtest::writeFile(work + "/parts.txt", systemtest::readFile(std::string(PAGEWRIGHT_SOURCE_DIR) + "/data/parts.txt"));
    Outcome erase = shell("--image chip.bin erase --start 0x1000 --length 0x1000");
    EXPECT_EQ(erase.status, 0) << erase.out << erase.err;
    Outcome blank = shell("--image chip.bin blank --start 0x1000 --length 0x1000");
    EXPECT_EQ(blank.status, 0) << blank.out << blank.err;
    std::string after = systemtest::readFile(work + "/chip.bin");
    ASSERT_EQ(after.size(), image.size());
    EXPECT_EQ(after.find_first_not_of('\0'), 0x1000u);
    EXPECT_EQ(after.find_first_not_of('\xFF', 0x1000), 0x2000u);
    EXPECT_EQ(after.find_first_not_of('\0', 0x2000), std::string::npos);
}

TEST_F(CommandRun, HelpListsTheCommandsAndTheExitStatus) {
    Outcome help = shell("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* part : {"  write FILE      erase where needed, program, verify\n",
                             "  128+N  ended by signal N", "  --json ", "  4    refused before"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
}

}  // namespace
