#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "platform/bench/bench.h"
#include "session.h"

namespace {

// What the console hook found whenever the menu was drawn.
struct MenuChecks {
    uint32_t menusShown;
    uint32_t linesLive;   // ENABLE on or CS low while the menu showed
    uint32_t filesOpen;   // descriptors beyond those open before the session
    int descriptorsBefore;
};
MenuChecks checks;

int openDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

void checkAtMenu(const uint8_t* bytes, uint32_t count) {
    static const char menuStart[] = "\n\r*****";
    if (count < sizeof menuStart - 1 || memcmp(bytes, menuStart, sizeof menuStart - 1) != 0) {
        return;
    }
    ++checks.menusShown;
    if (benchPowered() || benchChipSelected()) {
        ++checks.linesLive;
    }
    if (openDescriptors() > checks.descriptorsBefore) {
        ++checks.filesOpen;
    }
}

const char* const names[] = {"a.bin", "saved.bin", "big.bin", "empty.bin", "dir", "new.bin",
                             "no/such", "page.bin"};

// A random stream of what a user might type, mistakes included.
std::string randomKeys(std::mt19937& random, uint32_t count) {
    std::string keys;
    for (uint32_t i = 0; i < count; ++i) {
        switch (random() % 12) {
            case 0:
            case 1:
            case 2:
                keys += "1234567890"[random() % 10];
                break;
            case 3:
                keys += "yyyYn"[random() % 5];
                break;
            case 4:
            case 5:
                keys += names[random() % (sizeof names / sizeof names[0])];
                keys += '\r';
                break;
            case 6:
                keys += "0123456789abcdefABCDEFgG "[random() % 25];
                break;
            case 7:
                keys += '\b';
                break;
            case 8:
                keys += static_cast<char>(random() % 0x20);
                break;
            case 9:
                keys += static_cast<char>(0x80 + random() % 0x80);
                break;
            case 10:
                keys += '\x1b';
                break;
            default:
                keys += '\r';
                break;
        }
    }
    return keys;
}

uint32_t randomFaults(std::mt19937& random) {
    // Chip faults, and file faults that leave the configuration readable.
    // Faults that make every erase wait out its bound come rarely.
    const uint32_t common[] = {0,           0,           0,         faultNoWel,      faultSlow,
                               faultPoweredDown, faultWriteFail, faultCreateFail, faultDiskFull,
                               faultRenameFail,  faultSyncFail};
    uint32_t faults = common[random() % (sizeof common / sizeof common[0])];
    if (random() % 16 == 0) {
        faults |= random() % 2 ? faultStuckBusy : faultAbsent;
    }
    return faults;
}

class SessionFuzz : public BenchSession {};

}  // namespace

// Random sessions with random faults: whatever happens, the lines are safe
// and no file is open whenever the menu shows, no temporary file is left,
// an earlier file is either untouched or a complete image, and the chip
// outside what the session could write keeps its contents.
TEST_F(SessionFuzz, RandomSessionsKeepEveryInvariant) {
    uint32_t sessions = 12;
    if (const char* more = getenv("PAGEWRIGHT_FUZZ_SESSIONS")) {
        sessions = static_cast<uint32_t>(strtoul(more, nullptr, 10));
    }
    const uint32_t chipSize = 512 * 1024;
    const std::string earlier = "earlier image";
    writeFile("a.bin", randomBytes(4096, 1));
    writeFile("page.bin", randomBytes(256, 2));
    writeFile("big.bin", std::string(chipSize + 1, '\x55'));
    writeFile("empty.bin", "");
    ASSERT_EQ(mkdir((folder + "/dir").c_str(), 0755), 0);
    consoleSetWriteHook(checkAtMenu);
    for (uint32_t seed = 1; seed <= sessions; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        writeFile("saved.bin", earlier);
        startBench("W25X40", randomFaults(random));
        const std::string chipBefore = randomBytes(chipSize, seed + 1000);
        memcpy(benchMemory(), chipBefore.data(), chipSize);
        for (uint32_t late = random() % 3; late > 0; --late) {
            keyboardArmLateKey(random() % 600, {scanEscape, 0x1B});
        }
        checks = MenuChecks{0, 0, 0, openDescriptors()};
        const std::string keys = randomKeys(random, 20 + random() % 40);
        SessionResult result = run(keys);

        EXPECT_EQ(result.exitCode, 0);
        EXPECT_GT(checks.menusShown, 0u);
        EXPECT_EQ(checks.linesLive, 0u);
        EXPECT_EQ(checks.filesOpen, 0u);
        EXPECT_FALSE(benchPowered());
        EXPECT_EQ(benchViolationCount(), 0u) << benchViolation(0);
        std::string listing = folderListing();
        EXPECT_EQ(listing.find(".tmp"), std::string::npos) << listing;
        std::string saved = readFile("saved.bin");
        EXPECT_TRUE(saved == earlier || saved.size() == chipSize) << saved.size();
        if (result.output.find("Erasing entire EEPROM") == std::string::npos) {
            // Writes reach at most the 16 pages of the largest file that fits.
            EXPECT_TRUE(memcmp(benchMemory() + 4096, chipBefore.data() + 4096,
                               chipSize - 4096) == 0);
        }
        benchStop();
        benchDisarmFaults();
        unlink((folder + "/new.bin").c_str());
    }
    consoleSetWriteHook(nullptr);
}
