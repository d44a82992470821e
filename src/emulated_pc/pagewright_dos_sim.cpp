// pagewright-dos-sim: a PC that runs a DOS .COM program at instruction
// level, with its parallel port wired to the bench's emulated adapter and
// chip. Keys come from standard input and the screen's bytes go to standard
// output, as with pagewright-sim; the bench's options are pagewright-sim's.

#include <dirent.h>
#include <strings.h>

#include <cmath>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "emulated_pc/pc.h"
#include "host/host_config.h"
#include "platform/bench/bench.h"
#include "platform/result.h"
#include "program_info.h"

namespace {

constexpr double defaultMhz = 33;
constexpr int statusBenchUnusable = 2;
constexpr size_t maxComSize = 0xFF00 - 0x100;  // bytes: the segment less the PSP and 256 bytes of stack  // as pagewright-sim: the bench cannot be used

std::vector<uint16_t> reportedDwords;  // offsets in the program's data segment (DS at the end), --report-dword

const char usageText[] =
    "usage: pagewright-dos-sim [--cpu-mhz MHZ] [--report-pc-state] [BENCH OPTIONS] PROGRAM.COM [TAIL...]\n"
    "       pagewright-dos-sim --list-chips\n"
    "       pagewright-dos-sim --help\n"
    "       pagewright-dos-sim --version\n"
    "\n"
    "Runs a DOS .COM program on an emulated PC whose parallel port is wired to the\n"
    "emulated adapter and chip of pagewright-sim. The working folder is the\n"
    "current drive; its spicfg.txt gives the port's address and wiring. The words\n"
    "after PROGRAM.COM are its command tail, as DOS gives it (126 characters at\n"
    "most), such as 'PAGEWRIGHT.COM read FW.BIN'.\n"
    "\n"
    "  --cpu-mhz MHZ        the emulated processor's clock (default 33); every\n"
    "                       instruction takes 2 of its cycles\n"
    "  --access-ns N        each access to the parallel port takes N ns of the\n"
    "                       emulated clock (default 0; 1000 is an ISA-speed port)\n"
    "  --report-pc-state    at the end, the timer vector, interrupt mask, timer\n"
    "                       setting and BIOS clock to standard error\n"
    "  --report-dword OFFSET  at the end, the 32-bit value at hex OFFSET of the\n"
    "                       segment DS holds (the program's data) to standard\n"
    "                       error; may repeat\n"
    "  --dos-version X.YY   the version DOS reports (default 5.00)\n"
    "  --memory KIB         the memory DOS gives the program, its PSP included\n"
    "                       (default 576)\n"
    "  --timer-count N      the timer's count as the program finds it, 1 to 65536\n"
    "                       (default 65536, the BIOS's 18.2 ticks a second)\n"
    "  --standard-output DEVICE  standard output on a DOS device (PRN, AUX, NUL,\n"
    "                       ...), as a redirection to it in COMMAND.COM makes it\n"
    "  --program-name NAME  the program's DOS name, such as C:\\BIN\\PAGEWRIG.COM,\n"
    "                       behind an environment as DOS 3 gives it (default: no\n"
    "                       environment)\n"
    "  --critical-answers LIST  the answers DOS allows a critical error, of\n"
    "                       fail, retry, ignore, comma-separated, or none\n"
    "                       (default fail,retry,ignore); Abort is always allowed\n"
    "\n"
    "Bench options (as for pagewright-sim, but --real-time):\n";

bool takesValue(const char* option) {
    for (const char* name : {"--chip", "--image", "--trace", "--fault", "--wiring", "--trace-resolution",
                             "--trace-limit", "--seed"}) {
        if (strcmp(option, name) == 0) {
            return true;
        }
    }
    return false;
}

void usage() {
    fputs(usageText, stdout);
    const char* bench = strchr(benchUsage(), '\n');
    bench = bench != nullptr ? strstr(bench, "\n\n") : nullptr;
    bench = bench != nullptr ? strstr(bench + 2, "\n\n") : nullptr;
    // The bench's options, without --real-time: the PC keeps its own time.
    const char* text = bench != nullptr ? bench + 2 : benchUsage();
    while (*text != '\0') {
        const char* end = strchr(text, '\n');
        size_t length = end != nullptr ? static_cast<size_t>(end - text + 1) : strlen(text);
        if (strncmp(text, "  --real-time", 13) != 0) {
            fwrite(text, 1, length, stdout);
        }
        text += length;
    }
}

[[noreturn]] void refuse(const char* format, const char* detail) {
    fputs("pagewright-dos-sim: ", stderr);
    fprintf(stderr, format, detail);
    fputs("\n", stderr);
    fputs("usage: pagewright-dos-sim [--cpu-mhz MHZ] [--report-pc-state] [BENCH OPTIONS] PROGRAM.COM [TAIL...]\n",
          stderr);
    exit(2);
}

bool parseMhz(const char* text, uint64_t* hz) {
    char* end = nullptr;
    double mhz = strtod(text, &end);
    if (end == text || *end != '\0' || !(mhz >= 0.1 && mhz <= 10000)) {
        return false;
    }
    *hz = static_cast<uint64_t>(llround(mhz * 1e6));
    return true;
}

// "X.YY" (or "X.Y"), 2.00 to 9.99: AL the major number, AH the minor.
bool parseDosVersion(const char* text, uint16_t* version) {
    unsigned major = 0, minor = 0;
    int used = 0;
    if (sscanf(text, "%1u.%2u%n", &major, &minor, &used) != 2 || text[used] != '\0' || major < 2) {
        return false;
    }
    if (strlen(strchr(text, '.') + 1) == 1) {
        minor *= 10;  // 3.3 is 3.30
    }
    *version = static_cast<uint16_t>(minor << 8 | major);
    return true;
}

bool parseCriticalAnswers(const char* text, uint8_t* allowed) {
    *allowed = 0;
    if (strcmp(text, "none") == 0) {
        return true;
    }
    std::string list = text;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        std::string answer = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (answer == "fail") {
            *allowed |= 0x08;
        } else if (answer == "retry") {
            *allowed |= 0x10;
        } else if (answer == "ignore") {
            *allowed |= 0x20;
        } else {
            return false;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return true;
}

bool readImage(const char* path, std::vector<uint8_t>* image) {
    FILE* file = fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    // Up to the conventional memory's 640 KiB: a file with an EXE header
    // may be longer than a segment.
    image->resize(size_t{640} * 1024);
    size_t got = fread(image->data(), 1, image->size(), file);
    fclose(file);
    image->resize(got);
    return true;
}

void reportState() {
    uint32_t vector = vectorOf(0x08);
    const TimerChannel& t = pc.timer;
    static const char* const accessNames[] = {"latch", "low byte", "high byte", "low then high byte"};
    fprintf(stderr, "pc: vector 08h %04X:%04X, at start %04X:%04X\n", vector >> 16, vector & 0xFFFF,
            pc.vector08AtStart >> 16, pc.vector08AtStart & 0xFFFF);
    fprintf(stderr, "pc: interrupt mask %02Xh, at start %02Xh\n", pc.pic.mask, pc.maskAtStart);
    fprintf(stderr, "pc: timer 0 mode %u, count %u, %s%s\n", t.mode, t.count, accessNames[t.access & 3],
            t.counting ? "" : ", stopped");
    // The BIOS's clock against the time gone by, in its ticks of 65536 input clocks.
    fprintf(stderr, "pc: BIOS clock %u ticks, %llu ticks of time\n",
            static_cast<unsigned>(readWord(0x46C) | static_cast<uint32_t>(readWord(0x46E)) << 16),
            static_cast<unsigned long long>(pcInputClocks(pc.instructions) / 65536));
    fprintf(stderr, "pc: %llu instructions, %llu input clocks, %llu port accesses\n",
            static_cast<unsigned long long>(pc.instructions),
            static_cast<unsigned long long>(pcInputClocks(pc.instructions)),
            static_cast<unsigned long long>(pc.portAccesses));
}

void endRun() {
    if (pc.reportState) {
        reportState();
    }
    // In the segment DS holds at the end: the program's data.
    const uint16_t data = static_cast<uint16_t>(reg(UC_X86_REG_DS));
    for (uint16_t offset : reportedDwords) {
        uint32_t at = linear(data, offset);
        uint32_t value = readWord(at) | static_cast<uint32_t>(readWord(at + 2)) << 16;
        fprintf(stderr, "pc: dword at %04Xh: %08X\n", offset, value);
    }
    benchReportViolations();
    bool imageLost = benchImageLost();
    benchStop();
    if (imageLost) {
        // Ended as a Ctrl-Break ends it, but the image is not the chip.
        fflush(nullptr);
        _exit(statusBenchUnusable);
    }
}

bool betweenSlices() {
    keyboardPoll();
    return true;
}

}  // namespace

// spicfg.txt in the working folder as DOS finds it, without regard to case:
// the exact name first, else the first that matches.
static bool findConfigFile(char* name, size_t size) {
    DIR* folder = opendir(".");
    if (folder == nullptr) {
        return false;
    }
    bool found = false;
    while (dirent* entry = readdir(folder)) {
        if (strcasecmp(entry->d_name, configFileName) == 0 && strlen(entry->d_name) < size) {
            snprintf(name, size, "%s", entry->d_name);
            found = true;
            if (strcmp(entry->d_name, configFileName) == 0) {
                break;
            }
        }
    }
    closedir(folder);
    return found;
}

int main(int argc, char** argv) {
    pc.cpuHz = static_cast<uint64_t>(defaultMhz * 1e6);
    pc.dosVersion = 0x0005;      // 5.00
    pc.memoryTop = 0xA000;       // to the end of 640 KiB
    pc.criticalAllowed = 0x38;   // Fail, Retry and Ignore
    pc.standardOutput = "";
    pc.programName = "";
    pc.timerCountAtStart = 65536;
    std::vector<char*> benchArguments = {argv[0]};
    const char* programPath = nullptr;
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (programPath != nullptr) {
            // The words after the program are its command tail, as DOS
            // gives it: a blank ahead of each word.
            tail += std::string(" ") + argument;
            continue;
        }
        if (strcmp(argument, "--cpu-mhz") == 0 || strncmp(argument, "--cpu-mhz=", 10) == 0) {
            const char* value = argument[9] == '=' ? argument + 10 : (i + 1 < argc ? argv[++i] : nullptr);
            if (value == nullptr || !parseMhz(value, &pc.cpuHz)) {
                refuse("--cpu-mhz needs a clock in MHz, 0.1 to 10000%s", "");
            }
        } else if (strcmp(argument, "--access-ns") == 0) {
            const char* value = i + 1 < argc ? argv[++i] : "";
            char* end = nullptr;
            unsigned long long ns = strtoull(value, &end, 10);
            if (*value < '0' || *value > '9' || *end != '\0' || ns > 1000000) {
                refuse("--access-ns needs nanoseconds from 0 to 1000000: %s", value);
            }
            pc.portAccessNs = ns;
        } else if (strcmp(argument, "--report-pc-state") == 0) {
            pc.reportState = true;
        } else if (strcmp(argument, "--report-dword") == 0) {
            char* end = nullptr;
            const char* value = i + 1 < argc ? argv[++i] : "";
            unsigned long offset = strtoul(value, &end, 16);
            if (*value == '\0' || *end != '\0' || offset > 0xFFFC || reportedDwords.size() == 16) {
                refuse("--report-dword needs a hex offset below FFFDh: %s", value);
            }
            reportedDwords.push_back(static_cast<uint16_t>(offset));
        } else if (strcmp(argument, "--dos-version") == 0) {
            const char* value = i + 1 < argc ? argv[++i] : "";
            if (!parseDosVersion(value, &pc.dosVersion)) {
                refuse("--dos-version needs a version such as 3.30: %s", value);
            }
        } else if (strcmp(argument, "--memory") == 0) {
            const char* value = i + 1 < argc ? argv[++i] : "";
            char* end = nullptr;
            unsigned long kib = strtoul(value, &end, 10);
            if (*value == '\0' || *end != '\0' || kib < 1 || kib > 576) {
                refuse("--memory needs KiB from 1 to 576: %s", value);
            }
            pc.memoryTop = static_cast<uint16_t>(pcProgramSegment + kib * 64);
        } else if (strcmp(argument, "--timer-count") == 0) {
            const char* value = i + 1 < argc ? argv[++i] : "";
            char* end = nullptr;
            unsigned long count = strtoul(value, &end, 10);
            if (*value == '\0' || *end != '\0' || count < 1 || count > 65536) {
                refuse("--timer-count needs a count from 1 to 65536: %s", value);
            }
            pc.timerCountAtStart = static_cast<uint32_t>(count);
        } else if (strcmp(argument, "--standard-output") == 0) {
            pc.standardOutput = i + 1 < argc ? argv[++i] : "";
            if (pc.standardOutput[0] == '\0') {
                refuse("--standard-output needs a DOS device's name%s", "");
            }
        } else if (strcmp(argument, "--program-name") == 0) {
            pc.programName = i + 1 < argc ? argv[++i] : "";
            if (pc.programName[0] == '\0' || strlen(pc.programName) > 127) {
                refuse("--program-name needs a DOS name of up to 127 characters%s", "");
            }
        } else if (strcmp(argument, "--critical-answers") == 0) {
            const char* value = i + 1 < argc ? argv[++i] : "";
            if (!parseCriticalAnswers(value, &pc.criticalAllowed)) {
                refuse("--critical-answers takes fail, retry and ignore, or none: %s", value);
            }
        } else if (strncmp(argument, "--real-time", 11) == 0) {
            refuse("%s: the emulated PC keeps its own time", argument);
        } else if (argument[0] == '-' && argument[1] == '-') {
            benchArguments.push_back(argv[i]);
            if (takesValue(argument) && i + 1 < argc) {
                benchArguments.push_back(argv[++i]);
            }
        } else {
            programPath = argument;
        }
    }
    // Rounded up: an access never takes less than it was given.
    const uint64_t perInstruction = 1000000000ull * cyclesPerInstruction;
    pc.portAccessInstructions = (pc.portAccessNs * pc.cpuHz + perInstruction - 1) / perInstruction;
    if (tail.size() > 126) {
        refuse("the command tail takes 126 characters at most: %s", tail.c_str());
    }
    memcpy(pc.commandTail, tail.c_str(), tail.size() + 1);
    BenchSettings settings;
    benchDefaultSettings(&settings);
    if (benchParseOptions(static_cast<int>(benchArguments.size()), benchArguments.data(), &settings) != resultOk) {
        refuse("%s", benchError());
    }
    if (settings.showHelp) {
        usage();
        return 0;
    }
    if (settings.showVersion) {
        printVersion("pagewright-dos-sim");
        return 0;
    }
    if (settings.listChips) {
        benchListChips();
        return 0;
    }
    if (programPath == nullptr) {
        refuse("which program?%s", "");
    }
    std::vector<uint8_t> image;
    if (!readImage(programPath, &image)) {
        fprintf(stderr, "pagewright-dos-sim: cannot read %s\n", programPath);
        return 1;
    }
    PcExeHeader exe = {};
    bool exeValid = false;
    if (pcExeHeader(image.data(), static_cast<uint32_t>(image.size()), &exe, &exeValid)) {
        if (!exeValid) {
            fprintf(stderr, "pagewright-dos-sim: %s has an EXE header this DOS does not load (cut short, or with relocations)\n",
                    programPath);
            return 1;
        }
        // DOS gives the program the load module and its least extra memory,
        // or does not start it.
        const uint32_t paragraphs = 0x10 + (exe.moduleSize + 15) / 16 + exe.minimumExtra;
        if (paragraphs > static_cast<uint32_t>(pc.memoryTop - pcProgramSegment)) {
            printf("Program too big to fit in memory\r\n");
            return 1;
        }
    } else if (image.empty() || image.size() > maxComSize) {
        fprintf(stderr, "pagewright-dos-sim: %s is no .COM program: %s\n", programPath,
                image.empty() ? "it is empty" : "it does not fit into one segment with its PSP and stack");
        return 1;
    }
    settings.hostTime = true;
    pc.diskLimit = settings.diskLimit;
    if (benchStart(&settings) != resultOk) {
        fprintf(stderr, "pagewright-dos-sim: %s\n", benchError());
        return statusBenchUnusable;
    }
    BenchWiring wiring;
    uint16_t base = 0;
    char configName[256];
    if (findConfigFile(configName, sizeof configName) &&
        benchReadConfig(configName, &base, &wiring) == resultOk && base != 0) {
        pc.portBase = base;
        benchAttachPort(base, &wiring);
    }
    atexit(endRun);
    keyboardStart();
    dosStart();
    pcStart(image.data(), static_cast<uint32_t>(image.size()));
    pcRun(betweenSlices);
    exit(pc.exitCode);
}
