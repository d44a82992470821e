// The command line of the unchanged pagewright on an emulated ppdev: a port
// that cannot be reached and a port lost in the middle of a read end the
// command with status 1 and the port's reason on one line, and a read lost
// half way leaves the earlier file as it was.

#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "system/emulated_ppdev_fixture.h"
#include "system/run_program.h"

namespace {

using emulatedppdev::configuration;
using emulatedppdev::tool;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class CommandPort : public systemtest::ScratchFolder {
protected:
    void SetUp() override {
        systemtest::ScratchFolder::SetUp();
        systemtest::writeFile(work + "/spicfg.txt", configuration);
        setenv("PAGEWRIGHT_PPDEV_LIBRARY", PAGEWRIGHT_PPDEV_LIBRARY, 1);
    }

    Outcome run(const std::string& toolOptions, const std::string& words) {
        std::string command = "cd '" + work + "' && '" + tool + "' " + toolOptions + " -- '" +
                              PAGEWRIGHT_BIN + "' " + words + " </dev/null >'" + root + "/out' 2>'" +
                              root + "/err'";
        int raw = system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, systemtest::readFile(root + "/out"),
                systemtest::readFile(root + "/err")};
    }

    // The shortest time between two changes of the lines, ns, in a trace of
    // id on a port whose accesses take accessNs each.
    long long shortestPhase(const char* accessNs) {
        const std::string trace = root + "/lines.vcd";
        Outcome id = run(std::string("--trace-resolution 1ns --access-ns ") + accessNs + " --trace '" +
                             trace + "'",
                         "id");
        EXPECT_EQ(id.status, 0) << id.err;
        std::string text = systemtest::readFile(trace);
        std::vector<long long> stamps;
        for (size_t hash = text.find("\n#", text.find("$enddefinitions")); hash != std::string::npos;
             hash = text.find("\n#", hash + 1)) {
            stamps.push_back(std::stoll(text.substr(hash + 2)));
        }
        EXPECT_GT(stamps.size(), 200u);
        long long shortest = stamps.size() > 1 ? stamps[1] - stamps[0] : 0;
        for (size_t i = 2; i < stamps.size(); ++i) {
            shortest = std::min(shortest, stamps[i] - stamps[i - 1]);
        }
        return shortest;
    }
};

// Catch a clock phase of the native bit loops shorter than the clock delay,
// on a port whose accesses are free and on one where each takes 1 us and
// changes its line at its end (an ISA-speed port): the waits count the
// accesses' time toward the phase, but never below one input clock at d = 1
// (838.1 ns, 839 whole ns) between any two changes of the lines.
TEST_F(CommandPort, NoPhaseShorterThanTheClockDelayOnAFreePort) {
    EXPECT_GE(shortestPhase("0"), 839);
}

// At d = 3 the waits, not the accesses, make the phases: 2514.3 ns, 2515
// whole.
TEST_F(CommandPort, NoPhaseShorterThanTheClockDelayOnAnIsaSpeedPort) {
    std::string config = configuration;
    config.replace(config.find("&$0001"), 6, "&$0003");
    systemtest::writeFile(work + "/spicfg.txt", config);
    EXPECT_GE(shortestPhase("1000"), 2515);
}

TEST_F(CommandPort, ReadOnAPortThatAnswers) {
    const std::string image = root + "/chip.bin";
    systemtest::writeFile(image, systemtest::patternBytes(512 * 1024));
    Outcome read = run("--image '" + image + "'", "--quiet read fw.bin");
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out.rfind("read: 4096 bytes from 12 \"4K\" into fw.bin in ", 0), 0u) << read.out;
    EXPECT_TRUE(systemtest::readFile(work + "/fw.bin") == systemtest::patternBytes(4096));
}

// Catches a port that cannot be opened taken for a chip that is absent (4).
TEST_F(CommandPort, PortThatCannotBeReachedIsAFailure) {
    Outcome id = run("--fault eacces", "id");
    EXPECT_EQ(id.status, 1);
    EXPECT_EQ(id.out, "");
    EXPECT_EQ(id.err.rfind("pagewright: ", 0), 0u) << id.err;
    EXPECT_NE(id.err.find("permission denied on /dev/parport0"), std::string::npos) << id.err;
    EXPECT_EQ(id.err.find('\r'), std::string::npos) << "not one line: " << id.err;
    EXPECT_EQ(id.err.find('\n'), id.err.size() - 1) << "not one line: " << id.err;
}

// Catches a read that saves its pages of nothing over the earlier file, or
// reports success.
TEST_F(CommandPort, PortLostDuringAReadKeepsTheEarlierFile) {
    systemtest::writeFile(work + "/fw.bin", "earlier");
    Outcome read = run("--fault vanish-after=20000", "read fw.bin");
    EXPECT_EQ(read.status, 1);
    EXPECT_EQ(read.out, "");
    EXPECT_NE(read.err.find("stopped answering"), std::string::npos) << read.err;
    EXPECT_NE(read.err.find("No such device"), std::string::npos) << read.err;
    EXPECT_EQ(read.err.find('\n'), read.err.size() - 1) << "not one line: " << read.err;
    EXPECT_EQ(systemtest::readFile(work + "/fw.bin"), "earlier");
    EXPECT_EQ(systemtest::folderNames(work), (std::set<std::string>{"fw.bin", "spicfg.txt"}));
}

// The faults of a marginal connection reach the emulated ppdev's lines too:
// the check names the one armed. A case each, so that the checks, which
// wait in real time, run side by side.
struct LineFaultCase {
    const char* name;
    const char* fault;
    int status;
    const char* said;
};

class CommandPortLineFault : public CommandPort, public ::testing::WithParamInterface<LineFaultCase> {};

TEST_P(CommandPortLineFault, CheckNamesIt) {
    const LineFaultCase& c = GetParam();
    Outcome check = run(std::string("--fault ") + c.fault, "check");
    EXPECT_EQ(check.status, c.status) << c.fault << ": " << check.err;
    if (c.status == 1) {
        // Catches a port lost during the check taken for a chip that is absent.
        EXPECT_EQ(check.out, "");
    }
    EXPECT_NE((c.status == 1 ? check.err : check.out).find(c.said), std::string::npos) << check.out << check.err;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CommandPortLineFault,
    ::testing::Values(LineFaultCase{"MisoLate", "miso-late", 3, "pattern: every byte reads shifted by one bit"},
                      LineFaultCase{"MisoLow", "miso-low", 4, "pattern: MISO stays low"},
                      LineFaultCase{"BoardPower", "board-power", 0, "power: the chip answers with ENABLE off"},
                      LineFaultCase{"PortLost", "vanish-after=3000", 1, "No such device"}),
    [](const ::testing::TestParamInfo<LineFaultCase>& info) { return std::string(info.param.name); });

}  // namespace
