// The options of pagewright-sim: their parsing into BenchSettings, the
// usage text, the names of the faults and lines, and --list-chips.

#include <cstdio>
#include <cstring>

#include "platform/bench/bench_internal.h"
#include "platform/result.h"

namespace {

// After a refused option: the usage would help (false: the error says all).
bool usageHelps = true;

const char* const lineNames[benchLineCount] = {"sck", "mosi", "cs", "enable", "miso"};

const char usageText[] =
    "usage: pagewright-sim [--chip MODEL] [--image FILE] [--trace FILE] [--fault NAME]...\n"
    "                      [--seed N] [--wiring LINES] [--real-time]\n"
    "                      [--trace-resolution UNIT] [--trace-limit BYTES] [--four-byte-mode]\n"
    "       pagewright-sim --list-chips\n"
    "       pagewright-sim --help\n"
    "       pagewright-sim --version\n"
    "\n"
    "Runs the programmer on an emulated adapter and chip. spicfg.txt is read from\n"
    "the current directory as by pagewright.\n"
    "\n"
    "  --chip MODEL     the emulated part (default W25X40); see --list-chips\n"
    "  --image FILE     keep the chip's memory in FILE, created erased when missing;\n"
    "                   it must hold exactly the part's capacity. FILE.status keeps\n"
    "                   the status register's non-volatile bits (protection, QE)\n"
    "                   from run to run; remove it to start from the factory state\n"
    "  --trace FILE     write a VCD trace of SCK, MOSI, MISO, CS and ENABLE to FILE\n"
    "  --trace-resolution UNIT\n"
    "                   the trace's time unit: 1us (default; opens fast in logic-analyser\n"
    "                   software), 100ns, 10ns or 1ns (exact times, for timing checks)\n"
    "  --trace-limit BYTES\n"
    "                   cut the trace at BYTES (K, M, G: KiB, MiB, GiB; default 64M;\n"
    "                   0: no limit)\n"
    "  --fault NAME     absent, no-wel, stuck-busy, slow, powered-down, create-fail,\n"
    "                   open-fail, read-fail, write-fail, disk-full[=BYTES],\n"
    "                   rename-fail, sync-fail, seek-fail, remove-fail, file-fail\n"
    "                   (any file call), program-fail, erase-fail, status-write-fail\n"
    "                   (the chip takes the command but changes nothing); may repeat\n"
    "  --fault NAME=N   a file fault but disk-full, or one of the last four, acts\n"
    "                   once: at the Nth call or operation it covers from the start\n"
    "                   (erase-fail=2: the second erase fails)\n"
    "                   A marginal connection (MISO as the program samples it):\n"
    "                   flips[=N[,NS]]  random single-bit flips, one in N samples\n"
    "                     (default none) at clock phases of NS or longer (default\n"
    "                     2000 ns), more the shorter the phase below NS\n"
    "                   miso-late  sampled one bit late (slow edges, long wires)\n"
    "                   miso-high, miso-low  MISO stuck at 1 or 0\n"
    "                   bursts  runs of corrupted bytes (another master on the bus)\n"
    "                   loose  answers vanish for a while and come back (a loose clip)\n"
    "                   board-power  the board powers the chip: it answers with\n"
    "                     ENABLE off\n"
    "  --seed N         start the random faults from N (default 1)\n"
    "  --wiring LINES   the adapter's wiring instead of spicfg.txt's, all five lines:\n"
    "                   sck=0,mosi=1,cs=2,enable=3:inv,miso=6 (:inv inverts a line)\n"
    "  --real-time      every delay takes its real time (default: virtual time)\n"
    "  --four-byte-mode the chip was left in 4-byte address mode (W25Q256JV,\n"
    "                   MX25L25645G, W25Q512JV): so at every power-up until EX4B\n";

}  // namespace

bool parseUnsigned(const char* text, uint64_t* value) {
    if (*text == '\0') {
        return false;
    }
    uint64_t result = 0;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9' || result > (~0ull - 9) / 10) {
            return false;
        }
        result = result * 10 + static_cast<uint64_t>(*text - '0');
    }
    *value = result;
    return true;
}

namespace {

Result parseTraceUnit(const char* text, uint32_t* unitNs) {
    static const struct {
        const char* name;
        uint32_t ns;
    } units[] = {{"1ns", 1}, {"ns", 1}, {"10ns", 10}, {"100ns", 100}, {"1us", 1000}, {"us", 1000}};
    for (const auto& unit : units) {
        if (strcmp(text, unit.name) == 0) {
            *unitNs = unit.ns;
            return resultOk;
        }
    }
    benchSetError("bad trace resolution %s: 1us, 100ns, 10ns or 1ns", text);
    return resultFailed;
}

// The smallest limit leaves room for the header, one change and the end.
constexpr uint64_t smallestTraceLimit = 4096;

Result parseTraceLimit(const char* text, uint64_t* limit) {
    const char* p = text;
    bool good = *p >= '0' && *p <= '9';
    uint64_t value = 0;
    for (; good && *p >= '0' && *p <= '9'; ++p) {
        good = value <= (~0ull - 9) / 10;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    static const char units[] = "KMG";  // KiB, MiB, GiB: shifts of 10, 20, 30
    uint32_t shift = 0;
    for (uint32_t i = 0; units[i] != '\0'; ++i) {
        if (*p == units[i]) {
            shift = 10 * (i + 1);
            ++p;
            break;
        }
    }
    good = good && *p == '\0' && value <= (~0ull >> 1) >> shift;
    if (!good || (value != 0 && (value << shift) < smallestTraceLimit)) {
        benchSetError("bad trace limit %s: a number of bytes, at least %llu, with K, M or G for "
                      "KiB, MiB or GiB; 0 for no limit",
                      text, static_cast<unsigned long long>(smallestTraceLimit));
        return resultFailed;
    }
    *limit = value == 0 ? benchNoTraceLimit : value << shift;
    return resultOk;
}

Result parseWiring(const char* text, BenchWiring* wiring) {
    if (text == nullptr) {
        benchSetError("--wiring needs its lines");
        return resultFailed;
    }
    bool seen[benchLineCount] = {};
    const char* p = text;
    while (true) {
        uint32_t line = 0;
        while (line < benchLineCount) {
            size_t length = strlen(lineNames[line]);
            if (strncmp(p, lineNames[line], length) == 0 && p[length] == '=') {
                break;
            }
            ++line;
        }
        if (line == benchLineCount || seen[line]) {
            benchSetError("bad wiring %s: each of sck, mosi, cs, enable, miso once, as name=bit", text);
            return resultFailed;
        }
        p += strlen(lineNames[line]) + 1;
        if (*p < '0' || *p > '7') {
            benchSetError("bad wiring %s: a bit is 0 to 7", text);
            return resultFailed;
        }
        wiring->bit[line] = static_cast<uint8_t>(*p - '0');
        wiring->inverted[line] = 0;
        ++p;
        if (strncmp(p, ":inv", 4) == 0) {
            wiring->inverted[line] = 1;
            p += 4;
        }
        seen[line] = true;
        if (*p == '\0') {
            break;
        }
        if (*p != ',') {
            benchSetError("bad wiring %s", text);
            return resultFailed;
        }
        ++p;
    }
    for (uint32_t line = 0; line < benchLineCount; ++line) {
        if (!seen[line]) {
            benchSetError("bad wiring %s: %s is missing", text, lineNames[line]);
            return resultFailed;
        }
    }
    return resultOk;
}

// The error for a model name that is none of the table's: the names, on one
// line, are all the help there is.
void refuseChip(const char* name) {
    char names[160] = "";
    size_t used = 0;
    for (uint32_t i = 0; i < chipModelCount && used < sizeof names; ++i) {
        used += static_cast<size_t>(
            snprintf(names + used, sizeof names - used, "%s%s", i == 0 ? "" : ", ", chipModels[i].name));
    }
    benchSetError("unknown chip %s; the models are %s", name, names);
    usageHelps = false;
}

}  // namespace

void benchDefaultSettings(BenchSettings* settings) {
    memset(settings, 0, sizeof *settings);
    settings->chipModel = "W25X40";
    settings->traceUnitNs = benchDefaultTraceUnitNs;
    settings->traceLimit = benchDefaultTraceLimit;
}

const char* benchUsage() {
    return usageText;
}

bool benchUsageHelps() {
    return usageHelps;
}


Result benchParseOptions(int argc, char** argv, BenchSettings* settings) {
    int used = 0;
    if (benchParseLeadingOptions(argc, argv, settings, &used) != resultOk) {
        return resultFailed;
    }
    if (used < argc) {
        benchSetError("unknown option %s", argv[used]);
        return resultFailed;
    }
    return resultOk;
}

// The bench's options, each with whether a value follows it.
enum OptionKind { optionChip, optionImage, optionTrace, optionFault, optionWiring, optionRealTime,
                  optionListChips, optionHelp, optionVersion, optionTraceResolution,
                  optionTraceLimit, optionFourByteMode, optionSeed };
struct Option {
    const char* name;
    OptionKind kind;
    bool takesValue;
};
static const Option options[] = {
    {"--chip", optionChip, true},        {"--image", optionImage, true},
    {"--trace", optionTrace, true},      {"--fault", optionFault, true},
    {"--wiring", optionWiring, true},    {"--real-time", optionRealTime, false},
    {"--list-chips", optionListChips, false}, {"--help", optionHelp, false},
    {"--version", optionVersion, false},
    {"--trace-resolution", optionTraceResolution, true}, {"--trace-limit", optionTraceLimit, true},
    {"--four-byte-mode", optionFourByteMode, false}, {"--seed", optionSeed, true},
};

// The option the word names, with its value after '=' or not.
static const Option* findOption(const char* argument) {
    const char* equals = strchr(argument, '=');
    size_t length = equals ? static_cast<size_t>(equals - argument) : strlen(argument);
    const Option* option = nullptr;
    for (const Option& candidate : options) {
        if (strlen(candidate.name) == length && strncmp(candidate.name, argument, length) == 0) {
            option = &candidate;
        }
    }
    return option;
}

bool benchOptionName(const char* word) {
    return findOption(word) != nullptr;
}

Result benchParseLeadingOptions(int argc, char** argv, BenchSettings* settings, int* used) {
    *used = argc;
    usageHelps = true;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // An option's value is the next argument or follows '='.
        const char* equals = strchr(argument, '=');
        const Option* option = findOption(argument);
        if (option == nullptr) {
            *used = i;  // the program's words start here
            return resultOk;
        }
        const char* value = "";
        if (option->takesValue) {
            if (equals) {
                value = equals + 1;
            } else if (i + 1 < argc && argv[i + 1] != nullptr) {
                value = argv[++i];
            } else {
                benchSetError("%s needs a value", option->name);
                return resultFailed;
            }
        } else if (equals) {
            benchSetError("%s takes no value", option->name);
            return resultFailed;
        }
        switch (option->kind) {
            case optionChip: {
                const ChipModel* model = findChipModel(value);
                if (model == nullptr) {
                    refuseChip(value);
                    return resultFailed;
                }
                settings->chipModel = model->name;
                break;
            }
            case optionImage:
                settings->imagePath = value;
                break;
            case optionTrace:
                settings->tracePath = value;
                break;
            case optionFault:
                if (parseFault(value, settings) != resultOk) {
                    return resultFailed;
                }
                break;
            case optionWiring:
                if (parseWiring(value, &settings->wiring) != resultOk) {
                    return resultFailed;
                }
                settings->wiringGiven = true;
                break;
            case optionSeed: {
                uint64_t seed = 0;
                if (!parseUnsigned(value, &seed) || seed > 0xFFFFFFFFu) {
                    benchSetError("bad seed %s: a number up to 4294967295", value);
                    return resultFailed;
                }
                settings->seed = static_cast<uint32_t>(seed);
                break;
            }
            case optionFourByteMode:
                settings->fourByteMode = true;
                break;
            case optionRealTime:
                settings->realTime = true;
                break;
            case optionListChips:
                settings->listChips = true;
                break;
            case optionHelp:
                settings->showHelp = true;
                break;
            case optionVersion:
                settings->showVersion = true;
                break;
            case optionTraceResolution:
                if (parseTraceUnit(value, &settings->traceUnitNs) != resultOk) {
                    return resultFailed;
                }
                break;
            case optionTraceLimit:
                if (parseTraceLimit(value, &settings->traceLimit) != resultOk) {
                    return resultFailed;
                }
                break;
        }
    }
    return resultOk;
}

bool benchDescribeChip(uint32_t index, char* text, uint32_t size) {
    if (index >= chipModelCount) {
        return false;
    }
    const ChipModel& model = chipModels[index];
    char rems[32] = "not supported";
    char rdid[32] = "not supported";
    if (model.hasRems) {
        snprintf(rems, sizeof rems, "%02Xh %02Xh", model.remsId[0], model.remsId[1]);
    }
    if (model.hasRdid) {
        snprintf(rdid, sizeof rdid, "%02Xh %02Xh %02Xh", model.jedecId[0], model.jedecId[1],
                 model.jedecId[2]);
    }
    // The names' column is as wide as the longest name, so that the columns
    // after it line up on every row.
    int nameWidth = 0;
    for (uint32_t i = 0; i < chipModelCount; ++i) {
        const int length = static_cast<int>(strlen(chipModels[i].name));
        nameWidth = length > nameWidth ? length : nameWidth;
    }
    snprintf(text, size, "%-*s %5u KiB  RES %02Xh  REMS %-13s  RDID %s", nameWidth, model.name,
             model.capacity / 1024, model.signature, rems, rdid);
    return true;
}

void benchListChips() {
    char line[128];
    for (uint32_t i = 0; benchDescribeChip(i, line, sizeof line); ++i) {
        printf("%s\n", line);
    }
}

