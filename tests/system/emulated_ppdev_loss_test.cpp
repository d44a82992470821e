// The built pagewright on an emulated ppdev whose port goes away in the
// middle of a command, or at its end: one true outcome, the earlier file
// kept, the port released.

#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "system/emulated_ppdev_fixture.h"
#include "system/run_program.h"

namespace {

using namespace emulatedppdev;

// The port goes away in the middle of a transfer: the command stops with the
// port's message instead of its outcome, the earlier file of a read is left
// as it was and no temporary file is left, and the program goes on to the
// menu, quits with the terminal restored, and releases the port.
struct VanishCase {
    const char* name;
    const char* fault;
    const char* errorText;   // strerror of the fault's errno
    std::vector<Step> steps;
    const char* success;     // the outcome that must not be shown
};

const VanishCase vanishCases[] = {
    // Catches a read that saves its pages of nothing over the earlier file.
    {"DuringARead", "vanish-after=20000", "No such device",
     {{menuEnd, "4"}, {"Filename:", "a.bin\r"}},
     "Read complete."},
    // Catches a write reported complete, or as a time-out of the chip.
    {"DuringAWrite", "io-error-after=20000", "Input/output error",
     {{menuEnd, "5"}, {"Press Y", "y"}, {"Filename:", "s.bin\r"}},
     "Write complete."},
    // Catches a verify that passes on what an absent port reads.
    {"DuringAVerify", "vanish-after=20000", "No such device",
     {{menuEnd, "6"}, {"Filename:", "s.bin\r"}},
     "Verified OK"},
};

void PrintTo(const VanishCase* c, std::ostream* out) {
    *out << c->name;
}

class EmulatedPpdevVanish : public EmulatedPpdev,
                            public testing::WithParamInterface<const VanishCase*> {};

TEST_P(EmulatedPpdevVanish, StopsTheCommandWithAnError) {
    const VanishCase& given = *GetParam();
    // FFh pages, which is what the lost port's status reads give: a verify
    // against them would pass if the loss went unnoticed.
    Place place = prepare("native", imageOf(Memory::erased, 512 * 1024));
    const std::string sourceBytes(coveredBytes, '\xFF');
    systemtest::writeFile(place.folder + "/" + source, sourceBytes);
    const std::string earlier = systemtest::patternBytes(1000);
    systemtest::writeFile(place.folder + "/a.bin", earlier);
    ProgramRun run;
    ASSERT_TRUE(run.start(tool,
                          nativeArguments({"--fault", given.fault, "--image", place.image},
                                          place.log),
                          place.folder));
    for (const Step& step : given.steps) {
        ASSERT_TRUE(run.waitFor(step.waitFor));
        ASSERT_TRUE(run.type(step.keys));
    }
    ASSERT_TRUE(run.waitFor(endFrame));
    // The access that failed first: PPWDATA or PPRSTATUS, whichever came.
    const std::string message =
        "\n\r\n\rERROR! The parallel port at 0378h stopped answering: PP";
    const std::string reason = std::string(" on /dev/parport0 failed (") + given.errorText +
                               ").\n\rThe command was stopped";
    size_t shown = run.output.find(message);
    EXPECT_NE(shown, std::string::npos) << ProgramRun::printable(run.output);
    EXPECT_NE(run.output.find(reason, shown), std::string::npos)
        << ProgramRun::printable(run.output);
    ASSERT_TRUE(run.type("x"));
    ASSERT_TRUE(run.waitFor(menuEnd));
    ASSERT_TRUE(run.type("q"));
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.output.find(given.success), std::string::npos)
        << ProgramRun::printable(run.output);
    EXPECT_EQ(run.output.find("Timed out"), std::string::npos)
        << "the lost port was reported as the chip's fault";
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    EXPECT_TRUE(run.settingsKept()) << "terminal left changed";
    EXPECT_EQ(systemtest::folderNames(place.folder),
              (std::set<std::string>{"spicfg.txt", source, "a.bin"}));
    EXPECT_TRUE(systemtest::readFile(place.folder + "/a.bin") == earlier)
        << "the earlier file was changed";
    std::string log = systemtest::readFile(place.log);
    EXPECT_NE(log.find(" ok PPWDATA "), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(" ") + (given.errorText[0] == 'N' ? "ENODEV" : "EIO") +
                       " PPWDATA "),
              std::string::npos)
        << log;
    EXPECT_TRUE(endsReleased(log)) << "the claim was left behind: " << log;
}

INSTANTIATE_TEST_SUITE_P(Faults, EmulatedPpdevVanish, testing::ValuesIn([] {
                             std::vector<const VanishCase*> cases;
                             for (const VanishCase& c : vanishCases) {
                                 cases.push_back(&c);
                             }
                             return cases;
                         }()),
                         [](const testing::TestParamInfo<const VanishCase*>& info) {
                             return std::string(info.param->name);
                         });


// Every command, with the port lost at each point of it: before its chip
// work (its first switch of ENABLE on), during it, and at the end frame's
// switch of ENABLE off, once the command has shown its outcome. Each shows
// one outcome, and a true one: before or during, only the port's loss, no
// outcome of the command's own (none made up from what a lost port reads:
// an ID of FFh, a time-out, a failed verify); at the final switch, the
// command's own outcome, which stands, and the port's loss with what that
// leaves unknown. Catches two outcomes that contradict each other, such as
// "Timed out waiting for EEPROM" or "Read complete." followed by "its result
// is not to be trusted".
enum class LossPoint : uint8_t { beforeTheChipWork, duringIt, atTheFinalEnableSwitch };

struct LossCommand {
    const char* name;
    std::vector<Step> steps;  // from the menu, up to the command's last key
    size_t stepsUpToChipWork;  // of them, those before the chip work starts
    Memory memory;
    const char* duringFault;  // a fault that lands inside the chip work
    const char* atStart;      // what shows before the loss when it comes first
    const char* beforeOutcome;  // what shows up to the outcome, progress left out
    const char* outcome;      // the command's own outcome
};

const LossCommand lossCommands[] = {
    {"Key1", {{menuEnd, "1"}}, 1, Memory::pattern, "vanish-after=30", "EEPROM ID byte(s): ",
     "EEPROM ID byte(s): ", "12 "},
    {"Key2", {{menuEnd, "2"}}, 1, Memory::pattern, "vanish-after=30", "EEPROM ID byte(s): ",
     "EEPROM ID byte(s): ", "EF 12 "},
    {"Key3", {{menuEnd, "3"}}, 1, Memory::pattern, "vanish-after=30", "EEPROM ID byte(s): ",
     "EEPROM ID byte(s): ", "EF 30 13 "},
    {"Key4",
     {{menuEnd, "4"}, {"Filename:", "a.bin\r"}},
     1,
     Memory::pattern,
     "vanish-after=20000",
     "\n\rRead EEPROM data..\n\r\n\rEEPROM ID byte(s): ",
     "\n\rRead EEPROM data..\n\r\n\rEEPROM ID byte(s): 12 - Recognized by config file as EEPROM "
     "size: 4K\n\r\n\rFilename:a.bin\n\r\n\rReading..\n\r\n\r",
     "\rRead complete. Data saved."},
    {"Key5",
     {{menuEnd, "5"}, {"Press Y", "y"}, {"Filename:", "s.bin\r"}},
     2,
     Memory::pattern,
     "vanish-after=20000",
     "Write file to EEPROM? Press Y to confirm..\n\r\n\rEEPROM ID byte(s): ",
     "Write file to EEPROM? Press Y to confirm..\n\r\n\rEEPROM ID byte(s): 12 - Recognized by "
     "config file as EEPROM size: 4K\n\r\n\rFilename:s.bin\n\r\n\rWriting..\n\r\n\r",
     "\rWrite complete.        "},
    {"Key6",
     {{menuEnd, "6"}, {"Filename:", "s.bin\r"}},
     1,
     Memory::pattern,
     "vanish-after=20000",
     "\n\rVerify EEPROM data..\n\r\n\rEEPROM ID byte(s): ",
     "\n\rVerify EEPROM data..\n\r\n\rEEPROM ID byte(s): 12 - Recognized by config file as "
     "EEPROM size: 4K\n\r\n\rFilename:s.bin\n\r\n\rVerifying....\n\r\n\r",
     "\rVerified OK            "},
    {"Key7",
     {{menuEnd, "7"}, {"Press Y", "y"}},
     2,
     Memory::pattern,
     "vanish-after=100000",
     "Erase entire EEPROM? Press Y to confirm..\n\r\n\r",
     "Erase entire EEPROM? Press Y to confirm..\n\r\n\rErasing entire EEPROM - Please wait, may "
     "take a while!",
     "\n\r\n\rErase operation complete."},
    {"Key8", {{menuEnd, "8"}}, 1, Memory::erased, "vanish-after=20000", "EEPROM ID byte(s): ",
     "EEPROM ID byte(s): 12 - Recognized by config file as EEPROM size: 4K\n\r\n\rChecking that "
     "EEPROM is fully erased (all bytes = 0FFh)\n\r\n\r",
     "\rConfirmed: EEPROM is erased"},
    {"Key9", {{menuEnd, "9"}}, 1, Memory::pattern, "vanish-after=30", "Status register: ",
     "Status register: ", "00 "},
    {"Key0",
     {{menuEnd, "0"}, {"0x", "00\r"}},
     2,
     Memory::pattern,
     "vanish-after=30",
     "\n\rEnter hex value for Status Register: 0x00",
     "\n\rEnter hex value for Status Register: 0x00",
     ""},
};

struct LossCase {
    const LossCommand* command;
    LossPoint point;
};

void PrintTo(const LossCase& c, std::ostream* out) {
    *out << c.command->name << " " << static_cast<int>(c.point);
}

// The output with the progress lines left out and the failed access named
// alike, whichever of PPWDATA and PPRSTATUS came first.
std::string withoutProgress(std::string text) {
    for (size_t at; (at = text.find("\rAddr: ")) != std::string::npos;) {
        text.erase(at, 16);  // "\rAddr: 00000000h"
    }
    for (const char* access : {"PPWDATA on", "PPRSTATUS on"}) {
        for (size_t at; (at = text.find(access)) != std::string::npos;) {
            text.replace(at, strlen(access), "PP.. on");
        }
    }
    return text;
}

class EmulatedPpdevLoss : public EmulatedPpdev, public testing::WithParamInterface<LossCase> {};

TEST_P(EmulatedPpdevLoss, ShowsOneTrueOutcome) {
    const LossCommand& command = *GetParam().command;
    const LossPoint point = GetParam().point;
    Place place = prepare("native", imageOf(command.memory, 512 * 1024));
    const std::string earlier = systemtest::patternBytes(1000);
    systemtest::writeFile(place.folder + "/a.bin", earlier);
    const char* fault = point == LossPoint::beforeTheChipWork ? "vanish-at-enable-on=1"
                        : point == LossPoint::duringIt         ? command.duringFault
                                                               : "vanish-at-enable-off=1";
    ProgramRun run;
    ASSERT_TRUE(run.start(
        tool, nativeArguments({"--fault", fault, "--image", place.image}, place.log),
        place.folder));
    const size_t steps = point == LossPoint::beforeTheChipWork ? command.stepsUpToChipWork
                                                               : command.steps.size();
    for (size_t i = 0; i < steps; ++i) {
        ASSERT_TRUE(run.waitFor(command.steps[i].waitFor));
        ASSERT_TRUE(run.type(command.steps[i].keys));
    }
    ASSERT_TRUE(run.waitFor(endFrame));
    ASSERT_TRUE(run.type("x"));
    ASSERT_TRUE(run.waitFor(menuEnd));
    ASSERT_TRUE(run.type("q"));
    ASSERT_TRUE(run.finish());

    const std::string lost =
        "\n\r\n\rERROR! The parallel port at 0378h stopped answering: PP.. on /dev/parport0 "
        "failed (No such device).\n\r";
    const std::string check =
        " Check that the port's card or dock is in place, then start the program again.";
    std::string expected;
    if (point == LossPoint::beforeTheChipWork) {
        expected = command.atStart + lost +
                   "The command was stopped and its result is not to be trusted." + check;
    } else if (point == LossPoint::duringIt) {
        expected = command.beforeOutcome + lost +
                   "The command was stopped and its result is not to be trusted." + check;
    } else {
        expected = std::string(command.beforeOutcome) + command.outcome + lost +
                   "The command had ended before that, but ENABLE may have been left on." + check;
    }
    expected += "\n\r\n\r" + std::string(endFrame);
    size_t from = run.output.find(menuEnd);
    ASSERT_NE(from, std::string::npos);
    from += strlen(menuEnd);
    size_t to = run.output.find(endFrame, from);
    ASSERT_NE(to, std::string::npos);
    EXPECT_EQ(ProgramRun::printable(withoutProgress(
                  run.output.substr(from, to + strlen(endFrame) - from))),
              ProgramRun::printable(expected));
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    EXPECT_TRUE(run.settingsKept()) << "terminal left changed";
    if (std::string(command.name) == "Key4" && point == LossPoint::atTheFinalEnableSwitch) {
        EXPECT_TRUE(systemtest::readFile(place.folder + "/a.bin") ==
                    systemtest::readFile(place.image).substr(0, coveredBytes))
            << "the complete read was not kept";
    } else {
        EXPECT_TRUE(systemtest::readFile(place.folder + "/a.bin") == earlier)
            << "the earlier file was changed";
    }
    EXPECT_EQ(systemtest::folderNames(place.folder),
              (std::set<std::string>{"spicfg.txt", source, "a.bin"}));
    std::string log = systemtest::readFile(place.log);
    EXPECT_NE(log.find(" ENODEV "), std::string::npos) << log;
    EXPECT_TRUE(endsReleased(log)) << "the claim was left behind: " << log;
}

std::vector<LossCase> lossCases() {
    const LossPoint points[] = {LossPoint::beforeTheChipWork, LossPoint::duringIt,
                                LossPoint::atTheFinalEnableSwitch};
    std::vector<LossCase> cases;
    for (const LossCommand& command : lossCommands) {
        for (LossPoint point : points) {
            cases.push_back({&command, point});
        }
    }
    return cases;
}

std::string lossCaseName(const testing::TestParamInfo<LossCase>& info) {
    static const char* const points[] = {"BeforeTheChipWork", "DuringIt",
                                         "AtTheFinalEnableSwitch"};
    return std::string(info.param.command->name) + "_" +
           points[static_cast<int>(info.param.point)];
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, EmulatedPpdevLoss, testing::ValuesIn(lossCases()),
                         lossCaseName);

// Esc stops a read, and the port goes at the abort frame's switch of ENABLE
// off. Catches the loss left unsaid there (it then showed first under the
// next command, as if that one had lost the port), and the earlier file not
// kept: the abort stands, and all that is not known is ENABLE's state.
TEST_F(EmulatedPpdev, AbortWhosePortGoesAtTheFinalSwitchSaysBoth) {
    Place place = prepare("native", imageOf(Memory::pattern, 512 * 1024));
    const std::string earlier = systemtest::patternBytes(1000);
    systemtest::writeFile(place.folder + "/a.bin", earlier);
    ProgramRun run;
    ASSERT_TRUE(run.start(
        tool,
        nativeArguments({"--fault", "vanish-at-enable-off=1", "--image", place.image}, place.log),
        place.folder));
    ASSERT_TRUE(run.waitFor(menuEnd));
    ASSERT_TRUE(run.type("4"));
    ASSERT_TRUE(run.waitFor("Filename:"));
    ASSERT_TRUE(run.type("a.bin\r\x1b"));  // Esc waits for the first page
    ASSERT_TRUE(run.waitFor("Aborted... Press a key"));
    ASSERT_TRUE(run.type("x"));
    ASSERT_TRUE(run.waitFor(menuEnd));
    ASSERT_TRUE(run.type("q"));
    ASSERT_TRUE(run.finish());
    const std::string expected =
        "Reading..\n\r\n\r\rAddr: 00000100h\n\r\n\rERROR! The parallel port at 0378h stopped "
        "answering: PPWDATA on /dev/parport0 failed (No such device).\n\rThe command had ended "
        "before that, but ENABLE may have been left on. Check that the port's card or dock is in "
        "place, then start the program again.\n\r\n\rAborted... Press a key";
    EXPECT_NE(run.output.find(expected), std::string::npos) << ProgramRun::printable(run.output);
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    EXPECT_TRUE(systemtest::readFile(place.folder + "/a.bin") == earlier)
        << "the earlier file was changed";
    EXPECT_EQ(systemtest::folderNames(place.folder),
              (std::set<std::string>{"spicfg.txt", source, "a.bin"}));
}

}  // namespace
