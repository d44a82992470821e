// The built pagewright itself, unchanged, on an emulated ppdev: the library
// that tools/with-emulated-ppdev preloads plays the kernel's side of one
// parallel port whose registers are the bench's adapter and chip. The same
// keys go to pagewright-sim on the same chip; what the user sees must be the
// same byte for byte, and so must the lines' trace apart from its times.
//
// The native program really waits (half a second after every ENABLE switch,
// each clock phase on the real clock), so the chip table gives both parts 16
// pages: every whole-chip command covers the first 4 KiB only.

#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "system/emulated_ppdev_fixture.h"
#include "system/run_program.h"

namespace {

using namespace emulatedppdev;

struct Part {
    const char* model;
    size_t capacity;  // bytes of the emulated part
};

const Part parts[] = {{"W25X40", 512 * 1024}, {"25LC1024", 128 * 1024}};

struct Session {
    const char* name;
    Memory memory;           // the chip's memory at the start
    std::vector<Step> steps;  // after the menu has shown; q follows
    bool pollsStatus;        // writes or erases: how often the status is polled
                             // depends on the time the chip takes, so the
                             // traces differ there
};

const Session sessions[] = {
    {"Identify",
     Memory::erased,
     {{menuEnd, "1"}, {endFrame, "x"}, {menuEnd, "2"}, {endFrame, "x"}, {menuEnd, "3"},
      {endFrame, "x"}, {menuEnd, "9"}, {endFrame, "x"}},
     false},
    {"BlankCheckReadVerify",
     Memory::erased,
     {{menuEnd, "8"}, {endFrame, "x"}, {menuEnd, "4"}, {"Filename:", "r.bin\r"}, {endFrame, "x"},
      {menuEnd, "6"}, {"Filename:", "r.bin\r"}, {endFrame, "x"}},
     false},
    {"EraseBlankCheckWrite",
     Memory::junk,
     {{menuEnd, "7"}, {"Press Y", "y"}, {endFrame, "x"}, {menuEnd, "8"}, {endFrame, "x"},
      {menuEnd, "5"}, {"Press Y", "y"}, {"Filename:", "s.bin\r"}, {endFrame, "x"}},
     true},
    {"VerifyReadBack",
     Memory::pattern,
     {{menuEnd, "6"}, {"Filename:", "s.bin\r"}, {endFrame, "x"}, {menuEnd, "4"},
      {"Filename:", "r.bin\r"}, {endFrame, "x"}},
     false},
};


struct SessionCase {
    const Part* part;
    const Session* session;
};

void PrintTo(const SessionCase& c, std::ostream* out) {
    *out << c.part->model << " " << c.session->name;
}

class EmulatedPpdevSession : public EmulatedPpdev,
                             public testing::WithParamInterface<SessionCase> {};

// Catches the native port path going its own way from the bench's: a ppdev
// call refused or made in the wrong order, a line changed or sampled
// differently, a byte lost, any difference in what the user sees; and, in
// the chip and the files, a write or read that went wrong.
TEST_P(EmulatedPpdevSession, MatchesTheBenchProgram) {
    const Part& part = *GetParam().part;
    const Session& given = *GetParam().session;
    const std::string image = imageOf(given.memory, part.capacity);
    Place native = prepare("native", image);
    Place bench = prepare("bench", image);
    const std::vector<std::string> benchOptions = {"--chip", part.model};

    std::vector<std::string> nativeOptions = benchOptions;
    nativeOptions.insert(nativeOptions.end(), {"--image", native.image, "--trace", native.trace});
    bool nativeClean = false;
    std::string nativeOutput = session(tool, nativeArguments(nativeOptions, native.log),
                                       native.folder, given.steps, &nativeClean);
    std::vector<std::string> simOptions = benchOptions;
    simOptions.insert(simOptions.end(), {"--image", bench.image, "--trace", bench.trace});
    bool benchClean = false;
    std::string benchOutput =
        session(PAGEWRIGHT_SIM_BIN, simOptions, bench.folder, given.steps, &benchClean);
    ASSERT_TRUE(nativeClean && benchClean);

    ASSERT_NE(nativeOutput.find("Q - Quit."), std::string::npos)
        << ProgramRun::printable(nativeOutput);
    EXPECT_EQ(ProgramRun::printable(nativeOutput), ProgramRun::printable(benchOutput));
    EXPECT_TRUE(systemtest::readFile(native.image) == systemtest::readFile(bench.image))
        << "the chips differ";
    if (systemtest::fileSize(bench.folder + "/r.bin") >= 0) {
        EXPECT_TRUE(systemtest::readFile(native.folder + "/r.bin") ==
                    systemtest::readFile(bench.folder + "/r.bin"))
            << "the files read differ";
    }
    if (given.memory == Memory::pattern || given.pollsStatus) {
        EXPECT_EQ(systemtest::readFile(native.image).substr(0, coveredBytes),
                  systemtest::patternBytes(coveredBytes));
    }
    if (!given.pollsStatus) {
        std::string nativeTrace = untimed(native.trace);
        ASSERT_NE(nativeTrace.find("$enddefinitions"), std::string::npos) << "no trace";
        EXPECT_TRUE(nativeTrace == untimed(bench.trace)) << "the traces differ";
    }

    // The program's calls, as the kernel would have seen them.
    std::string log = systemtest::readFile(native.log);
    size_t claim = log.find("open /dev/parport0 -> ");
    ASSERT_NE(claim, std::string::npos) << log;
    std::string device = deviceOf(log);
    const std::string next = "ioctl " + device + " PPCLAIM -> ok\nioctl " + device +
                             " PPDATADIR forward -> ok\naccess " + device + " ok PPWDATA ";
    EXPECT_EQ(log.find(next, claim), log.find('\n', claim) + 1) << log;
    EXPECT_TRUE(endsReleased(log)) << log;
    EXPECT_EQ(log.find("EINVAL"), std::string::npos) << log;
    EXPECT_EQ(log.find("ioperm"), std::string::npos) << "direct I/O tried after a claim";
}

std::vector<SessionCase> sessionCases() {
    std::vector<SessionCase> cases;
    for (const Part& part : parts) {
        for (const Session& given : sessions) {
            cases.push_back({&part, &given});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(BothParts, EmulatedPpdevSession, testing::ValuesIn(sessionCases()),
                         [](const testing::TestParamInfo<SessionCase>& info) {
                             std::string model = info.param.part->model;
                             if (!model.empty() && model[0] >= '0' && model[0] <= '9') {
                                 model = "Mchp" + model;
                             }
                             return model + "_" + info.param.session->name;
                         });

// Catches the emulated port wired otherwise than the program's configuration
// says (a line on another bit, a polarity lost): every line moved here, two
// of them inverted, and MISO on the status bit that pin 11 drives.
TEST_F(EmulatedPpdev, WiredAsTheConfigurationSays) {
    std::string rewired = configuration;
    const std::pair<std::string, std::string> moves[] = {
        {"SCK    $00 (0", "SCK    $07 (0"}, {"MOSI   $01 (0", "MOSI   $05 (0"},
        {"CS     $02 (0", "CS     $04 (1"}, {"ENABLE $03 (1", "ENABLE $02 (0"},
        {"MISO   $06 (0", "MISO   $07 (1"}};
    for (const auto& [from, to] : moves) {
        size_t at = rewired.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        rewired.replace(at, from.size(), to);
    }
    const std::string image = imageOf(Memory::erased, 512 * 1024);
    Place native = prepare("native", image, rewired);
    Place bench = prepare("bench", image, rewired);
    const std::vector<Step> steps = {{menuEnd, "1"}, {endFrame, "x"}, {menuEnd, "9"},
                                     {endFrame, "x"}};
    bool nativeClean = false;
    std::string nativeOutput =
        session(tool, nativeArguments({"--trace", native.trace}, native.log), native.folder,
                steps, &nativeClean);
    bool benchClean = false;
    std::string benchOutput = session(PAGEWRIGHT_SIM_BIN, {"--trace", bench.trace},
                                      bench.folder, steps, &benchClean);
    ASSERT_TRUE(nativeClean && benchClean);
    EXPECT_NE(nativeOutput.find("EEPROM ID byte(s): 12 "), std::string::npos)
        << ProgramRun::printable(nativeOutput);
    EXPECT_EQ(ProgramRun::printable(nativeOutput), ProgramRun::printable(benchOutput));
    EXPECT_TRUE(untimed(native.trace) == untimed(bench.trace)) << "the traces differ";
}

// Catches a trace or log written over the image, or over each other: the
// tool refuses the start with status 2 before anything is opened, and the
// library itself, preloaded without the tool, emulates no port and writes
// nothing. Every file stays as it was; none is created.
TEST_F(EmulatedPpdev, FilesItWritesMustBeFilesOfTheirOwn) {
    Place place = prepare("native", imageOf(Memory::pattern, 512 * 1024));
    const std::string image = systemtest::readFile(place.image);
    ASSERT_EQ(system(("cd '" + root + "' && ln native.image hard.vcd && ln -s native.image soft.log")
                         .c_str()),
              0);
    struct Case {
        const char* name;
        std::vector<std::string> files;  // the tool's options for the files
        std::string message;
    };
    const Case cases[] = {
        {"trace on the image by a hard link", {"--image", place.image, "--trace", root + "/hard.vcd"},
         "the image " + place.image + " and the trace " + root + "/hard.vcd are one file"},
        {"log on the image by a symbolic link", {"--image", place.image, "--log", root + "/soft.log"},
         "the image " + place.image + " and the log " + place.image + " are one file"},
        {"log on the trace, neither made yet", {"--trace", place.trace, "--log=" + place.trace},
         "the trace " + place.trace + " and the log " + place.trace + " are one file"},
    };
    const std::set<std::string> before = systemtest::folderNames(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--library", PAGEWRIGHT_PPDEV_LIBRARY};
        args.insert(args.end(), c.files.begin(), c.files.end());
        args.insert(args.end(), {"--", nativeBinary()});
        ProgramRun run;
        ASSERT_TRUE(run.start(tool, args, place.folder));
        ASSERT_TRUE(run.finish());
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << run.status;
        EXPECT_NE(run.output.find("with-emulated-ppdev: " + c.message), std::string::npos)
            << ProgramRun::printable(run.output);
        EXPECT_EQ(run.output.find("Loading config file"), std::string::npos);
        EXPECT_TRUE(systemtest::readFile(place.image) == image) << "the image was changed";
        EXPECT_EQ(systemtest::folderNames(root), before);
    }
    // The library on its own: preloaded by the tool (with the sanitizer's
    // runtime where it needs one), its options then set past the tool.
    ProgramRun run;
    ASSERT_TRUE(run.start(tool,
                          {"--library", PAGEWRIGHT_PPDEV_LIBRARY, "--", "/usr/bin/env",
                           "PAGEWRIGHT_EMULATED_PPDEV=--image\n" + place.image + "\n--trace\n" + root +
                               "/hard.vcd\n--log\n" + place.log + "\n",
                           nativeBinary()},
                          place.folder));
    ASSERT_TRUE(run.finish());
    EXPECT_NE(run.output.find("emulated ppdev: the image " + place.image + " and the trace " + root +
                              "/hard.vcd are one file"),
              std::string::npos)
        << ProgramRun::printable(run.output);
    EXPECT_NE(run.output.find("Cannot reach the parallel port"), std::string::npos);
    EXPECT_TRUE(systemtest::readFile(place.image) == image) << "the image was changed";
    EXPECT_EQ(systemtest::folderNames(root), before);
}

// Catches the tool ending with status 2 and no word when started with its
// standard descriptors closed (a tool in its pipeline failed on a closed
// standard error): it runs the command with the library preloaded.
TEST_F(EmulatedPpdev, RunsWithTheStandardDescriptorsClosed) {
    Place place = prepare("native", imageOf(Memory::erased, 512 * 1024));
    systemtest::ChildSetup setup;
    setup.usePty = false;
    setup.closedDescriptors = {0, 1, 2};
    ProgramRun run;
    ASSERT_TRUE(run.start(tool,
                          {"--library", PAGEWRIGHT_PPDEV_LIBRARY, "--", "/bin/sh", "-c",
                           "printf %s \"$LD_PRELOAD\" > preload.txt"},
                          place.folder, setup));
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    // The library last (the sanitizer build's runtime comes before it).
    const std::string preload = systemtest::readFile(place.folder + "/preload.txt");
    const std::string library = PAGEWRIGHT_PPDEV_LIBRARY;
    EXPECT_TRUE(preload.size() >= library.size() &&
                preload.compare(preload.size() - library.size(), library.size(), library) == 0)
        << preload;
}

// The port cannot be had: the program says which port, why and what to do,
// right after "OK ", and ends with the terminal restored, having written
// nothing to a port and left no claim behind.
struct RefusedCase {
    const char* name;
    const char* fault;
    std::vector<std::string> mustSay;
    std::vector<std::string> calls;  // in the log, in this order
};

const RefusedCase refusedCases[] = {
    // Catches a permission problem reported without the device or the remedy.
    {"PermissionDenied",
     "eacces",
     {"permission denied on /dev/parport0", "join the group that owns it",
      "ls -l /dev/parport0", "usually lp"},
     {"open /dev/parport0 -> EACCES\n"}},
    // Catches a port held by another driver reported as a mere failure, or a
    // descriptor kept open after the refused claim.
    {"HeldByAnotherDriver",
     "ebusy",
     {"/dev/parport0 is held by another driver", "usually the lp printer module",
      "sudo modprobe -r lp", "blacklist lp"},
     {"PPCLAIM -> EBUSY\n", "close "}},
    // Catches a USB printer cable taken for a missing port without a word on
    // why it cannot serve.
    {"OnlyAUsbPrinter",
     "usb-lp-only",
     {"the kernel lists no parallel port", "USB printer adapter /dev/usb/lp0",
      "cannot drive single lines"},
     {"open /proc/sys/dev/parport/parport0/base-addr -> ENOENT\n", "access /dev/usb/lp0 -> ok\n"}},
};

void PrintTo(const RefusedCase* c, std::ostream* out) {
    *out << c->name;
}

class EmulatedPpdevRefused : public EmulatedPpdev,
                             public testing::WithParamInterface<const RefusedCase*> {};

TEST_P(EmulatedPpdevRefused, SaysWhatToDoAndTouchesNoLine) {
    const RefusedCase& given = *GetParam();
    Place place = prepare("native", imageOf(Memory::erased, 512 * 1024));
    ProgramRun run;
    ASSERT_TRUE(run.start(tool,
                          nativeArguments({"--fault", given.fault, "--trace", place.trace},
                                          place.log),
                          place.folder));
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
    EXPECT_TRUE(run.settingsKept()) << "terminal left changed";
    const std::string start = "Loading config file... OK \n\rCannot reach the parallel port at 0378h.\n\r- through ppdev: ";
    EXPECT_EQ(run.output.rfind(start, 0), 0u) << ProgramRun::printable(run.output);
    for (const std::string& text : given.mustSay) {
        EXPECT_NE(run.output.find(text), std::string::npos)
            << text << " missing from " << ProgramRun::printable(run.output);
    }
    EXPECT_EQ(run.output.find("Q - Quit."), std::string::npos);
    std::string log = systemtest::readFile(place.log);
    size_t at = 0;
    for (const std::string& call : given.calls) {
        at = log.find(call, at);
        ASSERT_NE(at, std::string::npos) << call << " not in order in " << log;
    }
    EXPECT_EQ(log.find(" PPWDATA "), std::string::npos) << "a line was driven: " << log;
    EXPECT_EQ(log.find(" PPRSTATUS "), std::string::npos) << log;
    EXPECT_EQ(log.find("still claimed"), std::string::npos) << log;
    EXPECT_EQ(log.find("while claimed"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Faults, EmulatedPpdevRefused, testing::ValuesIn([] {
                             std::vector<const RefusedCase*> cases;
                             for (const RefusedCase& c : refusedCases) {
                                 cases.push_back(&c);
                             }
                             return cases;
                         }()),
                         [](const testing::TestParamInfo<const RefusedCase*>& info) {
                             return std::string(info.param->name);
                         });

}  // namespace
