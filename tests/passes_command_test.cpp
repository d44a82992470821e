// read, verify and blank with --passes on the bench: every page read until
// two reads in a row agree, the image written only when all did, and the
// pages read again counted in the result line.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "doubles/doubles.h"
#include "platform/bench/bench.h"
#include "session.h"

namespace {

constexpr uint32_t rangeBytes = 128 * 1024;

class Passes : public BenchSession {
protected:
    // A W25X40 full of data; flips of one sample in flipOneIn at every
    // delay the program uses (the threshold is below its shortest phase).
    std::string startChip(uint32_t flipOneIn, uint32_t seed) {
        startBench("W25X40", flipOneIn != 0 ? static_cast<uint32_t>(faultFlips) : 0u);
        benchSetLineFaults(flipOneIn, 100, seed);
        const std::string data = randomBytes(benchMemorySize(), 5);
        memcpy(benchMemory(), data.data(), data.size());
        return data;
    }
};

// A sound chip: the exact image, each page read twice and no more.
TEST_F(Passes, SoundChipReadsEachPageTwice) {
    const std::string data = startChip(0, 1);
    CommandResult result = runCommandSession({"--quiet", "read", "--passes", "2", "fw.bin"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find(" s, 2 passes, 0 pages read again, CRC-32 " + crcText(data)), std::string::npos)
        << result.out;
    EXPECT_TRUE(readFile("fw.bin") == data);
    EXPECT_EQ(benchCommandCount(0x03), 2u * 2048);
}

// Catches a read through noisy lines (one bit in 10,000 flips) that keeps a
// flipped bit: every seeded run gives the chip's exact bytes, with the pages
// that needed more reads counted. Two reads that agree can still carry the
// same flip, about once in 50,000 pages at this rate (2,048 bits times the
// rate squared), as seed 2 does over these 512 pages: once a page has
// disagreed, the line is known to flip and two alike are not enough.
TEST_F(Passes, FlipsAtOneInTenThousandGiveTheExactImage) {
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        const std::string data = startChip(10000, seed);
        CommandResult result =
            runCommandSession({"--quiet", "--json", "read", "--passes", "2", "--length", "131072", "fw.bin"});
        EXPECT_EQ(result.exitCode, 0) << "seed " << seed << ": " << result.err;
        EXPECT_TRUE(readFile("fw.bin") == data.substr(0, rangeBytes)) << "seed " << seed;
        const size_t at = result.out.find("\"passes\":2,\"pages_reread\":");
        ASSERT_NE(at, std::string::npos) << result.out;
        const uint32_t reread = static_cast<uint32_t>(std::stoul(result.out.substr(at + 26)));
        // After the first page whose reads disagree, every page takes a third read.
        EXPECT_GT(reread, 450u) << "seed " << seed;
        EXPECT_LE(reread, 512u) << "seed " << seed;
        benchStop();
    }
}

// Catches a page taken on two reads alike before the lines had shown a
// flip, both reads carrying the same one: once a later page disagrees, the
// pages of the block before it are read again until three agree. At one
// flip in 2,048 these seeds give such a first page over 1 KiB.
TEST_F(Passes, PagesBeforeTheFirstFlipAreAgreedAgain) {
    for (uint32_t seed : {10922u, 22537u}) {
        const std::string data = startChip(2048, seed);
        CommandResult result = runCommandSession({"--quiet", "read", "--passes", "2", "--length", "1024", "fw.bin"});
        EXPECT_EQ(result.exitCode, 0) << "seed " << seed << ": " << result.err;
        EXPECT_TRUE(readFile("fw.bin") == data.substr(0, 1024)) << "seed " << seed;
        EXPECT_NE(result.out.find(" CRC-32 " + crcText(data.substr(0, 1024))), std::string::npos) << result.out;
        benchStop();
    }
}

// Catches an image written from reads that never agreed: flips of one in
// 100 leave no two reads of a page alike, so the command fails, names the
// page and its unstable bits, and the earlier file stays as it was.
TEST_F(Passes, TooManyFlipsWriteNothing) {
    startChip(100, 1);
    writeFile("fw.bin", "earlier");
    CommandResult result = runCommandSession({"--quiet", "read", "--passes", "2", "fw.bin"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("pagewright: the 256 bytes at 00000000h never read alike three times in 18 reads; "
                               "nothing written. ",
                               0),
              0u)
        << result.err;
    EXPECT_NE(result.err.find("in the last two that disagreed (address: bits): 000000"), std::string::npos) << result.err;
    EXPECT_EQ(readFile("fw.bin"), "earlier");
    EXPECT_EQ(folderListing(), "fw.bin\nspicfg.txt\n");
}

// verify and blank take the passes too.
TEST_F(Passes, VerifyAndBlankAgreeThroughFlips) {
    const std::string data = startChip(10000, 7);
    writeFile("fw.bin", data.substr(0, rangeBytes));
    CommandResult verify = runCommandSession({"--quiet", "verify", "--passes", "2", "fw.bin"});
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    EXPECT_NE(verify.out.find(" match 12 \"512K\" in "), std::string::npos) << verify.out;
    EXPECT_NE(verify.out.find(" pages read again, CRC-32 "), std::string::npos) << verify.out;
    memset(benchMemory(), 0xFF, benchMemorySize());
    CommandResult blank = runCommandSession({"--quiet", "blank", "--passes", "3", "--length", "65536"});
    EXPECT_EQ(blank.exitCode, 0) << blank.err;
    EXPECT_NE(blank.out.find(" are erased in "), std::string::npos) << blank.out;
    EXPECT_NE(blank.out.find(", 3 passes, "), std::string::npos) << blank.out;
}

TEST_F(Passes, UsageErrors) {
    startChip(0, 1);
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"read", "--passes", "1", "fw.bin"}, {"read", "--passes", "17", "fw.bin"},
          {"write", "--passes", "2", "fw.bin"}, {"id", "--passes=2"}, {"read", "fw.bin", "--passes"}}) {
        CommandResult result = runCommandSession(words);
        EXPECT_EQ(result.exitCode, 2) << words[1] << " " << result.err;
        EXPECT_NE(result.err.find("--passes"), std::string::npos) << result.err;
    }
    EXPECT_EQ(benchSelectCycles(), 0u);
}

}  // namespace
