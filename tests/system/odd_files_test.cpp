// Names that stand for something other than a plain file of one name, and
// standard streams that are closed. A read of the chip must put its image
// where the typed name leads and keep what the name is (a link, a device, a
// FIFO, a file with a second name, its owner and permissions); no open may
// wait for a FIFO's other end; a closed standard stream must never become
// the chip's image or its keyboard.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "system/run_program.h"

namespace {

using systemtest::ProgramRun;

const std::string chipBytes = systemtest::patternBytes(512 * 1024);
const std::string earlierBytes = systemtest::patternBytes(3000).substr(1000);
const char fileError[] = "\n\r\n\rFILE ERROR!\n\r";
const char readComplete[] = "\rRead complete. Data saved.";
constexpr uid_t nobody = 65534;

struct Folders {
    std::string root;   // holds store/, the chip image and the program's copy
    std::string work;   // the program's current folder
    std::string store;  // another folder, where links lead
};

struct ReadCase {
    const char* name;
    const char* typedName;
    bool unprivileged;  // run as uid 65534 (needs root)
    std::function<bool(const Folders&)> prepare;  // false: cannot be set up here, skip
    const char* result;                           // readComplete or fileError
    std::function<void(const Folders&)> check;
};

void PrintTo(const ReadCase* c, std::ostream* out) {
    *out << c->name;
}

struct stat statOf(const std::string& path) {
    struct stat info = {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

// No hidden temporary file anywhere the program could have made one.
void noTemporaryLeft(const Folders& f) {
    for (const std::string& folder : {f.work, f.store}) {
        for (const std::string& name : systemtest::folderNames(folder)) {
            EXPECT_NE(name[0], '.') << "left behind: " << folder << "/" << name;
        }
    }
}

const ReadCase readCases[] = {
    // Catches the link replaced by a file while its target keeps the old data.
    {"ThroughASymbolicLink", "link.bin", false,
     [](const Folders& f) {
         systemtest::writeFile(f.store + "/target.bin", earlierBytes);
         return symlink("../store/target.bin", (f.work + "/link.bin").c_str()) == 0;
     },
     readComplete,
     [](const Folders& f) {
         EXPECT_TRUE(S_ISLNK(statOf(f.work + "/link.bin").st_mode)) << "the link was replaced";
         EXPECT_TRUE(systemtest::readFile(f.store + "/target.bin") == chipBytes);
     }},
    // Catches a dangling link replaced instead of its target being made.
    {"ThroughALinkToNothingYet", "link.bin", false,
     [](const Folders& f) {
         return symlink("../store/new.bin", (f.work + "/link.bin").c_str()) == 0;
     },
     readComplete,
     [](const Folders& f) {
         EXPECT_TRUE(S_ISLNK(statOf(f.work + "/link.bin").st_mode)) << "the link was replaced";
         EXPECT_TRUE(systemtest::readFile(f.store + "/new.bin") == chipBytes);
     }},
    // Catches a hard link split: the other name kept the old data.
    {"IntoAFileWithASecondName", "a.bin", false,
     [](const Folders& f) {
         systemtest::writeFile(f.work + "/a.bin", earlierBytes);
         return link((f.work + "/a.bin").c_str(), (f.store + "/other.bin").c_str()) == 0;
     },
     readComplete,
     [](const Folders& f) {
         struct stat a = statOf(f.work + "/a.bin");
         struct stat other = statOf(f.store + "/other.bin");
         EXPECT_EQ(a.st_ino, other.st_ino) << "the names no longer stand for one file";
         EXPECT_EQ(a.st_nlink, 2u);
         EXPECT_TRUE(systemtest::readFile(f.store + "/other.bin") == chipBytes);
     }},
    // Catches mode and owner lost (a 0600 file back as 0644, owned by root).
    {"IntoAPrivateFileOfAnotherOwner", "a.bin", false,
     [](const Folders& f) {
         const std::string path = f.work + "/a.bin";
         systemtest::writeFile(path, earlierBytes);
         return geteuid() == 0 && chown(path.c_str(), nobody, nobody) == 0 &&
                chmod(path.c_str(), 0600) == 0;
     },
     readComplete,
     [](const Folders& f) {
         struct stat a = statOf(f.work + "/a.bin");
         EXPECT_EQ(a.st_mode & 07777, 0600u);
         EXPECT_EQ(a.st_uid, nobody);
         EXPECT_EQ(a.st_gid, nobody);
         EXPECT_TRUE(systemtest::readFile(f.work + "/a.bin") == chipBytes);
     }},
    // Catches a device node replaced by a regular file (typed as /dev/null,
    // the system's own). A node of the same device in the scratch folder.
    {"IntoANullDevice", "null", false,
     [](const Folders& f) {
         return mknod((f.work + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
     },
     readComplete,
     [](const Folders& f) {
         struct stat node = statOf(f.work + "/null");
         EXPECT_TRUE(S_ISCHR(node.st_mode)) << "the device became a file";
         EXPECT_EQ(node.st_rdev, makedev(1, 3));
     }},
    // Catches a FIFO replaced by a file, or an open that waits for a reader.
    {"IntoAFifoNobodyReads", "f", false,
     [](const Folders& f) { return mkfifo((f.work + "/f").c_str(), 0644) == 0; },
     fileError,
     [](const Folders& f) { EXPECT_TRUE(S_ISFIFO(statOf(f.work + "/f").st_mode)); }},
    // Catches a read-only file replaced because its folder may be written.
    {"IntoAReadOnlyFile", "a.bin", true,
     [](const Folders& f) {
         const std::string path = f.work + "/a.bin";
         systemtest::writeFile(path, earlierBytes);
         return chown(path.c_str(), nobody, nobody) == 0 && chmod(path.c_str(), 0444) == 0 &&
                chmod(f.work.c_str(), 0777) == 0;
     },
     fileError,
     [](const Folders& f) {
         EXPECT_TRUE(systemtest::readFile(f.work + "/a.bin") == earlierBytes);
         EXPECT_EQ(statOf(f.work + "/a.bin").st_mode & 07777, 0444u);
     }},
    // Catches a writable file refused because its folder may not be written
    // (creating and truncating it would have worked).
    {"IntoAWritableFileInALockedFolder", "a.bin", true,
     [](const Folders& f) {
         const std::string path = f.work + "/a.bin";
         systemtest::writeFile(path, earlierBytes);
         return chmod(path.c_str(), 0666) == 0 && chmod(f.work.c_str(), 0555) == 0;
     },
     readComplete,
     [](const Folders& f) {
         EXPECT_TRUE(systemtest::readFile(f.work + "/a.bin") == chipBytes);
     }},
};

class OddReadTarget : public systemtest::ScratchFolder,
                      public testing::WithParamInterface<const ReadCase*> {
protected:
    // An unprivileged run may not reach the build folder: it runs a copy.
    std::string binaryFor(bool unprivileged) {
        if (!unprivileged) {
            return PAGEWRIGHT_SIM_BIN;
        }
        std::string binary = root + "/pagewright-sim";
        EXPECT_EQ(system(("cp '" + std::string(PAGEWRIGHT_SIM_BIN) + "' '" + binary + "'").c_str()), 0);
        EXPECT_EQ(chmod(binary.c_str(), 0755), 0);
        return binary;
    }
};

TEST_P(OddReadTarget, ImageGoesWhereTheNameLeadsAndTheNameStaysWhatItIs) {
    const ReadCase& given = *GetParam();
    if (given.unprivileged && geteuid() != 0) {
        GTEST_SKIP() << "needs root to run as another user";
    }
    copyExampleConfiguration();
    Folders folders = {root, work, root + "/store"};
    ASSERT_EQ(mkdir(folders.store.c_str(), 0777), 0);
    ASSERT_EQ(chmod(folders.store.c_str(), 0777), 0);
    const std::string image = root + "/chip.bin";
    systemtest::writeChipImage(image, chipBytes);
    ASSERT_EQ(chmod(image.c_str(), 0666), 0);
    ASSERT_EQ(chmod((image + ".status").c_str(), 0666), 0);
    if (!given.prepare(folders)) {
        GTEST_SKIP() << "cannot be set up here (needs root)";
    }
    systemtest::ChildSetup setup;
    setup.dropPrivileges = given.unprivileged;
    ProgramRun run;
    ASSERT_TRUE(run.start(binaryFor(given.unprivileged), {"--image", image}, work, setup));
    ASSERT_TRUE(run.waitFor("Q - Quit."));
    ASSERT_TRUE(run.type("4"));
    ASSERT_TRUE(run.waitFor("Filename:"));
    ASSERT_TRUE(run.type(std::string(given.typedName) + "\r"));
    ASSERT_TRUE(run.waitFor("Press a key.\n\r"));
    EXPECT_NE(run.output.find(std::string(given.result) + "\n\r\n\rPress a key."), std::string::npos)
        << ProgramRun::printable(run.tail());
    ASSERT_TRUE(run.type("xq"));
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    chmod(work.c_str(), 0755);
    given.check(folders);
    noTemporaryLeft(folders);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, OddReadTarget, testing::ValuesIn([] {
                             std::vector<const ReadCase*> cases;
                             for (const ReadCase& given : readCases) {
                                 cases.push_back(&given);
                             }
                             return cases;
                         }()),
                         [](const testing::TestParamInfo<const ReadCase*>& info) {
                             return std::string(info.param->name);
                         });

class OddFiles : public systemtest::ScratchFolder {};

// Catches an open of the FIFO that waits for a reader; the image must reach
// the one that reads, and the FIFO stay a FIFO.
TEST_F(OddFiles, ReadIntoAFifoSomeoneReads) {
    copyExampleConfiguration();
    const std::string image = root + "/chip.bin";
    systemtest::writeFile(image, chipBytes);
    const std::string fifo = work + "/f";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string received;
    std::thread drain([&] {
        // Until the whole image is in, or a bound passes; before the program
        // opens its end, a read finds no writer and gives nothing.
        for (int idle = 0; received.size() < chipBytes.size() && idle < 6000;) {
            char bytes[65536];
            ssize_t got = read(reader, bytes, sizeof bytes);
            if (got > 0) {
                received.append(bytes, static_cast<size_t>(got));
            } else {
                ++idle;
                usleep(10000);
            }
        }
    });
    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {"--image", image}, work));
    ASSERT_TRUE(run.waitFor("Q - Quit."));
    ASSERT_TRUE(run.type("4"));
    ASSERT_TRUE(run.waitFor("Filename:"));
    ASSERT_TRUE(run.type("f\r"));
    ASSERT_TRUE(run.waitFor("Press a key.\n\r"));
    drain.join();
    close(reader);
    EXPECT_NE(run.output.find(std::string(readComplete) + "\n\r\n\rPress a key."),
              std::string::npos)
        << ProgramRun::printable(run.tail());
    ASSERT_TRUE(run.type("xq"));
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(received == chipBytes) << "the reader got " << received.size() << " bytes";
    EXPECT_TRUE(S_ISFIFO(statOf(fifo).st_mode));
    EXPECT_EQ(systemtest::folderNames(work), (std::set<std::string>{"spicfg.txt", "f"}));
}

// Catches an open that waits for a FIFO's writer: as the source of a write
// and a verify (which cannot be measured), and as the configuration file.
TEST_F(OddFiles, FifoWithoutWriterIsNoSourceAndNoConfiguration) {
    copyExampleConfiguration();
    ASSERT_EQ(mkfifo((work + "/f").c_str(), 0644), 0);
    {
        ProgramRun run;
        ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {}, work));
        ASSERT_TRUE(run.waitFor("Q - Quit."));
        ASSERT_TRUE(run.type("5y"));
        ASSERT_TRUE(run.waitFor("Filename:"));
        ASSERT_TRUE(run.type("f\r"));
        ASSERT_TRUE(run.waitFor("Press a key.\n\r"));
        ASSERT_TRUE(run.type("x6"));
        ASSERT_TRUE(run.waitFor("Filename:"));
        ASSERT_TRUE(run.type("f\r"));
        ASSERT_TRUE(run.waitFor("Press a key.\n\r"));
        ASSERT_TRUE(run.type("xq"));
        ASSERT_TRUE(run.finish());
        EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
        size_t first = run.output.find(fileError);
        ASSERT_NE(first, std::string::npos) << ProgramRun::printable(run.tail());
        EXPECT_NE(run.output.find(fileError, first + 1), std::string::npos)
            << ProgramRun::printable(run.tail());
    }
    ASSERT_EQ(unlink((work + "/spicfg.txt").c_str()), 0);
    ASSERT_EQ(mkfifo((work + "/spicfg.txt").c_str(), 0644), 0);
    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, {}, work));
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    EXPECT_EQ(run.output, "Loading config file... \n\rCant find file: spiconf.txt\n\r");
}

// A standard stream closed when the program starts.
struct ClosedCase {
    const char* name;
    int closed;               // the descriptor closed
    bool withImage;           // the chip's memory in an image file
    const char* keys;         // typed on standard input (if open)
};

void PrintTo(const ClosedCase* c, std::ostream* out) {
    *out << c->name;
}

const ClosedCase closedCases[] = {
    // Catches the console's text written into the chip image.
    {"OutputWithAnImage", 1, true, "q"},
    // Catches the image's bytes read as keys ("7yxq": erase the chip).
    {"InputWithAnImage", 0, true, ""},
    // Catches the program waiting at the menu on its own wake-up pipe.
    {"InputWithoutAnImage", 0, false, ""},
};

class ClosedStream : public systemtest::ScratchFolder,
                     public testing::WithParamInterface<const ClosedCase*> {};

TEST_P(ClosedStream, NeverBecomesTheImageOrTheKeyboard) {
    const ClosedCase& given = *GetParam();
    copyExampleConfiguration();
    const std::string image = root + "/chip.bin";
    const std::string imageBytes = "7yxq" + chipBytes.substr(4);
    systemtest::writeFile(image, imageBytes);
    std::vector<std::string> args;
    if (given.withImage) {
        args = {"--image", image};
    }
    systemtest::ChildSetup setup;
    setup.usePty = false;
    setup.closedDescriptors = {given.closed};
    ProgramRun run;
    ASSERT_TRUE(run.start(PAGEWRIGHT_SIM_BIN, args, work, setup));
    if (given.closed != 0) {
        ASSERT_TRUE(run.type(given.keys));
    }
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    EXPECT_TRUE(systemtest::readFile(image) == imageBytes) << "the chip image was changed";
    if (given.closed == 0) {
        EXPECT_NE(run.output.find("Q - Quit."), std::string::npos);
        EXPECT_EQ(run.output.find("Press Y"), std::string::npos) << "the image was read as keys";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStream, ClosedStream, testing::ValuesIn([] {
                             std::vector<const ClosedCase*> cases;
                             for (const ClosedCase& given : closedCases) {
                                 cases.push_back(&given);
                             }
                             return cases;
                         }()),
                         [](const testing::TestParamInfo<const ClosedCase*>& info) {
                             return std::string(info.param->name);
                         });

// Catches a command whose standard output was closed when it started
// ending with status 0: the image of "read -" and the result line went
// nowhere. Status 1 and the reason on standard error, as for a full one.
class ClosedStandardOutput : public systemtest::ScratchFolder {};

TEST_F(ClosedStandardOutput, IsAFailureOfTheCommand) {
    const struct {
        const char* words;
        const char* said;
    } cases[] = {{"--quiet read -", "standard output: Bad file descriptor"},
                 {"--quiet id", "the result line could not be written to standard output"}};
    copyExampleConfiguration();
    systemtest::writeFile(work + "/chip.bin", chipBytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        const std::string command = "cd '" + work + "' && '" + PAGEWRIGHT_SIM_BIN + "' --image chip.bin " + c.words +
                                    " >&- 2>err.txt </dev/null";
        const int raw = system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << "status " << raw;
        const std::string err = systemtest::readFile(work + "/err.txt");
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
    }
    EXPECT_TRUE(systemtest::readFile(work + "/chip.bin") == chipBytes);
}

}  // namespace
