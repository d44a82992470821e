// The command line's result lines as a script reads them: the checksums,
// the JSON objects, and the progress line on standard error.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doubles/doubles.h"
#include "platform/bench/bench.h"
#include "session.h"

namespace {

class CommandLines : public BenchSession {};

// Catches checksums of the whole file where --length limits the work: a
// line's checksums are of the bytes the command wrote, compared or read.
TEST_F(CommandLines, ChecksumsAreOfTheBytesWorkedOn) {
    startBench("W25X40");
    const std::string file = randomBytes(512, 5);
    writeFile("f512.bin", file);
    memcpy(benchMemory(), file.data(), file.size());  // verify finds it; write programs what differs
    struct Case {
        std::vector<std::string> words;
        size_t bytes;  // the file's first bytes the line's checksums cover
    };
    const Case cases[] = {
        {{"write", "f512.bin", "--length", "0x10", "--no-erase"}, 16},
        {{"verify", "f512.bin", "--length", "0x10"}, 16},
        {{"verify", "f512.bin", "--length", "300"}, 300},  // into the second page
        {{"write", "f512.bin", "--start", "0x1000", "--length", "0x10", "--no-erase"}, 16},
        {{"read", "back.bin", "--length", "0x10"}, 16},
        {{"verify", "f512.bin"}, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[c.words.size() - 1]);
        CommandResult result = runCommandSession(c.words);
        EXPECT_NE(result.out.find(", CRC-32 " + crcText(file.substr(0, c.bytes)) + ", SHA-256 "), std::string::npos)
            << result.out << result.err;
    }
}

}  // namespace
