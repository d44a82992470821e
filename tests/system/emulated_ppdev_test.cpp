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

#include "system/run_program.h"

namespace {

using systemtest::ProgramRun;

const char tool[] = PAGEWRIGHT_SOURCE_DIR "/tools/with-emulated-ppdev";

// The program under test: this build's, or the one PAGEWRIGHT_NATIVE_BIN
// names (tools/test-installed-on-emulated-ppdev.sh points it at a Release
// build as installed).
std::string nativeBinary() {
    const char* given = getenv("PAGEWRIGHT_NATIVE_BIN");
    return given != nullptr && given[0] != '\0' ? given : PAGEWRIGHT_BIN;
}

// Both parts at 16 pages; clock delay 1, the shortest.
const char configuration[] =
    "Test configuration: the emulated parts at 16 pages each.\n"
    "Port address #$0378\n"
    "Lines *\n"
    "SCK    $00 (0\n"
    "MOSI   $01 (0\n"
    "CS     $02 (0\n"
    "ENABLE $03 (1\n"
    "MISO   $06 (0\n"
    "Start-up byte ^$FF\n"
    "Clock delay &$0001\n"
    "Chips %\n"
    "$12 $0010 \"4K\"\n"
    "$29 $0010 \"4K\"\n"
    "End.\n";

constexpr size_t coveredBytes = 16 * 256;

struct Step {
    const char* waitFor;
    const char* keys;
};

// Keys that end every command: the end frame's "Press a key.".
const char endFrame[] = "Press a key.\n\r";
const char menuEnd[] = "Q - Quit.\n\r\n\r";

struct Part {
    const char* model;
    size_t capacity;  // bytes of the emulated part
};

const Part parts[] = {{"W25X40", 512 * 1024}, {"25LC1024", 128 * 1024}};

enum class Memory : uint8_t { erased, junk, pattern };

struct Session {
    const char* name;
    Memory memory;           // the chip's memory at the start
    std::vector<Step> steps;  // after the menu has shown; q follows
    bool pollsStatus;        // writes or erases: how often the status is polled
                             // depends on the time the chip takes, so the
                             // traces differ there
};

const std::string source = "s.bin";  // the file to write or verify, 4 KiB of pattern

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

// The trace without its time stamps.
std::string untimed(const std::string& path) {
    std::string kept;
    std::string text = systemtest::readFile(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text[start] != '#') {
            kept.append(text, start, end - start);
        }
        start = end;
    }
    return kept;
}

std::string imageOf(Memory memory, size_t capacity) {
    std::string bytes(capacity, '\xFF');
    if (memory == Memory::junk) {
        for (size_t i = 0; i < capacity; ++i) {
            bytes[i] = static_cast<char>(i * 13 + 5);
        }
    } else if (memory == Memory::pattern) {
        bytes.replace(0, coveredBytes, systemtest::patternBytes(coveredBytes));
    }
    return bytes;
}

// The descriptor the program got for /dev/parport0, as the log shows it.
std::string deviceOf(const std::string& log) {
    const std::string opened = "open /dev/parport0 -> ";
    size_t at = log.find(opened);
    if (at == std::string::npos) {
        return "";
    }
    at += opened.size();
    return log.substr(at, log.find('\n', at) - at);
}

// The log ends with the port released, then closed, with no timing rule of
// the chip broken.
bool endsReleased(const std::string& log) {
    const std::string device = deviceOf(log);
    const std::string ending = "ioctl " + device + " PPRELEASE -> ok\nclose " + device +
                               " -> ok\nviolations 0\n";
    return log.size() >= ending.size() && log.substr(log.size() - ending.size()) == ending;
}

class EmulatedPpdev : public systemtest::ScratchFolder {
protected:
    // One run in its own folder under root: the configuration, the source
    // file, the chip's image; the trace and the log beside the folder.
    struct Place {
        std::string folder, image, trace, log;
    };
    Place prepare(const std::string& name, const std::string& image,
                  const std::string& settings = configuration) {
        Place place{root + "/" + name, root + "/" + name + ".image", root + "/" + name + ".vcd",
                    root + "/" + name + ".log"};
        EXPECT_EQ(mkdir(place.folder.c_str(), 0755), 0);
        systemtest::writeFile(place.folder + "/spicfg.txt", settings);
        systemtest::writeFile(place.folder + "/" + source, systemtest::patternBytes(coveredBytes));
        systemtest::writeChipImage(place.image, image);
        return place;
    }
    static std::vector<std::string> nativeArguments(const std::vector<std::string>& benchOptions,
                                                    const std::string& log) {
        std::vector<std::string> args = {"--library", PAGEWRIGHT_PPDEV_LIBRARY, "--log", log};
        args.insert(args.end(), benchOptions.begin(), benchOptions.end());
        args.insert(args.end(), {"--", nativeBinary()});
        return args;
    }
    // Runs the steps, then q; the whole output.
    static std::string session(const std::string& binary, const std::vector<std::string>& args,
                               const std::string& folder, const std::vector<Step>& steps,
                               bool* clean) {
        ProgramRun run;
        *clean = false;
        if (!run.start(binary, args, folder)) {
            return "";
        }
        for (const Step& step : steps) {
            if (!run.waitFor(step.waitFor) || !run.type(step.keys)) {
                return run.output;
            }
        }
        if (!run.waitFor(menuEnd) || !run.type("q") || !run.finish()) {
            return run.output;
        }
        EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
        EXPECT_TRUE(run.settingsKept()) << "terminal left changed";
        *clean = true;
        return run.output;
    }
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
