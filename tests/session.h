#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "doubles/doubles.h"

// A session of the whole program on the emulated bench, in a fresh temporary
// folder that holds the example spicfg.txt.
class BenchSession : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the emulated chip; a session needs it before it runs.
    void startBench(const char* model = "W25X40", uint32_t faults = 0);
    SessionResult run(const std::string& keys);

    void writeConfig(const std::string& text);
    void writeFile(const std::string& name, const std::string& bytes);
    std::string readFile(const std::string& name);
    bool fileExists(const std::string& name);
    // The names in the session's folder, sorted, one per line.
    std::string folderListing();

    std::string folder;
    std::string previousFolder;
};

// The texts of the program as a user sees them.
std::string exampleConfig();
std::string menuScreen();
std::string startupText();  // "Loading config file... OK " and the menu
std::string randomBytes(size_t count, uint32_t seed);
