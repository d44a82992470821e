// The command line on the bench, as a table of commands and outcomes: each
// exit status reached through the bench's chip and file faults, and checked
// together with what the chip and the files hold afterwards.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "doubles/doubles.h"
#include "platform/bench/bench.h"
#include "session.h"

namespace {

constexpr uint32_t chipBytes = 512 * 1024;  // the W25X40 of the example table

// The session's helpers, open to the cases' own steps.
class CommandBench : public BenchSession {
public:
    using BenchSession::folderListing;
    using BenchSession::readFile;
    using BenchSession::writeConfig;
    using BenchSession::powerCutsExpected;
    using BenchSession::writeFile;
};

struct CommandCase {
    const char* name;
    std::vector<std::string> words;
    std::function<void(CommandBench&)> setup;
    uint8_t status;
    const char* out;  // the start of standard output ("" for none at all)
    const char* err;  // a text standard error holds ("" for none at all)
    std::function<void(CommandBench&, const std::string& chipBefore)> check;
};

void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.name;
}

const std::string image = randomBytes(70000, 11);       // 274 pages, the last one short
const std::string otherData = randomBytes(chipBytes, 12);  // a chip that holds something else

std::string chipNow() {
    return std::string(reinterpret_cast<const char*>(benchMemory()), benchMemorySize());
}

void fillChip(const std::string& bytes) {
    memset(benchMemory(), 0xFF, benchMemorySize());
    memcpy(benchMemory(), bytes.data(), bytes.size());
}

// The chip holds image at its start and FFh behind it.
std::string imageOnErasedChip() {
    std::string bytes(chipBytes, '\xFF');
    bytes.replace(0, image.size(), image);
    return bytes;
}

std::string imageOverOtherData() {
    std::string bytes = otherData;
    bytes.replace(0, image.size(), image);
    return bytes;
}

void chipUnchanged(CommandBench&, const std::string& before) {
    EXPECT_TRUE(chipNow() == before) << "the chip was changed";
}

void nothingSent(CommandBench& session, const std::string& before) {
    chipUnchanged(session, before);
    EXPECT_EQ(benchSelectCycles(), 0u) << "the chip was reached";
}

// No temporary file, and the folder holds exactly these names.
std::function<void(CommandBench&, const std::string&)> folderHolds(std::string listing,
                                                                    bool chipKept = true) {
    return [listing, chipKept](CommandBench& session, const std::string& before) {
        EXPECT_EQ(session.folderListing(), listing);
        if (chipKept) {
            chipUnchanged(session, before);
        }
    };
}

const CommandCase cases[] = {
    // id
    {"IdOfATableChip", {"id"}, nullptr, 0,
     "id: ABh 12, 90h EF 12, 9Fh EF 30 13, status 00, no SFDP, maker Winbond, chip 12 \"512K\", 524288 bytes, "
     "256-byte pages (size and pages: spicfg.txt table)\n", "",
     chipUnchanged},
    {"IdWithNoChip", {"id"}, [](CommandBench&) { benchArmFault(faultAbsent); }, 4,
     "id: ABh FF, 90h FF FF, 9Fh FF FF FF, status FF, no SFDP, not described\n",
     "pagewright: no chip answers", nullptr},
    {"IdOfAChipNotInTheTable", {"id"},
     [](CommandBench& s) { s.writeConfig(exampleConfig().replace(exampleConfig().find("$12 $0800"), 4, "$1F")); },
     4, "id: ABh 12,",
     "pagewright: no description of this chip: signature (ABh) 12h, JEDEC ID (9Fh) EF 30 13, no SFDP; neither the "
     "parts catalogue (none could be read) nor the chip table of spicfg.txt knows it\n"
     "pagewright: add the part as a line of ./parts.txt: NAME MAKER flash|eeprom JEDEC RES SIZE PAGE ERASES",
     chipUnchanged},

    // read
    {"ReadTheWholeChip", {"read", "fw.bin"}, [](CommandBench&) { fillChip(otherData); }, 0,
     "read: 524288 bytes from 12 \"512K\" into fw.bin in ", "",
     [](CommandBench& s, const std::string& before) {
         EXPECT_TRUE(s.readFile("fw.bin") == before);
         EXPECT_EQ(s.folderListing(), "fw.bin\nspicfg.txt\n");
     }},
    {"ReadWithNoChipKeepsTheEarlierFile", {"read", "fw.bin"},
     [](CommandBench& s) { s.writeFile("fw.bin", "earlier"); benchArmFault(faultAbsent); }, 4, "",
     "pagewright: no chip answers (its signature reads FFh)",
     [](CommandBench& s, const std::string&) {
         EXPECT_EQ(s.readFile("fw.bin"), "earlier");
         EXPECT_EQ(s.folderListing(), "fw.bin\nspicfg.txt\n");
     }},
    {"ReadIntoAFileThatCannotBeCreated", {"read", "fw.bin"},
     [](CommandBench&) { benchArmFault(faultCreateFail); }, 1, "", "pagewright: fw.bin: Input/output error\n",
     [](CommandBench& s, const std::string& before) {
         folderHolds("spicfg.txt\n")(s, before);
         EXPECT_EQ(benchSelectCycles(), 0u) << "the chip was read for nothing";
     }},
    {"ReadOntoAFullDiskKeepsTheEarlierFile", {"read", "fw.bin"},
     [](CommandBench& s) {
         s.writeFile("fw.bin", "earlier");
         benchArmFault(faultDiskFull);
         benchSetDiskLimit(100000);
     },
     1, "", "pagewright: fw.bin: No space left on device\n",
     [](CommandBench& s, const std::string& before) {
         EXPECT_EQ(s.readFile("fw.bin"), "earlier");
         folderHolds("fw.bin\nspicfg.txt\n")(s, before);
     }},
    {"ReadWhoseRenameFails", {"read", "fw.bin"},
     [](CommandBench& s) { s.writeFile("fw.bin", "earlier"); benchArmFault(faultRenameFail); }, 1, "",
     "pagewright: fw.bin: Input/output error\n",
     [](CommandBench& s, const std::string& before) {
         EXPECT_EQ(s.readFile("fw.bin"), "earlier");
         folderHolds("fw.bin\nspicfg.txt\n")(s, before);
     }},
    // Catches a folder to read into taken for a failed file (status 1, a
    // stale reason) where a folder as the source is a usage error.
    {"ReadIntoAFolder", {"read", "d"}, [](CommandBench&) { mkdir("d", 0755); }, 2, "",
     "pagewright: d: Is a directory\n", nothingSent},

    // write
    {"WriteOntoAnErasedChipNeedsNoErase", {"write", "fw.bin"},
     [](CommandBench& s) { s.writeFile("fw.bin", image); }, 0,
     "write: 70000 bytes from fw.bin into 12 \"512K\" in ", "",
     [](CommandBench& s, const std::string&) {
         EXPECT_TRUE(chipNow() == imageOnErasedChip());
         EXPECT_EQ(benchCommandCount(0xC7), 0u);
         EXPECT_EQ(benchCommandCount(0x02), 274u);
         EXPECT_EQ(s.readFile("fw.bin"), image);
     }},
    {"WriteOverOtherDataErasesFirst", {"write", "fw.bin"},
     [](CommandBench& s) { s.writeFile("fw.bin", image); fillChip(otherData); }, 0,
     "write: 70000 bytes from fw.bin into 12 \"512K\" in ", "",
     [](CommandBench&, const std::string&) {
         EXPECT_TRUE(chipNow() == imageOnErasedChip());
         EXPECT_EQ(benchCommandCount(0xC7), 1u);
     }},
    // Refused before anything is sent: the read shows bits only an erase can
    // set (it used to program over them and end in a difference).
    {"WriteWithoutEraseOverOtherDataIsRefused", {"--no-erase", "write", "--no-verify", "fw.bin"},
     [](CommandBench& s) { s.writeFile("fw.bin", image); fillChip(otherData); }, 4, "",
     "only an erase can change: nothing was written", [](CommandBench&, const std::string& before) {
         EXPECT_EQ(benchCommandCount(0xC7), 0u);
         EXPECT_EQ(benchCommandCount(0x02), 0u);
         EXPECT_TRUE(chipNow() == before) << "the chip was changed";
     }},
    {"WriteWithEraseAlwaysErases", {"write", "--erase", "--no-verify", "fw.bin"},
     [](CommandBench& s) { s.writeFile("fw.bin", image); }, 0, "write: 70000 bytes from fw.bin", "",
     [](CommandBench&, const std::string&) {
         EXPECT_EQ(benchCommandCount(0xC7), 1u);
         EXPECT_EQ(benchCommandCount(0x03), 0u) << "read although nothing asked for it";
         EXPECT_TRUE(chipNow() == imageOnErasedChip());
     }},
    {"WriteOfWhatTheChipHoldsProgramsNothing", {"write", "fw.bin"},
     [](CommandBench& s) { s.writeFile("fw.bin", image); fillChip(imageOverOtherData()); }, 0,
     "write: 70000 bytes from fw.bin", "",
     [](CommandBench& s, const std::string& before) {
         chipUnchanged(s, before);
         EXPECT_EQ(benchCommandCount(0x02), 0u);
         EXPECT_EQ(benchCommandCount(0xC7), 0u);
     }},
    {"WriteOntoAProtectedChipIsRefused", {"write", "fw.bin"},
     [](CommandBench& s) { s.writeFile("fw.bin", image); benchSetStatusRegister(0x1C); }, 4, "",
     "pagewright: the chip is write-protected (status register 1C)",
     [](CommandBench& s, const std::string& before) {
         chipUnchanged(s, before);
         EXPECT_EQ(benchCommandCount(0x02) + benchCommandCount(0xC7) + benchCommandCount(0x06), 0u);
     }},
    {"WriteOfAFileLargerThanTheChip", {"write", "big.bin"},
     [](CommandBench& s) { s.writeFile("big.bin", std::string(chipBytes + 1, 'x')); }, 4, "",
     "pagewright: big.bin: 524289 bytes, larger than the chip's 524288\n",
     [](CommandBench& s, const std::string& before) {
         chipUnchanged(s, before);
         EXPECT_EQ(benchCommandCount(0x06), 0u);
     }},
    {"WriteOfAnEmptyFile", {"write", "empty.bin"}, [](CommandBench& s) { s.writeFile("empty.bin", ""); },
     2, "", "pagewright: empty.bin: the file is empty\n", nothingSent},
    {"WriteFromAFolder", {"write", "d"}, [](CommandBench&) { mkdir("d", 0755); }, 2, "",
     "pagewright: d: Is a directory\n", nothingSent},
    {"WriteFromAFifo", {"write", "p"}, [](CommandBench&) { mkfifo("p", 0644); }, 2, "",
     "pagewright: p: Is a FIFO, not a file\n", nothingSent},
    {"WriteFromAMissingFile", {"write", "gone.bin"}, nullptr, 1, "",
     "pagewright: gone.bin: No such file or directory\n", nothingSent},
    {"WriteFromAFileThatCannotBeRead", {"write", "fw.bin"},
     [](CommandBench& s) { s.writeFile("fw.bin", image); benchArmFault(faultReadFail); }, 1, "",
     "pagewright: fw.bin: Input/output error\n", chipUnchanged},
    {"WriteToAChipThatStaysBusy", {"write", "--no-erase", "fw.bin"},
     [](CommandBench& s) {
         s.writeFile("fw.bin", image);
         benchArmFault(faultStuckBusy);
         s.powerCutsExpected = true;  // a chip that never finishes cannot be waited for
     }, 1, "",
     "pagewright: the chip did not finish in time (chip time-out)\n",
     [](CommandBench&, const std::string&) { EXPECT_EQ(benchCommandCount(0x02), 1u); }},

    // verify
    {"VerifyAMatch", {"verify", "fw.bin"},
     [](CommandBench& s) { s.writeFile("fw.bin", image); fillChip(imageOverOtherData()); }, 0,
     "verify: 70000 bytes of fw.bin match 12 \"512K\" in ", "", chipUnchanged},
    {"VerifyAMismatch", {"verify", "fw.bin"},
     [](CommandBench& s) {
         std::string bytes(0x20000, '\xFF');
         s.writeFile("fw.bin", bytes);
         std::string chip = bytes;
         for (uint32_t i = 0x1F3A0; i < 0x1F3A0 + 1532; ++i) {
             chip[i] = 0;
         }
         fillChip(chip);
     },
     3, "verify: differs at 0001F3A0h (chip 00, file FF), 1532 bytes differ\n", "", chipUnchanged},
    {"VerifyAgainstAFileLargerThanTheChip", {"verify", "big.bin"},
     [](CommandBench& s) { s.writeFile("big.bin", std::string(chipBytes + 256, 'x')); }, 4, "",
     "larger than the chip's", chipUnchanged},
    {"VerifyAgainstAFileThatCannotBeOpened", {"verify", "fw.bin"},
     [](CommandBench& s) { s.writeFile("fw.bin", image); benchArmFault(faultOpenFail); }, 1, "",
     "pagewright: fw.bin: Input/output error\n", nothingSent},

    // blank
    {"BlankChip", {"blank"}, nullptr, 0, "blank: 524288 bytes of 12 \"512K\" are erased in ", "",
     chipUnchanged},
    {"ChipNotBlank", {"blank"},
     [](CommandBench&) {
         benchMemory()[0x4000] = 0x7F;
         benchMemory()[0x7FFFF] = 0x00;
     },
     3, "blank: differs at 00004000h (chip 7F, erased FF), 2 bytes differ\n", "", chipUnchanged},

    // erase
    {"EraseTheChip", {"erase"}, [](CommandBench&) { fillChip(otherData); }, 0, "erase: whole chip erased in ",
     "", [](CommandBench&, const std::string&) { EXPECT_TRUE(chipNow() == std::string(chipBytes, '\xFF')); }},
    {"EraseAProtectedChip", {"erase"},
     [](CommandBench&) { fillChip(otherData); benchSetStatusRegister(0x04); }, 4, "",
     "write-protected (status register 04)",
     [](CommandBench& s, const std::string& before) {
         chipUnchanged(s, before);
         EXPECT_EQ(benchCommandCount(0xC7), 0u);
     }},
    {"EraseWithNoChip", {"erase"}, [](CommandBench&) { benchArmFault(faultAbsent); }, 4, "",
     "no answer from the chip", nullptr},
    {"EraseThatTheChipIgnores", {"erase"}, [](CommandBench&) { benchArmFault(faultNoWel); }, 1, "",
     "chip time-out", [](CommandBench&, const std::string&) { EXPECT_EQ(benchCommandCount(0xC7), 0u); }},

    // status
    {"StatusRead", {"status"}, [](CommandBench&) { benchSetStatusRegister(0x1C); }, 0, "status: 1C\n", "",
     nullptr},
    {"StatusWrittenAndTaken", {"status", "1c"}, nullptr, 0, "status: wrote 1C, reads 1C, taken\n", "",
     [](CommandBench&, const std::string&) { EXPECT_EQ(benchStatusRegister(), 0x1C); }},
    // Bit 6 of the W25X40's status register cannot be written.
    {"StatusWriteNotTaken", {"status", "5C"}, nullptr, 3, "status: wrote 5C, reads 1C, not taken\n", "",
     nullptr},
    {"StatusWriteTimesOut", {"status", "00"}, [](CommandBench&) { benchArmFault(faultNoWel); }, 1, "",
     "chip time-out", nullptr},
    {"StatusOfNoChip", {"status"}, [](CommandBench&) { benchArmFault(faultAbsent); }, 4, "",
     "no answer from the chip", nullptr},
    {"StatusValueOfThreeDigits", {"status", "100"}, nullptr, 2, "",
     "pagewright: a status value is one or two hex digits, not '100'\n", nothingSent},
    {"StatusValueNotHex", {"status", "G"}, nullptr, 2, "", "one or two hex digits", nothingSent},

    // usage and configuration
    // One line and where to look, not the usage buried under it.
    {"UnknownCommand", {"format"}, nullptr, 2, "", "pagewright: unknown command 'format'\nTry 'pagewright --help'.\n",
     nothingSent},
    // Catches 0x refused before a status value, where --start takes it.
    {"StatusValueWith0x", {"status", "0x1C"}, nullptr, 0, "status: wrote 1C, reads 1C, taken\n", "",
     nullptr},
    {"UnknownOption", {"--fast", "id"}, nullptr, 2, "", "pagewright: unknown option '--fast'\n", nothingSent},
    {"MissingFileName", {"read"}, nullptr, 2, "", "read needs a file name", nothingSent},
    {"ArgumentTooMany", {"blank", "x"}, nullptr, 2, "", "unexpected argument 'x'", nothingSent},
    {"EraseOptionWithoutWrite", {"--erase", "verify", "fw.bin"}, nullptr, 2, "", "go with write only",
     nothingSent},
    {"MissingConfiguration", {"--config", "none.txt", "id"}, nullptr, 2, "",
     "pagewright: none.txt: No such file or directory\n", nothingSent},
    {"MalformedConfiguration", {"id"}, [](CommandBench& s) { s.writeConfig("nothing here"); }, 2, "",
     "pagewright: spicfg.txt: not a valid configuration file\n", nothingSent},
    {"ConfigurationGivenByName", {"--config=other.txt", "id"},
     [](CommandBench& s) {
         s.writeFile("other.txt", exampleConfig());
         unlink("spicfg.txt");
     },
     0, "id: ABh 12,", "", nullptr},
};

class CommandTable : public CommandBench, public testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTable, StatusOutputChipAndFiles) {
    const CommandCase& c = GetParam();
    startBench("W25X40");
    if (c.setup) {
        c.setup(*this);
    }
    const std::string before = chipNow();
    const uint32_t selectsBefore = benchSelectCycles();
    ASSERT_EQ(selectsBefore, 0u);
    CommandResult result = runCommandSession(c.words);
    benchDisarmFaults();
    expectOutcome(result, c.status, c.out, c.err);
    if (c.out[0] != '\0') {
        EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "not one line: " << result.out;
    }
    EXPECT_EQ(result.console, "") << "the menu's console was written";
    EXPECT_FALSE(benchPowered()) << "ENABLE left on";
    EXPECT_FALSE(benchChipSelected());
    if (c.check) {
        c.check(*this, before);
    }
}

INSTANTIATE_TEST_SUITE_P(Bench, CommandTable, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

class Commands : public CommandBench {};

// The checksums of the result line are those of the image read and of the
// file written.
TEST_F(Commands, ResultLinesCarryTheChecksums) {
    startBench("W25X40");
    fillChip(otherData);
    CommandResult read = runCommandSession({"read", "fw.bin"});
    EXPECT_NE(read.out.find(", CRC-32 " + crcText(otherData) + ", SHA-256 "), std::string::npos) << read.out;
    writeFile("img.bin", image);
    CommandResult write = runCommandSession({"--no-verify", "write", "img.bin"});
    EXPECT_NE(write.out.find(", CRC-32 " + crcText(image) + ", SHA-256 "), std::string::npos) << write.out;
    EXPECT_NE(write.out.find(" erased, 274 pages programmed, not verified,"), std::string::npos) << write.out;
}

// With --json the same outcome is one JSON object on a line.
TEST_F(Commands, JsonResultIsOneObjectALine) {
    startBench("W25X40");
    std::string bytes(0x20000, '\xFF');
    writeFile("a \"b\".bin", bytes);
    benchMemory()[0x1F3A0] = 0;
    CommandResult verify = runCommandSession({"--json", "verify", "a \"b\".bin"});
    EXPECT_EQ(verify.exitCode, 3);
    EXPECT_EQ(verify.out,
              "{\"command\":\"verify\",\"result\":\"differs\",\"address\":\"0001F3A0\",\"chip_byte\":\"00\","
              "\"file_byte\":\"FF\",\"differences\":1,\"part\":null,\"chip\":\"12\",\"size\":\"512K\"}\n");
    benchMemory()[0x1F3A0] = 0xFF;
    CommandResult match = runCommandSession({"verify", "--json", "a \"b\".bin"});
    EXPECT_EQ(match.exitCode, 0);
    EXPECT_EQ(match.out.rfind("{\"command\":\"verify\",\"result\":\"match\",\"bytes\":131072,"
                              "\"file\":\"a \\\"b\\\".bin\",\"part\":null,\"chip\":\"12\",\"size\":\"512K\",\"seconds\":",
                              0),
              0u)
        << match.out;
    EXPECT_EQ(match.out.back(), '\n');
    CommandResult status = runCommandSession({"--json", "status", "0C"});
    EXPECT_EQ(status.out, "{\"command\":\"status\",\"wrote\":\"0C\",\"status\":\"0C\",\"part\":null,\"taken\":true}\n");
}

// Nothing is allocated while a command runs.
TEST_F(Commands, NothingIsAllocated) {
    startBench("W25X40");
    writeFile("img.bin", image);
    fillChip(otherData);
    CommandResult write = runCommandSession({"write", "img.bin"});
    EXPECT_EQ(write.exitCode, 0);
    EXPECT_EQ(lastSessionAllocations(), 0u);
}

// The menu's keys still work after a command has run in the same process:
// the command line's own state does not leak into the menu's.
TEST_F(Commands, MenuAfterACommandStillLooksAtKeys) {
    startBench("W25X40");
    runCommandSession({"status"});
    SessionResult menu = run("9q");
    EXPECT_EQ(menu.output, startupText() + "Status register: 00 " + pressAKey + menuScreen());
}

}  // namespace
