// pagewright-sim's image and trace as a user meets them: what cannot be used
// is refused before the program starts, with the exit status the manual page
// gives; an image stays with its one bench; an image cut short from outside
// and a trace that fills its disk end or stop cleanly.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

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

// Two files the bench writes given as one file, by any name.
struct SharedFile {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the scratch root
    const char* message;
};

// Catches a trace written over the image (a VCD of 64 MiB in place of the
// chip's memory, read back later as the chip's): the start is refused with
// status 2 before any file is opened, and every file stays as it was, none
// is created.
TEST_F(BenchImage, TraceAndImageAsOneFileAreRefused) {
    const std::string image = root + "/chip.bin";
    const std::string bytes = systemtest::patternBytes(w25x40Size);
    const SharedFile cases[] = {
        {"the same name", {"--image", "@/chip.bin", "--trace", "@/chip.bin"},
         "the image @/chip.bin and the trace @/chip.bin are one file"},
        {"a path through ..", {"--trace", "@/work/../chip.bin", "--image", "@/chip.bin"},
         "the image @/chip.bin and the trace @/work/../chip.bin are one file"},
        {"a hard link", {"--image", "@/chip.bin", "--trace", "@/hard.vcd"}, "are one file"},
        {"a symbolic link", {"--image", "@/chip.bin", "--trace", "@/soft.vcd"}, "are one file"},
        {"a new image under two names", {"--image", "new.bin", "--trace", "@/work/new.bin"},
         "the image new.bin and the trace @/work/new.bin are one file"},
        {"a link to a file still to be made", {"--image", "@/made.bin", "--trace", "@/dangling.vcd"},
         "are one file"},
    };
    for (const SharedFile& c : cases) {
        SCOPED_TRACE(c.name);
        systemtest::writeFile(image, bytes);
        ASSERT_EQ(system(("cd '" + root + "' && rm -f hard.vcd soft.vcd dangling.vcd && ln chip.bin hard.vcd && "
                          "ln -s chip.bin soft.vcd && ln -s made.bin dangling.vcd").c_str()),
                  0);
        const std::set<std::string> before = systemtest::folderNames(root);
        std::vector<std::string> args;
        for (const std::string& arg : c.args) {
            args.push_back(arg[0] == '@' ? root + arg.substr(1) : arg);
        }
        std::string message = c.message;
        for (size_t at = message.find('@'); at != std::string::npos; at = message.find('@')) {
            message.replace(at, 1, root);
        }
        ProgramRun run;
        ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, args, work));
        ASSERT_TRUE(run.finish());
        EXPECT_TRUE(exitedWith(run, statusUnusable)) << run.status;
        EXPECT_NE(run.output.find(message), std::string::npos) << ProgramRun::printable(run.output);
        EXPECT_EQ(run.output.find("Loading config file"), std::string::npos);
        EXPECT_TRUE(systemtest::readFile(image) == bytes) << "the image was changed";
        EXPECT_EQ(systemtest::folderNames(root), before);
        EXPECT_EQ(systemtest::folderNames(work), (std::set<std::string>{"spicfg.txt"}));
    }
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
    ASSERT_TRUE(systemtest::expectLinesSafeAtEnd(trace));
    EXPECT_EQ(systemtest::fileSize(image), 4096);  // as the outside left it
}

// Catches an image cut short between two commands going unnoticed (status 0,
// no word, the image left at 0 bytes as if that were the chip): the next
// command that powers the chip, or the end of the session, says so, and the
// status is 2.
TEST_F(BenchImage, ImageCutShortBetweenCommands) {
    const struct {
        const char* name;
        const char* keys;  // typed once the image is cut
    } cases[] = {{"at the next command", "x9"}, {"at the end", "xq"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = root + "/chip.bin";
        systemtest::writeFile(image, systemtest::patternBytes(w25x40Size));
        ProgramRun run;
        ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {"--image", image}, work));
        ASSERT_TRUE(run.waitFor("Q - Quit."));
        ASSERT_TRUE(run.type("7"));
        ASSERT_TRUE(run.waitFor("Press Y"));
        ASSERT_TRUE(run.type("y"));
        ASSERT_TRUE(run.waitFor("Erase operation complete."));
        ASSERT_EQ(truncate(image.c_str(), 0), 0);
        ASSERT_TRUE(run.type(c.keys));
        ASSERT_TRUE(run.finish());
        EXPECT_TRUE(exitedWith(run, statusUnusable)) << run.status;
        EXPECT_NE(run.output.find("the image " + image +
                                  " was cut short from outside; the session ends"),
                  std::string::npos)
            << ProgramRun::printable(run.tail());
        EXPECT_TRUE(run.settingsKept());
        EXPECT_EQ(systemtest::fileSize(image), 0);  // as the outside left it
    }
}

// Catches a start that never comes: a trace on a FIFO that nothing reads
// used to block the bench in its open. It is refused like any trace that
// cannot be written.
TEST_F(BenchImage, TraceOnAFifoThatNothingReadsIsRefused) {
    const std::string fifo = root + "/lines.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {"--trace", fifo}, work));
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(exitedWith(run, statusUnusable)) << run.status;
    EXPECT_NE(run.output.find("cannot open the trace " + fifo + ": nothing reads it"),
              std::string::npos)
        << ProgramRun::printable(run.output);
    EXPECT_EQ(run.output.find("Loading config file"), std::string::npos);
}

// Catches termination lost behind a trace that its reader does not take: a
// FIFO whose reader never reads fills during a read of the chip, and SIGTERM
// or SIGINT then used to change nothing (only SIGKILL ended the bench, which
// left its temporary file behind). The trace stops, and the session ends as
// a terminated one does.
TEST_F(BenchImage, TerminationWhileTheTraceWaitsForItsReader) {
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(number));
        const std::string fifo = root + "/lines.fifo";
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ProgramRun run;
        ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {"--trace", fifo}, work));
        ASSERT_TRUE(run.waitFor("Q - Quit."));
        ASSERT_TRUE(run.type("4"));
        ASSERT_TRUE(run.waitFor("Filename:"));
        ASSERT_TRUE(run.type("a.bin\r"));
        // The FIFO full (as full as the bench's writes make it, and no longer
        // filling): the bench waits for its reader.
        int capacity = fcntl(reader, F_GETPIPE_SZ);
        int waiting = 0;
        int before = -1;
        for (int i = 0; i < 600 && (waiting <= capacity / 2 || waiting != before); ++i) {
            before = waiting;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_EQ(ioctl(reader, FIONREAD, &waiting), 0);
        }
        ASSERT_GT(waiting, capacity / 2);
        ASSERT_EQ(waiting, before);
        run.sendSignal(number);
        ASSERT_TRUE(run.finish());
        close(reader);
        EXPECT_NE(run.output.find("tracing stopped"), std::string::npos)
            << ProgramRun::printable(run.tail());
        EXPECT_EQ(run.output.find("Read complete"), std::string::npos);
        EXPECT_TRUE(run.settingsKept());
        EXPECT_EQ(systemtest::folderNames(work), (std::set<std::string>{"spicfg.txt"}));
    }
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

// One run of pagewright-sim on the image chip.bin in the work folder; its
// output as lines ended by LF alone (on the terminal they end in CR LF).
ProgramRun runOnImage(const std::string& work, std::vector<std::string> words) {
    std::vector<std::string> args = {"--image", "chip.bin"};
    args.insert(args.end(), words.begin(), words.end());
    ProgramRun run;
    EXPECT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, args, work));
    EXPECT_TRUE(run.finish());
    std::string lines;
    for (char c : run.output) {
        if (c != '\r') {
            lines += c;
        }
    }
    run.output = lines;
    return run;
}

// Catches a bench that forgot the status register's non-volatile bits
// between runs: protection set in one run let the next one write. The bits
// live in chip.bin.status, and removing that file starts the chip again
// from the factory's status.
TEST_F(BenchImage, ProtectionLastsFromOneRunToTheNext) {
    const std::string firmware = systemtest::patternBytes(1000);
    systemtest::writeFile(work + "/in.bin", firmware);
    ProgramRun protect = runOnImage(work, {"status", "1C"});
    EXPECT_TRUE(exitedWith(protect, 0)) << ProgramRun::printable(protect.output);
    EXPECT_EQ(systemtest::readFile(work + "/chip.bin.status"), "status 1C\n");
    ProgramRun refused = runOnImage(work, {"write", "in.bin"});
    EXPECT_TRUE(exitedWith(refused, 4)) << ProgramRun::printable(refused.output);
    EXPECT_NE(refused.output.find("write-protected (status register 1C)"), std::string::npos)
        << ProgramRun::printable(refused.output);
    EXPECT_TRUE(systemtest::readFile(work + "/chip.bin") == std::string(w25x40Size, '\xFF'));
    ProgramRun status = runOnImage(work, {"status"});
    EXPECT_EQ(status.output, "status: 1C\n");

    // The factory's state: without its status file the image is a chip whose
    // status register reads 00, and the bench says that it starts so.
    ASSERT_EQ(unlink((work + "/chip.bin.status").c_str()), 0);
    ProgramRun written = runOnImage(work, {"write", "in.bin"});
    EXPECT_TRUE(exitedWith(written, 0)) << ProgramRun::printable(written.output);
    EXPECT_NE(written.output.find("starts from the factory state"), std::string::npos)
        << ProgramRun::printable(written.output);
    EXPECT_TRUE(systemtest::readFile(work + "/chip.bin").substr(0, firmware.size()) == firmware);
    EXPECT_EQ(systemtest::readFile(work + "/chip.bin.status"), "status 00\n");
}

// Catches an existing file taken silently as the chip's memory (a backup
// given as --image was then erased without a word): the first run on it
// says so on standard error, a new image and later runs say nothing, and a
// status file the bench cannot read stops the bench before it starts.
TEST_F(BenchImage, ExistingFileTakenAsTheChipIsSaid) {
    const std::string adopted = "pagewright-sim: chip.bin is taken as the chip's memory for the first "
                                "time; its status register starts from the factory state and is kept "
                                "in chip.bin.status\n";
    systemtest::writeFile(work + "/chip.bin", systemtest::patternBytes(w25x40Size));
    ProgramRun first = runOnImage(work, {"status"});
    EXPECT_TRUE(exitedWith(first, 0));
    EXPECT_EQ(first.output, adopted + "status: 00\n");
    ProgramRun second = runOnImage(work, {"status"});
    EXPECT_EQ(second.output, "status: 00\n");
    EXPECT_TRUE(systemtest::readFile(work + "/chip.bin") == systemtest::patternBytes(w25x40Size));

    ASSERT_EQ(unlink((work + "/chip.bin").c_str()), 0);
    ASSERT_EQ(unlink((work + "/chip.bin.status").c_str()), 0);
    ProgramRun made = runOnImage(work, {"status"});
    EXPECT_EQ(made.output, "status: 00\n");

    systemtest::writeFile(work + "/chip.bin.status", "status 1\n");
    ProgramRun garbled = runOnImage(work, {"status"});
    EXPECT_TRUE(exitedWith(garbled, statusUnusable)) << garbled.status;
    EXPECT_NE(garbled.output.find("the status file chip.bin.status does not hold one line"),
              std::string::npos)
        << ProgramRun::printable(garbled.output);
}

}  // namespace
