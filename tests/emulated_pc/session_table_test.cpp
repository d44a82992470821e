// Whole sessions compared byte for byte, from one table of cases, each run
// as a user runs it with its keys on a pipe: once against the Linux build on
// the bench and once against the DOS image on the emulated PC, with the
// same expected texts. A difference between the two is a fault of the DOS
// build (or of the emulated PC); a difference from the text, of both.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "emulated_pc/programs.h"
#include "session.h"
#include "system/run_program.h"

namespace {

using programs::Build;
using systemtest::ProgramRun;

std::string oneCommand(const std::string& output) {
    return startupText() + output + pressAKey + menuScreen();
}

const std::string w25x40 = recognized("12", "512K");
const std::string eeprom = recognized("29", "128K");

struct HostDevice {
    std::string name;  // in the working folder
    unsigned major;    // 1 with minor 3: /dev/null itself
    unsigned minor;
};

struct SessionCase {
    const char* name;
    std::vector<std::string> benchOptions;
    std::string keys;
    std::function<std::string()> expected;
    bool eepromConfig = false;                 // spicfg.txt knows the 25LC1024
    std::string imageBefore = {};              // the chip's memory at the start; empty: erased
    std::vector<std::pair<std::string, std::string>> filesBefore = {};
    std::vector<std::pair<std::string, std::string>> filesAfter = {};  // names and their whole contents
    bool wholeChip = false;  // moves the whole chip: a few seconds on the emulated PC
    bool eightPages = false;  // spicfg.txt gives the W25X40 and the 25LC1024 eight pages each
    // The Linux build's devices for names that DOS gives to its own: links
    // in the folder to /dev/null, or to a character device of the given
    // numbers made beside the folder (which needs root).
    std::vector<HostDevice> hostDevices = {};
    bool dosOnly = false;  // a name only DOS refuses
};

// The example file with the W25X40 and the 25LC1024 at eight pages: whole
// transfers, to their end, in seconds on the emulated PC too.
std::string configWithEightPages() {
    std::string text = configWithEeprom();
    text.replace(text.find("$12 $0800 \"512K\""), 16, "$12 $0008 \"2K\"");
    text.replace(text.find("$29 $0200 \"128K\""), 16, "$29 $0008 \"2K\"");
    return text;
}

// Erase, blank check, write, verify and read back of eight pages, every text
// byte for byte: the whole cycle a user goes through.
std::string roundTripOfEightPages(const char* id) {
    const std::string chip = recognized(id, "2K");
    return startupText() + "Erase entire EEPROM? Press Y to confirm..\n\r\n\r" +
           "Erasing entire EEPROM - Please wait, may take a while!" + "\n\r\n\rErase operation complete." +
           pressAKey + menuScreen() + chip + blankHead + progress(1, 8) + "\rConfirmed: EEPROM is erased" +
           pressAKey + menuScreen() + writeHead(chip, "image.bin") + "\n\r\n\rWriting..\n\r\n\r" +
           progress(1, 8) + "\rWrite complete.        " + pressAKey + menuScreen() +
           verifyHead(chip, "image.bin") + "\n\r\n\rVerifying....\n\r\n\r" + progress(1, 7) +
           "\rVerified OK            " + pressAKey + menuScreen() + readHead(chip, "back.bin") +
           progress(1, 8) + "\rRead complete. Data saved." + pressAKey + menuScreen();
}

// The pages of a file block in the build under test: 128 (32 KiB) on
// Linux, 16 (4 KiB) in the DOS program, whose code, data, buffer and stack
// share one 64 KiB segment. A read whose first block write fails shows
// that many pages first.
uint32_t blockPages = 128;

std::string pattern(size_t size) {
    return randomBytes(size, 7);
}

std::vector<SessionCase> makeCases() {
    std::vector<SessionCase> table;
    // Start-up, every key of the menu, the keys that are no command.
    table.push_back({"QuitAtOnce", {}, "q", [] { return startupText(); }});
    table.push_back({"KeysThatAreNoCommandAreIgnored", {}, "Qx\x1b a-q", [] { return startupText(); }});
    table.push_back({"KeyOneSignature", {}, "1xq", [] { return oneCommand("EEPROM ID byte(s): 12 "); }});
    table.push_back({"KeyTwoManufacturerDevice", {}, "2xq", [] { return oneCommand("EEPROM ID byte(s): EF 12 "); }});
    table.push_back({"KeyThreeJedec", {}, "3xq", [] { return oneCommand("EEPROM ID byte(s): EF 30 13 "); }});
    table.push_back({"KeyNineStatus", {}, "9xq", [] { return oneCommand("Status register: 00 "); }});
    table.push_back({"KeyZeroThenNine", {}, "01c\rx9xq", [] {
                         return startupText() + "\n\rEnter hex value for Status Register: 0x1c" + pressAKey +
                                menuScreen() + "Status register: 1C " + pressAKey + menuScreen();
                     }});
    table.push_back({"KeyZeroRefusesAThreeDigitValue", {}, "0123\rxq", [] {
                         return startupText() + "\n\rEnter hex value for Status Register: 0x123" +
                                "\n\r\n\rERROR: Enter one or two hex digits!\n\r" + pressAKey + menuScreen();
                     }});
    table.push_back({"ConfirmationsDeclined", {}, "5n7Yq", [] {
                         return startupText() + "Write file to EEPROM? Press Y to confirm..\n\r\n\r" + menuScreen() +
                                "Erase entire EEPROM? Press Y to confirm..\n\r\n\r" + menuScreen();
                     }});
    // The line editor: 15 characters keep the first 11 and the last; two
    // Backspaces, a control character that is ignored, one more; the keys
    // then run out in the middle of the name.
    table.push_back({"FileNameEditing", {}, "4abcdefghijklmno\b\b\x01x", [] {
                         return startupText() + "\n\rRead EEPROM data..\n\r\n\r" + w25x40 + "\n\r\n\rFilename:" +
                                "abcdefghijkl\b \bm\b \bn\b \bo\b \b\b \bx";
                     }});
    // The keys run out: the program ends where it waits, showing nothing
    // more, with exit code 0, and leaves no file behind.
    table.push_back({"EndOfInputAtTheMenu", {}, "1x", [] { return oneCommand("EEPROM ID byte(s): 12 "); }});
    table.push_back({"EndOfInputInAFileName", {}, "4a.b", [] {
                         return startupText() + "\n\rRead EEPROM data..\n\r\n\r" + w25x40 + "\n\r\n\rFilename:a.b";
                     }});
    table.push_back({"EndOfInputAtAConfirmation", {}, "5",
                     [] { return startupText() + "Write file to EEPROM? Press Y to confirm..\n\r\n\r"; }});
    // Esc waiting before the first page: each transfer stops after one page;
    // the Enter behind it (so that the Esc is not Alt with a key) is the
    // frame's key.
    table.push_back({"EscDuringRead", {}, "4saved.bin\r\x1b\rq",
                     [] { return startupText() + readHead(w25x40, "saved.bin") + progress(1, 1) + aborted + menuScreen(); },
                     false, "", {{"saved.bin", "the only backup"}}, {{"saved.bin", "the only backup"}}});
    table.push_back({"EscDuringBlankCheck", {}, "8\x1b\rq",
                     [] { return startupText() + w25x40 + blankHead + progress(1, 1) + aborted + menuScreen(); }});
    table.push_back({"EscDuringVerify", {}, "6image.bin\r\x1b\rq",
                     [] {
                         return startupText() + verifyHead(w25x40, "image.bin") + "\n\r\n\rVerifying....\n\r\n\r" +
                                progress(1, 1) + aborted + menuScreen();
                     },
                     false, "", {{"image.bin", std::string(4096, '\xFF')}}});
    table.push_back({"EscDuringWrite", {}, "5yimage.bin\r\x1b\rq",
                     [] {
                         return startupText() + writeHead(w25x40, "image.bin") + "\n\r\n\rWriting..\n\r\n\r" +
                                progress(1, 1) + aborted + menuScreen();
                     },
                     false, "", {{"image.bin", pattern(4096)}}});
    // Chip faults.
    table.push_back({"AbsentChip", {"--fault", "absent"}, "1x8xq", [] {
                         return oneCommand("EEPROM ID byte(s): FF ") +
                                "EEPROM ID byte(s): FF - Not recognized by config file\n\r" + pressAKey + menuScreen();
                     }});
    table.push_back({"EraseWithoutWriteEnable", {"--fault", "no-wel"}, "7yxq", [] {
                         return startupText() + "Erase entire EEPROM? Press Y to confirm..\n\r\n\r" +
                                "Erasing entire EEPROM - Please wait, may take a while!" + timedOut + pressAKey +
                                menuScreen();
                     }});
    // A chip that never finishes its erase, and Esc waiting: the wait looks
    // at the keyboard after 50 ms of its clock. Catches a clock that leaves
    // out the delays of the bit loops (the DOS program's is what its delays
    // have waited), which would keep the wait from ever looking.
    table.push_back({"EscDuringAnEraseThatNeverEnds", {"--fault", "stuck-busy"}, "7y\x1b\rq", [] {
                         return startupText() + "Erase entire EEPROM? Press Y to confirm..\n\r\n\r" +
                                "Erasing entire EEPROM - Please wait, may take a while!" +
                                "\n\r\n\rErase interrupted by Esc - the EEPROM may be only partly erased!\n\r" +
                                pressAKey + menuScreen();
                     }});
    table.push_back({"StatusWriteWithoutWriteEnable", {"--fault", "no-wel"}, "01C\rxq", [] {
                         return startupText() + "\n\rEnter hex value for Status Register: 0x1C" + timedOut + pressAKey +
                                menuScreen();
                     }});
    table.push_back({"PoweredDownChipWakesForTheSignature", {"--fault", "powered-down"}, "1xq",
                     [] { return oneCommand("EEPROM ID byte(s): 12 "); }});
    // File faults: the DOS build meets them as DOS reports them (an error
    // code, a device error through its critical-error handler, a short
    // write), the Linux build as the file system does; both show FILE ERROR!
    // and keep the earlier file.
    const std::vector<std::pair<std::string, std::string>> saved = {{"saved.bin", "earlier image"}};
    table.push_back({"ReadWithCreateFailing", {"--fault", "create-fail"}, "4saved.bin\rxq",
                     [] { return startupText() + readHead(w25x40, "saved.bin") + fileError + pressAKey + menuScreen(); },
                     false, "", saved, saved});
    table.push_back({"ReadWithWritesFailing", {"--fault", "write-fail"}, "4saved.bin\rxq",
                     [] {
                         return startupText() + readHead(w25x40, "saved.bin") + progress(1, blockPages) + fileError +
                                pressAKey + menuScreen();
                     },
                     false, "", saved, saved});
    table.push_back({"ReadOntoAFullDisk", {"--fault", "disk-full=1000"}, "4saved.bin\rxq",
                     [] {
                         return startupText() + readHead(w25x40, "saved.bin") + progress(1, blockPages) + fileError +
                                pressAKey + menuScreen();
                     },
                     false, "", saved, saved});
    table.push_back({"WriteWithReadsFailing", {"--fault", "read-fail"}, "5yimage.bin\rxq",
                     [] {
                         return startupText() + writeHead(w25x40, "image.bin") + "\n\r\n\rWriting..\n\r\n\r" +
                                fileError + pressAKey + menuScreen();
                     },
                     false, "", {{"image.bin", pattern(4096)}}});
    // Names that are no files. The target is decided before the first page:
    // a name that cannot be a file fails at once; a device is written in
    // place (DOS's NUL, in any folder and with any extension, as Linux's
    // /dev/null); the printers and the parallel ports, which would drive
    // the chip's own port, are refused at once, as source files too.
    const HostDevice null = {"NUL", 1, 3};
    table.push_back({"ReadIntoAnEmptyNameFailsAtOnce", {}, "4\rxq",
                     [] { return startupText() + readHead(w25x40, "") + fileError + pressAKey + menuScreen(); }});
    SessionCase wildcard = {"ReadIntoAWildcardNameFailsAtOnce", {}, "4A*B\rxq", [] {
                                return startupText() + readHead(w25x40, "A*B") + fileError + pressAKey + menuScreen();
                            }};
    wildcard.dosOnly = true;
    table.push_back(wildcard);
    for (const char* name : {"NUL", "./nul.bin"}) {
        SessionCase toNul = {name[0] == 'N' ? "ReadIntoNulCompletes" : "ReadIntoNulInAFolderWithAnExtensionCompletes",
                             {},
                             std::string("4") + name + "\rxq",
                             [name] {
                                 return startupText() + readHead(recognized("12", "2K"), name) + progress(1, 8) +
                                        "\rRead complete. Data saved." + pressAKey + menuScreen();
                             }};
        toNul.eightPages = true;
        toNul.hostDevices = {{name[0] == 'N' ? "NUL" : "nul.bin", 1, 3}};
        table.push_back(toNul);
    }
    SessionCase toLpt1 = {"ReadIntoLpt1IsRefusedAtOnce", {}, "4LPT1\rxq",
                          [] { return startupText() + readHead(w25x40, "LPT1") + fileError + pressAKey + menuScreen(); }};
    toLpt1.hostDevices = {{"LPT1", 6, 0}};
    table.push_back(toLpt1);
    SessionCase toPrn = {"ReadIntoPrnIsRefusedAtOnce", {}, "4./prn.txt\rxq", [] {
                             return startupText() + readHead(w25x40, "./prn.txt") + fileError + pressAKey + menuScreen();
                         }};
    toPrn.hostDevices = {{"prn.txt", 99, 0}};
    table.push_back(toPrn);
    SessionCase fromNul = {"VerifyFromNulFindsItEmpty", {}, "6NUL\rxq", [] {
                               return startupText() + verifyHead(w25x40, "NUL") +
                                      "\n\r\n\rERROR: Source file is empty!\n\r" + pressAKey + menuScreen();
                           }};
    fromNul.hostDevices = {null};
    table.push_back(fromNul);
    SessionCase fromLpt1 = {"VerifyFromLpt1IsRefused", {}, "6lpt1\rxq", [] {
                                return startupText() + verifyHead(w25x40, "lpt1") + fileError + pressAKey + menuScreen();
                            }};
    fromLpt1.hostDevices = {{"lpt1", 6, 0}};
    table.push_back(fromLpt1);
    // Transfers to their end on both parts, on eight pages.
    const std::string roundTripKeys = "7yx8x5yimage.bin\rx6image.bin\rx4back.bin\rxq";
    for (const char* model : {"W25X40", "25LC1024"}) {
        const bool flash = model[0] == 'W';
        SessionCase roundTrip = {flash ? "FlashRoundTripOfEightPages" : "EepromRoundTripOfEightPages",
                                 {"--chip", model},
                                 roundTripKeys,
                                 [flash] { return roundTripOfEightPages(flash ? "12" : "29"); },
                                 false,
                                 randomBytes(flash ? 512 * 1024 : 128 * 1024, 3),
                                 {{"image.bin", pattern(2048)}},
                                 {{"back.bin", pattern(2048)}}};
        roundTrip.eightPages = true;
        table.push_back(roundTrip);
    }
    // Whole-chip transfers on the EEPROM.
    table.push_back({"EepromBlankCheck", {"--chip", "25LC1024"}, "8xq",
                     [] {
                         return startupText() + eeprom + blankHead + progress(1, 512) +
                                "\rConfirmed: EEPROM is erased" + pressAKey + menuScreen();
                     },
                     true, "", {}, {}, true});
    table.push_back({"EepromWrite", {"--chip", "25LC1024"}, "5yimage.bin\rxq",
                     [] {
                         return startupText() + writeHead(eeprom, "image.bin") + "\n\r\n\rWriting..\n\r\n\r" +
                                progress(1, 512) + "\rWrite complete.        " + pressAKey + menuScreen();
                     },
                     true, "", {{"image.bin", pattern(128 * 1024)}}, {}, true});
    table.push_back({"EepromVerify", {"--chip", "25LC1024"}, "6image.bin\rxq",
                     [] {
                         return startupText() + verifyHead(eeprom, "image.bin") + "\n\r\n\rVerifying....\n\r\n\r" +
                                progress(1, 511) + "\rVerified OK            " + pressAKey + menuScreen();
                     },
                     true, pattern(128 * 1024), {{"image.bin", pattern(128 * 1024)}}, {}, true});
    table.push_back({"EepromRead", {"--chip", "25LC1024"}, "4back.bin\rxq",
                     [] {
                         return startupText() + readHead(eeprom, "back.bin") + progress(1, 512) +
                                "\rRead complete. Data saved." + pressAKey + menuScreen();
                     },
                     true, pattern(128 * 1024), {}, {{"back.bin", pattern(128 * 1024)}}, true});
    // Whole-chip transfers on the flash.
    table.push_back({"FlashBlankCheck", {}, "8xq",
                     [] {
                         return startupText() + w25x40 + blankHead + progress(1, 2048) +
                                "\rConfirmed: EEPROM is erased" + pressAKey + menuScreen();
                     },
                     false, "", {}, {}, true});
    table.push_back({"FlashWrite", {}, "5yimage.bin\rxq",
                     [] {
                         return startupText() + writeHead(w25x40, "image.bin") + "\n\r\n\rWriting..\n\r\n\r" +
                                progress(1, 2048) + "\rWrite complete.        " + pressAKey + menuScreen();
                     },
                     false, "", {{"image.bin", pattern(512 * 1024)}}, {}, true});
    table.push_back({"FlashVerify", {}, "6image.bin\rxq",
                     [] {
                         return startupText() + verifyHead(w25x40, "image.bin") + "\n\r\n\rVerifying....\n\r\n\r" +
                                progress(1, 2047) + "\rVerified OK            " + pressAKey + menuScreen();
                     },
                     false, pattern(512 * 1024), {{"image.bin", pattern(512 * 1024)}}, {}, true});
    table.push_back({"FlashRead", {}, "4all.bin\rxq",
                     [] {
                         return startupText() + readHead(w25x40, "all.bin") + progress(1, 2048) +
                                "\rRead complete. Data saved." + pressAKey + menuScreen();
                     },
                     false, pattern(512 * 1024), {}, {{"all.bin", pattern(512 * 1024)}}, true});
    return table;
}

// Made once: the test names alone ask for the table a hundred times, and
// its images take a while to make.
const std::vector<SessionCase>& cases() {
    static const std::vector<SessionCase> table = makeCases();
    return table;
}

using Param = std::tuple<size_t, Build>;

class SessionTable : public systemtest::ScratchFolder, public testing::WithParamInterface<Param> {};

TEST_P(SessionTable, TranscriptIsTheExpectedOne) {
    setenv("PAGEWRIGHT_SOURCE_DIR", PAGEWRIGHT_SOURCE_DIR, 0);  // exampleConfig reads it
    const SessionCase& c = cases()[std::get<0>(GetParam())];
    const Build build = std::get<1>(GetParam());
    std::string why = programs::missing(build);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    if (build == Build::linuxSim && c.dosOnly) {
        GTEST_SKIP() << "a name only DOS refuses";
    }
    std::set<std::string> namesAfter = {"spicfg.txt"};
    for (const HostDevice& device : c.hostDevices) {
        if (build != Build::linuxSim) {
            break;  // DOS knows its devices by name
        }
        std::string node = "/dev/null";
        if (device.major != 1) {
            node = root + "/" + device.name + ".node";
            if (mknod(node.c_str(), S_IFCHR | 0666, makedev(device.major, device.minor)) != 0) {
                GTEST_SKIP() << "a device node needs root";
            }
        }
        ASSERT_EQ(symlink(node.c_str(), (work + "/" + device.name).c_str()), 0);
        namesAfter.insert(device.name);
    }
    systemtest::writeFile(work + "/spicfg.txt", c.eightPages     ? configWithEightPages()
                                                : c.eepromConfig ? configWithEeprom()
                                                                 : exampleConfig());
    for (const auto& file : c.filesBefore) {
        systemtest::writeFile(work + "/" + file.first, file.second);
    }
    std::vector<std::string> options = c.benchOptions;
    if (!c.imageBefore.empty()) {
        systemtest::writeFile(root + "/chip.bin", c.imageBefore);
        options.push_back("--image");
        options.push_back(root + "/chip.bin");
    }
    blockPages = build == Build::dosImage ? 16 : 128;
    ProgramRun run;
    if (c.wholeChip) {
        run.hangLimit = std::chrono::seconds(120);  // seconds on the emulated PC, more on a loaded machine
    }
    systemtest::ChildSetup pipes;
    pipes.usePty = false;
    ASSERT_TRUE(run.start(programs::binary(build), programs::arguments(build, options), work, pipes));
    ASSERT_TRUE(run.type(c.keys));
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    EXPECT_EQ(ProgramRun::printable(run.output), ProgramRun::printable(c.expected()));
    for (const auto& file : c.filesBefore) {
        namesAfter.insert(file.first);
    }
    for (const auto& file : c.filesAfter) {
        EXPECT_TRUE(systemtest::readFile(work + "/" + file.first) == file.second) << file.first << " differs";
        namesAfter.insert(file.first);
    }
    EXPECT_EQ(systemtest::folderNames(work), namesAfter);  // no temporary file left
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, SessionTable,
                         testing::Combine(testing::Range<size_t>(0, cases().size()),
                                          testing::Values(Build::linuxSim, Build::dosImage)),
                         [](const testing::TestParamInfo<Param>& info) {
                             return std::string(cases()[std::get<0>(info.param)].name) + "_" +
                                    programs::name(std::get<1>(info.param));
                         });

}  // namespace
