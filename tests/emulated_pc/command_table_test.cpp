// The command line's table of commands and outcomes, run as a script runs
// it: once with pagewright-sim and once with PAGEWRIGHT.COM on the emulated
// PC, the words after the program being its command tail. Both must give
// the same exit status (the DOS program's ERRORLEVEL), the same result line
// on standard output, checksums included, and leave the same chip and
// files. A difference is a fault of the DOS build or of the emulated PC.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "emulated_pc/programs.h"
#include "session.h"
#include "system/run_program.h"

namespace {

using programs::Build;

constexpr size_t chipBytes = 512 * 1024;  // the W25X40's memory; the table gives it 8 pages
constexpr size_t tableBytes = 2048;

// The example file with the W25X40 at eight pages, so that each whole-chip
// command ends in a second on the emulated PC.
std::string configOfEightPages() {
    std::string text = exampleConfig();
    text.replace(text.find("$12 $0800 \"512K\""), 16, "$12 $0008 \"2K\"");
    return text;
}

std::string pattern(size_t size) {
    return randomBytes(size, 21);
}

struct Case {
    const char* name;
    std::vector<std::string> benchOptions;
    std::vector<std::string> words;  // the command line, or the DOS command tail
    std::string imageBefore;         // the chip at the start; empty: erased
    std::vector<std::pair<std::string, std::string>> filesBefore;
    int status;
    std::string out;  // standard output, with " in N.N s" as " in T s"
    std::string imageAfter = {};  // the chip's first 2 KiB at the end; empty: as before
    std::vector<std::pair<std::string, std::string>> filesAfter = {};  // empty: as before
    // A chip time-out polls the status register for about 0.9 s of the
    // chip's time: five seconds on the emulated PC. Those run on the Linux
    // build only; the session table has the DOS program meet one.
    bool linuxOnly = false;
};

const std::string image = pattern(tableBytes - 100);  // the last page short
const std::string other = randomBytes(chipBytes, 22);

std::string erasedWith(const std::string& bytes) {
    std::string chip(tableBytes, '\xFF');
    chip.replace(0, bytes.size(), bytes);
    return chip;
}

// What every run of a built program here starts from: the sources for
// exampleConfig, and no installed catalogue, whatever the machine has.
void useTestEnvironment() {
    setenv("PAGEWRIGHT_SOURCE_DIR", PAGEWRIGHT_SOURCE_DIR, 0);
    setenv("PAGEWRIGHT_PARTS", "", 1);
}

// A fresh folder with the example configuration, for one DOS command;
// empty when it cannot be made.
std::string dosCommandFolder() {
    setenv("PAGEWRIGHT_SOURCE_DIR", PAGEWRIGHT_SOURCE_DIR, 0);
    char pattern[] = "/tmp/pagewright-dos-command-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return "";
    }
    systemtest::writeFile(std::string(pattern) + "/spicfg.txt", exampleConfig());
    return pattern;
}

std::vector<Case> cases() {
    const std::string chip = " 12 \"2K\"";
    std::string mismatch(tableBytes, '\xFF');
    mismatch[0x3A0] = 0;
    mismatch[0x7FF] = 0x5A;
    return {
        {"Id", {}, {"id"}, "", {}, 0, "id: ABh 12, 90h EF 12, 9Fh EF 30 13, status 00, no SFDP, maker Winbond, chip 12 \"2K\", 2048 bytes, "
                                        "256-byte pages (size and pages: spicfg.txt table)\n"},
        {"IdWithNoChip", {"--fault", "absent"}, {"id"}, "", {}, 4,
         "id: ABh FF, 90h FF FF, 9Fh FF FF FF, status FF, no SFDP, not described\n"},
        // The emulated PC's port takes the faults of a marginal connection.
        {"IdWithMisoOneBitLate", {"--fault", "miso-late"}, {"id"}, "", {}, 4,
         "id: ABh 89, 90h F7 89, 9Fh F7 98 09, status 80, no SFDP, not described\n"},
        {"IdWithMisoStuckLow", {"--fault", "miso-low"}, {"id"}, "", {}, 4,
         "id: ABh 00, 90h 00 00, 9Fh 00 00 00, status 00, no SFDP, not described\n"},
        // The connection check and the reads that must agree, alike on both.
        {"Check", {}, {"check"}, other, {}, 0,
         "idle lines: MISO FFh deselected; RDID with ENABLE off FFh FFh FFh (no answer)\n"
         "identification: RES 12h 12h, REMS EFh 12h, RDID EFh 30h 13h EFh, no SFDP; 32 reads of each\n"
         "status: status register 00h, 32 reads\n"
         "sample: 2048 bytes, 3 passes at each delay: delay 2 agrees, delay 1 agrees\n"
         "check: sound, fastest stable delay 1, use delay 2 (configured 2)\n"},
        {"CheckWithMisoStuckLow", {"--fault", "miso-low"}, {"check"}, "", {}, 4,
         "idle lines: MISO 00h deselected; RDID with ENABLE off 00h 00h 00h (no answer)\n"},
        {"ReadInTwoPasses", {}, {"read", "--passes", "2", "FW.BIN"}, other, {}, 0,
         "read: 2048 bytes from" + chip + " into FW.BIN in T s, 2 passes, 0 pages read again, CRC-32 " +
             crcText(other.substr(0, tableBytes)) + ", SHA-256 ",
         "", {{"FW.BIN", other.substr(0, tableBytes)}}},
        {"ReadInTwoPassesThroughTooManyFlips", {"--fault", "flips=100,100"}, {"read", "--passes", "2", "FW.BIN"},
         other, {{"FW.BIN", "earlier"}}, 1, ""},
        {"Read", {}, {"read", "FW.BIN"}, other, {}, 0,
         "read: 2048 bytes from" + chip + " into FW.BIN in T s, CRC-32 " + crcText(other.substr(0, tableBytes)) +
             ", SHA-256 ",
         "", {{"FW.BIN", other.substr(0, tableBytes)}}},
        {"ReadThatCannotCreate", {"--fault", "create-fail"}, {"read", "FW.BIN"}, "", {{"FW.BIN", "earlier"}}, 1, ""},
        {"ReadOntoAFullDisk", {"--fault", "disk-full=1000"}, {"read", "FW.BIN"}, "", {{"FW.BIN", "earlier"}}, 1, ""},
        {"ReadWithNoChip", {"--fault", "absent"}, {"read", "FW.BIN"}, "", {{"FW.BIN", "earlier"}}, 4, ""},
        {"WriteOntoAnErasedChip", {}, {"write", "IMG.BIN"}, "", {{"IMG.BIN", image}}, 0,
         "write: 1948 bytes from IMG.BIN into" + chip + " in T s, no erase needed, 8 pages programmed, verified, "
         "CRC-32 " + crcText(image) + ", SHA-256 ",
         erasedWith(image)},
        {"WriteOverOtherData", {}, {"write", "IMG.BIN"}, other, {{"IMG.BIN", image}}, 0,
         "write: 1948 bytes from IMG.BIN into" + chip + " in T s, erased, 8 pages programmed, verified, CRC-32 ",
         erasedWith(image)},
        {"WriteWithoutEraseOverOtherData", {}, {"--no-erase", "write", "IMG.BIN"}, other, {{"IMG.BIN", image}}, 4,
         "", other.substr(0, tableBytes)},
        {"WriteOfAFileLargerThanTheChip", {}, {"write", "BIG.BIN"}, "", {{"BIG.BIN", pattern(tableBytes + 1)}}, 4,
         ""},
        {"WriteOfAnEmptyFile", {}, {"write", "EMPTY.BIN"}, "", {{"EMPTY.BIN", ""}}, 2, ""},
        {"WriteToAChipThatStaysBusy", {"--fault", "stuck-busy"}, {"write", "--no-erase", "IMG.BIN"}, "",
         {{"IMG.BIN", image}}, 1, "", erasedWith(image.substr(0, 256)), {}, true},
        {"VerifyAMatch", {}, {"verify", "IMG.BIN"}, erasedWith(image), {{"IMG.BIN", image}}, 0,
         "verify: 1948 bytes of IMG.BIN match" + chip + " in T s, CRC-32 " + crcText(image) + ", SHA-256 "},
        {"VerifyAMismatch", {}, {"verify", "FF.BIN"}, mismatch, {{"FF.BIN", std::string(tableBytes, '\xFF')}}, 3,
         "verify: differs at 000003A0h (chip 00, file FF), 2 bytes differ\n"},
        {"VerifyAsJson", {}, {"--json", "verify", "FF.BIN"}, mismatch, {{"FF.BIN", std::string(tableBytes, '\xFF')}},
         3,
         "{\"command\":\"verify\",\"result\":\"differs\",\"address\":\"000003A0\",\"chip_byte\":\"00\","
         "\"file_byte\":\"FF\",\"differences\":2,\"part\":null,\"chip\":\"12\",\"size\":\"2K\"}\n"},
        {"Blank", {}, {"blank"}, "", {}, 0, "blank: 2048 bytes of" + chip + " are erased in T s\n"},
        {"NotBlank", {}, {"blank"}, mismatch, {}, 3, "blank: differs at 000003A0h (chip 00, erased FF), 2 bytes differ\n"},
        {"Erase", {}, {"erase"}, other, {}, 0, "erase: whole chip erased in T s\n", std::string(tableBytes, '\xFF')},
        {"EraseThatTheChipIgnores", {"--fault", "no-wel"}, {"erase"}, other, {}, 1, "", "", {}, true},
        {"StatusWritten", {}, {"status", "1c"}, "", {}, 0, "status: wrote 1C, reads 1C, taken\n"},
        {"StatusWriteNotTaken", {}, {"status", "5C"}, "", {}, 3, "status: wrote 5C, reads 1C, not taken\n"},
        {"StatusValueOfThreeDigits", {}, {"status", "123"}, "", {}, 2, ""},
        {"UnknownCommand", {}, {"format"}, "", {}, 2, ""},
        {"MissingConfiguration", {}, {"--config", "NONE.TXT", "id"}, "", {}, 2, ""},
    };
}

// Times differ from run to run: " in 8.7 s" is compared as " in T s", and
// the SHA-256 behind its name is left out (the CRC-32 stands for it).
// (No std::regex: it warns in the sanitizer build.)
// The DOS program ends its lines in CR LF.
std::string comparable(const std::string& out) {
    std::string text;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out.compare(i, 2, "\r\n") != 0) {
            text += out[i];
        }
    }
    size_t at = text.find(" in ");
    while (at != std::string::npos) {
        size_t digits = at + 4;
        size_t end = digits;
        while (end < text.size() && (isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) {
            ++end;
        }
        if (end > digits && text.compare(end, 2, " s") == 0) {
            text.replace(digits, end - digits, "T");
        }
        at = text.find(" in ", at + 1);
    }
    size_t sha = text.find(", SHA-256 ");
    if (sha != std::string::npos) {
        text.resize(sha + 10);
    }
    return text;
}

// Runs a build in the folder work with the arguments, standard input
// empty, standard output and error into root's out and err; gives what
// system() gives.
int runIn(const std::string& work, const std::string& root, Build build, const std::vector<std::string>& arguments) {
    std::string command = "cd '" + work + "' && '" + programs::binary(build) + "'";
    for (const std::string& argument : arguments) {
        command += " '" + argument + "'";
    }
    command += " </dev/null >'" + root + "/out' 2>'" + root + "/err'";
    return system(command.c_str());
}

using Param = std::tuple<size_t, Build>;

class CommandTable : public systemtest::ScratchFolder, public testing::WithParamInterface<Param> {};

TEST_P(CommandTable, StatusOutputChipAndFiles) {
    useTestEnvironment();
    const Case c = cases()[std::get<0>(GetParam())];
    const Build build = std::get<1>(GetParam());
    std::string why = programs::missing(build);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    if (c.linuxOnly && build == Build::dosImage) {
        GTEST_SKIP() << "a chip time-out takes seconds on the emulated PC";
    }
    systemtest::writeFile(work + "/spicfg.txt", configOfEightPages());
    for (const auto& file : c.filesBefore) {
        systemtest::writeFile(work + "/" + file.first, file.second);
    }
    const std::string chipPath = root + "/chip.bin";
    std::string before = c.imageBefore;
    before.resize(chipBytes, '\xFF');
    systemtest::writeFile(chipPath, before);
    std::vector<std::string> options = c.benchOptions;
    options.push_back("--image");
    options.push_back(chipPath);
    std::vector<std::string> arguments = programs::arguments(build, options);
    arguments.insert(arguments.end(), c.words.begin(), c.words.end());
    int raw = runIn(work, root, build, arguments);
    ASSERT_TRUE(WIFEXITED(raw)) << raw;
    const std::string err = systemtest::readFile(root + "/err");
    EXPECT_EQ(WEXITSTATUS(raw), c.status) << err;
    const std::string out = systemtest::readFile(root + "/out");
    if (c.out.empty()) {
        EXPECT_EQ(out, "");
        EXPECT_NE(err, "") << "a failure without a word why";
    } else {
        EXPECT_EQ(comparable(out).rfind(comparable(c.out), 0), 0u) << out;
    }
    const std::string after = systemtest::readFile(chipPath);
    ASSERT_EQ(after.size(), chipBytes);
    const std::string expectedChip = c.imageAfter.empty() ? before.substr(0, tableBytes) : c.imageAfter;
    EXPECT_TRUE(after.substr(0, tableBytes) == expectedChip) << "the chip holds something else";
    EXPECT_TRUE(after.substr(tableBytes) == before.substr(tableBytes) || c.words[0] == "erase" ||
                (c.words[0] == "write" && c.imageBefore == other && c.status == 0))
        << "the chip changed beyond the table's pages";
    std::set<std::string> names = {"spicfg.txt"};
    for (const auto& file : c.filesBefore) {
        names.insert(file.first);
    }
    for (const auto& file : c.filesAfter) {
        names.insert(file.first);
    }
    EXPECT_EQ(systemtest::folderNames(work), names) << "a file left behind or lost";
    const auto& files = c.filesAfter.empty() ? c.filesBefore : c.filesAfter;
    for (const auto& file : files) {
        EXPECT_TRUE(systemtest::readFile(work + "/" + file.first) == file.second) << file.first;
    }
}

std::string caseName(const testing::TestParamInfo<Param>& info) {
    return std::string(cases()[std::get<0>(info.param)].name) + "_" + programs::name(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, CommandTable,
                         testing::Combine(testing::Range<size_t>(0, cases().size()),
                                          testing::Values(Build::linuxSim, Build::dosImage)),
                         caseName);

}  // namespace

namespace {

// Ctrl-C in the middle of a read on the DOS program, which looks for it on
// the keyboard between pages (DOS itself sees it only in console calls):
// status 130, the earlier file as it was, no temporary file left.
TEST(DosCommand, CtrlCDuringAReadEndsWith130AndLeavesNoFile) {
    std::string why = programs::missing(Build::dosImage);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string work = dosCommandFolder();
    ASSERT_FALSE(work.empty());
    systemtest::writeFile(work + "/FW.BIN", "earlier");
    systemtest::ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_DOS_SIM_BIN, {PAGEWRIGHT_DOS_COM, "read", "FW.BIN"}, work));
    ASSERT_TRUE(run.waitFor("reading     ["));
    run.sendSignal(SIGINT);
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 130) << run.status;
    EXPECT_EQ(run.output.find("read: "), std::string::npos) << "the read went on to its end";
    // Catches a command ended by Ctrl-Break without a word.
    EXPECT_NE(run.output.find("PAGEWRIG: read stopped on request, ENABLE off\r\n"), std::string::npos)
        << systemtest::ProgramRun::printable(run.tail());
    EXPECT_EQ(systemtest::readFile(work + "/FW.BIN"), "earlier");
    EXPECT_EQ(systemtest::folderNames(work), (std::set<std::string>{"FW.BIN", "spicfg.txt"}));
    std::string command = "rm -rf '" + work + "'";
    ASSERT_EQ(system(command.c_str()), 0);
}

// A first Ctrl-Break during a whole-chip erase is held until the erase
// ends; a second gives up the wait, and the command says that it left the
// chip half erased. Catches one press counted twice (by DOS and by the
// key it leaves), which gave the wait up at once, and a wait given up
// without a word.
TEST(DosCommand, SecondCtrlBreakDuringAnEraseSaysTheChipIsHalfErased) {
    std::string why = programs::missing(Build::dosImage);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string work = dosCommandFolder();
    ASSERT_FALSE(work.empty());
    systemtest::ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_DOS_SIM_BIN, {"--fault", "stuck-busy", PAGEWRIGHT_DOS_COM, "erase"}, work));
    ASSERT_TRUE(run.waitFor("erasing"));
    run.sendSignal(SIGINT);
    EXPECT_TRUE(run.runsFor(std::chrono::milliseconds(300))) << "one Ctrl-Break cut the erase";
    run.sendSignal(SIGINT);
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 130) << run.status;
    EXPECT_NE(run.output.find("PAGEWRIG: erase stopped on request with the chip half erased: erase it again\r\n"),
              std::string::npos)
        << systemtest::ProgramRun::printable(run.tail());
    std::string command = "rm -rf '" + work + "'";
    ASSERT_EQ(system(command.c_str()), 0);
}

}  // namespace

namespace {

// A range write on a part whose SFDP gives sector erases, on both builds:
// only the sectors that need an erase are erased, their bytes outside the
// file kept, only the sectors that differ programmed, and the same result
// line. Catches the DOS build's smaller transfer buffer or its 32-bit
// arithmetic going wrong in the sector bookkeeping.
struct SectorCase {
    const char* name;
    bool secondOnly;  // only the second sector needs an erase (else both)
    const char* out;
};

const SectorCase sectorCases[] = {
    {"BothSectorsNeedAnErase", false,
     "write: 768 bytes from PATCH.BIN into 13 \"1M\" at 00001F00h in T s, 2 erases, 32 pages programmed "
     "(29 putting kept bytes back), verified"},
    {"OnlyTheSecondNeedsAnErase", true,
     "write: 768 bytes from PATCH.BIN into 13 \"1M\" at 00001F00h in T s, 1 erase, 17 pages programmed "
     "(14 putting kept bytes back), verified"},
};

using SectorParam = std::tuple<size_t, Build>;

class SectorWrite : public systemtest::ScratchFolder, public testing::WithParamInterface<SectorParam> {};

TEST_P(SectorWrite, ErasesOnlyWhatItMustOnBothBuilds) {
    useTestEnvironment();
    const SectorCase& c = sectorCases[std::get<0>(GetParam())];
    const Build build = std::get<1>(GetParam());
    std::string why = programs::missing(build);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    const uint32_t at = 0x1F00, bytes = 0x300;  // sector 1's last 256 bytes, sector 2's first 512
    std::string chip = randomBytes(1024 * 1024, 31);
    std::string patch;
    if (c.secondOnly) {
        // Sector 1's bytes only lose bits; one byte of sector 2 needs one back.
        patch = chip.substr(at, bytes);
        patch[0x10] = static_cast<char>(patch[0x10] & 0x0F);
        chip[0x2010] = '\x00';
        patch[0x2010 - at] = '\x5A';
    } else {
        patch = randomBytes(bytes, 32);
        chip[0x1F10] = '\x00';
        patch[0x10] = '\xFF';
        chip[0x2010] = '\x00';
        patch[0x2010 - at] = '\xFF';
    }
    std::string expected = chip;
    expected.replace(at, bytes, patch);
    systemtest::writeFile(work + "/spicfg.txt", exampleConfig());
    systemtest::writeFile(work + "/PATCH.BIN", patch);
    const std::string chipPath = root + "/chip.bin";
    systemtest::writeFile(chipPath, chip);
    std::vector<std::string> arguments =
        programs::arguments(build, {"--chip", "W25Q80", "--image", chipPath});
    arguments.insert(arguments.end(), {"write", "--start", "0x1F00", "PATCH.BIN"});
    int raw = runIn(work, root, build, arguments);
    ASSERT_TRUE(WIFEXITED(raw)) << raw;
    EXPECT_EQ(WEXITSTATUS(raw), 0) << systemtest::readFile(root + "/err");
    const std::string out = systemtest::readFile(root + "/out");
    EXPECT_EQ(comparable(out).rfind(comparable(c.out), 0), 0u) << out;
    EXPECT_TRUE(systemtest::readFile(chipPath) == expected) << "the chip does not hold the patch and the rest";
}

// Catches the bytes a range write keeps held only in memory while their
// sector is erased: the first program back fails (the chip takes it and
// changes nothing), the command ends with 1, and the sector's old bytes are
// in the recovery file (an 8.3 name, as DOS needs), which standard error
// names with the command that puts them back; the same on both builds.
class KeptBytesWrite : public systemtest::ScratchFolder, public testing::WithParamInterface<Build> {};

TEST_P(KeptBytesWrite, GoToTheRecoveryFileWhenTheirProgramFails) {
    useTestEnvironment();
    const Build build = GetParam();
    std::string why = programs::missing(build);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    std::string chip = randomBytes(1024 * 1024, 33);
    chip[0x1F10] = '\x00';
    std::string patch = randomBytes(0x100, 34);
    patch[0x10] = '\xFF';  // needs an erase of sector 1, whose first 0xF00 bytes are kept
    systemtest::writeFile(work + "/spicfg.txt", exampleConfig());
    systemtest::writeFile(work + "/PATCH.BIN", patch);
    const std::string chipPath = root + "/chip.bin";
    systemtest::writeFile(chipPath, chip);
    std::vector<std::string> arguments =
        programs::arguments(build, {"--chip", "W25Q80", "--image", chipPath, "--fault", "program-fail=1"});
    arguments.insert(arguments.end(), {"write", "--start", "0x1F00", "PATCH.BIN"});
    int raw = runIn(work, root, build, arguments);
    ASSERT_TRUE(WIFEXITED(raw)) << raw;
    const std::string err = systemtest::readFile(root + "/err");
    EXPECT_EQ(WEXITSTATUS(raw), 1) << err;
    EXPECT_NE(err.find("are in PWKEPT.BIN: put them back with"), std::string::npos) << err;
    EXPECT_NE(err.find(" write PWKEPT.BIN --start 0x00001000'"), std::string::npos) << err;
    EXPECT_TRUE(systemtest::readFile(work + "/PWKEPT.BIN") == chip.substr(0x1000, 0x1000))
        << "the recovery file does not hold the sector as it was";
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, KeptBytesWrite, testing::Values(Build::linuxSim, Build::dosImage),
                         [](const testing::TestParamInfo<Build>& info) { return programs::name(info.param); });

// A chip a board left in 4-byte mode answers only 9Fh. Without a parts
// catalogue (none installed, none in the folder) nothing tells its mode,
// and both builds refuse it, not described, with nothing sent that
// changes it.
class FourByteModeChip : public systemtest::ScratchFolder, public testing::WithParamInterface<Build> {};

TEST_P(FourByteModeChip, WithoutTheCatalogueIsRefusedOnBothBuilds) {
    useTestEnvironment();
    const Build build = GetParam();
    std::string why = programs::missing(build);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    systemtest::writeFile(work + "/spicfg.txt", exampleConfig());
    std::vector<std::string> arguments = programs::arguments(build, {"--chip", "MX25L25645G", "--four-byte-mode"});
    arguments.push_back("id");
    int raw = runIn(work, root, build, arguments);
    ASSERT_TRUE(WIFEXITED(raw)) << raw;
    EXPECT_EQ(WEXITSTATUS(raw), 4) << systemtest::readFile(root + "/err");
    EXPECT_EQ(comparable(systemtest::readFile(root + "/out")).rfind("id: ABh FF, 90h FF FF, 9Fh C2 20 19", 0), 0u)
        << systemtest::readFile(root + "/out");
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, FourByteModeChip, testing::Values(Build::linuxSim, Build::dosImage),
                         [](const testing::TestParamInfo<Build>& info) { return programs::name(info.param); });

// The opcodes a run sent, the first byte of each selection, from the
// bench's trace (taken at 1 ns): MOSI as it stands at each rising edge of
// SCK while CS is low.
std::vector<uint8_t> tracedOpcodes(const std::string& vcd) {
    std::vector<uint8_t> opcodes;
    bool mosi = true, cs = true;
    uint32_t bits = 0;  // of the selection so far
    uint8_t byte = 0;
    size_t at = vcd.find("$dumpvars");
    while (at != std::string::npos && at < vcd.size()) {
        size_t end = vcd.find('\n', at);
        const std::string line = vcd.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? end : end + 1;
        if (line.size() != 2 || (line[0] != '0' && line[0] != '1')) {
            continue;  // a time, or a keyword
        }
        const bool high = line[0] == '1';
        if (line[1] == '"') {
            mosi = high;
        } else if (line[1] == '$') {
            cs = high;
            bits = 0;
        } else if (line[1] == '!' && high && !cs && bits < 8) {
            byte = static_cast<uint8_t>(byte << 1 | (mosi ? 1 : 0));
            if (++bits == 8) {
                opcodes.push_back(byte);
            }
        }
    }
    return opcodes;
}

// A chip a board left in 4-byte mode, with the parts catalogue in the
// folder the program works in (parts.txt; on DOS the same file as
// PARTS.TXT): the catalogue's row names the register that shows the mode,
// and both builds read it. id says the chip was found in 4-byte mode, a
// read and a range write above 16 MiB go with four address bytes, and the
// chip is left in its mode: neither EN4B (B7h) nor EX4B (E9h) is sent.
// Catches a DOS program without the catalogue's reader.
class FourByteModeChipWithCatalogue : public systemtest::ScratchFolder, public testing::WithParamInterface<Build> {};

TEST_P(FourByteModeChipWithCatalogue, IsIdentifiedReadAndWrittenInARangeAndLeftSo) {
    useTestEnvironment();
    const Build build = GetParam();
    std::string why = programs::missing(build);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    constexpr size_t chipSize = 32 * 1024 * 1024;
    constexpr size_t top = chipSize - 0x2000;  // the last two sectors hold a pattern, the rest is erased
    std::string chip(chipSize, '\xFF');
    chip.replace(top, 0x2000, randomBytes(0x2000, 41));
    const std::string patch = randomBytes(0x100, 42);
    systemtest::writeFile(work + "/spicfg.txt", exampleConfig());
    systemtest::writeFile(work + "/parts.txt", systemtest::readFile(PAGEWRIGHT_SOURCE_DIR "/data/parts.txt"));
    systemtest::writeFile(work + "/PATCH.BIN", patch);
    const std::string chipPath = root + "/chip.bin";
    systemtest::writeFile(chipPath, chip);
    const struct {
        std::vector<std::string> words;
        const char* out;  // the start of standard output, with " in N.N s" as " in T s"
    } steps[] = {
        {{"id"},
         "id: ABh FF, 90h FF FF, 9Fh C2 20 19, status 00, no SFDP, maker Macronix, MX25L25645G, 33554432 bytes, "
         "256-byte pages (name, size and pages: catalogue), found in 4-byte address mode (left so)\n"},
        {{"read", "--start", "0x1FFF000", "--length", "0x1000", "FW.BIN"},
         "read: 4096 bytes from MX25L25645G at 01FFF000h into FW.BIN in T s, CRC-32 "},
        {{"write", "--start", "0x1FFF100", "PATCH.BIN"},
         "write: 256 bytes from PATCH.BIN into MX25L25645G at 01FFF100h in T s, 1 erase, 16 pages programmed (15 "
         "putting kept bytes back), verified, CRC-32 "},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.words[0]);
        std::vector<std::string> arguments = programs::arguments(
            build, {"--chip", "MX25L25645G", "--four-byte-mode", "--image", chipPath, "--trace", root + "/lines.vcd",
                    "--trace-resolution", "1ns"});
        arguments.insert(arguments.end(), step.words.begin(), step.words.end());
        int raw = runIn(work, root, build, arguments);
        ASSERT_TRUE(WIFEXITED(raw)) << raw;
        EXPECT_EQ(WEXITSTATUS(raw), 0) << systemtest::readFile(root + "/err");
        const std::string out = systemtest::readFile(root + "/out");
        EXPECT_EQ(comparable(out).rfind(step.out, 0), 0u) << out;
        const std::vector<uint8_t> opcodes = tracedOpcodes(systemtest::readFile(root + "/lines.vcd"));
        EXPECT_NE(std::count(opcodes.begin(), opcodes.end(), 0x9F), 0) << "the trace is not read right";
        for (uint8_t opcode : {0xB7, 0xE9}) {
            EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), opcode), 0) << "opcode " << unsigned(opcode);
        }
    }
    EXPECT_TRUE(systemtest::readFile(work + "/FW.BIN") == chip.substr(chipSize - 0x1000)) << "the read is not the chip";
    std::string expected = chip;
    expected.replace(chipSize - 0xF00, 0x100, patch);
    EXPECT_TRUE(systemtest::readFile(chipPath) == expected) << "the chip does not hold the patch and the rest";
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, FourByteModeChipWithCatalogue, testing::Values(Build::linuxSim, Build::dosImage),
                         [](const testing::TestParamInfo<Build>& info) { return programs::name(info.param); });

// On DOS the catalogue beside the program, PARTS.TXT in the folder of the
// name DOS puts behind its environment, is read before the folder's own, as
// the installed one is on Linux: with it alone a chip found in 4-byte mode
// is told. Catches a DOS program that looks only in the folder it works in.
class DosCatalogue : public systemtest::ScratchFolder {};

TEST_F(DosCatalogue, BesideTheProgramIsRead) {
    useTestEnvironment();
    std::string why = programs::missing(Build::dosImage);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    systemtest::writeFile(work + "/spicfg.txt", exampleConfig());
    ASSERT_EQ(mkdir((work + "/BIN").c_str(), 0755), 0);
    systemtest::writeFile(work + "/BIN/PARTS.TXT", systemtest::readFile(PAGEWRIGHT_SOURCE_DIR "/data/parts.txt"));
    std::vector<std::string> arguments = programs::arguments(
        Build::dosImage, {"--chip", "MX25L25645G", "--four-byte-mode"}, {"--program-name", "C:\\BIN\\PAGEWRIG.COM"});
    arguments.push_back("id");
    int raw = runIn(work, root, Build::dosImage, arguments);
    ASSERT_TRUE(WIFEXITED(raw)) << raw;
    EXPECT_EQ(WEXITSTATUS(raw), 0) << systemtest::readFile(root + "/err");
    EXPECT_NE(systemtest::readFile(root + "/out").find(", MX25L25645G, 33554432 bytes, 256-byte pages (name, size and "
                                                       "pages: catalogue), found in 4-byte address mode (left so)\r\n"),
              std::string::npos)
        << systemtest::readFile(root + "/out");
}

std::string sectorCaseName(const testing::TestParamInfo<SectorParam>& info) {
    return std::string(sectorCases[std::get<0>(info.param)].name) + "_" + programs::name(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, SectorWrite,
                         testing::Combine(testing::Range<size_t>(0, sizeof sectorCases / sizeof sectorCases[0]),
                                          testing::Values(Build::linuxSim, Build::dosImage)),
                         sectorCaseName);

}  // namespace
