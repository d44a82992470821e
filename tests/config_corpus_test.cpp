// Replays the configuration fuzz corpus through the reader and checks what
// the fuzz target checks. Files named accept-* must be accepted, refuse-*
// refused; the example configuration must be accepted as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/config_invariants.h"
#include "config/config.h"
#include "link/port_lines.h"

namespace {

namespace fs = std::filesystem;

fs::path sourceDir() {
    const char* dir = std::getenv("PAGEWRIGHT_SOURCE_DIR");
    return dir != nullptr ? fs::path(dir) : fs::path();
}

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Parses the file as the program would and returns the result flag; the
// reader's state is put back afterwards.
Result replay(const std::vector<uint8_t>& file, const char** wrong) {
    ProgrammerConfig savedConfig = programmerConfig;
    std::vector<uint8_t> savedText(configText, configText + configTextSize);

    resetConfig();
    std::copy_n(file.begin(), std::min<size_t>(file.size(), configTextSize), configText);
    Result result = parseConfig();
    *wrong = config_check::violation(file.data(), file.size(), result);

    programmerConfig = savedConfig;
    std::copy(savedText.begin(), savedText.end(), configText);
    return result;
}

TEST(ConfigCorpus, EveryFileKeepsTheInvariants) {
    ASSERT_FALSE(sourceDir().empty()) << "PAGEWRIGHT_SOURCE_DIR is not set";
    fs::path corpus = sourceDir() / "fuzz" / "corpus" / "config";
    ASSERT_TRUE(fs::is_directory(corpus)) << corpus;

    size_t accepted = 0, refused = 0;
    for (const fs::directory_entry& item : fs::directory_iterator(corpus)) {
        if (!item.is_regular_file()) continue;
        std::string name = item.path().filename().string();
        const char* wrong = nullptr;
        Result result = replay(readFile(item.path()), &wrong);
        EXPECT_EQ(wrong, nullptr) << name << ": " << wrong;
        if (name.rfind("accept-", 0) == 0) {
            EXPECT_EQ(result, resultOk) << name;
            ++accepted;
        } else if (name.rfind("refuse-", 0) == 0) {
            EXPECT_EQ(result, resultFailed) << name;
            ++refused;
        }
    }
    EXPECT_GT(accepted, 0u);
    EXPECT_GT(refused, 0u);
}

TEST(ConfigCorpus, TheExampleIsAccepted) {
    ASSERT_FALSE(sourceDir().empty()) << "PAGEWRIGHT_SOURCE_DIR is not set";
    std::vector<uint8_t> example = readFile(sourceDir() / "examples" / "spicfg.txt");
    ASSERT_FALSE(example.empty());
    const char* wrong = nullptr;
    EXPECT_EQ(replay(example, &wrong), resultOk);
    EXPECT_EQ(wrong, nullptr) << wrong;
}

}  // namespace
