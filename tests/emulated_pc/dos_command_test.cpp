// PAGEWRIGHT.COM run with a command tail on the emulated PC, for what only
// the DOS program does: its refusals at start, DOS's names for files and
// devices, command words in any case, what a critical error or a key typed
// ahead does to a command. Each case compares the ERRORLEVEL, standard
// output and standard error, and the files left in the working folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emulated_pc/programs.h"
#include "session.h"
#include "system/run_program.h"

namespace {

using programs::Build;

struct DosCase {
    const char* name;
    std::vector<std::string> options;  // the bench's and the emulated PC's
    std::vector<std::string> words;    // the command tail
    std::vector<std::pair<std::string, std::string>> filesBefore;
    int status;
    std::string out;      // standard output begins so (CR LF kept); empty: nothing
    std::string err;      // standard error holds this; empty: nothing
    std::vector<std::string> filesAfter = {};  // names in the folder besides spicfg.txt and filesBefore
    std::vector<std::string> absent = {};      // texts standard output must not hold
    bool traced = false;                       // the lines at the end checked in a trace
};

// The example file with the W25X40 at eight pages, so that a read of the
// whole chip ends at once.
std::string configOfEightPages() {
    std::string text = exampleConfig();
    text.replace(text.find("$12 $0800 \"512K\""), 16, "$12 $0008 \"2K\"");
    return text;
}

std::vector<DosCase> cases() {
    return {
        // Refusals at start: with a command, a failure level and CR LF.
        {"OldDosWithACommand", {"--dos-version", "3.20"}, {"id"}, {}, 1, "Needs DOS 3.3 or later\r\n", ""},
        {"TooLittleMemoryWithACommand", {"--memory", "96"}, {"id"}, {}, 1, "Not enough memory\r\n", ""},
        // The menu program keeps its texts and its level 0.
        {"OldDosForTheMenu", {"--dos-version", "3.20"}, {}, {}, 0, "Needs DOS 3.3 or later\n\r", ""},
        // The cause the program found, not a stale DOS error.
        {"ReadOntoAFullDiskSaysSo", {"--fault", "disk-full=1000"}, {"read", "FW.BIN"}, {}, 1, "",
         "PAGEWRIG: FW.BIN: Disk full\r\n"},
        {"ReadIntoPrnIsAPrinter", {}, {"read", "PRN"}, {}, 1, "", "PAGEWRIG: PRN: Is a printer\r\n"},
        {"ReadIntoLpt1IsAPrinter", {}, {"read", "LPT1.BIN"}, {}, 1, "", "PAGEWRIG: LPT1.BIN: Is a printer\r\n"},
        {"WriteFromPrnIsAPrinter", {}, {"write", "PRN"}, {}, 1, "", "PAGEWRIG: PRN: Is a printer\r\n"},
        {"ReadIntoAWildcardName", {}, {"read", "X*.BIN"}, {}, 1, "", "PAGEWRIG: X*.BIN: Not a valid file name\r\n"},
        {"ReadIntoAPlusName", {}, {"read", "A+B.BIN"}, {}, 1, "", "PAGEWRIG: A+B.BIN: Not a valid file name\r\n"},
        {"ReadIntoADeviceColon", {}, {"read", "LPT1:"}, {}, 1, "", "PAGEWRIG: LPT1:: Not a valid file name\r\n"},
        // A printer as standard output, as '> PRN' makes it.
        {"ReadToAPrinterAsStandardOutput", {"--standard-output", "PRN"}, {"read", "-"}, {}, 1, "",
         "PAGEWRIG: standard output: Is a printer or serial port\r\n"},
        // A critical error that DOS allows neither Fail nor Retry for: a
        // failure level, the lines safe, no temporary file left.
        {"CriticalErrorWithOnlyAbortAllowed", {"--fault", "write-fail", "--critical-answers", "none"},
         {"read", "AB.BIN"}, {}, 1, "", "PAGEWRIG: AB.BIN: Write fault\r\n", {}, {}, true},
        // A folder as the source is a usage error, as on Linux.
        {"WriteFromAFolder", {}, {"write", "ADIR"}, {{"ADIR/", ""}}, 2, "", "PAGEWRIG: ADIR: Is a directory\r\n"},
        // Command words and options in any case; /? and --version.
        {"UpperCaseCommand", {}, {"ID"}, {}, 0, "id: ABh 12", ""},
        {"UpperCaseReadAndOption", {}, {"--QUIET", "READ", "FW.BIN"}, {}, 0,
         "read: 2048 bytes from 12 \"2K\" into FW.BIN", "", {"FW.BIN"}},
        {"SlashQuestionMarkIsHelp", {}, {"/?"}, {}, 0, "usage: PAGEWRIG", "", {}, {"128+N", "signal"}},
        {"HelpListsWhatDosDoes", {}, {"--Help"}, {}, 0, "usage: PAGEWRIG", "", {}, {"128+N", "signal"}},
        {"Version", {}, {"--version"}, {}, 0, "PAGEWRIG ", ""},
        // The name DOS used for a long one.
        {"LongNameIsCut", {}, {"--quiet", "read", "ABCDEFGHIJ.BINARY"}, {}, 0,
         "read: 2048 bytes from 12 \"2K\" into ABCDEFGH.BIN", "", {"ABCDEFGH.BIN"}},
        // --passes takes its value: the file name after it is still cut.
        {"LongNameIsCutAfterPasses", {}, {"--quiet", "read", "--passes", "2", "ABCDEFGHIJ.BINARY"}, {}, 0,
         "read: 2048 bytes from 12 \"2K\" into ABCDEFGH.BIN", "", {"ABCDEFGH.BIN"}},
    };
}

class DosCommand : public systemtest::ScratchFolder, public testing::WithParamInterface<size_t> {};

TEST_P(DosCommand, LevelOutputAndFiles) {
    std::string why = programs::missing(Build::dosImage);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    setenv("PAGEWRIGHT_SOURCE_DIR", PAGEWRIGHT_SOURCE_DIR, 0);
    const DosCase c = cases()[GetParam()];
    systemtest::writeFile(work + "/spicfg.txt", configOfEightPages());
    std::set<std::string> names = {"spicfg.txt"};
    for (const auto& file : c.filesBefore) {
        if (file.first.back() == '/') {
            ASSERT_EQ(mkdir((work + "/" + file.first).c_str(), 0755), 0);
            names.insert(file.first.substr(0, file.first.size() - 1));
        } else {
            systemtest::writeFile(work + "/" + file.first, file.second);
            names.insert(file.first);
        }
    }
    names.insert(c.filesAfter.begin(), c.filesAfter.end());
    std::string command = "cd '" + work + "' && '" + PAGEWRIGHT_DOS_SIM_BIN + "' --image '" + root + "/chip.bin'";
    for (const std::string& option : c.options) {
        command += " '" + option + "'";
    }
    if (c.traced) {
        command += " --trace '" + root + "/trace.vcd'";
    }
    command += std::string(" '") + PAGEWRIGHT_DOS_COM + "'";
    for (const std::string& word : c.words) {
        command += " '" + word + "'";
    }
    command += " </dev/null >'" + root + "/out' 2>'" + root + "/err'";
    const int raw = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << raw;
    const std::string out = systemtest::readFile(root + "/out");
    const std::string err = systemtest::readFile(root + "/err");
    EXPECT_EQ(WEXITSTATUS(raw), c.status) << err;
    if (c.out.empty()) {
        EXPECT_EQ(out, "");
    } else {
        EXPECT_EQ(out.rfind(c.out, 0), 0u) << out;
    }
    if (c.err.empty()) {
        EXPECT_EQ(err, "");
    } else {
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
    for (const std::string& text : c.absent) {
        EXPECT_EQ(out.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(systemtest::folderNames(work), names) << "a file left behind or lost";
    if (c.traced) {
        systemtest::expectLinesSafeAtEnd(root + "/trace.vcd");
    }
}

std::string caseName(const testing::TestParamInfo<size_t>& info) {
    return cases()[info.param].name;
}

INSTANTIATE_TEST_SUITE_P(EmulatedPc, DosCommand, testing::Range<size_t>(0, cases().size()), caseName);

// Whether the process has its SIGINT handler in place (its SigCgt mask in
// /proc), waited for up to ten seconds: before that a signal would kill it.
bool catchesSigint(pid_t pid) {
    for (int attempt = 0; attempt < 10000; ++attempt) {
        std::istringstream status(systemtest::readFile("/proc/" + std::to_string(pid) + "/status"));
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0) {
                return true;
            }
        }
        usleep(1000);
    }
    return false;
}

// A key typed before Ctrl-Break must not hide it: the command looks at the
// keyboard between pages and takes every key there. With --quiet no console
// call lets DOS see the break first. Catches a look that sees only the
// oldest key: the read then runs to its end and replaces the file.
TEST(DosCommandKeys, AKeyTypedAheadDoesNotHideCtrlBreak) {
    std::string why = programs::missing(Build::dosImage);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    setenv("PAGEWRIGHT_SOURCE_DIR", PAGEWRIGHT_SOURCE_DIR, 0);
    char pattern[] = "/tmp/pagewright-dos-keys-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string work = pattern;
    systemtest::writeFile(work + "/spicfg.txt", exampleConfig());
    systemtest::writeFile(work + "/FW.BIN", "earlier");
    systemtest::ChildSetup pipes;
    pipes.usePty = false;
    systemtest::ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_DOS_SIM_BIN, {PAGEWRIGHT_DOS_COM, "--quiet", "read", "FW.BIN"}, work, pipes));
    ASSERT_TRUE(run.typeNow("x"));
    ASSERT_TRUE(catchesSigint(run.pid())) << "the emulated PC never took its signals";
    run.sendSignal(SIGINT);
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 130) << run.status;
    EXPECT_TRUE(systemtest::readFile(work + "/FW.BIN") == "earlier") << "the read went on to its end";
    EXPECT_EQ(systemtest::folderNames(work), (std::set<std::string>{"FW.BIN", "spicfg.txt"}));
    std::string command = "rm -rf '" + work + "'";
    ASSERT_EQ(system(command.c_str()), 0);
}

}  // namespace
