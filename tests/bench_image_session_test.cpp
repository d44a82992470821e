// The chip's image file in sessions of the whole program: it is the chip's
// alone, by whatever name it is reached, and locked for its bench.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/bench/bench.h"
#include "platform/result.h"
#include "session.h"

namespace {

constexpr uint32_t chipSize = 512 * 1024;  // W25X40

class BenchImageSession : public BenchSession {
protected:
    void startWithImage() {
        BenchSettings settings;
        benchDefaultSettings(&settings);
        settings.imagePath = "chip.bin";
        ASSERT_EQ(benchStart(&settings), resultOk) << benchError();
    }
};

// Catches a read into the image's own name, which replaced the file under
// the chip's mapping: later writes reported success and were lost; and one
// into its status file, which the next session could not read. Every
// name of the image is refused as a file error, and the chip is still the
// file afterwards.
TEST_F(BenchImageSession, ReadIntoTheImageIsRefused) {
    startWithImage();
    ASSERT_EQ(symlink("chip.bin", (folder + "/link.bin").c_str()), 0);
    ASSERT_EQ(link((folder + "/chip.bin").c_str(), (folder + "/hard.bin").c_str()), 0);
    const std::string page = randomBytes(256, 7);
    writeFile("page.bin", page);
    // The status file beside the image is the chip's too (st.bin reaches it).
    ASSERT_EQ(link((folder + "/chip.bin.status").c_str(), (folder + "/st.bin").c_str()), 0);
    for (const char* name : {"chip.bin", "./chip.bin", "link.bin", "hard.bin", "st.bin"}) {
        SCOPED_TRACE(name);
        SessionResult result = run(std::string("4") + name + "\rxq");
        EXPECT_NE(result.output.find("Reading..\n\r\n\r\n\r\n\rFILE ERROR!\n\r"), std::string::npos)
            << result.output;
    }
    EXPECT_EQ(folderListing(), "chip.bin\nchip.bin.status\nhard.bin\nlink.bin\npage.bin\nspicfg.txt\nst.bin\n");
    EXPECT_EQ(readFile("chip.bin.status"), "status 00\n");
    SessionResult result = run("5ypage.bin\rxq");
    EXPECT_NE(result.output.find("Write complete."), std::string::npos);
    benchStop();
    std::string image = readFile("chip.bin");
    ASSERT_EQ(image.size(), chipSize);
    EXPECT_EQ(image.substr(0, 256), page);
    EXPECT_EQ(image.substr(256), std::string(chipSize - 256, '\xFF'));
}

// The image as the source of a write or a verify is refused the same way:
// it would be the chip compared with, or written onto, itself.
TEST_F(BenchImageSession, ImageIsNoSource) {
    startWithImage();
    ASSERT_EQ(symlink("chip.bin", (folder + "/link.bin").c_str()), 0);
    const struct {
        const char* keys;
        const char* name;
    } cases[] = {{"6", "chip.bin"}, {"6", "link.bin"}, {"5y", "chip.bin"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + c.name);
        uint32_t readsBefore = benchFileCalls(fileCallRead);
        SessionResult result = run(std::string(c.keys) + c.name + "\rxq");
        EXPECT_NE(result.output.find(std::string("Filename:") + c.name + "\n\r\n\rFILE ERROR!\n\r"),
                  std::string::npos)
            << result.output;
        EXPECT_EQ(benchFileCalls(fileCallRead), readsBefore + 1);  // spicfg.txt only
    }
}

// The image is locked while its bench runs: another lock on it fails, and a
// bench whose image someone else holds does not start.
TEST_F(BenchImageSession, ImageIsLockedForItsBench) {
    startWithImage();
    int other = open((folder + "/chip.bin").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    benchStop();
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    BenchSettings settings;
    benchDefaultSettings(&settings);
    settings.imagePath = "chip.bin";
    EXPECT_EQ(benchStart(&settings), resultFailed);
    EXPECT_NE(strstr(benchError(), "the image chip.bin is in use by another bench"), nullptr) << benchError();
    EXPECT_FALSE(benchRunning());
    close(other);
    EXPECT_EQ(benchStart(&settings), resultOk) << benchError();
}

}  // namespace
