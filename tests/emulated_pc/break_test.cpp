// Ctrl-Break given to PAGEWRIGHT.COM on the emulated PC (a termination
// signal to pagewright-dos-sim is the PC's Ctrl-Break) while the chip is
// being written or erased. The program must end with the write or erase
// finished in the chip: no page program cut short on the wire, and the power
// kept on until the chip no longer shows itself busy.

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "emulated_pc/dos_image_folder.h"
#include "emulated_pc/programs.h"
#include "system/run_program.h"
#include "system/spi_trace.h"

namespace {

using programs::Build;
using systemtest::ProgramRun;

constexpr size_t pageBytes = 256;

class BreakOnTheEmulatedPc : public DosImageFolder {
protected:
    void SetUp() override {
        DosImageFolder::SetUp();
        if (IsSkipped()) {
            return;
        }
        trace = root + "/trace.vcd";
        image = root + "/chip.bin";
    }

    // Starts the image on keys through a pipe, which wait there until read.
    bool start(ProgramRun* run, const std::vector<std::string>& benchOptions, const char* keys) {
        systemtest::ChildSetup pipes;
        pipes.usePty = false;
        return run->start(PAGEWRIGHT_DOS_SIM_BIN, programs::arguments(Build::dosImage, benchOptions),
                          work, pipes) &&
               run->type(keys);
    }

    void expectFinishedOnTheWire() {
        ASSERT_TRUE(systemtest::expectLinesSafeAtEnd(trace));
        const systemtest::SpiTrace spi = systemtest::readSpiTrace(trace);
        for (const std::string& cut : systemtest::cutPagePrograms(spi)) {
            ADD_FAILURE() << "page program cut short: " << cut;
        }
        for (const std::string& cut : systemtest::powerCutsWhileBusy(spi, 0)) {
            ADD_FAILURE() << cut;
        }
    }

    std::string trace;
    std::string image;
};

// Catches Ctrl-Break acted on at once in the wait for the end of an erase:
// the keyboard look there took it and switched ENABLE off in the middle of
// the erase.
TEST_F(BreakOnTheEmulatedPc, EraseIsFinishedFirst) {
    const size_t chipSize = 1024 * 1024;  // the W25Q80, whose erase lasts 2 s
    systemtest::writeFile(image, systemtest::patternBytes(chipSize));
    ProgramRun run;
    ASSERT_TRUE(start(&run, {"--chip", "W25Q80", "--image", image, "--trace", trace}, "7y"));
    ASSERT_TRUE(run.waitFor("Please wait"));
    run.sendSignal(SIGTERM);
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    ASSERT_EQ(run.output.find("Erase operation complete."), std::string::npos)
        << "the erase ended before the Ctrl-Break; the test missed its window";
    expectFinishedOnTheWire();
    const std::string chip = systemtest::readFile(image);
    ASSERT_EQ(chip.size(), chipSize);
    EXPECT_EQ(chip.find_first_not_of('\xff'), std::string::npos) << "the erase was not finished";
}

// Catches a page cut short or the power cut while the chip programs. With a
// slow clock a page lasts about two seconds of the PC's time, so the
// Ctrl-Break lands in the second page (or, on a slow machine, between the
// first two).
TEST_F(BreakOnTheEmulatedPc, PageUnderWayIsFinishedFirst) {
    std::string config = systemtest::readFile(work + "/spicfg.txt");
    const size_t delay = config.find("&$0002");
    ASSERT_NE(delay, std::string::npos);
    config.replace(delay, 6, "&$0200");
    systemtest::writeFile(work + "/spicfg.txt", config);
    const std::string fileBytes = systemtest::patternBytes(8 * pageBytes);
    systemtest::writeFile(work + "/A.BIN", fileBytes);
    ProgramRun run;
    ASSERT_TRUE(start(&run, {"--chip", "W25X40", "--image", image, "--trace", trace},
                      "5yA.BIN\r"));
    ASSERT_TRUE(run.waitFor("Addr: 00000100h"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the progress line's DOS call is over
    run.sendSignal(SIGTERM);
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    ASSERT_EQ(run.output.find("Write complete."), std::string::npos)
        << "the write ended before the Ctrl-Break; the test missed its window";
    expectFinishedOnTheWire();
    const std::string chip = systemtest::readFile(image);
    ASSERT_EQ(chip.size(), 512u * 1024);
    size_t programmed = 0;  // bytes of whole pages that hold the file's
    while (programmed < fileBytes.size() &&
           chip.compare(programmed, pageBytes, fileBytes, programmed, pageBytes) == 0) {
        programmed += pageBytes;
    }
    EXPECT_GE(programmed, pageBytes) << "the first page was not programmed";
    EXPECT_EQ(chip.find_first_not_of('\xff', programmed), std::string::npos)
        << "a page was left half programmed, or programmed after the Ctrl-Break";
}

// The W25Q128's erase lasts 40 s: a second Ctrl-Break ends the wait for it
// at once, with the lines made safe. Catches a first Ctrl-Break that cuts
// the erase, and a second one that does not end the program.
TEST_F(BreakOnTheEmulatedPc, SecondBreakEndsTheEraseWait) {
    ProgramRun run;
    ASSERT_TRUE(start(&run, {"--chip", "W25Q128", "--trace", trace}, "7y"));
    ASSERT_TRUE(run.waitFor("Please wait"));
    run.sendSignal(SIGTERM);
    EXPECT_TRUE(run.runsFor(std::chrono::milliseconds(300))) << "the first Ctrl-Break cut the erase";
    run.sendSignal(SIGTERM);
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    EXPECT_EQ(run.output.find("Erase operation complete."), std::string::npos);
    ASSERT_TRUE(systemtest::expectLinesSafeAtEnd(trace));
    EXPECT_EQ(systemtest::powerCutsWhileBusy(systemtest::readSpiTrace(trace), 0).size(), 1u)
        << "the second Ctrl-Break did not end the wait for the erase";
}

}  // namespace
