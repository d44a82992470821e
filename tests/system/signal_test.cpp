// Termination signals sent to the running bench program in the middle of an
// operation, and while it waits at the menu. Whatever it was doing, it must
// end with exit code 0, the terminal as it was, the chip deselected with
// ENABLE off (as the trace of the lines shows), no temporary file left, and
// an earlier file of the typed name untouched.

#include <signal.h>
#include <sys/syscall.h>

#include <fstream>

#include <string>
#include <vector>

#include "system/run_program.h"

namespace {

using systemtest::ProgramRun;

// Wait for the first text, then type the keys.
struct Step {
    const char* waitFor;
    const char* keys;
};

struct Operation {
    const char* name;
    std::vector<std::string> args;  // bench options besides --trace and --image
    bool withImage;                 // the chip's memory in an image file
    std::vector<Step> steps;        // up to the point where the signal is sent
    const char* doneText;           // shown if the operation finished before the signal
    bool powersChip;                // ENABLE must have been on before the signal
    bool makesTemporary;            // a temporary file is there when the signal is sent
};

constexpr unsigned long w25q128Size = 16ul * 1024 * 1024;
const std::string typedName = "a.bin";
const std::string earlierBytes = systemtest::patternBytes(65536);

// Real time on the bench makes each operation last seconds, so the signal
// lands inside it once the progress line (or the erase's notice) is shown.
const Operation operations[] = {
    {"Read",
     {"--chip", "W25X40", "--real-time"},
     false,
     {{"Q - Quit.", "4"}, {"Filename:", "a.bin\r"}, {"Addr: ", ""}},
     "Read complete.",
     true,
     true},
    {"Write",
     {"--chip", "W25X40", "--real-time"},
     false,
     {{"Q - Quit.", "5"}, {"Press Y", "y"}, {"Filename:", "a.bin\r"}, {"Addr: ", ""}},
     "Write complete.",
     true,
     false},
    {"Erase",
     {"--chip", "W25Q128", "--real-time"},
     true,
     {{"Q - Quit.", "7"}, {"Press Y", "y"}, {"Please wait", ""}},
     "Erase operation complete.",
     true,
     false},
    {"Menu", {}, false, {{"Q - Quit.\n\r\n\r", ""}}, nullptr, false, false},
};

struct SignalCase {
    const Operation* operation;
    int signal;
    const char* signalName;
};

// Test names and failure messages show the case by its names.
void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.operation->name << " " << c.signalName;
}

class SignalTest : public systemtest::ScratchFolder,
                   public testing::WithParamInterface<SignalCase> {};

// Catches, per operation and signal:
// - a signal that kills the program outright or ends it with another code;
// - the terminal left raw (settings not restored on that path);
// - CS left low or ENABLE left on (the lines not made safe, or a byte cut
//   in half) — read from the trace's last values;
// - the read's hidden temporary file left behind, or the earlier file of the
//   typed name replaced, truncated or removed;
// - an erase that leaves the image file short or long.
TEST_P(SignalTest, LeavesChipTerminalAndFilesSafe) {
    const SignalCase& given = GetParam();
    const Operation& operation = *given.operation;
    copyExampleConfiguration();
    systemtest::writeFile(work + "/" + typedName, earlierBytes);
    const std::string trace = root + "/trace.vcd";
    const std::string image = root + "/chip.bin";
    std::vector<std::string> args = operation.args;
    args.insert(args.end(), {"--trace", trace});
    if (operation.withImage) {
        args.insert(args.end(), {"--image", image});
    }

    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, args, work));
    for (const Step& step : operation.steps) {
        ASSERT_TRUE(run.waitFor(step.waitFor));
        ASSERT_TRUE(run.type(step.keys));  // none: only waits until the keyboard is read
    }
    if (operation.makesTemporary) {
        // Else the check that none is left behind would prove nothing.
        std::set<std::string> names = systemtest::folderNames(work);
        names.erase("spicfg.txt");
        names.erase(typedName);
        ASSERT_EQ(names.size(), 1u) << "no temporary file being written";
        const std::string& temporary = *names.begin();
        EXPECT_EQ(temporary.rfind("." + typedName + ".", 0), 0u) << temporary;
        EXPECT_EQ(temporary.substr(temporary.size() - 4), ".tmp") << temporary;
    }
    run.sendSignal(given.signal);
    ASSERT_TRUE(run.finish());

    if (operation.doneText != nullptr) {
        ASSERT_EQ(run.output.find(operation.doneText), std::string::npos)
            << "the operation finished before the signal; the test missed its window";
    }
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    EXPECT_TRUE(run.settingsKept()) << "terminal left changed";
    EXPECT_EQ(systemtest::folderNames(work),
              (std::set<std::string>{"spicfg.txt", typedName}));
    EXPECT_TRUE(systemtest::readFile(work + "/" + typedName) == earlierBytes)
        << "the earlier file was changed";
    systemtest::TraceEnd lines = systemtest::readTraceEnd(trace);
    ASSERT_TRUE(lines.complete) << "no trace written";
    EXPECT_EQ(lines.last["CS"], '1') << "chip left selected";
    EXPECT_EQ(lines.last["ENABLE"], '0') << "chip left powered";
    if (operation.powersChip) {
        EXPECT_EQ(lines.ever1.count("ENABLE"), 1u) << "the chip was never powered";
    }
    if (operation.withImage) {
        EXPECT_EQ(systemtest::fileSize(image), static_cast<long>(w25q128Size));
    }
    // Else the shell's prompt would follow on the progress line.
    ASSERT_GE(run.output.size(), 2u);
    EXPECT_EQ(run.output.substr(run.output.size() - 2), "\n\r")
        << "output does not end on a fresh line: " << ProgramRun::printable(run.tail());
}

std::vector<SignalCase> allCases() {
    const std::pair<int, const char*> signals[] = {
        {SIGINT, "Sigint"}, {SIGTERM, "Sigterm"}, {SIGHUP, "Sighup"}};
    std::vector<SignalCase> cases;
    for (const Operation& operation : operations) {
        for (const auto& [number, name] : signals) {
            cases.push_back({&operation, number, name});
        }
    }
    // The other signals whose default would end the program, during the
    // read, which has the most to leave behind.
    const std::pair<int, const char*> others[] = {
        {SIGQUIT, "Sigquit"}, {SIGUSR1, "Sigusr1"},     {SIGUSR2, "Sigusr2"}, {SIGALRM, "Sigalrm"},
        {SIGXCPU, "Sigxcpu"}, {SIGVTALRM, "Sigvtalrm"}, {SIGPWR, "Sigpwr"},   {SIGRTMIN + 2, "Sigrtmin2"}};
    for (const auto& [number, name] : others) {
        cases.push_back({&operations[0], number, name});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, SignalTest, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.operation->name) + "_" +
                                    info.param.signalName;
                         });

}  // namespace

namespace {

// Catches a termination that waits forever while the console's output is
// blocked (standard output a pipe nobody reads): the write is retried and
// the chip stays powered.
class BlockedOutput : public systemtest::ScratchFolder {};

bool blockedInWrite(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string number;
    std::string fd;
    return (in >> number >> fd) && number == std::to_string(SYS_write) && fd == "0x1";
}

TEST_F(BlockedOutput, TerminationIsActedOnWhileTheWriteWaits) {
    copyExampleConfiguration();
    const std::string trace = root + "/trace.vcd";
    systemtest::ChildSetup pipes;
    pipes.usePty = false;
    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {"--chip", "W25Q128", "--trace", trace}, work, pipes));
    ASSERT_TRUE(run.waitFor("Q - Quit."));
    ASSERT_TRUE(run.type("4a.bin\r"));  // a megabyte of progress lines: the pipe fills
    bool blocked = false;
    for (int tries = 0; tries < 6000 && !blocked; ++tries) {
        blocked = blockedInWrite(run.pid());
        if (!blocked) {
            usleep(10000);
        }
    }
    ASSERT_TRUE(blocked) << "the program never blocked on its output";
    run.sendSignal(SIGTERM);
    ASSERT_TRUE(run.finishUnread());
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    systemtest::TraceEnd lines = systemtest::readTraceEnd(trace);
    ASSERT_TRUE(lines.complete) << "no trace written";
    EXPECT_EQ(lines.last["CS"], '1') << "chip left selected";
    EXPECT_EQ(lines.last["ENABLE"], '0') << "chip left powered";
    EXPECT_EQ(systemtest::folderNames(work), std::set<std::string>{"spicfg.txt"});
}

}  // namespace
