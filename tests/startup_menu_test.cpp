#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/bench/bench.h"
#include "session.h"

namespace {

class StartupMenu : public BenchSession {};

}  // namespace

TEST_F(StartupMenu, GoodFileShowsOkThenMenuAndQuitPrintsNothing) {
    startBench();
    SessionResult result = run("q");
    EXPECT_EQ(result.output, startupText());
    EXPECT_EQ(result.exitCode, 0);
}

TEST_F(StartupMenu, MissingFileStopsWithItsMessageAndNoPortAccess) {
    ASSERT_EQ(unlink("spicfg.txt"), 0);
    startBench();
    PortAccess log[16];
    benchRecordAccesses(log, 16);
    SessionResult result = run("q");
    benchRecordAccesses(nullptr, 0);
    EXPECT_EQ(result.output, "Loading config file... \n\rCant find file: spiconf.txt\n\r");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(benchRecordedCount(), 0u);
}

TEST_F(StartupMenu, MalformedFileStopsWithItsMessageAndNoPortAccess) {
    writeConfig("#$0378 and nothing else");
    startBench();
    PortAccess log[16];
    benchRecordAccesses(log, 16);
    SessionResult result = run("q");
    benchRecordAccesses(nullptr, 0);
    EXPECT_EQ(result.output, "Loading config file... \n\rspiconf.txt structure is bad!\n\r");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(benchRecordedCount(), 0u);
}

// Keys outside the command table, upper-case Q among them, neither print
// nor redraw.
TEST_F(StartupMenu, KeysThatAreNoCommandAreIgnoredWithoutRedraw) {
    startBench();
    consoleRecordClears(true);
    SessionResult result = run("Qxy \x1b\r\bQ-q");
    EXPECT_EQ(result.output, "Loading config file... OK <CLS>" + menuScreen());
    EXPECT_EQ(result.exitCode, 0);
}

TEST_F(StartupMenu, EndOfInputEndsLikeQuitWithLinesSafe) {
    startBench();
    SessionResult result = run("");
    EXPECT_EQ(result.output, startupText());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(benchChipSelected());
    EXPECT_FALSE(benchPowered());
}

// The key at "Press a key." is discarded even when it is a command key.
TEST_F(StartupMenu, KeyAtPressAKeyIsDiscardedAndMenuRedrawn) {
    startBench();
    consoleRecordClears(true);
    SessionResult result = run("9qq");
    EXPECT_EQ(result.output, "Loading config file... OK <CLS>" + menuScreen() +
                                 "Status register: 00 \n\r\n\rPress a key.\n\r<CLS>" +
                                 menuScreen());
}

// A declined confirmation redraws the menu at once: no frame, ENABLE never
// switched, nothing sent to the chip.
TEST_F(StartupMenu, DeclinedConfirmationsRedrawAtOnce) {
    startBench();
    consoleRecordClears(true);
    uint32_t cyclesBefore = 0;
    SessionResult result = run("5Y7nq");
    EXPECT_EQ(result.output, "Loading config file... OK <CLS>" + menuScreen() +
                                 "Write file to EEPROM? Press Y to confirm..\n\r\n\r<CLS>" +
                                 menuScreen() +
                                 "Erase entire EEPROM? Press Y to confirm..\n\r\n\r<CLS>" +
                                 menuScreen());
    EXPECT_EQ(benchSelectCycles(), cyclesBefore);
}
