// The command line's result lines as a script reads them: the checksums,
// the JSON objects, and the progress line on standard error.

#include <gtest/gtest.h>
#include <sys/stat.h>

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

// The progress lines of standard error: the texts between CRs that are not
// all blanks.
std::vector<std::string> progressLines(const std::string& err) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find_first_of("\r\n", at);
        end = end == std::string::npos ? err.size() : end;
        std::string line = err.substr(at, end - at);
        if (line.find_first_not_of(' ') != std::string::npos) {
            lines.push_back(line);
        }
        at = end + 1;
    }
    return lines;
}

// Catches a progress line wider than the terminal, which wraps and leaves a
// line behind at every drawing (it was 86 to 91 characters): at every width
// no line and no blanking is wider; the bar keeps 20 cells where there is
// room, and the rate goes before the bar does.
TEST_F(CommandLines, ProgressFitsTheWidth) {
    startBench("W25X40");
    struct Case {
        uint16_t columns;
        const char* holds;  // a drawing holds this
    };
    const Case cases[] = {
        {132, "[###################-]  99%  522240 of 524288 bytes  "},
        {80, " KiB/s  0:0"},
        {60, "]  99%  522240 of 524288 bytes"},
        {40, "reading      99%  522240 of 524288 bytes"},
        {30, "reading      99%  522240 of 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        outputSetColumns(c.columns);
        CommandResult result = runCommandSession({"--progress", "read", "fw.bin"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const std::vector<std::string> lines = progressLines(result.err);
        EXPECT_GT(lines.size(), 10u);
        bool held = false;
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), c.columns) << line;
            held = held || line.find(c.holds) != std::string::npos;
        }
        EXPECT_TRUE(held) << result.err.substr(result.err.size() > 400 ? result.err.size() - 400 : 0);
        size_t widest = 0;
        for (size_t at = 0, end; at < result.err.size(); at = end + 1) {
            end = result.err.find('\r', at);
            end = end == std::string::npos ? result.err.size() : end;
            widest = end - at > widest ? end - at : widest;
        }
        EXPECT_LE(widest, c.columns) << "a blanking wider than the line";
    }
    outputSetColumns(80);
}

// Catches JSON that leaves a script guessing: "part" missing where nothing
// names the part, the erase's kind spread over fields, a whole-chip erase
// without bytes, start and erases, and a failure that leaves no object (a
// gap in a log of JSON lines). Each run gives exactly one object.
TEST_F(CommandLines, JsonHasItsFieldsAndAFailureAnObject) {
    startBench("W25X40");
    writeFile("fw.bin", randomBytes(1000, 7));
    ASSERT_EQ(mkdir("d", 0755), 0);
    struct Case {
        std::vector<std::string> words;
        int status;
        const char* holds;  // the object holds this
    };
    const Case cases[] = {
        {{"--json", "erase"}, 0,
         "\"bytes\":524288,\"part\":null,\"chip\":\"12\",\"size\":\"512K\",\"start\":\"00000000\","
         "\"erase\":\"chip\",\"erases\":1,\"seconds\":"},
        {{"--json", "write", "fw.bin"}, 0, "\"erased\":false,\"erase\":\"none\",\"erases\":0,"},
        {{"--json", "--erase", "write", "fw.bin"}, 0, "\"erased\":true,\"erase\":\"chip\",\"erases\":1,"},
        {{"--json", "status"}, 0, "{\"command\":\"status\",\"status\":\"00\",\"part\":null}"},
        {{"--json", "read", "d"}, 2, "{\"command\":\"read\",\"status\":2,\"error\":\"d: Is a directory\",\"part\":null}"},
        {{"--fast", "--json", "id"}, 2, "{\"command\":null,\"status\":2,\"error\":\"unknown option '--fast'\","},
        {{"--json", "erase", "--start", "0x1000"}, 4,
         "{\"command\":\"erase\",\"status\":4,\"error\":\"the part's description has no sector or block erase"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[1]);
        CommandResult result = runCommandSession(c.words);
        EXPECT_EQ(result.exitCode, c.status) << result.err;
        EXPECT_NE(result.out.find(c.holds), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "not one line: " << result.out;
        EXPECT_EQ(result.out.find('{'), 0u) << result.out;
        EXPECT_NE(result.out.find("\"part\":"), std::string::npos) << result.out;
    }
}

}  // namespace
