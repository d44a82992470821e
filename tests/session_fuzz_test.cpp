#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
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

// Names a user might type: the seed's files, a folder, a missing folder,
// and the chip's own image, which the bench refuses as a data file.
const char* const names[] = {"a.bin", "saved.bin", "big.bin", "empty.bin", "dir", "new.bin",
                             "no/such", "page.bin", "chip.bin"};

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

constexpr uint32_t chipSize = 512 * 1024;  // the W25X40 of every seed
const std::string earlier = "earlier image";

class SessionFuzz : public BenchSession {
protected:
    // A seed's own folder, with its files as at the start, so that what one
    // seed writes never meets another and a seed reproduces on its own.
    void prepareSeedFolder(const std::string& seedFolder) {
        ASSERT_EQ(mkdir(seedFolder.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((seedFolder + "/dir").c_str(), 0755), 0);
        const std::string relative = seedFolder.substr(folder.size() + 1) + "/";
        writeFile(relative + "spicfg.txt", exampleConfig());
        writeFile(relative + "a.bin", randomBytes(4096, 1));
        writeFile(relative + "page.bin", randomBytes(256, 2));
        writeFile(relative + "big.bin", std::string(chipSize + 1, '\x55'));
        writeFile(relative + "empty.bin", "");
        writeFile(relative + "saved.bin", earlier);
    }
};

std::string listing(const std::string& path) {
    std::string names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            names += std::string(entry->d_name) + "\n";
        }
        closedir(dir);
    }
    return names;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

// Random sessions with random faults: whatever happens, the lines are safe
// and no file is open whenever the menu shows, no temporary file is left,
// an earlier file is either untouched or a complete image, and the chip
// outside what the session could write keeps its contents. Each seed runs
// in a folder of its own, with the chip's memory in an image there, so a
// failure is the program's and PAGEWRIGHT_FUZZ_SEED=N repeats seed N alone.
TEST_F(SessionFuzz, RandomSessionsKeepEveryInvariant) {
    uint32_t first = 1;
    uint32_t last = 12;
    if (const char* more = getenv("PAGEWRIGHT_FUZZ_SESSIONS")) {
        last = static_cast<uint32_t>(strtoul(more, nullptr, 10));
    }
    if (const char* one = getenv("PAGEWRIGHT_FUZZ_SEED")) {
        first = last = static_cast<uint32_t>(strtoul(one, nullptr, 10));
    }
    consoleSetWriteHook(checkAtMenu);
    for (uint32_t seed = first; seed <= last; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed) + "; repeat it alone with PAGEWRIGHT_FUZZ_SEED=" +
                     std::to_string(seed) + " pagewright_tests --gtest_filter='SessionFuzz.*'");
        const std::string seedFolder = folder + "/seed-" + std::to_string(seed);
        prepareSeedFolder(seedFolder);
        ASSERT_EQ(chdir(seedFolder.c_str()), 0);
        std::mt19937 random(seed);
        const std::string chipBefore = randomBytes(chipSize, seed + 1000);
        {
            std::ofstream image(seedFolder + "/chip.bin", std::ios::binary);
            image.write(chipBefore.data(), static_cast<std::streamsize>(chipSize));
        }
        BenchSettings settings;
        benchDefaultSettings(&settings);
        settings.chipModel = "W25X40";
        settings.imagePath = "chip.bin";
        settings.faults = randomFaults(random);
        ASSERT_EQ(benchStart(&settings), resultOk) << benchError();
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
        std::string names = listing(seedFolder);
        EXPECT_EQ(names.find(".tmp"), std::string::npos) << names;
        std::string saved = contents(seedFolder + "/saved.bin");
        EXPECT_TRUE(saved == earlier || saved.size() == chipSize) << saved.size();
        if (result.output.find("Erasing entire EEPROM") == std::string::npos) {
            // Writes reach at most the 16 pages of the largest file that fits.
            EXPECT_TRUE(memcmp(benchMemory() + 4096, chipBefore.data() + 4096,
                               chipSize - 4096) == 0);
        }
        benchStop();
        benchDisarmFaults();
        // The image is still the chip: what the session left is in it.
        EXPECT_EQ(contents(seedFolder + "/chip.bin").size(), chipSize);
        ASSERT_EQ(chdir(folder.c_str()), 0);
        std::string remove = "chmod -R u+rwx '" + seedFolder + "' && rm -rf '" + seedFolder + "'";
        ASSERT_EQ(system(remove.c_str()), 0);
    }
    consoleSetWriteHook(nullptr);
}
