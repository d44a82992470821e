// Esc pressed in the middle of a page, on the bench in real time with a slow
// clock (a page lasts about half a second). The transfer must stop after
// that very page: the progress line shows it as the last one, and a write
// leaves the page after it unprogrammed.

#include <string>
#include <thread>
#include <vector>

#include "system/run_program.h"

namespace {

using systemtest::ProgramRun;

constexpr size_t chipSize = 512 * 1024;  // the W25X40
constexpr size_t pageBytes = 256;
constexpr size_t filePages = 8;

struct EscCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> steps;  // wait for, then type
    bool writes;  // the chip's pages are checked afterwards
};

void PrintTo(const EscCase* c, std::ostream* out) {
    *out << c->name;
}

const EscCase escCases[] = {
    {"Read", {{"Q - Quit.\n\r\n\r", "4"}, {"Filename:", "r.bin\r"}}, false},
    {"Write", {{"Q - Quit.\n\r\n\r", "5"}, {"Press Y", "y"}, {"Filename:", "a.bin\r"}}, true},
    {"BlankCheck", {{"Q - Quit.\n\r\n\r", "8"}}, false},
};

class EscMidPage : public systemtest::ScratchFolder,
                   public testing::WithParamInterface<const EscCase*> {};

// Catches an Esc that waits for the look after the next page: the short
// wait that tells a lone Esc from a cursor key counted from the look that
// read it, so the look after the page in which it came left it undecided.
TEST_P(EscMidPage, StopsAfterThePageInWhichItCame) {
    const EscCase& given = *GetParam();
    copyExampleConfiguration();
    std::string config = systemtest::readFile(work + "/spicfg.txt");
    const size_t delay = config.find("&$0002");
    ASSERT_NE(delay, std::string::npos);
    config.replace(delay, 6, "&$0080");  // 107 µs a half clock: 0.45 s a page
    systemtest::writeFile(work + "/spicfg.txt", config);
    const std::string fileBytes = systemtest::patternBytes(filePages * pageBytes);
    systemtest::writeFile(work + "/a.bin", fileBytes);
    const std::string image = root + "/chip.bin";

    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN,
                          {"--chip", "W25X40", "--real-time", "--image", image}, work));
    for (const auto& [waitFor, keys] : given.steps) {
        ASSERT_TRUE(run.waitFor(waitFor));
        ASSERT_TRUE(run.type(keys));
    }
    ASSERT_TRUE(run.waitFor("Addr: 00000100h"));  // the first page is done
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the second
    ASSERT_TRUE(run.type("\x1b"));
    ASSERT_TRUE(run.waitFor("Aborted... Press a key"));
    ASSERT_TRUE(run.type("x"));
    ASSERT_TRUE(run.waitFor("Q - Quit.\n\r\n\r"));
    ASSERT_TRUE(run.type("q"));
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;

    const std::string before = run.output.substr(0, run.output.find("Aborted"));
    const size_t last = before.rfind("Addr: ");
    ASSERT_NE(last, std::string::npos);
    const std::string lastShown = before.substr(last + 6, 8);
    EXPECT_EQ(lastShown, "00000200") << "pages went on after the page in which Esc came";
    if (given.writes) {
        const std::string chip = systemtest::readFile(image);
        ASSERT_EQ(chip.size(), chipSize);
        EXPECT_TRUE(chip.substr(0, 2 * pageBytes) == fileBytes.substr(0, 2 * pageBytes))
            << "the two pages before the Esc are not programmed";
        EXPECT_EQ(chip.find_first_not_of('\xff', 2 * pageBytes), std::string::npos)
            << "a page after the Esc was programmed";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryTransfer, EscMidPage, testing::ValuesIn([] {
                             std::vector<const EscCase*> cases;
                             for (const EscCase& given : escCases) {
                                 cases.push_back(&given);
                             }
                             return cases;
                         }()),
                         [](const testing::TestParamInfo<const EscCase*>& info) {
                             return std::string(info.param->name);
                         });

}  // namespace
