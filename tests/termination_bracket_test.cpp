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
        useSourceCatalogue();
        tracePath = folder + "/trace.vcd";
        BenchSettings settings;
        benchDefaultSettings(&settings);
        settings.chipModel = model;
        settings.tracePath = tracePath.c_str();
        settings.traceLimit = benchNoTraceLimit;
        ASSERT_EQ(benchStart(&settings), resultOk) << benchError();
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

namespace {

// A range write that covers a sector in part keeps the sector's other bytes
// through its erase. They are in a recovery file in the working folder
// before the erase goes out, and the file goes once the sector holds them
// again. A 100-byte file at 0x1010 keeps 0x1000-0x100F and 0x1074-0x1FFF.
class KeptBytes : public TerminationBracket {
protected:
    void SetUp() override {
        TerminationBracket::SetUp();
        start("W25Q80");
        old = randomBytes(benchMemorySize(), 11);
        memcpy(benchMemory(), old.data(), old.size());
        file = randomBytes(100, 12);
        writeFile("p100.bin", file);
    }
    std::string chip(uint32_t at, uint32_t count) {
        return std::string(reinterpret_cast<const char*>(benchMemory()) + at, count);
    }
    // Every byte of the sector outside the file as it was.
    void expectKept() {
        EXPECT_TRUE(chip(0x1000, 0x10) == old.substr(0x1000, 0x10)) << "bytes before the file lost";
        EXPECT_TRUE(chip(0x1074, 0x1000 - 0x74) == old.substr(0x1074, 0x1000 - 0x74)) << "bytes after the file lost";
    }
    std::string old, file;
};

// Catches the kept bytes lost when a request lands between the erase and
// the bytes written back: the stretch is finished first.
TEST_F(KeptBytes, RequestDuringTheEraseWaitsForTheBytesWrittenBack) {
    benchArmTermination(0x20, 1, 4);
    const CommandResult result = runCommandSession({"write", "p100.bin", "--start", "0x1010"});
    EXPECT_EQ(result.exitCode, exitSignal + sigterm) << result.err;
    expectKept();
    EXPECT_FALSE(fileExists("PWKEPT.BIN")) << "the recovery file stayed though the sector verified";
    EXPECT_TRUE(chip(0x1010, 100) == std::string(100, '\xFF')) << "the file's bytes were written after the request";
}

// Catches the kept bytes held only in memory when the erase fails: they are
// in the recovery file, standard error names it and the command that puts
// them back, the next command says it found it, and that command restores
// the sector.
TEST_F(KeptBytes, FailedEraseLeavesThemInTheRecoveryFile) {
    benchArmFault(faultStuckBusy);
    const CommandResult failed = runCommandSession({"write", "p100.bin", "--start", "0x1010"});
    EXPECT_EQ(failed.exitCode, exitFailed) << failed.err;
    EXPECT_NE(failed.err.find("time-out"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("are in PWKEPT.BIN: put them back with 'pagewright write PWKEPT.BIN --start "
                              "0x00001000'"),
              std::string::npos)
        << failed.err;
    ASSERT_TRUE(fileExists("PWKEPT.BIN"));
    EXPECT_TRUE(readFile("PWKEPT.BIN") == old.substr(0x1000, 0x1000));
    EXPECT_EQ(readFile("PWKEPT.TXT"), "write PWKEPT.BIN --start 0x00001000\n");

    benchStop();
    start("W25Q80");  // power back, the chip as the failed erase left it
    memcpy(benchMemory(), old.data(), old.size());
    memset(benchMemory() + 0x1000, 0xFF, 0x1000);
    // A second write that must keep bytes refuses before it erases anything.
    const CommandResult refused = runCommandSession({"write", "p100.bin", "--start", "0x3010"});
    EXPECT_EQ(refused.exitCode, exitRefused) << refused.err;
    EXPECT_NE(refused.err.find("PWKEPT.BIN in this folder holds chip bytes that a write did not put back: put "
                               "them back with 'pagewright write PWKEPT.BIN --start 0x00001000'"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(benchCommandCount(0x20), 0u);
    const CommandResult restored = runCommandSession({"write", "PWKEPT.BIN", "--start", "0x00001000"});
    EXPECT_EQ(restored.exitCode, exitDone) << restored.err;
    EXPECT_TRUE(chip(0x1000, 0x1000) == old.substr(0x1000, 0x1000));
}

// Catches a second request (give up the erase wait) that ends the command
// without a word: the line says what was stopped, and the bytes are in the
// recovery file.
TEST_F(KeptBytes, SecondRequestDuringTheEraseSaysWhereTheBytesAre) {
    powerCutsExpected = true;  // the second request gives the wait up
    benchArmFault(faultStuckBusy);
    benchArmTermination(0x20, 1, 4, 8);
    const CommandResult result = runCommandSession({"write", "p100.bin", "--start", "0x1010"});
    EXPECT_EQ(result.exitCode, exitSignal + sigterm) << result.err;
    EXPECT_NE(result.err.find("write stopped on request with the chip half erased: erase it again"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("are in PWKEPT.BIN"), std::string::npos) << result.err;
    EXPECT_TRUE(readFile("PWKEPT.BIN") == old.substr(0x1000, 0x1000));
}

}  // namespace

namespace {

// Catches a stop and continue that powered the chip off in the middle of a
// command in 4-byte mode: the chip came back in 3-byte mode, the command
// went on with four address bytes it no longer took, and the image was
// wrong with exit 0. The mode is entered again before the next address.
TEST_F(TerminationBracket, StopAndContinueResumesInFourByteMode) {
    start("W25Q256JV");
    writeFile("parts.txt", modeSwitchRow);
    const std::string old = randomBytes(benchMemorySize(), 13);
    memcpy(benchMemory(), old.data(), old.size());
    processArmStop(100);
    const CommandResult read =
        runCommandSession({"--chip", "MODE256", "read", "--start", "0xFF0000", "--length", "0x40000", "out.bin"});
    EXPECT_EQ(read.exitCode, exitDone) << read.err;
    EXPECT_EQ(processStopsDone(), 1u) << "the stop was never carried out";
    EXPECT_TRUE(readFile("out.bin") == old.substr(0xFF0000, 0x40000)) << "the image read after the pause is wrong";
    EXPECT_FALSE(benchFourByteMode());

    const std::string file = randomBytes(0x2000, 14);
    writeFile("a.bin", file);
    processArmStop(10);
    const CommandResult write =
        runCommandSession({"--chip", "MODE256", "write", "--start", "0x1000000", "a.bin"});
    EXPECT_EQ(write.exitCode, exitDone) << write.err;
    EXPECT_EQ(processStopsDone(), 1u);
    const std::string chip(reinterpret_cast<const char*>(benchMemory()), benchMemorySize());
    EXPECT_TRUE(chip.substr(0x1000000, 0x2000) == file);
    EXPECT_TRUE(chip.substr(0, 0x1000000) == old.substr(0, 0x1000000)) << "the write reached the lower 16 MiB";
    EXPECT_TRUE(chip.substr(0x1002000) == old.substr(0x1002000)) << "the write reached past its range";
}

}  // namespace

namespace {

// Long reads: one READ command over each 64 KiB block. Catches a read that
// sends a command a page or a sector (the floor it wastes), one that keeps
// the chip selected where a stop must be carried out, one that goes on
// after a stop without a fresh command, and one whose request cuts the
// power with the chip still selected.
TEST_F(TerminationBracket, LongReadsTakeACommandABlockAndStopBetweenPages) {
    start("W25Q80");
    const std::string old = randomBytes(benchMemorySize(), 41);
    memcpy(benchMemory(), old.data(), old.size());
    const CommandResult whole = runCommandSession({"read", "--start", "0x800", "--length", "0x20000", "w.bin"});
    EXPECT_EQ(whole.exitCode, exitDone) << whole.err;
    EXPECT_TRUE(readFile("w.bin") == old.substr(0x800, 0x20000));
    EXPECT_EQ(benchCommandCount(0x03), 3u) << "0x800 to 0x10000, one whole block, 0x20000 to 0x20800";

    const uint32_t before = benchCommandCount(0x03);  // the bench counts from its start
    processArmStop(5);  // after the fifth page, in the middle of the first block
    const CommandResult read = runCommandSession({"read", "--start", "0x800", "--length", "0x10000", "r.bin"});
    EXPECT_EQ(read.exitCode, exitDone) << read.err;
    EXPECT_TRUE(readFile("r.bin") == old.substr(0x800, 0x10000));
    EXPECT_EQ(processStopsDone(), 1u) << "the stop was never carried out between pages";
    EXPECT_EQ(benchCommandCount(0x03) - before, 3u) << "0x800 to the stop, on to 0x10000, 0x10000 to 0x10800";
    for (const systemtest::SpiFrame& frame : trace().frames) {
        EXPECT_TRUE(frame.closed) << "the chip was left selected, opcode " << int(frame.mosi.empty() ? -1 : frame.mosi[0]);
    }

    start("W25Q80");
    memcpy(benchMemory(), old.data(), old.size());
    benchArmTermination(0x03, 1, 300);  // inside the read's one command
    const CommandResult cut = runCommandSession({"read", "--length", "0x10000", "s.bin"});
    EXPECT_EQ(cut.exitCode, exitSignal + sigterm) << cut.err;
    EXPECT_FALSE(fileExists("s.bin"));
    const systemtest::SpiTrace spi = trace();
    expectNothingCut(spi);
    ASSERT_FALSE(spi.frames.empty());
    EXPECT_TRUE(spi.frames.back().closed) << "the read was left selected";
}

}  // namespace

namespace {

// The address a program or erase frame reaches, and the bytes it covers.
bool changeFrame(const systemtest::SpiFrame& frame, uint32_t* from, uint32_t* to) {
    if (frame.mosi.size() < 4) {
        return false;
    }
    const uint32_t at = uint32_t{frame.mosi[1]} << 16 | uint32_t{frame.mosi[2]} << 8 | frame.mosi[3];
    switch (frame.mosi[0]) {
        case 0x02:
            *from = at;
            *to = at + static_cast<uint32_t>(frame.mosi.size() - 4);
            return true;
        case 0x20:
            *from = at & ~0xFFFu;
            *to = *from + 0x1000;
            return true;
        case 0x52:
            *from = at & ~0x7FFFu;
            *to = *from + 0x8000;
            return true;
        case 0xD8:
            *from = at & ~0xFFFFu;
            *to = *from + 0x10000;
            return true;
        default:
            return false;
    }
}

// Catches a write that reads back the whole file although the read before
// it compared every byte (twice the read time on a large chip), and one
// that verifies less than it changed: from the trace, every program and
// erase lies in the sectors the verify read back.
TEST_F(TerminationBracket, WriteVerifiesWhatItChanged) {
    start("W25Q80");
    const std::string old = randomBytes(benchMemorySize(), 51);
    memcpy(benchMemory(), old.data(), old.size());
    std::string file = old.substr(0, 256 * 1024);
    file[5 * 4096 + 10] = static_cast<char>(file[5 * 4096 + 10] ^ 0x01);    // needs an erase or not
    file[50 * 4096 + 7] = static_cast<char>(file[50 * 4096 + 7] & 0x0F);    // programming alone
    writeFile("f.bin", file);
    const CommandResult result = runCommandSession({"--json", "write", "f.bin"});
    EXPECT_EQ(result.exitCode, exitDone) << result.err;
    EXPECT_NE(result.out.find("\"bytes_verified\":8192"), std::string::npos) << result.out;
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(benchMemory()), file.size()) == file);
    for (const systemtest::SpiFrame& frame : trace().frames) {
        uint32_t from = 0, to = 0;
        if (!changeFrame(frame, &from, &to)) {
            continue;
        }
        const bool inFive = from >= 5 * 4096 && to <= 6 * 4096;
        const bool inFifty = from >= 50 * 4096 && to <= 51 * 4096;
        EXPECT_TRUE(inFive || inFifty) << "a change sent to an unverified sector, opcode " << int(frame.mosi[0])
                                            << " at " << from;
    }
    start("W25Q80");
    memcpy(benchMemory(), old.data(), old.size());
    const CommandResult all = runCommandSession({"write", "--verify-all", "f.bin"});
    EXPECT_EQ(all.exitCode, exitDone) << all.err;
    EXPECT_NE(all.out.find(", verified, CRC-32"), std::string::npos) << all.out;
}

}  // namespace

namespace {

// Catches a range erased with more commands than it needs: 64 KiB at
// 0x400800 on a W25Q128 went out as nine sector erases and a 32 KiB erase
// where one 64 KiB erase (keeping the first sector's 2 KiB before the
// range) and one 4 KiB erase cover the same bytes. Every byte outside the
// range is kept.
TEST_F(TerminationBracket, RangeTakesTheFewestEraseCommands) {
    start("W25Q128");
    const uint32_t at = 0x400800, length = 0x10000;
    const std::string old = randomBytes(0x30000, 71);  // 0x3F0000 to 0x420000
    memcpy(benchMemory() + 0x3F0000, old.data(), old.size());
    const std::string file = randomBytes(length, 72);
    writeFile("p.bin", file);
    const CommandResult result = runCommandSession({"write", "p.bin", "--start", "0x400800"});
    EXPECT_EQ(result.exitCode, exitDone) << result.err;
    EXPECT_NE(result.out.find(", 2 erases, "), std::string::npos) << result.out;
    EXPECT_EQ(benchCommandCount(0xD8), 1u);
    EXPECT_EQ(benchCommandCount(0x20), 1u);
    EXPECT_EQ(benchCommandCount(0x52), 0u);
    std::string expected = old;
    expected.replace(at - 0x3F0000, length, file);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(benchMemory()) + 0x3F0000, old.size()) == expected)
        << "a byte outside the range changed, or the range is not the file";
    EXPECT_FALSE(fileExists("PWKEPT.BIN"));
}

}  // namespace
