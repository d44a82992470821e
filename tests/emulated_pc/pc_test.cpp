// The DOS image on the emulated PC, looked at from outside: what the
// calibration leaves behind in the timer, the interrupt controller and the
// vector table; the delay unit it measures at different processor speeds;
// and, in the trace on the PC's virtual clock, the shortest clock phase and
// settle delay.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "emulated_pc/dos_image_folder.h"
#include "emulated_pc/programs.h"
#include "system/run_program.h"

namespace {

using programs::Build;

constexpr uint64_t inputClockHz = 1193182;
constexpr uint64_t settleInputClocks = 596658;
constexpr uint64_t clockDelayD = 2;  // the example spicfg.txt's clock delay

class EmulatedPc : public DosImageFolder {
protected:
    // Runs the image with keys on standard input; its standard error is
    // what --report-pc-state and --report-dword write.
    std::string run(const std::string& keys, const std::vector<std::string>& options, int* status) {
        systemtest::writeFile(root + "/keys", keys);
        std::string command = "cd '" + work + "' && '" + PAGEWRIGHT_DOS_SIM_BIN + "'";
        for (const std::string& option : options) {
            command += " '" + option + "'";
        }
        command += std::string(" '") + PAGEWRIGHT_DOS_COM + "' < '" + root + "/keys' > '" + root +
                   "/out' 2> '" + root + "/err'";
        *status = system(command.c_str());
        return systemtest::readFile(root + "/err");
    }

    // The shortest SCK phase inside a select cycle, ns, in a trace of keys 1
    // and 3 at 100 MHz with each access to the parallel port taking accessNs.
    uint64_t shortestSckPhase(const char* accessNs);

    // The offset of a symbol of the image in its segment, from the ELF file
    // the DOS build leaves beside it; empty when there is none.
    std::string symbolOffset(const char* symbol) {
        std::string elf = PAGEWRIGHT_DOS_COM;
        elf = elf.substr(0, elf.size() - 4) + ".elf";
        if (!programs::exists(elf.c_str())) {
            return "";
        }
        std::string command = "nm '" + elf + "' 2>/dev/null > '" + root + "/symbols'";
        if (system(command.c_str()) != 0) {
            return "";
        }
        std::istringstream lines(systemtest::readFile(root + "/symbols"));
        std::string address, kind, name;
        while (lines >> address >> kind >> name) {
            if (name == symbol) {
                return address;
            }
        }
        return "";
    }
};

// Catches a calibration that leaves the timer in mode 2, its own tick
// handler in vector 08h or IRQs masked behind it.
TEST_F(EmulatedPc, CalibrationGivesBackTheTimerTheMaskAndTheVector) {
    int status;
    std::string report = run("q", {"--report-pc-state"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(report.find("pc: vector 08h F000:E020, at start F000:E020\n"), std::string::npos) << report;
    EXPECT_NE(report.find("pc: interrupt mask B8h, at start B8h\n"), std::string::npos) << report;
    EXPECT_NE(report.find("pc: timer 0 mode 3, count 65536, low then high byte\n"), std::string::npos) << report;
}

// The calibration borrows the timer's interrupt for a few ticks: they must
// reach the BIOS's clock (which a run of the program otherwise sets back by
// about two ticks), and the timer must get back the count it ran at, not
// the BIOS's standard one. Catches a tick handler that keeps the ticks to
// itself and a calibration that restores 65536 whatever it found.
TEST_F(EmulatedPc, CalibrationKeepsTheBiosClockAndTheRateFound) {
    int status;
    std::string report = run("q", {"--report-pc-state"}, &status);
    EXPECT_EQ(status, 0);
    unsigned clock = 0, time = 0;
    size_t at = report.find("pc: BIOS clock ");
    ASSERT_NE(at, std::string::npos) << report;
    ASSERT_EQ(sscanf(report.c_str() + at, "pc: BIOS clock %u ticks, %u ticks of time", &clock, &time), 2);
    EXPECT_GE(clock + 1, time) << report;
    EXPECT_LE(clock, time) << report;
    for (const char* count : {"32768", "1193"}) {
        SCOPED_TRACE(count);
        report = run("q", {"--report-pc-state", "--timer-count", count}, &status);
        EXPECT_EQ(status, 0);
        EXPECT_NE(report.find(std::string("pc: timer 0 mode 3, count ") + count + ","), std::string::npos) << report;
    }
}

// DelayUnit is the passes of the counting loop per timer input clock, plus
// one: a pass is three instructions of two cycles each, so at f MHz it is
// f / (6 x 1.193182) + 1, whole. Catches a calibration that counts
// something else than the ticks of the emulated timer.
TEST_F(EmulatedPc, DelayUnitFollowsTheProcessorsSpeed) {
    std::string offset = symbolOffset("delayUnit");
    if (offset.empty()) {
        GTEST_SKIP() << "no symbols of PAGEWRIGHT.COM (PAGEWRIGHT.elf or nm missing)";
    }
    const struct {
        const char* mhz;
        unsigned delayUnit;
    } speeds[] = {{"16", 3}, {"33", 5}, {"100", 14}};  // a slow 386, the default, a fast 486
    for (const auto& speed : speeds) {
        SCOPED_TRACE(speed.mhz);
        int status;
        std::string report = run("q", {"--cpu-mhz", speed.mhz, "--report-dword", offset}, &status);
        EXPECT_EQ(status, 0);
        char expected[64];
        snprintf(expected, sizeof expected, ": %08X\n", speed.delayUnit);
        EXPECT_NE(report.find(expected), std::string::npos) << report;
    }
}

// DOS looks at the keyboard during console output (function 09h, every
// 64th character): Ctrl-P switches on the echo of all later console text to
// the standard printer, PRN, which is the chip's port, ENABLE among its data
// lines; Ctrl-S pauses until the next key. Typed at any moment (here
// before the start-up text), neither may reach the port: the screen is the
// one without them, and nothing is printed. Catches a standard printer
// left on PRN.
TEST_F(EmulatedPc, CtrlPAndCtrlSNeverEchoTheScreenToThePort) {
    std::string plain;
    for (const char* keys : {"1xq", "\x10" "1xq", "1\x10xq", "\x13\x10" "1xq", "\x13" "x1xq"}) {
        SCOPED_TRACE(systemtest::ProgramRun::printable(keys));
        int status;
        std::string errors = run(keys, {}, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(errors.find("printed on PRN"), std::string::npos) << errors;
        std::string screen = systemtest::readFile(root + "/out");
        if (plain.empty()) {
            plain = screen;
            EXPECT_NE(plain.find("EEPROM ID byte(s): 12"), std::string::npos) << plain;
        }
        EXPECT_EQ(systemtest::ProgramRun::printable(screen), systemtest::ProgramRun::printable(plain));
    }
}

// The start-up refusals, each a line of its own broken LF CR as every text
// of the program: DOS older than 3.3 (which function 30h reports), and too
// little memory for the PSP, the code and the 64 KiB data segment (the
// data segment's paragraph in the code segment, __data_paragraph, and
// 1000h paragraphs): a KiB short of it is refused, and it is enough.
// Catches a program that runs on a DOS it was never meant for, one whose
// stack or data lie beyond its memory, or one that ends those lines CR LF.
TEST_F(EmulatedPc, StartUpRefusesAnOlderDosAndTooLittleMemory) {
    std::string paragraph = symbolOffset("__data_paragraph");
    if (paragraph.empty()) {
        GTEST_SKIP() << "no symbols of PAGEWRIGHT.COM (PAGEWRIGHT.elf or nm missing)";
    }
    const unsigned long needed = ((std::stoul(paragraph, nullptr, 16) + 0x1000) * 16 + 1023) / 1024;  // KiB
    const std::string enough = std::to_string(needed);
    const std::string oneShort = std::to_string(needed - 1);
    const struct {
        std::vector<std::string> options;
        const char* screen;  // the whole of it; empty: the program starts
    } cases[] = {
        {{"--dos-version", "2.11"}, "Needs DOS 3.3 or later\n\r"},
        {{"--dos-version", "3.20"}, "Needs DOS 3.3 or later\n\r"},
        {{"--dos-version", "3.30"}, ""},
        {{"--dos-version", "7.10"}, ""},
        {{"--memory", oneShort}, "Not enough memory\n\r"},
        {{"--memory", enough}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        int status;
        run("q", c.options, &status);
        EXPECT_EQ(status, 0);
        std::string screen = systemtest::readFile(root + "/out");
        if (c.screen[0] != '\0') {
            EXPECT_EQ(systemtest::ProgramRun::printable(screen), systemtest::ProgramRun::printable(c.screen));
        } else {
            EXPECT_EQ(screen.rfind("Loading config file... OK", 0), 0u) << screen;
        }
    }
}

// Every text in the image's data breaks its lines LF CR: a CR LF there is
// only the middle of LF CR LF CR. Catches a text that ends CR LF, such as
// the refusal of an 8086 or 286, which no emulated PC here can show.
TEST_F(EmulatedPc, EveryTextOfTheImageBreaksLinesLfCr) {
    std::string codeEnd = symbolOffset("__code_end");
    std::string imageStart = symbolOffset("__image_start");
    if (codeEnd.empty() || imageStart.empty()) {
        GTEST_SKIP() << "no symbols of PAGEWRIGHT.COM (PAGEWRIGHT.elf or nm missing)";
    }
    std::string image = systemtest::readFile(PAGEWRIGHT_DOS_COM);
    ASSERT_GT(image.size(), 10u);
    // The code and data come after the EXE header's paragraphs.
    const size_t header = image.compare(0, 2, "MZ") == 0
                              ? 16 * (static_cast<uint8_t>(image[8]) | static_cast<uint8_t>(image[9]) << 8)
                              : 0;
    size_t data = header + std::stoul(codeEnd, nullptr, 16) - std::stoul(imageStart, nullptr, 16);
    ASSERT_LT(data, image.size());
    ASSERT_NE(image.find("Needs a 386 or later processor", data), std::string::npos);
    for (size_t at = image.find("\r\n", data); at != std::string::npos; at = image.find("\r\n", at + 1)) {
        EXPECT_TRUE(image[at - 1] == '\n' && at + 2 < image.size() && image[at + 2] == '\r')
            << "a CR LF at " << at << ": " << systemtest::ProgramRun::printable(image.substr(at - 30, 33));
    }
}

// A critical error (here every write of the image fails) is answered only
// as DOS allows in AH: Fail where it may, else Retry a few times, else the
// handler fails the call itself, going back to the program past DOS; never
// Abort, never Ignore. Catches a handler that answers Fail regardless,
// which DOS turns into Abort, and one that answers Abort, which ends the
// program without its file error. The earlier file is kept in every case.
TEST_F(EmulatedPc, CriticalErrorsAreAnsweredAsDosAllows) {
    const struct {
        const char* allowed;
        bool fileError;  // the program goes on and shows FILE ERROR!
    } cases[] = {{"fail,retry,ignore", true}, {"fail", true}, {"retry,ignore", true}, {"ignore", true},
                 {"none", true}};
    // The W25X40 at eight pages: the one write comes after them.
    std::string config = systemtest::readFile(work + "/spicfg.txt");
    config.replace(config.find("$12 $0800 \"512K\""), 16, "$12 $0008 \"2K\"");
    systemtest::writeFile(work + "/spicfg.txt", config);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allowed);
        systemtest::writeFile(work + "/saved.bin", "earlier image");
        int status;
        std::string errors = run("4saved.bin\rxq", {"--fault", "write-fail", "--critical-answers", c.allowed}, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(errors.find("did not allow"), std::string::npos) << errors;
        std::string screen = systemtest::readFile(root + "/out");
        EXPECT_EQ(screen.find("FILE ERROR!") != std::string::npos, c.fileError) << screen;
        EXPECT_EQ(systemtest::readFile(work + "/saved.bin"), "earlier image");
        std::string command = "rm -f '" + work + "'/PAGEW*.TMP";
        ASSERT_EQ(system(command.c_str()), 0);
    }
}

struct Edge {
    uint64_t ns;
    char signal;  // the VCD code: ! SCK, " MOSI, # MISO, $ CS, % ENABLE
    char level;
};

std::vector<Edge> traceEdges(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::vector<Edge> edges;
    uint64_t now = 0;
    bool body = false;
    while (std::getline(in, line)) {
        if (!body) {
            body = line.rfind("$dumpvars", 0) == 0;
            continue;
        }
        if (line.empty() || line[0] == '$') {
            continue;
        }
        if (line[0] == '#') {
            now = std::stoull(line.substr(1));
        } else if (line.size() == 2) {
            edges.push_back({now, line[1], line[0]});
        }
    }
    return edges;
}

// The shortest SCK phase inside a select cycle, and the shortest time
// after a switch of ENABLE before anything changes, with how many of each.
struct TraceTimes {
    uint64_t shortestPhase = ~0ull;  // ns
    uint32_t phases = 0;
    uint64_t shortestSettle = ~0ull;  // ns
    uint32_t settles = 0;
};

TraceTimes traceTimes(const std::vector<Edge>& edges) {
    TraceTimes times;
    bool selected = false;
    uint64_t lastSck = 0;
    for (size_t i = 0; i < edges.size(); ++i) {
        const Edge& e = edges[i];
        if (e.signal == '$') {
            selected = e.level == '0';
            lastSck = 0;
        } else if (e.signal == '!' && selected) {
            if (lastSck != 0) {
                times.shortestPhase = std::min(times.shortestPhase, e.ns - lastSck);
                ++times.phases;
            }
            lastSck = e.ns;
        } else if (e.signal == '%' && e.ns != 0) {  // the levels the trace opens with are no switch
            for (size_t j = i + 1; j < edges.size(); ++j) {
                if (edges[j].ns != e.ns) {
                    times.shortestSettle = std::min(times.shortestSettle, edges[j].ns - e.ns);
                    ++times.settles;
                    break;
                }
            }
        }
    }
    return times;
}

// On the PC's own clock, from the first PC's 4.77 MHz to a fast 486's
// 400: every SCK phase inside a select cycle lasts at least d input clocks,
// and after every switch of ENABLE nothing changes for at least the settle
// delay. Catches a delay loop that differs from the counting loop, a
// DelayUnit one short, or bit loops that wait less than the delay. One test
// a speed, so that they run side by side.
class EmulatedPcAtSpeed : public EmulatedPc, public testing::WithParamInterface<const char*> {};

TEST_P(EmulatedPcAtSpeed, TraceKeepsTheClockPhaseAndSettleDelay) {
    const uint64_t phaseNs = (clockDelayD * 1000000000ull + inputClockHz - 1) / inputClockHz;
    const uint64_t settleNs = (settleInputClocks * 1000000000ull + inputClockHz - 1) / inputClockHz;
    const char* mhz = GetParam();
    std::string trace = root + "/lines.vcd";
    int status;
    run("1x3xq", {"--cpu-mhz", mhz, "--trace", trace, "--trace-resolution", "1ns"}, &status);
    EXPECT_EQ(status, 0);
    std::vector<Edge> edges = traceEdges(trace);
    ASSERT_GT(edges.size(), 100u);
    const TraceTimes times = traceTimes(edges);
    EXPECT_GT(times.phases, 60u);
    EXPECT_GE(times.shortestPhase, phaseNs);
    EXPECT_GE(times.settles, 3u);  // on and off twice; the last off ends the trace
    EXPECT_GE(times.shortestSettle, settleNs);
    // Not much longer either: the unit is whole passes, at most one more.
    EXPECT_LT(times.shortestSettle, settleNs * 2);
}

// The command line shortens each wait by its bit loops' own work, as it
// measured it at start-up: on the PC's clock every SCK phase of a select
// cycle must still last at least the clock delay, and the settle delay at
// least its own, whether a port access is free or takes 1 us. Catches a
// loop's work counted for more than it costs (an access or instruction too
// many in the phase counts, a measurement that overstates it) and a
// settle delay waited short, the first above all, in which the measuring
// is done. At d = 1, where the loops' work is the largest part of a phase;
// MOSI low at start-up, so that the trace shows where the idle state
// begins. At 58 MHz a clock delay is just over a whole number of the
// loops' two-instruction steps beyond each phase's work, so a phase count
// raised by one comes out short there.
struct CommandTiming {
    const char* mhz;
    const char* accessNs;
};

void PrintTo(const CommandTiming& timing, std::ostream* out) {
    *out << timing.mhz << " MHz, " << timing.accessNs << " ns a port access";
}

class CommandLineAtSpeed : public EmulatedPc, public testing::WithParamInterface<CommandTiming> {};

TEST_P(CommandLineAtSpeed, TraceKeepsTheClockPhaseAndSettleDelay) {
    const uint64_t phaseNs = (1000000000ull + inputClockHz - 1) / inputClockHz;
    const uint64_t settleNs = (settleInputClocks * 1000000000ull + inputClockHz - 1) / inputClockHz;
    std::string config = systemtest::readFile(work + "/spicfg.txt");
    const size_t at = config.find("Clock delay &$0002");
    ASSERT_NE(at, std::string::npos);
    config.replace(at, 18, "Clock delay &$0001");
    const size_t startByte = config.find("Start-up byte ^$FF");
    ASSERT_NE(startByte, std::string::npos);
    config.replace(startByte, 18, "Start-up byte ^$FD");
    systemtest::writeFile(work + "/spicfg.txt", config);
    std::string image(512u << 10, '\0');
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>(i * 7 + (i >> 9));
    }
    systemtest::writeFile(root + "/chip.bin", image);
    const std::string trace = root + "/lines.vcd";
    const std::string command = "cd '" + work + "' && '" + PAGEWRIGHT_DOS_SIM_BIN + "' --cpu-mhz " + GetParam().mhz +
                                " --access-ns " + GetParam().accessNs + " --image '" + root + "/chip.bin' --trace '" +
                                trace + "' --trace-resolution 1ns '" + PAGEWRIGHT_DOS_COM +
                                "' --start 0x1F00 --length 512 read PART.BIN > '" + root + "/out' 2>&1 < /dev/null";
    ASSERT_EQ(system(command.c_str()), 0) << systemtest::readFile(root + "/out");
    EXPECT_EQ(systemtest::readFile(work + "/PART.BIN"), image.substr(0x1F00, 512));
    const std::vector<Edge> edges = traceEdges(trace);
    const TraceTimes times = traceTimes(edges);
    EXPECT_GT(times.phases, 8000u);  // the 512 bytes and the commands before them
    EXPECT_GE(times.shortestPhase, phaseNs);
    EXPECT_GE(times.settles, 1u);
    EXPECT_GE(times.shortestSettle, settleNs);
    // The idle state's first write (MOSI low) to ENABLE on: the settle
    // delay after ENABLE off, the chip-select change's delays before it.
    auto begun = std::find_if(edges.begin(), edges.end(), [](const Edge& e) { return e.ns != 0; });
    auto on = std::find_if(edges.begin(), edges.end(), [](const Edge& e) { return e.signal == '%' && e.level == '1'; });
    ASSERT_TRUE(begun != edges.end() && on != edges.end());
    EXPECT_EQ(begun->signal, '"');
    EXPECT_GE(on->ns - begun->ns, settleNs + 4 * phaseNs);
}

INSTANTIATE_TEST_SUITE_P(Speeds, CommandLineAtSpeed,
                         testing::Values(CommandTiming{"4.77", "0"}, CommandTiming{"33", "0"}, CommandTiming{"58", "0"},
                                         CommandTiming{"33", "1000"}, CommandTiming{"100", "0"},
                                         CommandTiming{"100", "1000"}, CommandTiming{"400", "0"},
                                         CommandTiming{"400", "1000"}),
                         [](const testing::TestParamInfo<CommandTiming>& info) {
                             std::string name = std::string(info.param.mhz) + "MHz" + info.param.accessNs + "ns";
                             for (char& c : name) {
                                 c = c == '.' ? '_' : c;
                             }
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(Speeds, EmulatedPcAtSpeed, testing::Values("4.77", "16", "33", "100", "400"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = std::string(info.param) + "MHz";
                             for (char& c : name) {
                                 c = c == '.' ? '_' : c;
                             }
                             return name;
                         });

}  // namespace

namespace {

uint64_t EmulatedPc::shortestSckPhase(const char* accessNs) {
    std::string trace = root + "/lines.vcd";
    int status;
    run("1x3xq", {"--cpu-mhz", "100", "--access-ns", accessNs, "--trace", trace, "--trace-resolution", "1ns"},
        &status);
    EXPECT_EQ(status, 0);
    return traceTimes(traceEdges(trace)).shortestPhase;
}

// Catches an access to the parallel port that takes no time when the
// emulated PC is told it takes 1 us, as on an ISA bus: each phase of the
// menu's bit loop ends with an access, and lasts that much longer.
TEST_F(EmulatedPc, PortAccessesTakeTheTimeGiven) {
    const uint64_t free = shortestSckPhase("0");
    const uint64_t isa = shortestSckPhase("1000");
    EXPECT_GE(isa, free + 1000);
    EXPECT_LT(isa, free + 1100);
}

}  // namespace
