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

    // The commands read the sources' parts catalogue as the installed one,
    // until the test ends.
    void useSourceCatalogue();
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
    bool powerCutsExpected = false;  // the test gives up a wait for the chip on purpose
};

// A command's outcome against a table case: its exit status, standard
// output starting with out ("" for none at all) and standard error holding
// err ("" for none at all).
void expectOutcome(const CommandResult& result, int status, const char* out, const char* err);

// The CRC-32 of bytes as a result line shows it: eight hex digits.
std::string crcText(const std::string& bytes);

// The texts of the program as a user sees them.
std::string exampleConfig();
std::string menuScreen();
std::string startupText();  // "Loading config file... OK " and the menu
std::string randomBytes(size_t count, uint32_t seed);

extern const std::string pressAKey;  // the end frame's text
extern const std::string aborted;    // the abort frame's text
extern const std::string fileError;
extern const std::string timedOut;
extern const std::string blankHead;  // the blank check's heading
// The progress lines of pages fromPage to toPage, as the transfers write them.
std::string progress(uint32_t fromPage, uint32_t toPage);
// The recognition line of a chip the table knows.
std::string recognized(const char* id, const char* label);
// What keys 4, 5 and 6 show up to the transfer itself.
std::string readHead(const std::string& recognition, const std::string& name);
std::string writeHead(const std::string& recognition, const std::string& name);
std::string verifyHead(const std::string& recognition, const std::string& name);
// The example file with an entry of its own for the 25LC1024 (signature 29h)
// ahead of the others.
std::string configWithEeprom();
