// The command line as a new user meets it: the built programs run in a
// scratch folder, with what they print, their status and the files and
// image afterwards compared.

#include <sys/wait.h>

#include <algorithm>
#include <string>

#include "system/run_program.h"

namespace {

struct Outcome {
    int status;  // the exit status, or -1 when the shell did not exit normally
    std::string out;
    std::string err;
};

class CommandUsers : public systemtest::ScratchFolder {
protected:
    void SetUp() override {
        systemtest::ScratchFolder::SetUp();
        copyExampleConfiguration();
    }

    // words run through the shell in the work folder (prefix goes before the
    // program: an environment change), standard output and error to files.
    Outcome shell(const std::string& words, const std::string& prefix = "") {
        std::string command = "cd '" + work + "' && " + prefix + " '" + PAGEWRIGHT_SIM_BIN + "' " + words +
                              " </dev/null >'" + root + "/out' 2>'" + root + "/err'";
        int raw = system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, systemtest::readFile(root + "/out"),
                systemtest::readFile(root + "/err")};
    }
};

// Catches a fresh build that names no part until a catalogue is copied or
// installed: the build folder's copy beside the program is read, and
// PAGEWRIGHT_PARTS still takes its place when set.
TEST_F(CommandUsers, FreshBuildReadsTheCatalogueBesideIt) {
    Outcome beside = shell("id", "env -u PAGEWRIGHT_PARTS");
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_NE(beside.out.find("maker Winbond, W25X40, 524288 bytes"), std::string::npos) << beside.out;
    EXPECT_NE(beside.out.find("(name, size and pages: catalogue)"), std::string::npos) << beside.out;
    Outcome none = shell("id", "env PAGEWRIGHT_PARTS=");
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_NE(none.out.find("chip 12 \"512K\""), std::string::npos) << none.out;
}

}  // namespace

// Catches a bench option after the command refused as an unknown option of
// the command (which says nothing of the bench): the line says that the
// bench's options come first, the image named is not created, status 2.
// --chip after the command stays the catalogue's option.
TEST_F(CommandUsers, BenchOptionAfterTheCommandSaysBenchOptionsComeFirst) {
    for (const char* words : {"read fw.bin --image chip.bin", "id --fault=absent", "blank --real-time"}) {
        SCOPED_TRACE(words);
        Outcome late = shell(words);
        EXPECT_EQ(late.status, 2);
        EXPECT_EQ(late.out, "");
        EXPECT_NE(late.err.find("is an option of the bench, and the bench's options come before the command\n"
                                "Try 'pagewright-sim --help'.\n"),
                  std::string::npos)
            << late.err;
        EXPECT_EQ(systemtest::folderNames(work), (std::set<std::string>{"spicfg.txt"}));
    }
    Outcome chip = shell("id --chip W25X40");
    EXPECT_EQ(chip.status, 2) << chip.err;  // no catalogue here to name it
    EXPECT_NE(chip.err.find("no part named 'W25X40' in the parts catalogue"), std::string::npos) << chip.err;
}

// Catches a progress line that wraps on an 80-column terminal (it was 86 to
// 91 characters, so every drawing left a line behind) and one that keeps
// its width when the terminal is made narrower: after the resize, the
// drawings fit 50 columns.
TEST_F(CommandUsers, ProgressFollowsTheTerminalsWidth) {
    systemtest::ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {"--real-time", "read", "fw.bin", "--length", "0x8000"}, work));
    ASSERT_TRUE(run.waitFor(" KiB/s "));
    const size_t resizedAt = run.output.size();
    ASSERT_TRUE(run.resize(50));
    ASSERT_TRUE(run.waitFor("read: 32768 bytes from "));
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << run.status;
    const std::string& output = run.output;
    const size_t result = output.find("read: ");
    size_t drawings = 0;
    size_t narrowDrawings = 0;
    size_t afterResize = 0;
    for (size_t at = output.find('\r'); at < result; at = output.find('\r', at + 1)) {
        const size_t end = std::min(output.find_first_of("\r\n", at + 1), result);
        const std::string line = output.substr(at + 1, end - at - 1);
        if (line.find_first_not_of(' ') == std::string::npos) {
            continue;  // a blanking
        }
        ++drawings;
        EXPECT_LE(line.size(), 80u) << systemtest::ProgramRun::printable(line);
        // After the resize, but for the first drawing, which may have been
        // under way.
        if (at > resizedAt && afterResize++ > 0) {
            ++narrowDrawings;
            EXPECT_LE(line.size(), 50u) << systemtest::ProgramRun::printable(line);
        }
    }
    EXPECT_GE(drawings, 3u);
    EXPECT_GE(narrowDrawings, 1u) << systemtest::ProgramRun::printable(output.substr(resizedAt));
}

// Catches documents that disagree with the programs: --help saying that only
// ./spicfg.txt is read where --config names another, the README's copy
// command naming the package's path for a cmake --install, the README's
// Messages section promising the usage after any refused argument, the
// manual page's write rules without the sector too large to keep, and the
// bench's manual example of a read that only starts the menu (run here as
// written: it must leave the file).
TEST_F(CommandUsers, DocumentsAgreeWithThePrograms) {
    for (const char* binary : {PAGEWRIGHT_BIN, PAGEWRIGHT_SIM_BIN}) {
        SCOPED_TRACE(binary);
        const std::string command = std::string("'") + binary + "' --help >'" + root + "/help'";
        ASSERT_EQ(system(command.c_str()), 0);
        const std::string help = systemtest::readFile(root + "/help");
        EXPECT_EQ(help.find("reads only ./spicfg.txt:"), std::string::npos) << help;
        EXPECT_NE(help.find("a command ./spicfg.txt or the file --config\nnames"), std::string::npos) << help;
    }
    const std::string source = PAGEWRIGHT_SOURCE_DIR;
    const std::string readme = systemtest::readFile(source + "/README.md");
    EXPECT_NE(readme.find("cp /usr/local/share/doc/pagewright/examples/spicfg.txt .   # after cmake --install"),
              std::string::npos);
    EXPECT_EQ(readme.find("is refused with the usage on standard"), std::string::npos);
    const std::string manual = systemtest::readFile(source + "/docs/pagewright.1");
    EXPECT_NE(manual.find("a sector too large to keep while it is erased"), std::string::npos);
    const std::string benchManual = systemtest::readFile(source + "/docs/pagewright-sim.1");
    const size_t example = benchManual.find("Read the emulated chip");
    ASSERT_NE(example, std::string::npos);
    const size_t at = benchManual.find(".B pagewright\\-sim ", example);
    ASSERT_NE(at, std::string::npos);
    std::string words = benchManual.substr(at + 3, benchManual.find('\n', at) - at - 3);
    for (size_t dash = words.find("\\-"); dash != std::string::npos; dash = words.find("\\-")) {
        words.erase(dash, 1);
    }
    ASSERT_EQ(words.rfind("pagewright-sim ", 0), 0u) << words;
    Outcome read = shell(words.substr(15));
    EXPECT_EQ(read.status, 0) << words << read.err;
    EXPECT_EQ(systemtest::fileSize(work + "/fw.bin"), 1048576) << words;
}

// ./run-bench.sh in a tree of its own (the script, the prerequisites check,
// the example, a build-run folder holding the built pagewright-sim, and a
// cmake that does nothing, so that no build runs), started from a folder
// elsewhere.
class RunBench : public CommandUsers {
protected:
    void SetUp() override {
        systemtest::ScratchFolder::SetUp();
        tree = root + "/tree";
        const std::string source = PAGEWRIGHT_SOURCE_DIR;
        const std::string command =
            "mkdir -p '" + tree + "/tools' '" + tree + "/examples' '" + tree + "/build-run' '" + root +
            "/bin' && cp '" + source + "/run-bench.sh' '" + tree + "/' && cp '" + source +
            "/tools/prerequisites.sh' '" + tree + "/tools/' && cp '" + source + "/examples/spicfg.txt' '" +
            tree + "/examples/' && ln -s '" + PAGEWRIGHT_SIM_BIN + "' '" + tree +
            "/build-run/pagewright-sim' && printf '#!/bin/sh\\nexit 0\\n' >'" + root +
            "/bin/cmake' && chmod +x '" + root + "/bin/cmake'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    Outcome bench(const std::string& words) {
        std::string command = "cd '" + work + "' && PATH='" + root + "/bin':\"$PATH\" '" + tree +
                              "/run-bench.sh' " + words + " </dev/null >'" + root + "/out' 2>'" + root +
                              "/err'";
        int raw = system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, systemtest::readFile(root + "/out"),
                systemtest::readFile(root + "/err")};
    }
    std::string tree;
};

// Catches file names taken from scratch/ rather than from the folder the
// user is in: fw.bin written from the work folder (which has no spicfg.txt)
// reaches the model's image in scratch/, read back into the work folder.
TEST_F(RunBench, FileNamesAreTheUsersFolders) {
    const std::string firmware = systemtest::patternBytes(4096);
    systemtest::writeFile(work + "/fw.bin", firmware);
    Outcome write = bench("--quiet write fw.bin");
    EXPECT_EQ(write.status, 0) << write.out << write.err;
    EXPECT_EQ(write.out.rfind("write: 4096 bytes from fw.bin into ", 0), 0u) << write.out;
    EXPECT_EQ(systemtest::readFile(tree + "/scratch/W25X40.bin").substr(0, 4096), firmware);
    Outcome read = bench("--chip W25X40 read back.bin --length 4096");
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    EXPECT_EQ(systemtest::readFile(work + "/back.bin"), firmware);
    EXPECT_EQ(systemtest::folderNames(work), (std::set<std::string>{"back.bin", "fw.bin"}));
}
