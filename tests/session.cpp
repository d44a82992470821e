#include "session.h"

#include "cli/command_line.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "ops/checksums.h"

#include "platform/bench/bench.h"
#include "platform/result.h"

std::string exampleConfig() {
    std::ifstream in(std::string(getenv("PAGEWRIGHT_SOURCE_DIR")) + "/examples/spicfg.txt",
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string menuScreen() {
    const std::string border(50, '*');
    auto boxed = [](const std::string& inner) {
        return "*" + inner + std::string(48 - inner.size(), ' ') + "*\n\r";
    };
    return "\n\r" + border + "\n\r" + boxed("   Pagewright (X25XXX series) V1.01") +
           boxed("       >>> RUN FROM REAL MODE DOS ONLY! <<<") + border + "\n\r" +
           "\n\rPress:\n\r\n\r"
           "1 - Get ID code (release from power down) (Cmd ABh)\n\r"
           "2 - Get Manufacturer / Device ID codes (Cmd 90h)\n\r"
           "3 - Jedec Standard Get Manufacturer / Memory Type / Capacity codes (Cmd 9Fh)\n\r"
           "4 - Read entire contents of EEPROM and save to a file\n\r"
           "5 - Write a file to EEPROM\n\r"
           "6 - Verify that the EEPROM contents match a file\n\r"
           "7 - Erase entire EEPROM (command C7h)\n\r"
           "8 - Check that EEPROM is completely erased\n\r"
           "9 - Read Status Register\n\r"
           "0 - Write Status Register (protection bits)\n\r"
           "Q - Quit.\n\r"
           "\n\r";
}

std::string startupText() {
    return "Loading config file... OK " + menuScreen();
}

std::string randomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

void BenchSession::SetUp() {
    char buffer[4096];
    previousFolder = getcwd(buffer, sizeof buffer);
    char pattern[] = "/tmp/pagewright-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    ASSERT_EQ(chdir(folder.c_str()), 0);
    writeConfig(exampleConfig());
    consoleRecordClears(false);
}

void BenchSession::TearDown() {
    // ENABLE never falls while the chip is busy: every command that changes
    // the chip holds a termination request back until the chip is done. A
    // chip that never finishes (stuck-busy) cannot be waited for, and a test
    // that gives a wait up on purpose (Esc, a second request) says so.
    const bool expected = powerCutsExpected || benchFaultArmed(faultStuckBusy);
    for (uint32_t i = 0; !expected && i < benchPowerCutCount(); ++i) {
        ADD_FAILURE() << "power cut while the chip was busy: " << (benchPowerCut(i) ? benchPowerCut(i) : "");
    }
    benchStop();
    benchDisarmFaults();
    installedCatalogue = nullptr;
    consoleRecordClears(false);
    if (chdir(previousFolder.c_str()) != 0) {
        ADD_FAILURE() << "cannot return to " << previousFolder;
    }
    std::string command = "chmod -R u+rwx '" + folder + "' && rm -rf '" + folder + "'";
    if (system(command.c_str()) != 0) {
        ADD_FAILURE() << "cannot remove " << folder;
    }
}

void BenchSession::useSourceCatalogue() {
    static std::string installed;
    const char* dir = getenv("PAGEWRIGHT_SOURCE_DIR");
    installed = std::string(dir != nullptr ? dir : ".") + "/data/parts.txt";
    installedCatalogue = installed.c_str();
}

void BenchSession::startBench(const char* model, uint32_t faults) {
    BenchSettings settings;
    benchDefaultSettings(&settings);
    settings.chipModel = model;
    settings.faults = faults;
    ASSERT_EQ(benchStart(&settings), resultOk) << benchError();
}

SessionResult BenchSession::run(const std::string& keys) {
    return runSession(keys);
}

void BenchSession::writeConfig(const std::string& text) {
    writeFile("spicfg.txt", text);
}

void BenchSession::writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string BenchSession::readFile(const std::string& name) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool BenchSession::fileExists(const std::string& name) {
    return access((folder + "/" + name).c_str(), F_OK) == 0;
}

std::string BenchSession::folderListing() {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return "";
    }
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string& name : names) {
        listing += name + "\n";
    }
    return listing;
}

const std::string pressAKey = "\n\r\n\rPress a key.\n\r";
const std::string aborted = "\n\r\n\rAborted... Press a key";
const std::string fileError = "\n\r\n\rFILE ERROR!\n\r";
const std::string timedOut = "\n\r\n\rERROR! Timed out waiting for EEPROM\n\r\n\r";
const std::string blankHead = "\n\r\n\rChecking that EEPROM is fully erased (all bytes = 0FFh)\n\r\n\r";

std::string progress(uint32_t fromPage, uint32_t toPage) {
    std::string text;
    for (uint32_t page = fromPage; page <= toPage; ++page) {
        char line[20];
        snprintf(line, sizeof line, "\rAddr: %08Xh", (page & 0xFFFF) * 256);
        text += line;
    }
    return text;
}

std::string recognized(const char* id, const char* label) {
    return std::string("EEPROM ID byte(s): ") + id + " - Recognized by config file as EEPROM size: " +
           label;
}

std::string readHead(const std::string& recognition, const std::string& name) {
    return "\n\rRead EEPROM data..\n\r\n\r" + recognition + "\n\r\n\rFilename:" + name +
           "\n\r\n\rReading..\n\r\n\r";
}

std::string writeHead(const std::string& recognition, const std::string& name) {
    return "Write file to EEPROM? Press Y to confirm..\n\r\n\r" + recognition +
           "\n\r\n\rFilename:" + name;
}

std::string verifyHead(const std::string& recognition, const std::string& name) {
    return "\n\rVerify EEPROM data..\n\r\n\r" + recognition + "\n\r\n\rFilename:" + name;
}

std::string configWithEeprom() {
    std::string text = exampleConfig();
    text.insert(text.find("$17 $0000"), "$29 $0200 \"128K\"\n");
    return text;
}

void expectOutcome(const CommandResult& result, int status, const char* out, const char* err) {
    EXPECT_EQ(result.exitCode, status) << result.err;
    if (out[0] == '\0') {
        EXPECT_EQ(result.out, "");
    } else {
        EXPECT_EQ(result.out.rfind(out, 0), 0u) << result.out;
    }
    if (err[0] == '\0') {
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_NE(result.err.find(err), std::string::npos) << result.err;
    }
}

std::string crcText(const std::string& bytes) {
    Crc32 crc;
    crc32Start(&crc);
    crc32Add(&crc, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    char text[9];
    snprintf(text, sizeof text, "%08X", crc32Value(&crc));
    return text;
}
