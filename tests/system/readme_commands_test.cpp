// The README's commands for the emulated PC and for DOSBox, run as written
// from the top of a tree after the Quick start: a folder that holds the
// examples and build/ (this build) as a fresh clone does once
// ./run-tests.sh has built it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "system/run_program.h"

namespace {

// The commands of the first code block after heading that holds text: in a
// block marked sh every line, in another the lines shown after a "$ "
// prompt. Empty when there is none.
std::string readmeCommands(const std::string& heading, const std::string& text) {
    std::stringstream readme(systemtest::readFile(std::string(PAGEWRIGHT_SOURCE_DIR) + "/README.md"));
    std::string line;
    bool inSection = false;
    bool inBlock = false;
    bool shell = false;
    std::string commands;
    while (std::getline(readme, line)) {
        if (line.rfind("## ", 0) == 0) {
            if (inSection && !inBlock) {
                break;
            }
            inSection = line == heading;
        } else if (inSection && !inBlock && line.rfind("```", 0) == 0) {
            inBlock = true;
            shell = line == "```sh";
            commands.clear();
        } else if (inBlock && line == "```") {
            inBlock = false;
            if (commands.find(text) != std::string::npos) {
                return commands;
            }
        } else if (inBlock && shell) {
            commands += line + "\n";
        } else if (inBlock && line.rfind("$ ", 0) == 0) {
            commands += line.substr(2) + "\n";
        }
    }
    return "";
}

bool onPath(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

class ReadmeCommands : public systemtest::ScratchFolder {
protected:
    void SetUp() override {
        systemtest::ScratchFolder::SetUp();
        std::string binary = PAGEWRIGHT_SIM_BIN;
        build = binary.substr(0, binary.rfind('/'));
        ASSERT_EQ(symlink(build.c_str(), (work + "/build").c_str()), 0);
        ASSERT_EQ(symlink((std::string(PAGEWRIGHT_SOURCE_DIR) + "/examples").c_str(),
                          (work + "/examples").c_str()),
                  0);
    }

    bool built(const std::string& path) {
        struct stat info;
        return stat((build + "/" + path).c_str(), &info) == 0;
    }

    // Runs the commands in bash from the top of the tree, with no display
    // (as on a server or in CI), stopping at the first that fails; gives the
    // exit status, the output in out.
    int run(const std::string& commands) {
        systemtest::writeFile(root + "/commands.sh", commands);
        std::string command = "cd '" + work + "' && HOME='" + root +
                              "' timeout 30 env -u DISPLAY -u WAYLAND_DISPLAY bash -e '" + root +
                              "/commands.sh' </dev/null >'" + root + "/out' 2>&1";
        int raw = system(command.c_str());
        out = systemtest::readFile(root + "/out");
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    std::string build;
    std::string out;
};

// Catches a command that is not on the PATH after the Quick start, or a
// folder without spicfg.txt ("Cant find file").
TEST_F(ReadmeCommands, EmulatedPcRunsAsWritten) {
    if (!built("pagewright-dos-sim")) {
        GTEST_SKIP() << "pagewright-dos-sim is not built here (Unicorn or Capstone missing)";
    }
    if (!built("dos/PAGEWRIGHT.COM")) {
        GTEST_SKIP() << "PAGEWRIGHT.COM is not built here (no DOS toolchain build)";
    }
    std::string commands = readmeCommands("## The emulated PC", "printf");
    ASSERT_FALSE(commands.empty()) << "no session in the README's section on the emulated PC";
    EXPECT_EQ(run(commands), 0) << out;
    EXPECT_NE(out.find("EEPROM ID byte(s): 12 "), std::string::npos) << out;
}

// Catches a DOSBox recipe that needs a display (a window that never opens
// here), or one that waits for keys nobody types.
TEST_F(ReadmeCommands, DosboxRunsWithoutADisplayAsWritten) {
    if (!onPath("dosbox")) {
        GTEST_SKIP() << "dosbox is not installed";
    }
    if (!built("dos/PAGEWRIGHT.COM")) {
        GTEST_SKIP() << "PAGEWRIGHT.COM is not built here (no DOS toolchain build)";
    }
    std::string commands = readmeCommands("## Running it on DOS", "dosbox ");
    ASSERT_FALSE(commands.empty()) << "no DOSBox recipe in the README's section on DOS";
    EXPECT_EQ(run(commands), 0) << out;
    EXPECT_NE(out.find("Status register: "), std::string::npos) << out;
    EXPECT_NE(out.find("Q - Quit."), std::string::npos) << out;
}

}  // namespace
