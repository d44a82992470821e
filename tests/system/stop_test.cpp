// Ctrl-Z and "fg" from a job-control shell, and a stop from outside. While
// stopped, the terminal must be as it was found and the chip deselected with
// ENABLE off; once continued, the program must read its keys one by one
// again and finish what it was doing as if nothing had happened.

#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "system/run_program.h"

namespace {

using systemtest::ProgramRun;

const char ctrlZ[] = "\x1a";

// The values ENABLE takes in a trace, in order, each with the value CS had
// at that moment.
struct EnableChange {
    char enable;
    char cs;
};

std::vector<EnableChange> enableChanges(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::string enableCode;
    std::string csCode;
    char cs = 'x';
    std::vector<EnableChange> changes;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string keyword, type, width, code, name;
        words >> keyword;
        if (keyword == "$var" && (words >> type >> width >> code >> name)) {
            if (name == "ENABLE") {
                enableCode = code;
            } else if (name == "CS") {
                csCode = code;
            }
            continue;
        }
        if (line.size() < 2 || (line[0] != '0' && line[0] != '1')) {
            continue;
        }
        std::string id = line.substr(1);
        if (id == csCode) {
            cs = line[0];
        } else if (id == enableCode && (changes.empty() || changes.back().enable != line[0])) {
            changes.push_back({line[0], cs});
        }
    }
    return changes;
}

// ENABLE's values from its first switch on, as the trace shows them; each
// switch off must come with the chip deselected.
std::string enableValuesFromFirstOn(const std::string& trace) {
    std::string values;
    for (const EnableChange& change : enableChanges(trace)) {
        if (!values.empty() || change.enable == '1') {
            values += change.enable;
        }
        if (change.enable == '0') {
            EXPECT_EQ(change.cs, '1') << "power cut with the chip selected";
        }
    }
    return values;
}

struct StopCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> steps;  // wait for, then type
    const char* afterResume;  // typed once the program runs again
    const char* enableValues;  // ENABLE from its first switch on, as the trace shows it
};

void PrintTo(const StopCase* c, std::ostream* out) {
    *out << c->name;
}

const StopCase stopCases[] = {
    // Catches the terminal left in line mode with echo after "fg" (keys
    // would need Enter, Esc would do nothing).
    {"AtTheMenu", {{"Q - Quit.\n\r\n\r", ctrlZ}}, "9", "10"},
    // Catches the chip left powered while the program is stopped, and a
    // read that does not carry on with the chip powered again.
    {"AtTheFileName", {{"Q - Quit.\n\r\n\r", "4"}, {"Filename:", ctrlZ}}, "a.bin\r", "1010"},
    // With its trace written, a read lasts long enough for the stop to land
    // in the middle.
    {"DuringARead",
     {{"Q - Quit.\n\r\n\r", "4"}, {"Filename:", "a.bin\r"}, {"Addr: 000", ctrlZ}},
     "",
     "1010"},
};

class StopTest : public systemtest::ScratchFolder,
                 public testing::WithParamInterface<const StopCase*> {};

TEST_P(StopTest, TerminalAndLinesAreSafeWhileStoppedAndComeBackAfter) {
    const StopCase& given = *GetParam();
    copyExampleConfiguration();
    const std::string trace = root + "/trace.vcd";
    const std::string image = root + "/chip.bin";
    const std::string chipBytes = systemtest::patternBytes(512 * 1024);
    systemtest::writeFile(image, chipBytes);
    systemtest::ChildSetup setup;
    setup.jobControl = true;
    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN,
                          {"--chip", "W25X40", "--image", image, "--trace", trace},
                          work, setup));
    for (const auto& [waitFor, keys] : given.steps) {
        ASSERT_TRUE(run.waitFor(waitFor));
        ASSERT_TRUE(run.type(keys));
    }
    ASSERT_TRUE(run.waitFor("[stopped]"));
    ASSERT_EQ(run.output.find("Read complete."), std::string::npos) << "stopped too late";
    EXPECT_TRUE(run.settingsKept()) << "terminal left raw while stopped";
    run.resetSettings();  // what a shell does to its terminal meanwhile
    run.sendSignal(SIGUSR1);  // fg
    ASSERT_TRUE(run.waitForRawInput());
    ASSERT_TRUE(run.type(given.afterResume));
    ASSERT_TRUE(run.waitFor("Press a key."));
    ASSERT_TRUE(run.type("x"));
    ASSERT_TRUE(run.waitFor("Q - Quit.\n\r\n\r"));
    ASSERT_TRUE(run.type("q"));
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    EXPECT_TRUE(run.settingsKept()) << "terminal left changed";

    const std::string values = enableValuesFromFirstOn(trace);
    EXPECT_EQ(values, given.enableValues);
    if (std::string(given.name) != "AtTheMenu") {
        EXPECT_NE(run.output.find("Read complete. Data saved."), std::string::npos);
        EXPECT_TRUE(systemtest::readFile(work + "/a.bin") == chipBytes)
            << "the image read across the stop differs from the chip";
    } else {
        EXPECT_NE(run.output.find("Status register: "), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPlace, StopTest, testing::ValuesIn([] {
                             std::vector<const StopCase*> cases;
                             for (const StopCase& given : stopCases) {
                                 cases.push_back(&given);
                             }
                             return cases;
                         }()),
                         [](const testing::TestParamInfo<const StopCase*>& info) {
                             return std::string(info.param->name);
                         });

class CommandStopTest : public systemtest::ScratchFolder {};

// Catches a command that never stops on Ctrl-Z: it reads no keys, so the
// page boundary must be a point where a stop is carried out, with the chip
// unpowered while stopped and powered again to finish.
TEST_F(CommandStopTest, ReadStopsBetweenPagesAndFinishesAfterFg) {
    copyExampleConfiguration();
    // In real time at a slow clock, 16 pages of about 55 ms each: long
    // enough for the stop to land among them, short enough for a test.
    std::string config = systemtest::readFile(work + "/spicfg.txt");
    const size_t delay = config.find("&$0002");
    const size_t entry = config.find("$12 $0800");
    ASSERT_NE(delay, std::string::npos);
    ASSERT_NE(entry, std::string::npos);
    config.replace(delay, 6, "&$0010");
    config.replace(entry, 9, "$12 $0010");
    systemtest::writeFile(work + "/spicfg.txt", config);
    const std::string trace = root + "/trace.vcd";
    const std::string image = root + "/chip.bin";
    const std::string chipBytes = systemtest::patternBytes(512 * 1024);
    systemtest::writeFile(image, chipBytes);
    systemtest::ChildSetup setup;
    setup.jobControl = true;
    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN,
                          {"--chip", "W25X40", "--real-time", "--image", image, "--trace", trace,
                           "read", "a.bin"},
                          work, setup));
    ASSERT_TRUE(run.waitFor("reading"));
    ASSERT_TRUE(run.typeNow(ctrlZ));  // the terminal sends SIGTSTP; a command reads no keys
    ASSERT_TRUE(run.waitFor("[stopped]"));
    ASSERT_EQ(run.output.find("read: "), std::string::npos) << "stopped too late";
    EXPECT_TRUE(run.settingsKept()) << "terminal left changed while stopped";
    run.sendSignal(SIGUSR1);  // fg
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    EXPECT_NE(run.output.find("read: 4096 bytes"), std::string::npos);
    EXPECT_TRUE(systemtest::readFile(work + "/a.bin") == chipBytes.substr(0, 4096));
    const std::string values = enableValuesFromFirstOn(trace);
    EXPECT_EQ(values, "1010") << "the chip not unpowered while stopped";
}

class StopFromOutside : public systemtest::ScratchFolder {};

// Catches a terminal left in line mode when the program was stopped by
// SIGSTOP, which it cannot see, and its shell reset the terminal.
TEST_F(StopFromOutside, ContinuedProgramReadsKeysOneByOneAgain) {
    copyExampleConfiguration();
    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {}, work));
    ASSERT_TRUE(run.waitFor("Q - Quit.\n\r\n\r"));
    ASSERT_TRUE(run.type(""));
    const pid_t pid = run.pid();
    run.sendSignal(SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    run.resetSettings();
    run.sendSignal(SIGCONT);
    ASSERT_TRUE(run.waitForRawInput());
    ASSERT_TRUE(run.type("9"));
    ASSERT_TRUE(run.waitFor("Press a key."));
    ASSERT_TRUE(run.type("xq"));
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    EXPECT_TRUE(run.settingsKept()) << "terminal left changed";
}

}  // namespace

namespace {

// The job's own process: the one child of the job shell.
pid_t jobOf(pid_t shell) {
    std::ifstream in("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children");
    pid_t job = -1;
    in >> job;
    return job;
}

class CommandContinueTest : public systemtest::ScratchFolder {};

// Catches a continue lost while a stop was held back by a page program on
// the wire: the program stopped itself later and waited for a second
// continue that never came.
TEST_F(CommandContinueTest, ContinueWhileTheStopIsHeldBackIsNotLost) {
    copyExampleConfiguration();
    std::string config = systemtest::readFile(work + "/spicfg.txt");
    const size_t delay = config.find("&$0002");
    ASSERT_NE(delay, std::string::npos);
    config.replace(delay, 6, "&$0080");  // about 0.45 s a page program on the wire
    systemtest::writeFile(work + "/spicfg.txt", config);
    systemtest::writeFile(work + "/a.bin", systemtest::patternBytes(2 * 256));
    systemtest::ChildSetup setup;
    setup.jobControl = true;
    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN,
                          {"--chip", "W25X40", "--real-time", "write", "--no-erase", "--no-verify", "--start",
                           "0", "a.bin"},
                          work, setup));
    ASSERT_TRUE(run.waitFor("writing"));
    ASSERT_TRUE(run.runsFor(std::chrono::milliseconds(120)));  // into the first page's data bytes
    const pid_t job = jobOf(run.pid());
    ASSERT_GT(job, 0);
    kill(job, SIGTSTP);
    ASSERT_TRUE(run.runsFor(std::chrono::milliseconds(40)));
    kill(job, SIGCONT);
    ASSERT_TRUE(run.runsFor(std::chrono::milliseconds(1500)) || run.output.find("write: ") != std::string::npos);
    if (run.output.find("[stopped]") != std::string::npos) {
        run.sendSignal(SIGUSR1);  // fg, so that the run can end
        ADD_FAILURE() << "the program stopped after the continue";
    }
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    EXPECT_NE(run.output.find("write: 512 bytes"), std::string::npos) << ProgramRun::printable(run.tail());
}

}  // namespace
