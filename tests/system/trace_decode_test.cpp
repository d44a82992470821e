#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string commandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, n);
        }
        pclose(pipe);
    }
    return output;
}

}  // namespace

// A trace of a session, decoded by sigrok's SPI and SPI-flash decoders, shows
// the commands the program sent, in order and with the chip's answers: the
// trace really is SPI mode 3 with CS active low, as a logic analyser sees it.
// The import takes sigrok's defaults, as a user's first try would: the
// trace's default time unit keeps that to a fraction of a second.
TEST(Trace, DecodesIntoTheCommandsOfTheSession) {
    if (system("command -v sigrok-cli >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "sigrok-cli is not installed";
    }
    char folder[] = "/tmp/pagewright-trace-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string run = "cd '" + dir + "' && cp '" PAGEWRIGHT_SOURCE_DIR
                            "/examples/spicfg.txt' . && printf '1x2x3x9x01C\\rxq' | '" PAGEWRIGHT_SIM_BIN
                            "' --trace trace.vcd >/dev/null";
    ASSERT_EQ(system(run.c_str()), 0);
    const std::string decoded = commandOutput(
        "sigrok-cli -i '" + dir + "/trace.vcd' -P "
        "spi:clk=SCK:mosi=MOSI:miso=MISO:cs=CS:cpol=1:cpha=1,spiflash -A spiflash 2>&1");
    const char* expected[] = {"Command: Release from deep powerdown / Read electronic ID (RDP/RES)",
                              "Command: Read electronic manufacturer & device ID (REMS)",
                              "Manufacturer ID: 0xef",
                              "Device ID: 0x12",
                              "Command: Read identification (RDID)",
                              "Memory type: 0x30",
                              "Command: Read status register (RDSR)",
                              "Command: Write enable (WREN)",
                              "Command: Write status register (WRSR)"};
    size_t at = 0;
    for (const char* line : expected) {
        size_t found = decoded.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << line << "\n" << decoded;
        at = found;
    }
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}
