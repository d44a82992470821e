// pagewright-sim's image and trace as a user meets them: what cannot be used
// is refused before the program starts, with the exit status the manual page
// gives; an image stays with its one bench; an image cut short from outside
// and a trace that fills its disk end or stop cleanly.

#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "system/run_program.h"

namespace {

using systemtest::ProgramRun;

constexpr int statusUnusable = 2;  // pagewright-sim(1), EXIT STATUS
constexpr long w25x40Size = 512 * 1024;

bool exitedWith(const ProgramRun& run, int code) {
    return WIFEXITED(run.status) && WEXITSTATUS(run.status) == code;
}

class BenchImage : public systemtest::ScratchFolder {
protected:
    void SetUp() override {
        systemtest::ScratchFolder::SetUp();
        copyExampleConfiguration();
    }
};

struct Unusable {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the scratch root
    const char* message;
};

// Each option the bench cannot use ends it before the program starts, with
// status 2 and the reason; the menu never shows.
TEST_F(BenchImage, UnusableImageOrTraceExitsWithTwo) {
    systemtest::writeFile(root + "/short.bin", "too short");
    const Unusable cases[] = {
        {"image of another size", {"--image", "@/short.bin"}, "holds 9 bytes, but a W25X40 holds 524288"},
        {"image in a missing folder", {"--image", "@/no/chip.bin"}, "cannot open the image"},
        {"trace in a missing folder", {"--trace", "@/no/t.vcd"}, "cannot create the trace"},
        {"trace on a full disk", {"--trace", "/dev/full"}, "cannot write the trace /dev/full"},
        {"unknown option", {"--speed"}, "unknown option '--speed'"},
        {"bad trace limit", {"--trace-limit", "12"}, "bad trace limit 12"},
        {"bad trace resolution", {"--trace-resolution", "1ms"}, "bad trace resolution 1ms"},
    };
    for (const Unusable& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (const std::string& arg : c.args) {
            args.push_back(arg[0] == '@' ? root + arg.substr(1) : arg);
        }
        ProgramRun run;
        ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, args, work));
        ASSERT_TRUE(run.finish());
        EXPECT_TRUE(exitedWith(run, statusUnusable)) << run.status;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << ProgramRun::printable(run.output);
        EXPECT_EQ(run.output.find("Loading config file"), std::string::npos);
    }
    EXPECT_EQ(systemtest::readFile(root + "/short.bin"), "too short");
}

// A second bench on an image in use is refused, and the first goes on.
TEST_F(BenchImage, SecondBenchOnAnImageIsRefused) {
    const std::string image = root + "/chip.bin";
    ProgramRun first;
    ASSERT_TRUE(first.start(PAGEWRIGHT_SIM_BIN, {"--image", image}, work));
    ASSERT_TRUE(first.waitFor("Q - Quit."));
    ProgramRun second;
    ASSERT_TRUE(second.start(PAGEWRIGHT_SIM_BIN, {"--image", image}, work));
    ASSERT_TRUE(second.finish());
    EXPECT_TRUE(exitedWith(second, statusUnusable)) << second.status;
    EXPECT_NE(second.output.find("the image " + image + " is in use by another bench"),
              std::string::npos)
        << ProgramRun::printable(second.output);
    ASSERT_TRUE(first.type("7"));
    ASSERT_TRUE(first.waitFor("Press Y"));
    ASSERT_TRUE(first.type("y"));
    ASSERT_TRUE(first.waitFor("Erase operation complete."));
    ASSERT_TRUE(first.type("xq"));
    ASSERT_TRUE(first.finish());
    EXPECT_TRUE(first.exitedWithZero());
    // Once the first has ended, the image is free again.
    ProgramRun third;
    ASSERT_TRUE(third.start(PAGEWRIGHT_SIM_BIN, {"--image", image}, work));
    ASSERT_TRUE(third.waitFor("Q - Quit."));
    ASSERT_TRUE(third.type("q"));
    ASSERT_TRUE(third.finish());
    EXPECT_TRUE(third.exitedWithZero());
}

// Catches a bench killed by SIGBUS when its image is cut short from outside
// during a read: the program ends as a terminated one does (terminal as it
// was, chip deselected with ENABLE off, no temporary file), says why, and
// its status says that the image was lost.
TEST_F(BenchImage, ImageCutShortDuringARead) {
    const std::string image = root + "/chip.bin";
    const std::string trace = root + "/lines.vcd";
    systemtest::writeFile(image, systemtest::patternBytes(w25x40Size));
    ProgramRun run;
    // Real time, so the read lasts seconds and is surely under way.
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {"--image", image, "--trace", trace, "--real-time"}, work));
    ASSERT_TRUE(run.waitFor("Q - Quit."));
    ASSERT_TRUE(run.type("4"));
    ASSERT_TRUE(run.waitFor("Filename:"));
    ASSERT_TRUE(run.type("a.bin\r"));
    ASSERT_TRUE(run.waitFor("Addr: "));
    ASSERT_EQ(truncate(image.c_str(), 4096), 0);
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(exitedWith(run, statusUnusable)) << run.status;
    EXPECT_NE(run.output.find("the image " + image + " was cut short from outside; the session ends"),
              std::string::npos)
        << ProgramRun::printable(run.tail());
    EXPECT_EQ(run.output.find("Read complete"), std::string::npos);
    EXPECT_TRUE(run.settingsKept());
    EXPECT_EQ(systemtest::folderNames(work), (std::set<std::string>{"spicfg.txt"}));
    systemtest::TraceEnd end = systemtest::readTraceEnd(trace);
    ASSERT_TRUE(end.complete);
    EXPECT_EQ(end.last["CS"], '1');
    EXPECT_EQ(end.last["ENABLE"], '0');
    EXPECT_EQ(systemtest::fileSize(image), 4096);  // as the outside left it
}

// A trace whose disk fills during the session stops with a word on standard
// error; the session itself goes on to its normal end.
TEST_F(BenchImage, TraceThatFillsItsDiskStops) {
    ProgramRun run;
    systemtest::ChildSetup setup;
    setup.fileSizeLimit = 256 * 1024;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {"--trace", root + "/lines.vcd"}, work, setup));
    ASSERT_TRUE(run.waitFor("Q - Quit."));
    ASSERT_TRUE(run.type("8"));
    ASSERT_TRUE(run.waitFor("Confirmed: EEPROM is erased"));
    ASSERT_TRUE(run.type("xq"));
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero());
    EXPECT_NE(run.output.find("cannot write the trace " + root + "/lines.vcd: File too large; tracing stopped"),
              std::string::npos)
        << ProgramRun::printable(run.output);
    EXPECT_LE(systemtest::fileSize(root + "/lines.vcd"), 256 * 1024);
    EXPECT_TRUE(run.settingsKept());
}

}  // namespace
