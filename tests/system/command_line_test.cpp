// The two programs' command lines as a user tries them: --help and --version
// answer and end, anything else is refused with the usage on standard error
// and status 2 before the program starts; what --help says about the
// installed example configuration is what the README and the manual pages say.

#include <sys/wait.h>

#include <string>
#include <vector>

#include "system/run_program.h"

namespace {

const char userExample[] = "/usr/local/share/doc/pagewright/examples/spicfg.txt";
const char packageExample[] = "/usr/share/doc/pagewright/examples/spicfg.txt";

struct Outcome {
    int status = -1;  // exit status, -1 if it did not exit normally
    std::string out;
    std::string err;
};

class CommandLine : public systemtest::ScratchFolder {
protected:
    // Runs the program in the work folder with no input, its standard output
    // and error kept apart.
    Outcome run(const std::string& binary, const std::string& arguments) {
        std::string command = "cd '" + work + "' && '" + binary + "' " + arguments +
                              " </dev/null >'" + root + "/out' 2>'" + root + "/err'";
        int raw = system(command.c_str());
        Outcome outcome;
        outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        outcome.out = systemtest::readFile(root + "/out");
        outcome.err = systemtest::readFile(root + "/err");
        return outcome;
    }
};

// The version in a manual page's title line: .TH NAME 1 "date" "Pagewright X.YZ".
std::string manualVersion(const std::string& page) {
    std::string text = systemtest::readFile(std::string(PAGEWRIGHT_SOURCE_DIR) + "/docs/" + page);
    const std::string marker = "\"Pagewright ";
    size_t start = text.find(marker);
    if (start == std::string::npos) {
        return "";
    }
    start += marker.size();
    size_t end = text.find_first_not_of("0123456789.", start);
    if (end == std::string::npos || text[end] != '"') {
        return "";
    }
    return text.substr(start, end - start);
}

struct Program {
    const char* name;
    const char* binary;
    const char* page;
};

const Program programs[] = {
    {"pagewright", PAGEWRIGHT_BIN, "pagewright.1"},
    {"pagewright-sim", PAGEWRIGHT_SIM_BIN, "pagewright-sim.1"},
};

// Catches --help taken for a start of the program, and a usage that leaves
// out where the example configuration is and that it must be copied.
TEST_F(CommandLine, HelpPrintsTheUsageAndWhereTheExampleIs) {
    for (const Program& program : programs) {
        SCOPED_TRACE(program.name);
        Outcome help = run(program.binary, "--help");
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.rfind(std::string("usage: ") + program.name, 0), 0u) << help.out;
        EXPECT_NE(help.out.find(userExample), std::string::npos) << help.out;
        EXPECT_NE(help.out.find(packageExample), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("copy the example into the working"), std::string::npos);
        EXPECT_EQ(help.out.find("Loading config file"), std::string::npos);
    }
}

// Catches a version that is missing, or differs from the one the manual
// pages carry.
TEST_F(CommandLine, VersionIsTheReleaseOfTheManualPages) {
    for (const Program& program : programs) {
        SCOPED_TRACE(program.name);
        Outcome version = run(program.binary, "--version");
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.err, "");
        ASSERT_NE(manualVersion(program.page), "");
        EXPECT_EQ(version.out, std::string(program.name) + " " + manualVersion(program.page) + "\n");
    }
}

// Catches --help or --version reporting success when its text could not be
// written (standard output on a full disk): a script would take it as shown.
// Both programs; the bench's --list-chips too, and the result line of a
// command, which a full disk used to swallow with status 0.
TEST_F(CommandLine, UnwrittenHelpOrVersionIsAFailure) {
    copyExampleConfiguration();
    struct Case {
        const Program& program;
        const char* words;
        const char* err;  // standard error starts so
    };
    const Case cases[] = {
        {programs[0], "--help", "pagewright: cannot write "},
        {programs[0], "--version", "pagewright: cannot write "},
        {programs[1], "--help", "pagewright-sim: cannot write "},
        {programs[1], "--version", "pagewright-sim: cannot write "},
        {programs[1], "--list-chips", "pagewright-sim: cannot write "},
        {programs[1], "id", "pagewright-sim: the result line could not be written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program.name) + " " + c.words);
        std::string command = "cd '" + work + "' && '" + c.program.binary + "' " + c.words +
                              " </dev/null >>/dev/full 2>'" + root + "/err'";
        int raw = system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 1);
        std::string err = systemtest::readFile(root + "/err");
        EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
    }
}

// Catches an argument that is ignored (the program starting anyway), or
// refused with another status, or with the whole usage instead of one line
// and where to look.
TEST_F(CommandLine, AnyOtherArgumentIsRefusedInOneLine) {
    struct Refused {
        const Program& program;
        const char* arguments;
        const char* named;  // the argument the message names
    };
    const Refused cases[] = {
        {programs[0], "-h", "'-h'"},
        {programs[0], "spicfg.txt", "'spicfg.txt'"},
        {programs[0], "''", "''"},
        {programs[0], "--help extra", "'extra'"},
        {programs[0], "--version --help", "'--help'"},
        {programs[1], "--versions", "--versions"},
        {programs[1], "--version=1", "--version"},
    };
    copyExampleConfiguration();
    for (const Refused& given : cases) {
        SCOPED_TRACE(std::string(given.program.name) + " " + given.arguments);
        Outcome refused = run(given.program.binary, given.arguments);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.out, "") << "the program started";
        EXPECT_EQ(refused.err.rfind(std::string(given.program.name) + ": ", 0), 0u) << refused.err;
        EXPECT_NE(refused.err.find(given.named), std::string::npos) << refused.err;
        EXPECT_EQ(refused.err.find("usage: "), std::string::npos) << refused.err;
        const std::string tryHelp = std::string("\nTry '") + given.program.name + " --help'.\n";
        EXPECT_EQ(refused.err.find(tryHelp), refused.err.size() - tryHelp.size()) << refused.err;
        EXPECT_EQ(refused.err.find('\n'), refused.err.size() - tryHelp.size()) << "not one line";
    }
}

// Catches an unknown chip answered with the whole usage instead of the
// names that would do, on one line.
TEST_F(CommandLine, UnknownChipListsTheModelsOnOneLine) {
    // The models as --list-chips names them, one a line.
    std::string listing = run(PAGEWRIGHT_SIM_BIN, "--list-chips").out;
    std::string models;
    for (size_t at = 0; at < listing.size(); at = listing.find('\n', at) + 1) {
        models += (models.empty() ? "" : ", ") + listing.substr(at, listing.find(' ', at) - at);
    }
    Outcome refused = run(PAGEWRIGHT_SIM_BIN, "--chip W25Q256");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "pagewright-sim: unknown chip W25Q256; the models are " + models + "\n");
    EXPECT_NE(models.find("W25X40, W25Q80, "), std::string::npos) << models;
}

// Catches the plain start changed by the options: with no arguments the
// program starts at once, as it always has.
TEST_F(CommandLine, NoArgumentsStartsTheProgram) {
    for (const Program& program : programs) {
        SCOPED_TRACE(program.name);
        Outcome started = run(program.binary, "");
        EXPECT_EQ(started.status, 0);
        EXPECT_EQ(started.out, "Loading config file... \n\rCant find file: spiconf.txt\n\r")
            << systemtest::ProgramRun::printable(started.out);
    }
}

// Catches a user's first places to look that do not say where the example
// configuration lands after installation, for both prefixes.
TEST(InstalledExample, NamedInTheReadmeAndTheManualPages) {
    for (const char* file : {"README.md", "docs/pagewright.1", "docs/pagewright-sim.1"}) {
        SCOPED_TRACE(file);
        std::string text = systemtest::readFile(std::string(PAGEWRIGHT_SOURCE_DIR) + "/" + file);
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.find(userExample), std::string::npos);
        EXPECT_NE(text.find(packageExample), std::string::npos);
    }
}

}  // namespace
