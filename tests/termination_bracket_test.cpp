// A termination request (a signal from outside) that lands inside a command
// which changes the chip waits for that command to end in the chip: no page
// program or erase is cut on the wire, and the power stays on until the
// chip shows itself idle. Commands on the way out (EX4B) go only after CS
// is high, as commands of their own. The request is raised by the bench at
// a chosen byte of a chosen command, so every case lands where it aims.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "doubles/doubles.h"
#include "platform/bench/bench.h"
#include "platform/result.h"
#include "session.h"
#include "system/spi_trace.h"

namespace {

constexpr uint32_t kib = 1024;
constexpr uint32_t mib = 1024 * kib;
constexpr int sigterm = 15;

// A row that reaches the upper 16 MiB only through EN4B/EX4B.
const char modeSwitchRow[] =
    "MODE256 Winbond flash EF4019 18 32M 256 20:4K:45:400,D8:64K:150:2000,C7:chip:80000:400000 "
    "4byte-mode 15:01 7C mine\n";

class TerminationBracket : public BenchSession {
protected:
    void start(const char* model) {
        static std::string installed;
        const char* dir = getenv("PAGEWRIGHT_SOURCE_DIR");
        installed = std::string(dir != nullptr ? dir : ".") + "/data/parts.txt";
        installedCatalogue = installed.c_str();
        tracePath = folder + "/trace.vcd";
        BenchSettings settings;
        benchDefaultSettings(&settings);
        settings.chipModel = model;
        settings.tracePath = tracePath.c_str();
        settings.traceLimit = benchNoTraceLimit;
        ASSERT_EQ(benchStart(&settings), resultOk) << benchError();
    }
    void TearDown() override {
        installedCatalogue = nullptr;
        BenchSession::TearDown();
    }
    // The session's trace, decoded; ends the bench, which writes it out.
    systemtest::SpiTrace trace() {
        benchStop();
        return systemtest::readSpiTrace(tracePath);
    }
    static void expectNothingCut(const systemtest::SpiTrace& spi) {
        for (const std::string& cut : systemtest::powerCutsWhileBusy(spi, 0)) {
            ADD_FAILURE() << cut;
        }
    }
    std::string tracePath;
};

// Catches a page program of a range write cut after some of its data bytes:
// the page under way must be programmed whole before the program ends.
TEST_F(TerminationBracket, PageProgramOfARangeIsFinished) {
    start("W25Q80");
    const std::string file = randomBytes(4 * 256, 5);
    writeFile("a.bin", file);
    benchArmTermination(0x02, 2, 100);
    const CommandResult result = runCommandSession({"write", "--no-erase", "--no-verify", "--start", "0", "a.bin"});
    EXPECT_EQ(result.exitCode, exitSignal + sigterm) << result.err;
    const std::string chip(reinterpret_cast<const char*>(benchMemory()), 1024);
    EXPECT_TRUE(chip.substr(0, 512) == file.substr(0, 512)) << "the page under way was not programmed whole";
    EXPECT_EQ(chip.find_first_not_of('\xFF', 512), std::string::npos) << "a page after the request was programmed";
    expectNothingCut(trace());
}

// Catches a block erase whose wait is given up with the power cut while the
// chip erases: a whole write of 64 KiB takes one D8h on a chip of old data.
TEST_F(TerminationBracket, BlockEraseIsAwaited) {
    start("W25Q80");
    memset(benchMemory(), 0x00, benchMemorySize());
    writeFile("a.bin", randomBytes(64 * kib, 6));
    benchArmTermination(0xD8, 1, 4);  // its last address byte
    const CommandResult result = runCommandSession({"write", "a.bin"});
    EXPECT_EQ(result.exitCode, exitSignal + sigterm) << result.err;
    EXPECT_EQ(benchCommandCount(0xD8), 1u);
    const systemtest::SpiTrace spi = trace();
    expectNothingCut(spi);
}

// Catches EX4B clocked inside the frame the request cut (the chip took E9h
// as a data byte), and a page program cut on a part behind the mode switch.
TEST_F(TerminationBracket, ModeIsLeftByACommandOfItsOwn) {
    struct Case {
        const char* name;
        uint8_t opcode;   // the command the request lands in
        uint32_t atByte;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"read", 0x03, 60, {"--chip", "MODE256", "read", "--start", "0xFF0000", "--length", "0x20000", "out.bin"}},
        {"write", 0x02, 60, {"--chip", "MODE256", "write", "--no-erase", "--no-verify", "--start", "0x1001B00", "a.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start("W25Q256JV");
        writeFile("parts.txt", modeSwitchRow);
        const std::string file = randomBytes(4 * 256, 7);
        writeFile("a.bin", file);
        benchArmTermination(c.opcode, 2, c.atByte);
        const CommandResult result = runCommandSession(c.words);
        EXPECT_EQ(result.exitCode, exitSignal + sigterm) << result.err;
        EXPECT_FALSE(benchFourByteMode()) << "the chip was left in 4-byte mode";
        if (c.opcode == 0x02) {
            const std::string chip(reinterpret_cast<const char*>(benchMemory()) + 0x1001B00, 1024);
            EXPECT_TRUE(chip.substr(0, 512) == file.substr(0, 512)) << "the page under way was not programmed whole";
            EXPECT_EQ(chip.find_first_not_of('\xFF', 512), std::string::npos);
        }
        const systemtest::SpiTrace spi = trace();
        expectNothingCut(spi);
        // The last frames: the one the request cut, then EX4B alone.
        ASSERT_GE(spi.frames.size(), 2u);
        const systemtest::SpiFrame& last = spi.frames.back();
        EXPECT_TRUE(last.closed && last.mosi == std::vector<uint8_t>{0xE9})
            << "EX4B did not go out as a command of its own";
        const systemtest::SpiFrame& cut = spi.frames[spi.frames.size() - 2];
        EXPECT_TRUE(cut.mosi.empty() || cut.mosi.back() != 0xE9) << "EX4B clocked at the end of the cut frame";
        std::remove((folder + "/out.bin").c_str());
    }
}

}  // namespace
