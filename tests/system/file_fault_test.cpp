// The file side under real faults of the operating system: no permission, a
// full file system, a name that is a folder, a source file that shrinks
// while it is written. Each ends with the file-error message, then "Press a
// key.", and the menu comes back; nothing the user had is lost and no
// temporary file is left.

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "system/run_program.h"

namespace {

using systemtest::ProgramRun;

const char fileErrorThenPressAKey[] = "\n\r\n\rFILE ERROR!\n\r\n\r\n\rPress a key.\n\r";
const std::string earlierName = "a.bin";
const std::string earlierBytes = systemtest::patternBytes(40000);
constexpr size_t shrunkSize = 40000;

// Wait for the text, type the keys, then do the action (if any).
struct Step {
    const char* waitFor;
    const char* keys;
    std::function<void(const std::string& work)> action;
};

struct FileCase {
    const char* name;
    std::vector<std::string> args;
    systemtest::ChildSetup setup;
    std::string sourceBytes;  // what a.bin holds at the start
    bool folderNamedD;        // a folder "d" (holding a file "keep") is there
    bool readOnlyFolder;      // the program's folder cannot be written
    std::vector<Step> steps;  // up to the key that starts the failing transfer
    const char* doneText;     // must not show: the transfer went through
    std::string sourceAfter;  // what a.bin must hold at the end
};

void PrintTo(const FileCase* c, std::ostream* out) {
    *out << c->name;
}

void shrinkSource(const std::string& work) {
    ASSERT_EQ(truncate((work + "/" + earlierName).c_str(), shrunkSize), 0);
}

const std::string bigSource = systemtest::patternBytes(512 * 1024);

systemtest::ChildSetup unprivileged() {
    systemtest::ChildSetup setup;
    setup.dropPrivileges = true;
    return setup;
}

systemtest::ChildSetup withFileSizeLimit(rlim_t bytes, bool signalIgnored) {
    systemtest::ChildSetup setup;
    setup.fileSizeLimit = bytes;
    setup.fileSizeSignalIgnored = signalIgnored;
    return setup;
}

const FileCase fileCases[] = {
    // Catches a temporary file created where the user may not write being
    // taken for success, or an error there that is not reported.
    {"ReadIntoFolderWithoutWritePermission",
     {},
     unprivileged(),
     earlierBytes,
     false,
     true,
     {{"Q - Quit.", "4", nullptr}, {"Filename:", "a.bin\r", nullptr}},
     "Read complete.",
     earlierBytes},
    // Catches a short write (EFBIG) not taken as an error, and the earlier
    // file replaced by a cut image.
    {"ReadIntoFullFileSystem",
     {},
     withFileSizeLimit(100000, true),
     earlierBytes,
     false,
     false,
     {{"Q - Quit.", "4", nullptr}, {"Filename:", "a.bin\r", nullptr}},
     "Read complete.",
     earlierBytes},
    // Catches the file-size signal ending the program outright (no message,
    // a temporary file left, the terminal raw): it must come back as EFBIG.
    {"ReadPastTheFileSizeLimitWithItsSignal",
     {},
     withFileSizeLimit(100000, false),
     earlierBytes,
     false,
     false,
     {{"Q - Quit.", "4", nullptr}, {"Filename:", "a.bin\r", nullptr}},
     "Read complete.",
     earlierBytes},
    // Catches the image renamed onto (or into) a folder of the typed name.
    {"ReadOntoAFolderName",
     {},
     {},
     earlierBytes,
     true,
     false,
     {{"Q - Quit.", "4", nullptr}, {"Filename:", "d\r", nullptr}},
     "Read complete.",
     earlierBytes},
    // Catches a folder opened as a source file and its size taken from it
    // (shown as "larger than EEPROM's capacity" or "empty").
    {"WriteFromAFolderName",
     {},
     {},
     earlierBytes,
     true,
     false,
     {{"Q - Quit.", "5", nullptr}, {"Press Y", "y", nullptr}, {"Filename:", "d\r", nullptr}},
     "Write complete.",
     earlierBytes},
    {"VerifyAgainstAFolderName",
     {},
     {},
     earlierBytes,
     true,
     false,
     {{"Q - Quit.", "6", nullptr}, {"Filename:", "d\r", nullptr}},
     "Verified OK",
     earlierBytes},
    // Catches blocks shorter than the measured size padded with FFh and
    // programmed as if the file still had them. In real time the write of
    // 512 KiB lasts many seconds, and the file is cut during its first pages.
    {"WriteFromAFileThatShrinks",
     {"--real-time"},
     {},
     bigSource,
     false,
     false,
     {{"Q - Quit.", "5", nullptr},
      {"Press Y", "y", nullptr},
      {"Filename:", "a.bin\r", nullptr},
      {"Addr: ", "", shrinkSource}},
     "Write complete.",
     bigSource.substr(0, shrunkSize)},
};

class FileFaultTest : public systemtest::ScratchFolder,
                      public testing::WithParamInterface<const FileCase*> {};

TEST_P(FileFaultTest, EndsWithFileErrorAndLosesNothing) {
    const FileCase& given = *GetParam();
    copyExampleConfiguration();
    const std::string source = work + "/" + earlierName;
    systemtest::writeFile(source, given.sourceBytes);
    std::set<std::string> namesBefore = {"spicfg.txt", earlierName};
    if (given.folderNamedD) {
        ASSERT_EQ(mkdir((work + "/d").c_str(), 0755), 0);
        systemtest::writeFile(work + "/d/keep", "kept");
        namesBefore.insert("d");
    }
    if (given.readOnlyFolder) {
        ASSERT_EQ(chmod(work.c_str(), 0555), 0);
    }

    // An unprivileged run may not reach the build folder (under a home
    // folder, say): it runs a copy kept in the scratch folder.
    std::string binary = PAGEWRIGHT_SIM_BIN;
    if (given.setup.dropPrivileges) {
        binary = root + "/pagewright-sim";
        ASSERT_EQ(system(("cp '" + std::string(PAGEWRIGHT_SIM_BIN) + "' '" + binary + "'").c_str()), 0);
        ASSERT_EQ(chmod(binary.c_str(), 0755), 0);
    }
    ProgramRun run;
    ASSERT_TRUE(run.start(binary, given.args, work, given.setup));
    for (const Step& step : given.steps) {
        ASSERT_TRUE(run.waitFor(step.waitFor));
        ASSERT_TRUE(run.type(step.keys));
        if (step.action) {
            step.action(work);
        }
    }
    // The first "Press a key." after the transfer started must follow the
    // message; waiting for it alone keeps a wrong message from hanging here.
    ASSERT_TRUE(run.waitFor("Press a key.\n\r"));
    EXPECT_NE(run.output.find(fileErrorThenPressAKey), std::string::npos)
        << ProgramRun::printable(run.tail());
    ASSERT_TRUE(run.type("x"));
    ASSERT_TRUE(run.waitFor("Q - Quit.\n\r\n\r"));  // the menu is back
    ASSERT_TRUE(run.type("q"));
    ASSERT_TRUE(run.finish());

    EXPECT_EQ(run.output.find(given.doneText), std::string::npos);
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    EXPECT_TRUE(run.settingsKept()) << "terminal left changed";
    EXPECT_EQ(systemtest::folderNames(work), namesBefore) << "a file left behind or lost";
    EXPECT_TRUE(systemtest::readFile(source) == given.sourceAfter) << "a.bin was changed";
    if (given.folderNamedD) {
        EXPECT_EQ(systemtest::folderNames(work + "/d"), std::set<std::string>{"keep"});
        EXPECT_EQ(systemtest::readFile(work + "/d/keep"), "kept");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFault, FileFaultTest, testing::ValuesIn([] {
                             std::vector<const FileCase*> cases;
                             for (const FileCase& given : fileCases) {
                                 cases.push_back(&given);
                             }
                             return cases;
                         }()),
                         [](const testing::TestParamInfo<const FileCase*>& info) {
                             return std::string(info.param->name);
                         });


// A file with two names on a small file system that holds the new image
// beside the old one but not a second copy of it: the image cannot go into
// the file in place, and neither name may end up cut or split from the
// other. Catches a copy that ran out of space being followed by a rename of
// the typed name alone and reported as "Read complete.".
class SmallDisk : public systemtest::ScratchFolder {};

TEST_F(SmallDisk, ReadIntoAFileWithTwoNamesKeepsBothAsTheyWere) {
    const std::string disk = root + "/disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    // In a mount namespace of this test's own, so that no mount outlives it.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=900k") != 0) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (" << strerror(errno)
                     << "): this needs root";
    }
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    std::string command = std::string("cp '") + PAGEWRIGHT_SOURCE_DIR +
                          "/examples/spicfg.txt' '" + disk + "/spicfg.txt'";
    ASSERT_EQ(system(command.c_str()), 0);
    const std::string earlier = systemtest::patternBytes(100 * 1024);
    systemtest::writeFile(disk + "/a.bin", earlier);
    ASSERT_EQ(link((disk + "/a.bin").c_str(), (disk + "/b.bin").c_str()), 0);

    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {"--image", root + "/chip.bin"}, disk));
    ASSERT_TRUE(run.waitFor("Q - Quit."));
    ASSERT_TRUE(run.type("4"));
    ASSERT_TRUE(run.waitFor("Filename:"));
    ASSERT_TRUE(run.type("a.bin\r"));
    ASSERT_TRUE(run.waitFor("Press a key.\n\r"));
    EXPECT_NE(run.output.find(fileErrorThenPressAKey), std::string::npos)
        << ProgramRun::printable(run.tail());
    ASSERT_TRUE(run.type("x"));
    ASSERT_TRUE(run.waitFor("Q - Quit.\n\r\n\r"));
    ASSERT_TRUE(run.type("q"));
    ASSERT_TRUE(run.finish());

    EXPECT_EQ(run.output.find("Read complete."), std::string::npos)
        << ProgramRun::printable(run.output);
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    EXPECT_EQ(systemtest::folderNames(disk),
              (std::set<std::string>{"spicfg.txt", "a.bin", "b.bin"}));
    EXPECT_TRUE(systemtest::readFile(disk + "/a.bin") == earlier) << "a.bin was changed";
    EXPECT_TRUE(systemtest::readFile(disk + "/b.bin") == earlier) << "b.bin was changed";
    struct stat a;
    struct stat b;
    ASSERT_EQ(stat((disk + "/a.bin").c_str(), &a), 0);
    ASSERT_EQ(stat((disk + "/b.bin").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << "the two names were split";
}

}  // namespace
