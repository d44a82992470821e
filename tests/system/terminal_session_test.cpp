#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A scratch folder to run the program in, removed afterwards.
class ScratchFolder : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pagewright-session-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + folder + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    void copyExampleConfiguration() {
        std::string command = std::string("cp '") + PAGEWRIGHT_SOURCE_DIR +
                              "/examples/spicfg.txt' '" + folder + "/spicfg.txt'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    std::string folder;
};

struct TerminalRun {
    std::string output;     // every byte the program wrote to its terminal
    int status = -1;        // as waitpid gives it
    bool settingsKept = false;  // the terminal's settings after equal those before
};

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Runs the program on a fresh pseudo-terminal in folder. Once the menu shows,
// q is typed. The terminal's own side stays open here, so its settings can
// be read after the program has ended.
TerminalRun runUnderTerminal(const std::string& folder) {
    TerminalRun run;
    int master = -1;
    int slave = -1;
    struct winsize size = {25, 80, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "openpty: " << strerror(errno);
        return run;
    }
    termios before;
    tcgetattr(slave, &before);
    pid_t child = fork();
    if (child == 0) {
        close(master);
        if (chdir(folder.c_str()) != 0 || login_tty(slave) != 0) {
            _exit(126);
        }
        execl(PAGEWRIGHT_BIN, PAGEWRIGHT_BIN, static_cast<char*>(nullptr));
        _exit(127);
    }
    // A bound for a program that hangs, so the test fails instead of
    // waiting forever; not a timing check.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool quitTyped = false;
    bool ended = false;
    while (!ended) {
        struct pollfd ready = {master, POLLIN, 0};
        bool exited = waitpid(child, &run.status, WNOHANG) == child;
        while (poll(&ready, 1, exited ? 0 : 50) > 0) {
            char bytes[4096];
            ssize_t got = read(master, bytes, sizeof bytes);
            if (got <= 0) {
                break;
            }
            run.output.append(bytes, static_cast<size_t>(got));
        }
        ended = exited;
        if (!quitTyped && run.output.find("Q - Quit.") != std::string::npos) {
            quitTyped = write(master, "q", 1) == 1;
        }
        if (!ended && std::chrono::steady_clock::now() > giveUp) {
            kill(child, SIGKILL);
            waitpid(child, &run.status, 0);
            ADD_FAILURE() << "the program did not end; it wrote: " << run.output;
            break;
        }
    }
    termios after;
    tcgetattr(slave, &after);
    run.settingsKept = sameSettings(before, after);
    close(master);
    close(slave);
    return run;
}

// Catches a terminal left raw when the program ends at the port: either it
// cannot reach one (the usual case on a build machine) and says so after
// "OK ", or it reaches one and shows the menu, where q quits.
TEST_F(ScratchFolder, TerminalSettingsSurviveARun) {
    copyExampleConfiguration();
    TerminalRun run = runUnderTerminal(folder);
    EXPECT_TRUE(run.settingsKept) << "terminal left changed";
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(run.output.rfind("Loading config file... OK ", 0), 0u) << run.output;
    bool portError = run.output.find("\n\rCannot reach the parallel port at 0378h.\n\r") !=
                     std::string::npos;
    bool menuShown = run.output.find("Q - Quit.\n\r") != std::string::npos;
    EXPECT_TRUE(portError || menuShown) << run.output;
}

// Catches output translated by the terminal (LF turned into CR LF), and
// anything printed before or after the message of a missing configuration.
TEST_F(ScratchFolder, MissingConfigurationPrintsExactlyItsMessage) {
    TerminalRun run = runUnderTerminal(folder);
    EXPECT_TRUE(run.settingsKept) << "terminal left changed";
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(run.output, "Loading config file... \n\rCant find file: spiconf.txt\n\r");
}

}  // namespace
