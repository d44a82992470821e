// Faults of the command line found by trying it as a user and as a script
// would: each test names the fault it catches.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "doubles/doubles.h"
#include "platform/bench/bench.h"
#include "platform/output.h"
#include "session.h"

namespace {

class CommandFaults : public BenchSession {
protected:
    void TearDown() override {
        outputFailStream(0);
        BenchSession::TearDown();
    }
};

// Catches a result line lost on a full or closed standard output with exit
// 0: a script that keeps the lines (>>sums.txt) would lose a checksum
// unseen.
TEST_F(CommandFaults, LostResultLineIsAFailure) {
    startBench();
    writeFile("in.bin", randomBytes(4096, 3));
    const std::vector<std::vector<std::string>> commands = {
        {"id"}, {"status"}, {"read", "--length", "4096", "rr.bin"}, {"write", "in.bin"}, {"verify", "in.bin"},
        {"blank", "--length", "4096"}, {"--help"},
    };
    for (const std::vector<std::string>& words : commands) {
        SCOPED_TRACE(words[0]);
        outputFailStream(outputResults);
        const CommandResult result = runCommandSession(words);
        outputFailStream(0);
        EXPECT_EQ(result.exitCode, exitFailed) << result.err;
        if (words[0] != "--help") {
            EXPECT_NE(result.err.find("the result line could not be written to standard output"),
                      std::string::npos)
                << result.err;
        }
    }
}

// Catches the identity of one command carried into the next in the same
// process: --chip named in the first still showed in the second.
TEST_F(CommandFaults, EveryCommandStartsFromFreshRecords) {
    startBench("W25Q80");
    useSourceCatalogue();
    const CommandResult named = runCommandSession({"--chip", "W25Q80", "id"});
    ASSERT_EQ(named.exitCode, exitDone) << named.err;
    EXPECT_NE(named.out.find("--chip"), std::string::npos) << named.out;
    const CommandResult plain = runCommandSession({"id"});
    ASSERT_EQ(plain.exitCode, exitDone) << plain.err;
    EXPECT_EQ(plain.out.find("--chip"), std::string::npos) << plain.out;
}

}  // namespace

namespace {

// Catches a name echoed raw: ESC, BEL, a line break or bytes that are not
// UTF-8 in a file name reached the terminal (moving the cursor, ringing the
// bell) and made the JSON line invalid UTF-8.
TEST_F(CommandFaults, NamesAreEscapedInEveryLine) {
    startBench();
    const std::string name = std::string("a\x1b[2Jb\x07\n\xff\xc3\xa9.bin");
    const CommandResult missing = runCommandSession({"write", name});
    EXPECT_EQ(missing.exitCode, exitFailed);
    EXPECT_EQ(missing.err.rfind("pagewright: a\\x1B[2Jb\\x07\\x0A\\xFF\xc3\xa9.bin: ", 0), 0u) << missing.err;

    const CommandResult read = runCommandSession({"--json", "read", "--length", "256", name});
    EXPECT_EQ(read.exitCode, exitDone) << read.err;
    EXPECT_NE(read.out.find("\"file\":\"a\\u001B[2Jb\\u0007\\u000A\\\\xFF\xc3\xa9.bin\""), std::string::npos)
        << read.out;
    const CommandResult text = runCommandSession({"read", "--length", "256", name});
    EXPECT_EQ(text.exitCode, exitDone) << text.err;
    EXPECT_EQ(text.out.find_first_of("\x1b\x07\xff"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find('\n'), text.out.size() - 1) << "the name broke the result line";
}

// Catches an option given twice taken silently (the last --start won).
TEST_F(CommandFaults, OptionGivenTwiceIsAUsageError) {
    startBench();
    const std::vector<std::vector<std::string>> cases = {
        {"read", "--start", "0", "--start", "0x100", "a.bin"},
        {"read", "--length=16", "--length", "32", "a.bin"},
        {"--json", "--json", "id"},
        {"--config", "spicfg.txt", "--config=spicfg.txt", "id"},
    };
    for (const std::vector<std::string>& words : cases) {
        const CommandResult result = runCommandSession(words);
        EXPECT_EQ(result.exitCode, exitUsage) << result.err;
        EXPECT_NE(result.err.find("an option given twice"), std::string::npos) << result.err;
        EXPECT_EQ(benchCommandCount(0x03), 0u);
    }
}

}  // namespace

namespace {

// Catches erases sent before the plan was found to fail: a part whose 4-byte
// addressing lacks 4-byte erase opcodes had its lower sectors erased, then
// the command refused with status 4 ("refused before touching").
TEST_F(CommandFaults, EraseThatCannotReachIsRefusedBeforeAnyErase) {
    startBench("W25Q256JV");
    useSourceCatalogue();
    writeFile("parts.txt",
              "NO4B Winbond flash EF4019 18 32M 256 20:4K:45:400,C7:chip:80000:400000 4byte-instructions - 7C mine\n");
    memset(benchMemory(), 0x00, benchMemorySize());
    writeFile("p64k.bin", randomBytes(64 * 1024, 4));
    const std::vector<std::vector<std::string>> cases = {
        {"--chip", "NO4B", "write", "p64k.bin", "--start", "0xFF8000"},
        {"--chip", "NO4B", "erase", "--start", "0xFF8000", "--length", "0x10000"},
        {"--chip", "NO4B", "write", "--erase", "p64k.bin", "--start", "0xFF8000"},
    };
    for (const std::vector<std::string>& words : cases) {
        SCOPED_TRACE(words[2]);
        const CommandResult result = runCommandSession(words);
        EXPECT_EQ(result.exitCode, exitRefused) << result.err;
        EXPECT_NE(result.err.find("no erase of the part reaches 01000000h"), std::string::npos) << result.err;
        EXPECT_EQ(benchCommandCount(0x20), 0u) << "erases went out before the refusal";
        EXPECT_EQ(benchCommandCount(0x12), 0u);
    }
}

}  // namespace

namespace {

// Catches catalogue rows skipped without a word (a typo sent the chip back
// to the spicfg.txt table, whose write erases the whole chip), a flash row
// with a 1-byte erase taken (a range write then lost the bytes it was to
// keep), and a catalogue that never ends (/dev/zero) read for ever.
TEST_F(CommandFaults, CatalogueLinesRefusedAreSaidAndEndlessFilesLeftOut) {
    startBench("W25Q80");
    writeFile("parts.txt",
              "# mine\n"
              "TINY Winbond flash EF4014 13 1M 256 20:1:30:400,C7:chip:2000:6000 3byte - FC mine\n"
              "TYPO Winbond flash EF4014 13 1M 256 20:4K:30:400,C7:chip:2000:6000 3bytes - FC mine\n");
    installedCatalogue = "/dev/zero";
    const CommandResult result = runCommandSession({"id"});
    EXPECT_EQ(result.exitCode, exitDone) << result.err;
    EXPECT_NE(result.err.find("/dev/zero: not read as a parts catalogue: over 256 KiB, or not a file"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("parts.txt:2: a line the parts catalogue does not take: its field ERASES"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("parts.txt:3: a line the parts catalogue does not take: its field ADDRESSING"),
              std::string::npos)
        << result.err;
    const std::string err = result.err;
    EXPECT_EQ(err.find("parts.txt:2:"), err.rfind("parts.txt:2:")) << "a refused line said twice";
}

}  // namespace

namespace {

// The chip's SFDP basic table, as the bench answers it.
uint8_t* basicTable() {
    uint8_t* space = benchSfdpSpace();
    return space + (space[0x0C] | space[0x0D] << 8 | space[0x0E] << 16);
}

// In bits less one; from 4 Gbit on, bit 31 and the power of two.
void setDensity(uint32_t bytes) {
    uint32_t bits = static_cast<uint32_t>(uint64_t{bytes} * 8 - 1);
    if (bytes >= 0x20000000u) {
        bits = 0x80000000u | static_cast<uint32_t>(__builtin_ctz(bytes) + 3);
    }
    uint8_t* dword2 = basicTable() + 4;
    for (int i = 0; i < 4; ++i) {
        dword2[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
}

// Catches SFDP trusted when it contradicts itself: a 32 MiB density with
// 3-byte addresses only read the chip's first bytes for 0x1000000 with exit
// 0 and wrote there, and a density the JEDEC ID's capacity byte denies was
// taken as the chip's size. Changes and ranges are refused, unless the
// catalogue's row settles the size.
TEST_F(CommandFaults, SfdpThatContradictsItselfIsNotUsedForChanges) {
    struct Case {
        const char* name;
        uint32_t density;
        const char* said;
    };
    const Case cases[] = {
        {"ThirtyTwoMiBWithThreeByteAddresses", 32u << 20, "more than its 3-byte addresses reach"},
        {"TwoGiBOnAOneMiBChip", 0x80000000u, "more than its 3-byte addresses reach"},
        {"TwoMiBAgainstTheJedecId", 2u << 20, "which the capacity byte of its JEDEC ID denies"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startBench("W25Q80");
        ASSERT_NE(benchSfdpSpace(), nullptr);
        setDensity(c.density);
        const std::string old = randomBytes(benchMemorySize(), 21);
        memcpy(benchMemory(), old.data(), old.size());
        writeFile("a.bin", randomBytes(4096, 22));
        const std::vector<std::vector<std::string>> refused = {
            {"read", "--start", "0x1000", "--length", "16", "r.bin"},
            {"write", "a.bin"},
            {"erase"},
            {"write", "a.bin", "--start", "0x1000"},
        };
        for (const std::vector<std::string>& words : refused) {
            const CommandResult result = runCommandSession(words);
            EXPECT_EQ(result.exitCode, exitRefused) << words[0] << ": " << result.err;
            EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("writes, erases and ranges are refused"), std::string::npos) << result.err;
        }
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(benchMemory()), old.size()) == old)
            << "the chip was changed";
        EXPECT_FALSE(fileExists("r.bin"));

        // The catalogue's row for the JEDEC ID settles it: the row is used.
        useSourceCatalogue();
        const CommandResult settled = runCommandSession({"write", "a.bin", "--start", "0x1000"});
        EXPECT_EQ(settled.exitCode, exitDone) << settled.err;
        EXPECT_NE(settled.err.find("the catalogue's row for W25Q80 is used instead"), std::string::npos)
            << settled.err;
        installedCatalogue = nullptr;
        benchStop();
    }
}

// Catches an SFDP erase smaller than the catalogue's taken as the sector
// size: the chip's 4 KiB erase took bytes the plan of 256-byte sectors did
// not keep. The erase is planned as the larger.
TEST_F(CommandFaults, EraseSizesInDisagreementArePlannedAsTheLarger) {
    startBench("W25Q80");
    useSourceCatalogue();
    uint8_t* types = basicTable() + 28;
    ASSERT_EQ(types[1], 0x20);
    types[0] = 8;  // SFDP says 256 bytes for 20h
    const std::string old = randomBytes(benchMemorySize(), 23);
    memcpy(benchMemory(), old.data(), old.size());
    const std::string file = randomBytes(100, 24);
    writeFile("p100.bin", file);
    const CommandResult result = runCommandSession({"write", "p100.bin", "--start", "0x1010"});
    EXPECT_EQ(result.exitCode, exitDone) << result.err;
    EXPECT_NE(result.err.find("erases are planned as the larger"), std::string::npos) << result.err;
    std::string expected = old;
    expected.replace(0x1010, 100, file);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(benchMemory()), old.size()) == expected)
        << "bytes outside the file were lost";
}

}  // namespace

namespace {

// Catches an erase that did not take reported as success: a row that gives
// the chip an erase opcode it does not have (the chip ignores it, so no
// time-out shows it). The read-back finds the first byte that is not FFh
// and ends with status 3; write names the erase that did not take.
TEST_F(CommandFaults, EraseThatDidNotTakeIsFound) {
    startBench("W25X40");
    writeFile("parts.txt", "FAKE Winbond flash EF3013 12 512K 256 81:4K:30:400,C7:chip:1000:2000 3byte - FC mine\n");
    memset(benchMemory(), 0x00, benchMemorySize());
    const CommandResult erase = runCommandSession({"erase", "--start", "0x1000", "--length", "0x1000"});
    EXPECT_EQ(erase.exitCode, exitDiffers) << erase.out << erase.err;
    EXPECT_EQ(erase.out.rfind("erase: differs at 00001000h (chip 00, erased FF), 4096 bytes differ", 0), 0u)
        << erase.out;
    const CommandResult unchecked = runCommandSession({"erase", "--no-verify", "--start", "0x1000", "--length", "0x1000"});
    EXPECT_EQ(unchecked.exitCode, exitDone) << unchecked.err;

    writeFile("p.bin", randomBytes(4096, 61));
    const CommandResult write = runCommandSession({"write", "p.bin", "--start", "0x1000"});
    EXPECT_EQ(write.exitCode, exitDiffers) << write.out << write.err;
    EXPECT_NE(write.err.find("the erase at 00001000h did not take"), std::string::npos) << write.err;
}

}  // namespace
