// Countdown faults armed from a test: the fault acts once, at the Nth
// operation or call it covers, and is disarmed after.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_driver.h"
#include "platform/files.h"
#include "platform/result.h"

namespace {

using Bytes = std::vector<uint8_t>;

class BenchCountdown : public testing::Test {
protected:
    void TearDown() override {
        benchStop();
        benchDisarmFaults();
    }
};

// Catches a countdown that acts at the wrong operation or more than once:
// of three page programs only the second programs nothing, though it is
// taken and takes its time.
TEST_F(BenchCountdown, SecondPageProgramFailsAlone) {
    ASSERT_EQ(driver::start("W25X40"), resultOk) << benchError();
    driver::power(true);
    benchArmFaultAt(faultProgramFail, 2);
    for (uint32_t page = 0; page < 3; ++page) {
        driver::command({0x06});
        driver::program(page * 256, Bytes(256, 0x00));
        EXPECT_EQ(driver::status() & 0x01, 0x01) << "page " << page << " was not taken";
        ASSERT_TRUE(driver::waitReady());
    }
    EXPECT_EQ(benchMemory()[0], 0x00);
    EXPECT_EQ(benchMemory()[256], 0xFF);
    EXPECT_EQ(benchMemory()[511], 0xFF);
    EXPECT_EQ(benchMemory()[512], 0x00);
    EXPECT_FALSE(benchFaultArmed(faultProgramFail));
}

// A file countdown counts the calls of its kind, faultFileFail the calls of
// every kind: the second write fails, and then the third file call.
TEST_F(BenchCountdown, FileCallsCountDown) {
    char folder[] = "/tmp/pagewright-countdown-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string name = std::string(folder) + "/f.bin";
    ASSERT_EQ(driver::start("W25X40"), resultOk) << benchError();
    const uint8_t bytes[4] = {1, 2, 3, 4};
    uint32_t written = 0;
    FileHandle handle = noFile;
    benchArmFaultAt(faultWriteFail, 2);
    ASSERT_EQ(fileCreate(name.c_str(), &handle), resultOk);
    EXPECT_EQ(fileWrite(handle, bytes, 4, &written), resultOk);
    EXPECT_NE(fileWrite(handle, bytes, 4, &written), resultOk);
    EXPECT_EQ(fileWrite(handle, bytes, 4, &written), resultOk);
    benchArmFaultAt(faultFileFail, 3);
    EXPECT_EQ(fileWrite(handle, bytes, 4, &written), resultOk);
    EXPECT_EQ(fileSync(handle), resultOk);
    EXPECT_NE(fileWrite(handle, bytes, 4, &written), resultOk);
    EXPECT_EQ(fileSync(handle), resultOk);
    fileClose(handle);
    EXPECT_EQ(fileRemove(name.c_str()), resultOk);
    rmdir(folder);
}

}  // namespace
