// Termination signals sent to the running bench program in the middle of an
// operation, and while it waits at the menu. Whatever it was doing, it must
// end with exit code 0, the terminal as it was, the chip deselected with
// ENABLE off (as the trace of the lines shows), no temporary file left, and
// an earlier file of the typed name untouched. A write or erase under way in
// the chip is finished first: no page program is cut short on the wire, and
// the power stays on until the chip no longer shows itself busy.

#include <signal.h>
#include <sys/syscall.h>

#include <fstream>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "system/run_program.h"
#include "system/spi_trace.h"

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
    long imageSize;                 // the chip's memory in an image file of this size; 0: none
    std::vector<Step> steps;        // up to the point where the signal is sent
    const char* doneText;           // shown if the operation finished before the signal
    bool powersChip;                // ENABLE must have been on before the signal
    bool makesTemporary;            // a temporary file is there when the signal is sent
    bool erases;                    // the chip must be found erased afterwards
    int pauseMs;                    // after the last step, before the signal
};

constexpr long w25x40Size = 512l * 1024;
const std::string typedName = "a.bin";
const std::string earlierBytes = systemtest::patternBytes(65536);

// Real time on the bench makes each operation last seconds, so the signal
// lands inside it once the progress line (or the erase's notice) is shown.
// The W25X40's erase lasts about a second: long enough for the signal to
// land inside, short enough to be waited for.
const Operation operations[] = {
    {"Read",
     {"--chip", "W25X40", "--real-time"},
     0,
     {{"Q - Quit.", "4"}, {"Filename:", "a.bin\r"}, {"Addr: ", ""}},
     "Read complete.",
     true,
     true,
     false,
     0},
    {"Write",
     {"--chip", "W25X40", "--real-time"},
     0,
     {{"Q - Quit.", "5"}, {"Press Y", "y"}, {"Filename:", "a.bin\r"}, {"Addr: ", ""}},
     "Write complete.",
     true,
     false,
     false,
     0},
    {"Erase",
     {"--chip", "W25X40", "--real-time"},
     w25x40Size,
     {{"Q - Quit.", "7"}, {"Press Y", "y"}, {"Please wait", ""}},
     "Erase operation complete.",
     true,
     false,
     true,
     100},  // the notice comes just before the erase command: let the wait begin
    {"Menu", {}, 0, {{"Q - Quit.\n\r\n\r", ""}}, nullptr, false, false, false, 0},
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
// - an erase that leaves the image file short or long;
// - a page program cut short on the wire (CS raised inside its data bytes),
//   and the power cut while the chip shows a write or erase under way.
TEST_P(SignalTest, LeavesChipTerminalAndFilesSafe) {
    const SignalCase& given = GetParam();
    const Operation& operation = *given.operation;
    copyExampleConfiguration();
    systemtest::writeFile(work + "/" + typedName, earlierBytes);
    const std::string trace = root + "/trace.vcd";
    const std::string image = root + "/chip.bin";
    std::vector<std::string> args = operation.args;
    args.insert(args.end(), {"--trace", trace});
    if (operation.imageSize != 0) {
        systemtest::writeFile(image, systemtest::patternBytes(operation.imageSize));
        args.insert(args.end(), {"--image", image});
    }

    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, args, work));
    for (const Step& step : operation.steps) {
        ASSERT_TRUE(run.waitFor(step.waitFor));
        ASSERT_TRUE(run.type(step.keys));  // none: only waits until the keyboard is read
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(operation.pauseMs));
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
    ASSERT_TRUE(systemtest::expectLinesSafeAtEnd(trace));
    if (operation.powersChip) {
        EXPECT_EQ(systemtest::readTraceEnd(trace).ever1.count("ENABLE"), 1u) << "the chip was never powered";
    }
    for (const std::string& cut : systemtest::cutPagePrograms(systemtest::readSpiTrace(trace))) {
        ADD_FAILURE() << "page program cut short: " << cut;
    }
    for (const std::string& cut : systemtest::powerCutsWhileBusy(systemtest::readSpiTrace(trace), 0)) {
        ADD_FAILURE() << cut;
    }
    if (operation.imageSize != 0) {
        EXPECT_EQ(systemtest::fileSize(image), operation.imageSize);
    }
    if (operation.erases) {
        EXPECT_EQ(systemtest::readFile(image).find_first_not_of('\xff'), std::string::npos)
            << "the erase was not finished";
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
    ASSERT_TRUE(systemtest::expectLinesSafeAtEnd(trace));
    EXPECT_EQ(systemtest::folderNames(work), std::set<std::string>{"spicfg.txt"});
}

}  // namespace

namespace {

// Signals at chosen moments of a chip write, with a slow clock so that the
// moment is wide: each must wait until the write is finished in the chip.
class SignalInAWrite : public systemtest::ScratchFolder {
protected:
    // The example configuration with another clock delay (four hex digits).
    void useClockDelay(const char* delay) {
        copyExampleConfiguration();
        std::string config = systemtest::readFile(work + "/spicfg.txt");
        const size_t at = config.find("&$0002");
        ASSERT_NE(at, std::string::npos);
        config.replace(at + 2, 4, delay);
        systemtest::writeFile(work + "/spicfg.txt", config);
    }
    // The trace shows the lines left safe, no page program cut short and no
    // power cut while the chip was busy, unless after a status poll of
    // pollBound bytes (the program's bound).
    void expectWriteFinishedOnTheWire(const std::string& trace, size_t pollBound) {
        ASSERT_TRUE(systemtest::expectLinesSafeAtEnd(trace));
        const systemtest::SpiTrace spi = systemtest::readSpiTrace(trace);
        for (const std::string& cut : systemtest::cutPagePrograms(spi)) {
            ADD_FAILURE() << "page program cut short: " << cut;
        }
        for (const std::string& cut : systemtest::powerCutsWhileBusy(spi, pollBound)) {
            ADD_FAILURE() << cut;
        }
    }
};

constexpr size_t pageBytes = 256;

// Catches a page left half programmed: SIGTERM raised CS after a part of
// the page's data bytes and switched ENABLE off while the chip programmed.
TEST_F(SignalInAWrite, PageOnTheWireIsFinishedFirst) {
    useClockDelay("0080");  // 0.45 s a page
    const std::string trace = root + "/trace.vcd";
    const std::string image = root + "/chip.bin";
    const std::string fileBytes = systemtest::patternBytes(8 * pageBytes);
    systemtest::writeFile(work + "/a.bin", fileBytes);
    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN,
                          {"--chip", "W25X40", "--real-time", "--image", image, "--trace", trace},
                          work));
    ASSERT_TRUE(run.waitFor("Q - Quit.\n\r\n\r"));
    ASSERT_TRUE(run.type("5"));
    ASSERT_TRUE(run.waitFor("Press Y"));
    ASSERT_TRUE(run.type("y"));
    ASSERT_TRUE(run.waitFor("Filename:"));
    ASSERT_TRUE(run.type("a.bin\r"));
    ASSERT_TRUE(run.waitFor("Addr: 00000100h"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the second page's data
    run.sendSignal(SIGTERM);
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    EXPECT_TRUE(run.settingsKept()) << "terminal left changed";
    ASSERT_EQ(run.output.find("Addr: 00000200h"), std::string::npos)
        << "the signal came after the second page; the test missed its window";
    expectWriteFinishedOnTheWire(trace, 0);
    const std::string chip = systemtest::readFile(image);
    ASSERT_EQ(chip.size(), 512u * 1024);
    EXPECT_TRUE(chip.substr(0, 2 * pageBytes) == fileBytes.substr(0, 2 * pageBytes))
        << "the page under way was not programmed in full";
    EXPECT_EQ(chip.find_first_not_of('\xff', 2 * pageBytes), std::string::npos)
        << "a page after the signal was programmed";
}

// Catches ENABLE switched off in the middle of the status poll after a
// status-register write, while the chip showed WIP. With a chip that never
// ends the write, the poll runs to its bound (0.88 s of clocking) before the
// program ends, which gives the signal a wide window.
TEST_F(SignalInAWrite, StatusWriteIsAwaitedToTheBoundOfItsPoll) {
    useClockDelay("0400");  // 14 ms a byte: 63 status bytes at most (65535 / 400h - 1)
    const std::string trace = root + "/trace.vcd";
    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN,
                          {"--chip", "W25X40", "--real-time", "--fault", "stuck-busy", "--trace",
                           trace},
                          work));
    ASSERT_TRUE(run.waitFor("Q - Quit.\n\r\n\r"));
    ASSERT_TRUE(run.type("0"));
    ASSERT_TRUE(run.waitFor("Status Register: 0x"));
    ASSERT_TRUE(run.type("1C\r"));
    // The settle delay (0.5 s), the write enable and the write itself
    // (0.1 s), then the poll for the end of the write (0.9 s).
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    run.sendSignal(SIGINT);
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    ASSERT_EQ(run.output.find("Timed out"), std::string::npos)
        << "the signal came after the poll; the test missed its window";
    const systemtest::SpiTrace spi = systemtest::readSpiTrace(trace);
    bool statusWritten = false;
    for (const systemtest::SpiFrame& frame : spi.frames) {
        statusWritten = statusWritten || (frame.mosi.size() == 2 && frame.closed &&
                                          frame.mosi[0] == systemtest::spiWriteStatus);
    }
    ASSERT_TRUE(statusWritten) << "the signal came before the status write; the test missed its window";
    expectWriteFinishedOnTheWire(trace, 65535 / 0x400 - 1);
}

// The erase is awaited too, but it may last minutes (the W25Q128's takes 40
// s): a second signal ends the wait at once. Catches a first signal that
// cuts the erase, and a second one that does not end the program.
TEST_F(SignalInAWrite, SecondSignalEndsTheEraseWait) {
    copyExampleConfiguration();
    const std::string trace = root + "/trace.vcd";
    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {"--chip", "W25Q128", "--real-time", "--trace", trace},
                          work));
    ASSERT_TRUE(run.waitFor("Q - Quit.\n\r\n\r"));
    ASSERT_TRUE(run.type("7"));
    ASSERT_TRUE(run.waitFor("Press Y"));
    ASSERT_TRUE(run.type("y"));
    ASSERT_TRUE(run.waitFor("Please wait"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the erase command follows the notice
    run.sendSignal(SIGTERM);
    EXPECT_TRUE(run.runsFor(std::chrono::milliseconds(300))) << "the first signal cut the erase";
    run.sendSignal(SIGTERM);
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    EXPECT_TRUE(run.settingsKept()) << "terminal left changed";
    EXPECT_EQ(run.output.find("Erase operation complete."), std::string::npos);
    ASSERT_TRUE(systemtest::expectLinesSafeAtEnd(trace));
    EXPECT_EQ(systemtest::powerCutsWhileBusy(systemtest::readSpiTrace(trace), 0).size(), 1u)
        << "the second signal did not end the wait for the erase";
}

}  // namespace
