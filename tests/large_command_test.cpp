// The commands on parts over 16 MiB: 4-byte instructions where the part has
// them, EN4B/EX4B where it has only the mode, and the address mode left as
// it was found. The images are sparse (a few pages of data, the rest FFh) so
// that the smart write programs few pages; the chip starts all 00h, so that
// every sector needs an erase and the read before the write soon stops for
// the chip erase (the first page of each sector shows it).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "doubles/doubles.h"
#include "platform/bench/bench.h"
#include "session.h"

namespace {

// A bench session whose commands may read the sources' parts catalogue.
class CatalogueSession : public BenchSession {};

}  // namespace

namespace {

constexpr uint32_t mib = 1024 * 1024;

struct LargeCase {
    const char* name;
    const char* model;
    uint32_t size;             // bytes
    const char* partsLine;     // a line of ./parts.txt; nullptr: none
    std::vector<std::string> extra;  // words before the command (--chip NAME)
    uint8_t fourByteOpcode;    // the program opcode expected: 12h, or 02h after EN4B
    bool switches;             // EN4B and EX4B expected
};

void PrintTo(const LargeCase& c, std::ostream* out) {
    *out << c.name;
}

const LargeCase cases[] = {
    {"W25Q256JVWithFourByteInstructions", "W25Q256JV", 32 * mib, nullptr, {}, 0x12, false},
    {"MX25L25645GWithFourByteInstructions", "MX25L25645G", 32 * mib, nullptr, {}, 0x12, false},
    {"W25Q512JVWithFourByteInstructions", "W25Q512JV", 64 * mib, nullptr, {}, 0x12, false},
    // A row that gives only the mode switch: EN4B before, EX4B after.
    {"W25Q256JVThroughTheModeSwitch", "W25Q256JV", 32 * mib,
     "MODE256 Winbond flash EF4019 18 32M 256 C7:chip:80000:400000 4byte-mode 15:01 FC mine\n",
     {"--chip", "MODE256"}, 0x02, true},
};

// The pages that hold data: the first, the last two below 16 MiB, the
// first above it, and the chip's last.
std::vector<uint32_t> dataPages(uint32_t size) {
    return {0, 16 * mib - 512, 16 * mib - 256, 16 * mib, size - 256};
}

std::string sparseImage(uint32_t size) {
    std::string image(size, '\xFF');
    uint32_t seed = 21;
    for (uint32_t at : dataPages(size)) {
        image.replace(at, 256, randomBytes(256, seed++));
    }
    return image;
}

class LargeTable : public CatalogueSession, public testing::WithParamInterface<LargeCase> {
};

TEST_P(LargeTable, WriteReachesBothSidesOf16MiB) {
    const LargeCase& c = GetParam();
    startBench(c.model);
    useSourceCatalogue();
    if (c.partsLine != nullptr) {
        writeFile("parts.txt", c.partsLine);
    }
    ASSERT_EQ(benchMemorySize(), c.size);
    memset(benchMemory(), 0x00, benchMemorySize());
    const std::string image = sparseImage(c.size);
    writeFile("big.bin", image);

    std::vector<std::string> words = c.extra;
    words.insert(words.end(), {"write", "--no-verify", "big.bin"});
    CommandResult result = runCommandSession(words);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find(", erased, 5 pages programmed, not verified"), std::string::npos) << result.out;
    EXPECT_TRUE(memcmp(benchMemory(), image.data(), c.size) == 0) << "the chip does not hold the image";
    EXPECT_EQ(benchCommandCount(c.fourByteOpcode), 5u);
    EXPECT_EQ(benchCommandCount(c.fourByteOpcode == 0x12 ? 0x02 : 0x12), 0u);
    EXPECT_EQ(benchCommandCount(0xB7), c.switches ? 1u : 0u);
    EXPECT_EQ(benchCommandCount(0xE9), c.switches ? 1u : 0u);
    EXPECT_FALSE(benchFourByteMode()) << "the chip was left in 4-byte mode";
    EXPECT_FALSE(benchPowered());
}

INSTANTIATE_TEST_SUITE_P(Bench, LargeTable, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<LargeCase>& info) { return info.param.name; });

}  // namespace

namespace {

// An EEPROM's write sets its bytes: the chip's old bytes need no erase, and
// the file's FFh pages are written like the others (a flash's would be
// skipped as erased).
class EepromWrite : public CatalogueSession {
};

TEST_F(EepromWrite, WritesOverOldBytesWithoutAnErase) {
    startBench("25LC1024");
    useSourceCatalogue();
    memset(benchMemory(), 0x00, benchMemorySize());
    std::string image(benchMemorySize(), '\xFF');
    image.replace(0x100, 256, randomBytes(256, 5));
    writeFile("ee.bin", image);
    CommandResult result = runCommandSession({"--chip", "25LC1024", "write", "ee.bin"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("into 25LC1024 in "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(", no erase needed, 512 pages programmed, verified"), std::string::npos)
        << result.out;
    EXPECT_TRUE(memcmp(benchMemory(), image.data(), image.size()) == 0) << "the EEPROM does not hold the file";
    EXPECT_EQ(benchCommandCount(0xC7), 0u) << "an EEPROM was erased";
}

// Catches a whole write of a short file that set the rest of its last page
// to FFh: an EEPROM takes every byte it is sent.
TEST_F(EepromWrite, ShortFileLeavesTheRestOfItsLastPage) {
    startBench("25LC1024");
    useSourceCatalogue();
    const std::string old = randomBytes(benchMemorySize(), 8);
    memcpy(benchMemory(), old.data(), old.size());
    const std::string file = randomBytes(257, 9);
    writeFile("two.bin", file);
    CommandResult result = runCommandSession({"--chip", "25LC1024", "write", "two.bin"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::string chip(reinterpret_cast<const char*>(benchMemory()), benchMemorySize());
    EXPECT_TRUE(chip.substr(0, 257) == file);
    EXPECT_TRUE(chip.substr(257) == old.substr(257)) << "bytes past the file's end were overwritten";
}

}  // namespace

namespace {

// Ranges (--start, --length) of read, verify and blank, across 16 MiB on a
// 32 MiB part: data in the 2 KiB around 16 MiB, FFh elsewhere.
constexpr uint32_t around = 16 * mib - 1024;

struct RangeCase {
    const char* name;
    std::vector<std::string> words;
    uint32_t fileFrom, fileBytes;  // f.bin: these chip bytes before the run; 0 bytes: no f.bin
    int changeAt;                  // f.bin: a byte changed at this offset; -1: none
    uint8_t status;
    const char* out;  // the start of standard output ("" for none)
    const char* err;  // a text standard error holds ("" for none)
    uint32_t readFrom, readBytes;  // f.bin afterwards: these chip bytes (0 bytes: no check)
};

void PrintTo(const RangeCase& c, std::ostream* out) {
    *out << c.name;
}

const RangeCase rangeCases[] = {
    {"ReadAcross16MiB", {"read", "--start", "0xFFFF00", "--length", "512", "f.bin"}, 0, 0, -1, 0,
     "read: 512 bytes from W25Q256JV at 00FFFF00h into f.bin in ", "", 0xFFFF00, 512},
    // Neither end on a page, across 16 MiB: the file holds just the bytes asked for.
    {"ReadOddRange", {"read", "--start=16776999", "--length=300", "f.bin"}, 0, 0, -1, 0,
     "read: 300 bytes from W25Q256JV at 00FFFF27h into f.bin in ", "", 16776999, 300},
    {"VerifyAcross16MiB", {"verify", "--start", "0xFFFF80", "f.bin"}, 0xFFFF80, 1000, -1, 0,
     "verify: 1000 bytes of f.bin match W25Q256JV at 00FFFF80h in ", "", 0, 0},
    {"VerifyDiffersAbove16MiB", {"verify", "--start", "0xFFFF80", "f.bin"}, 0xFFFF80, 1000, 0x100, 3,
     "verify: differs at 01000080h (chip ", "", 0, 0},
    {"VerifyTheFirstBytesOfTheFile", {"verify", "--start", "0xFFFF80", "--length", "0x100", "f.bin"}, 0xFFFF80,
     1000, 0x100, 0, "verify: 256 bytes of f.bin match W25Q256JV at 00FFFF80h in ", "", 0, 0},
    {"BlankAbove", {"blank", "--start", "0x1000400", "--length", "0x10000"}, 0, 0, -1, 0,
     "blank: 65536 bytes of W25Q256JV at 01000400h are erased in ", "", 0, 0},
    {"BlankAcrossTheData", {"blank", "--start", "0xFFFF00", "--length", "512"}, 0, 0, -1, 3,
     "blank: differs at 00FFFF00h (chip ", "", 0, 0},
    {"StartPastTheEnd", {"read", "--start", "0x2000000", "f.bin"}, 0, 0, -1, 2, "",
     "pagewright: --start 0x02000000 runs past the end of W25Q256JV (33554432 bytes)\n", 0, 0},
    {"RangePastTheEnd", {"blank", "--start", "0x1FFFF00", "--length", "0x200"}, 0, 0, -1, 2, "",
     "pagewright: the range from --start 0x01FFFF00 runs past the end of W25Q256JV (33554432 bytes)\n", 0, 0},
    {"FileLargerThanTheRest", {"verify", "--start", "0x1FFFF00", "f.bin"}, 0xFFFF80, 1000, -1, 4, "",
     "pagewright: f.bin: 1000 bytes, more than the chip's 256 from --start 0x01FFFF00\n", 0, 0},
    {"LengthLongerThanTheFile", {"verify", "--length", "1001", "f.bin"}, 0xFFFF80, 1000, -1, 2, "",
     "pagewright: --length 1001 is longer than f.bin (1000 bytes)\n", 0, 0},
    {"NotANumber", {"read", "--start", "0xFFFG", "f.bin"}, 0, 0, -1, 2, "",
     "pagewright: a number is decimal or 0x hex, not '0xFFFG'\n", 0, 0},
    {"PastThirtyTwoBits", {"blank", "--length", "4294967296"}, 0, 0, -1, 2, "",
     "pagewright: a number is decimal or 0x hex, not '4294967296'\n", 0, 0},
    {"NoRangeForStatus", {"status", "--start", "16"}, 0, 0, -1, 2, "",
     "pagewright: --start and --length go with read, write, verify, blank, erase and check only\n", 0, 0},
};

class RangeTable : public CatalogueSession, public testing::WithParamInterface<RangeCase> {
};

TEST_P(RangeTable, ReachesTheBytesAsked) {
    const RangeCase& c = GetParam();
    startBench("W25Q256JV");
    useSourceCatalogue();
    const std::string data = randomBytes(2048, 31);
    memcpy(benchMemory() + around, data.data(), data.size());
    const char* chip = reinterpret_cast<const char*>(benchMemory());
    if (c.fileBytes > 0) {
        std::string file(chip + c.fileFrom, c.fileBytes);
        if (c.changeAt >= 0) {
            file[c.changeAt] = static_cast<char>(~file[c.changeAt]);
        }
        writeFile("f.bin", file);
    }
    CommandResult result = runCommandSession(c.words);
    expectOutcome(result, c.status, c.out, c.err);
    if (c.readBytes > 0) {
        EXPECT_TRUE(readFile("f.bin") == std::string(chip + c.readFrom, c.readBytes)) << "f.bin is not the range";
    }
    if (c.status == 2) {
        EXPECT_EQ(benchCommandCount(0x13) + benchCommandCount(0x03), 0u) << "the chip was read";
    }
}

INSTANTIATE_TEST_SUITE_P(Bench, RangeTable, testing::ValuesIn(rangeCases),
                         [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

}  // namespace

namespace {

// erase --start/--length: sector and block erases over an aligned range,
// the largest that fits, 4-byte opcodes above 16 MiB; an unaligned range is
// refused with the nearest aligned one.
struct EraseCase {
    const char* name;
    const char* model;
    std::vector<std::string> words;
    uint8_t status;
    const char* out;
    const char* err;
    uint32_t erasedFrom, erasedBytes;  // all else stays 00h
    uint8_t opcode;                    // an opcode expected, count times
    uint32_t count;
};

void PrintTo(const EraseCase& c, std::ostream* out) {
    *out << c.name;
}

const EraseCase eraseCases[] = {
    {"BlocksAcross16MiB", "W25Q256JV", {"erase", "--start", "0xFF0000", "--length", "0x20000"}, 0,
     "erase: 131072 bytes of W25Q256JV at 00FF0000h erased in 2 erases in ", "", 0xFF0000, 0x20000, 0xDC, 2},
    // 36 KiB above 16 MiB: no 64 KiB block fits, and the 32 KiB erase (52h)
    // has no 4-byte form here: nine 4 KiB sector erases (21h).
    {"SectorsWhereNoBlockFits", "W25Q256JV", {"erase", "--start", "0x1000000", "--length", "36864"}, 0,
     "erase: 36864 bytes of W25Q256JV at 01000000h erased in 9 erases in ", "", 0x1000000, 36864, 0x21, 9},
    {"SmallPartBelow16MiB", "W25Q80", {"erase", "--start", "0x8000", "--length", "0x9000"}, 0,
     "erase: 36864 bytes of W25Q80 at 00008000h erased in 2 erases in ", "", 0x8000, 0x9000, 0x52, 1},
    {"UnalignedRangeRefused", "W25Q256JV", {"erase", "--start", "0xFFF100", "--length", "0x1000"}, 2, "",
     "pagewright: a range to erase starts and ends on the part's 4096-byte sectors; the nearest that holds it "
     "is --start 0x00FFF000 --length 0x00002000\n",
     0, 0, 0x20, 0},
};

class EraseTable : public CatalogueSession, public testing::WithParamInterface<EraseCase> {
};

TEST_P(EraseTable, ErasesTheRangeOnly) {
    const EraseCase& c = GetParam();
    startBench(c.model);
    useSourceCatalogue();
    memset(benchMemory(), 0x00, benchMemorySize());
    CommandResult result = runCommandSession(c.words);
    expectOutcome(result, c.status, c.out, c.err);
    std::string expected(benchMemorySize(), '\0');
    expected.replace(c.erasedFrom, c.erasedBytes, std::string(c.erasedBytes, '\xFF'));
    EXPECT_TRUE(memcmp(benchMemory(), expected.data(), expected.size()) == 0) << "not just the range was erased";
    EXPECT_EQ(benchCommandCount(c.opcode), c.count);
    EXPECT_EQ(benchCommandCount(0xC7), 0u);
    EXPECT_FALSE(benchFourByteMode());
}

INSTANTIATE_TEST_SUITE_P(Bench, EraseTable, testing::ValuesIn(eraseCases),
                         [](const testing::TestParamInfo<EraseCase>& info) { return info.param.name; });

}  // namespace

namespace {

// write FILE --start ADDR: the file at ADDR, the sectors it reaches erased
// (partly covered ones by the smallest erase, with their bytes outside the
// file written back), everything else of the chip untouched. The chip
// starts full of data, so that every sector the file reaches needs an erase.
struct WriteRangeCase {
    const char* name;
    const char* model;
    bool catalogue;             // the installed parts catalogue describes the part
    std::vector<std::string> words;
    uint32_t fileBytes;         // f.bin: random bytes
    uint8_t status;
    const char* out;            // the start of standard output ("" for none)
    const char* err;            // a text standard error holds ("" for none)
    uint32_t writtenAt;         // where the chip must hold f.bin afterwards (status 0)
    uint8_t opcode;             // an opcode expected count times
    uint32_t count;
};

void PrintTo(const WriteRangeCase& c, std::ostream* out) {
    *out << c.name;
}

const WriteRangeCase writeRangeCases[] = {
    // 0x1234 to 0x3944: the sectors at 1000h and 3000h partly, 2000h whole.
    {"PartlyCoveredSectorsAtBothEnds", "W25Q80", true, {"write", "--start", "0x1234", "f.bin"}, 10000, 0,
     "write: 10000 bytes from f.bin into W25Q80 at 00001234h in ", "", 0x1234, 0x20, 3},
    // Both ends in one sector: its bytes before and after the file kept.
    {"WithinOneSector", "W25Q80", true, {"write", "--start", "0x10101", "f.bin"}, 300, 0,
     "write: 300 bytes from f.bin into W25Q80 at 00010101h in ", "", 0x10101, 0x20, 1},
    // 0xFFF000 to 0x100A000: eleven 4 KiB sectors by 21h (no block fits).
    {"Across16MiB", "W25Q256JV", true, {"write", "--start", "0xFFF900", "f.bin"}, 40000, 0,
     "write: 40000 bytes from f.bin into W25Q256JV at 00FFF900h in ", "", 0xFFF900, 0x21, 11},
    // SFDP 1.0 alone gives no erase times: the 64 KiB block erase (D8h) at
    // 410000h must not be taken for a time-out.
    // Two D8h: the first takes the partly covered first sector with it (its
    // bytes kept), then one 20h for the last sector: three erases in all.
    {"SfdpWithoutEraseTimes", "W25Q128", false, {"write", "--start", "0x400800", "f.bin"}, 0x20000, 0,
     "write: 131072 bytes from f.bin into 17 \"16M\" at 00400800h in ", "", 0x400800, 0xD8, 2},
    // An EEPROM is written in place: no erase at all, the bytes around kept;
    // three programs, none across a 256-byte page (0x101, 0x200, 0x201).
    {"EepromInPlace", "25LC1024", true, {"--chip", "25LC1024", "write", "--start", "0x101", "f.bin"}, 300, 0,
     "write: 300 bytes from f.bin into 25LC1024 at 00000101h in ", "", 0x101, 0x02, 3},
    {"StartPastTheEnd", "W25Q80", true, {"write", "--start", "0x100000", "f.bin"}, 16, 2, "",
     "pagewright: --start 0x00100000 runs past the end of W25Q80 (1048576 bytes)\n", 0, 0x20, 0},
    {"FilePastTheEnd", "W25Q80", true, {"write", "--start", "0xFFFF0", "f.bin"}, 17, 4, "",
     "pagewright: f.bin: 17 bytes, more than the chip's 16 from --start 0x000FFFF0\n", 0, 0x20, 0},
    // Described by the chip table alone: only the chip erase, which would
    // take the bytes the range is meant to keep.
    {"NoSectorEraseRefused", "M25P80", false, {"write", "--start", "0x1000", "f.bin"}, 16, 2, "",
     "pagewright: the part's description has no sector or block erase, so a range cannot be written over "
     "old data (write without --start, or with --no-erase)\n",
     0, 0x20, 0},
};

class WriteRangeTable : public CatalogueSession, public testing::WithParamInterface<WriteRangeCase> {
};

TEST_P(WriteRangeTable, WritesTheRangeAndKeepsTheRest) {
    const WriteRangeCase& c = GetParam();
    startBench(c.model);
    if (c.catalogue) {
        useSourceCatalogue();
    }
    // Data around the range on every side (the whole of a small part).
    const uint32_t size = benchMemorySize();
    const uint32_t from = c.writtenAt > 0x20000 ? c.writtenAt - 0x10000 : 0;
    const uint32_t span = size - from < 0x40000 ? size - from : 0x40000;
    memset(benchMemory(), 0xFF, size);
    const std::string old = randomBytes(span, 41);
    memcpy(benchMemory() + from, old.data(), span);
    const std::string file = randomBytes(c.fileBytes, 42);
    writeFile("f.bin", file);
    std::string expected(reinterpret_cast<const char*>(benchMemory()), size);
    if (c.status == 0) {
        expected.replace(c.writtenAt, file.size(), file);
    }
    CommandResult result = runCommandSession(c.words);
    expectOutcome(result, c.status, c.out, c.err);
    if (c.out[0] != '\0') {
        EXPECT_NE(result.out.find(", verified"), std::string::npos) << result.out;
    }
    EXPECT_TRUE(memcmp(benchMemory(), expected.data(), size) == 0) << "the chip does not hold what it should";
    EXPECT_EQ(benchCommandCount(c.opcode), c.count);
    EXPECT_EQ(benchCommandCount(0xC7), 0u) << "the whole chip was erased";
    EXPECT_FALSE(benchFourByteMode());
}

INSTANTIATE_TEST_SUITE_P(Bench, WriteRangeTable, testing::ValuesIn(writeRangeCases),
                         [](const testing::TestParamInfo<WriteRangeCase>& info) { return info.param.name; });

}  // namespace

namespace {

// A write erases only the sectors that need an erase, by the largest erases
// that fit over each run of them, keeping the bytes of a partly covered
// sector outside the file, and programs only the sectors that differ; a
// whole write whose sectors would take about as long as the chip erase
// takes the chip erase instead, and programs every page. The chip starts
// full of data and the file is the chip's own bytes, but for a byte that
// needs an erase in each sector listed and a last byte that only needs
// programming (so its sector's 16 pages are programmed too).
struct SectorWriteCase {
    const char* name;
    bool catalogue;                   // the parts catalogue describes the W25Q80 (erase times)
    int64_t start;                    // --start; -1: a whole write
    uint32_t fileBytes;
    std::vector<uint32_t> needErase;  // sector numbers (4 KiB)
    const char* result;               // what the result line holds after the time
    uint32_t sectorErases, blockErases32, blockErases64, chipErases;  // 20h, 52h, D8h, C7h
};

void PrintTo(const SectorWriteCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<uint32_t> sectors(uint32_t first, uint32_t count, uint32_t step = 1) {
    std::vector<uint32_t> list;
    for (uint32_t i = 0; i < count; ++i) {
        list.push_back(first + i * step);
    }
    return list;
}

const uint32_t q80 = 1024 * 1024;

const SectorWriteCase sectorWriteCases[] = {
    // Caught: a whole write erased the whole chip for one sector, and
    // programmed every page.
    {"OneSectorOfAWholeWrite", true, -1, q80, {5}, ", 1 erase, 32 pages programmed, 8192 bytes verified", 1, 0, 0, 0},
    {"NoSectorOnlyPrograms", true, -1, q80, {}, ", no erase needed, 16 pages programmed, 4096 bytes verified", 0, 0, 0, 0},
    // A run over a whole 64 KiB block takes one block erase.
    {"ABlockOfSectors", true, -1, q80, sectors(16, 16), ", 1 erase, 272 pages programmed", 0, 0, 1, 0},
    // The file ends at 2710h, inside sector 2: its bytes after that stay.
    {"SmallerFileKeepsTheRestOfItsLastSector", true, -1, 10000, {2},
     ", 1 erase, 17 pages programmed (9 putting kept bytes back)", 1, 0, 0,
     0},
    // 41 runs (the last sector's too) for 16 slots: the first 25 gaps are
    // joined into sectors 0 to 50 (three 64 KiB blocks and three sectors),
    // erased and programmed whole; the other 15 are a sector each.
    {"MoreRunsThanItKeeps", true, -1, q80, sectors(0, 40, 2), ", 20 erases, 1056 pages programmed", 17, 0, 3, 0},
    // The catalogue's times: 30 ms a sector, 2 s the chip, so 67 sectors
    // are where the chip erase is as quick. 66 sectors: 4 blocks and 2.
    {"BelowTheChipErasesTime", true, -1, q80, sectors(0, 66), ", 6 erases, 1072 pages programmed", 2, 0, 4, 0},
    {"AtTheChipErasesTime", true, -1, q80, sectors(0, 67), ", erased, 4096 pages programmed", 0, 0, 0, 1},
    // SFDP alone gives no times: a quarter of the sectors (64) is the limit.
    {"SfdpAloneAQuarterOfTheSectors", false, -1, q80, sectors(100, 64), ", erased, 4096 pages programmed", 0, 0,
     0, 1},
    // A file smaller than the chip keeps what lies beyond it: no chip erase.
    {"SmallerFileNeverTheChipErase", true, -1, q80 - 4096, sectors(0, 100), ", 10 erases, 1616 pages programmed",
     4, 0, 6, 0},
    // Caught: a range erased every sector it reaches once one needed it.
    {"RangeOnlyTheSectorThatNeedsIt", true, 0x1234, 10000, {2}, ", 1 erase, 27 pages programmed, 6672 bytes verified", 1, 0,
     0, 0},
};

class SectorWriteTable : public CatalogueSession, public testing::WithParamInterface<SectorWriteCase> {
};

TEST_P(SectorWriteTable, ErasesAndProgramsOnlyTheSectorsThatNeedIt) {
    const SectorWriteCase& c = GetParam();
    startBench("W25Q80");
    if (c.catalogue) {
        useSourceCatalogue();
    }
    const uint32_t start = c.start < 0 ? 0 : static_cast<uint32_t>(c.start);
    std::string chip = randomBytes(benchMemorySize(), 51);
    std::string file = chip.substr(start, c.fileBytes);
    for (uint32_t sector : c.needErase) {
        const uint32_t at = sector * 4096 + 0x123;
        chip[at] = '\x00';
        file[at - start] = '\x5A';
    }
    chip[start + c.fileBytes - 1] = '\xFF';
    file[c.fileBytes - 1] = '\x00';
    memcpy(benchMemory(), chip.data(), chip.size());
    writeFile("f.bin", file);
    std::string expected = chip;
    expected.replace(start, file.size(), file);

    std::vector<std::string> words = {"write", "f.bin"};
    if (c.start >= 0) {
        words.insert(words.end(), {"--start", std::to_string(c.start)});
    }
    CommandResult result = runCommandSession(words);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find(c.result), std::string::npos) << result.out;
    EXPECT_TRUE(memcmp(benchMemory(), expected.data(), expected.size()) == 0)
        << "the chip does not hold the file and the bytes around it";
    EXPECT_EQ(benchCommandCount(0x20), c.sectorErases);
    EXPECT_EQ(benchCommandCount(0x52), c.blockErases32);
    EXPECT_EQ(benchCommandCount(0xD8), c.blockErases64);
    EXPECT_EQ(benchCommandCount(0xC7), c.chipErases);
}

INSTANTIATE_TEST_SUITE_P(Bench, SectorWriteTable, testing::ValuesIn(sectorWriteCases),
                         [](const testing::TestParamInfo<SectorWriteCase>& info) { return info.param.name; });

}  // namespace

namespace {

class SectorWriteJson : public CatalogueSession {};

// The JSON of a write counts its erases beside their kind, a range write's
// even when it needed none (scripts read the field); a chip erase is one.
TEST_F(SectorWriteJson, CountsTheErasesOfEveryWriteBySectors) {
    startBench("W25Q80");
    useSourceCatalogue();
    std::string chip = randomBytes(benchMemorySize(), 61);
    memcpy(benchMemory(), chip.data(), chip.size());
    writeFile("same.bin", chip.substr(0x3000, 100));
    CommandResult same = runCommandSession({"--json", "write", "--start", "0x3000", "same.bin"});
    EXPECT_NE(same.out.find("\"erased\":false,\"erase\":\"none\",\"erases\":0,\"pages_programmed\":0,"), std::string::npos)
        << same.out;
    std::string whole = chip;
    whole[0x8123] = '\xFF';
    benchMemory()[0x8123] = 0x00;
    writeFile("whole.bin", whole);
    CommandResult bySectors = runCommandSession({"--json", "--no-verify", "write", "whole.bin"});
    EXPECT_NE(bySectors.out.find("\"erased\":true,\"erase\":\"sectors\",\"erases\":1,\"pages_programmed\":16,"), std::string::npos)
        << bySectors.out;
    CommandResult chipErase = runCommandSession({"--json", "--no-verify", "--erase", "write", "whole.bin"});
    EXPECT_NE(chipErase.out.find("\"erased\":true,\"erase\":\"chip\",\"erases\":1,\"pages_programmed\":4096,"), std::string::npos) << chipErase.out;
}

}  // namespace

namespace {

// Catches a chip left in 4-byte mode (it answers only 9Fh) worked with
// 3-byte commands or switched out of the mode: its mode register tells, the
// commands go with four address bytes, and the chip is left as it was found.
TEST_F(CatalogueSession, ChipFoundInFourByteModeIsWorkedAndLeftSo) {
    startBench("MX25L25645G");
    useSourceCatalogue();
    ASSERT_TRUE(benchLeaveInFourByteMode(true));
    const std::string old = randomBytes(64 * 1024, 31);
    memcpy(benchMemory() + 0xFF8000, old.data(), old.size());
    const CommandResult id = runCommandSession({"id"});
    EXPECT_EQ(id.exitCode, 0) << id.err;
    EXPECT_NE(id.out.find("MX25L25645G"), std::string::npos) << id.out;
    EXPECT_NE(id.out.find(", found in 4-byte address mode (left so)"), std::string::npos) << id.out;

    const CommandResult read = runCommandSession({"read", "--start", "0xFF8000", "--length", "0x10000", "r.bin"});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_TRUE(readFile("r.bin") == old) << "the read across 16 MiB gave other bytes";

    const std::string file = randomBytes(0x100, 32);
    writeFile("p.bin", file);
    const CommandResult write = runCommandSession({"write", "p.bin", "--start", "0x1000010"});
    EXPECT_EQ(write.exitCode, 0) << write.err;
    std::string expected = old;
    expected.replace(0x1000010 - 0xFF8000, 0x100, file);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(benchMemory()) + 0xFF8000, 0x10000) == expected)
        << "the range write landed elsewhere or lost bytes around it";
    EXPECT_TRUE(benchFourByteMode()) << "the chip was not left in the mode it was found in";
    EXPECT_EQ(benchCommandCount(0xE9), 0u);
    EXPECT_EQ(benchCommandCount(0xB7), 0u);
}

}  // namespace
