// A session of the bench: its settings and options, the chip's memory (an
// image file mapped shared, so that every change is in the file however the
// process ends), start and stop.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/bench/bench_internal.h"
#include "platform/result.h"

namespace {

struct Session {
    bool running;
    const ChipModel* model;
    uint8_t* memory;     // the mapping of capacity bytes
    uint32_t capacity;   // bytes mapped
    int imageFd;         // the image file, -1 for memory only
    char error[256];
};

Session session = {false, nullptr, nullptr, 0, -1, {}};

void filesReset(uint64_t diskLimit) {
    fileCounters = FileCounters{};
    fileCounters.diskLimit = diskLimit;
    fileCounters.configHandle = -1;
}

struct FaultName {
    const char* name;
    uint32_t fault;
};

const FaultName faultNames[] = {
    {"absent", faultAbsent},           {"no-wel", faultNoWel},
    {"stuck-busy", faultStuckBusy},    {"slow", faultSlow},
    {"powered-down", faultPoweredDown}, {"create-fail", faultCreateFail},
    {"open-fail", faultOpenFail},      {"read-fail", faultReadFail},
    {"write-fail", faultWriteFail},    {"disk-full", faultDiskFull},
    {"rename-fail", faultRenameFail},  {"sync-fail", faultSyncFail},
    {"seek-fail", faultSeekFail},      {"remove-fail", faultRemoveFail},
};

const char* const lineNames[benchLineCount] = {"sck", "mosi", "cs", "enable", "miso"};

const char usageText[] =
    "usage: pagewright-sim [--chip MODEL] [--image FILE] [--trace FILE] [--fault NAME]...\n"
    "                      [--wiring LINES] [--real-time]\n"
    "       pagewright-sim --list-chips\n"
    "       pagewright-sim --help\n"
    "       pagewright-sim --version\n"
    "\n"
    "Runs the programmer on an emulated adapter and chip. spicfg.txt is read from\n"
    "the current directory as by pagewright.\n"
    "\n"
    "  --chip MODEL     the emulated part (default W25X40); see --list-chips\n"
    "  --image FILE     keep the chip's memory in FILE, created erased when missing;\n"
    "                   it must hold exactly the part's capacity\n"
    "  --trace FILE     write a VCD trace of SCK, MOSI, MISO, CS and ENABLE to FILE\n"
    "  --fault NAME     absent, no-wel, stuck-busy, slow, powered-down, create-fail,\n"
    "                   open-fail, read-fail, write-fail, disk-full[=BYTES],\n"
    "                   rename-fail, sync-fail, seek-fail, remove-fail; may repeat\n"
    "  --wiring LINES   the adapter's wiring instead of spicfg.txt's, all five lines:\n"
    "                   sck=0,mosi=1,cs=2,enable=3:inv,miso=6 (:inv inverts a line)\n"
    "  --real-time      every delay takes its real time (default: virtual time)\n";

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

uint8_t parseFault(const char* text, BenchSettings* settings) {
    if (text == nullptr) {
        benchSetError("--fault needs a name");
        return resultFailed;
    }
    const char* equals = strchr(text, '=');
    size_t length = equals ? static_cast<size_t>(equals - text) : strlen(text);
    for (const FaultName& entry : faultNames) {
        if (strlen(entry.name) == length && strncmp(entry.name, text, length) == 0) {
            if (equals) {
                if (entry.fault != faultDiskFull || !parseUnsigned(equals + 1, &settings->diskLimit)) {
                    benchSetError("bad fault %s", text);
                    return resultFailed;
                }
            }
            settings->faults |= entry.fault;
            return resultOk;
        }
    }
    benchSetError("unknown fault %s", text);
    return resultFailed;
}

uint8_t parseWiring(const char* text, BenchWiring* wiring) {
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

void releaseMemory() {
    if (session.memory) {
        munmap(session.memory, session.capacity);
        session.memory = nullptr;
    }
    if (session.imageFd >= 0) {
        close(session.imageFd);
        session.imageFd = -1;
    }
}

// The chip's memory in the image file, mapped shared: what the chip writes is
// in the file's pages at once, and the kernel keeps them past a kill.
uint8_t mapImage(const char* path, uint32_t capacity, const char* model) {
    bool created = false;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        created = fd >= 0;
    }
    if (fd < 0) {
        benchSetError("cannot open the image %s: %s", path, strerror(errno));
        return resultFailed;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        benchSetError("cannot read the image %s: %s", path, strerror(errno));
        close(fd);
        return resultFailed;
    }
    if (created) {
        if (ftruncate(fd, capacity) != 0) {
            benchSetError("cannot size the image %s: %s", path, strerror(errno));
            close(fd);
            unlink(path);
            return resultFailed;
        }
    } else if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) != capacity) {
        benchSetError("the image %s holds %lld bytes, but a %s holds %u", path,
                      static_cast<long long>(info.st_size), model, capacity);
        close(fd);
        return resultFailed;
    }
    void* memory = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        benchSetError("cannot map the image %s: %s", path, strerror(errno));
        close(fd);
        return resultFailed;
    }
    session.memory = static_cast<uint8_t*>(memory);
    session.capacity = capacity;
    session.imageFd = fd;
    if (created) {
        memset(session.memory, 0xFF, capacity);  // an erased chip
    }
    return resultOk;
}

uint8_t mapMemory(uint32_t capacity) {
    void* memory = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        benchSetError("cannot allocate %u bytes for the chip: %s", capacity, strerror(errno));
        return resultFailed;
    }
    session.memory = static_cast<uint8_t*>(memory);
    session.capacity = capacity;
    memset(session.memory, 0xFF, capacity);
    return resultOk;
}

}  // namespace

FileCounters fileCounters;

void benchSetDiskLimit(uint64_t bytes) {
    fileCounters.diskLimit = bytes;
    fileCounters.written = 0;
}

uint32_t benchFileCalls(BenchFileCall kind) {
    return kind < benchFileCallKinds ? fileCounters.calls[kind] : 0;
}

uint64_t benchBytesWritten() {
    return fileCounters.written;
}

void benchSetError(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(session.error, sizeof session.error, format, arguments);
    va_end(arguments);
}

const char* benchError() {
    return session.error;
}

void benchDefaultSettings(BenchSettings* settings) {
    memset(settings, 0, sizeof *settings);
    settings->chipModel = "W25X40";
}

const char* benchUsage() {
    return usageText;
}

uint8_t benchParseOptions(int argc, char** argv, BenchSettings* settings) {
    enum OptionKind { optionChip, optionImage, optionTrace, optionFault, optionWiring, optionRealTime,
                      optionListChips, optionHelp, optionVersion };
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
    };
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // An option's value is the next argument or follows '='.
        const char* equals = strchr(argument, '=');
        size_t length = equals ? static_cast<size_t>(equals - argument) : strlen(argument);
        const Option* option = nullptr;
        for (const Option& candidate : options) {
            if (strlen(candidate.name) == length && strncmp(candidate.name, argument, length) == 0) {
                option = &candidate;
            }
        }
        if (option == nullptr) {
            benchSetError("unknown option %s", argument);
            return resultFailed;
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
            case optionChip:
                if (findChipModel(value) == nullptr) {
                    benchSetError("unknown chip %s (see --list-chips)", value);
                    return resultFailed;
                }
                settings->chipModel = value;
                break;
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
    snprintf(text, size, "%-10s %5u KiB  RES %02Xh  REMS %-13s  RDID %s", model.name,
             model.capacity / 1024, model.signature, rems, rdid);
    return true;
}

uint8_t benchStart(const BenchSettings* settings) {
    benchStop();
    const char* name = settings->chipModel ? settings->chipModel : "W25X40";
    const ChipModel* model = findChipModel(name);
    if (model == nullptr) {
        benchSetError("unknown chip %s", name);
        return resultFailed;
    }
    uint8_t mapped = settings->imagePath ? mapImage(settings->imagePath, model->capacity, model->name)
                                         : mapMemory(model->capacity);
    if (mapped != resultOk) {
        return resultFailed;
    }
    session.model = model;
    clockStart(settings->realTime, settings->hostTime);
    violationsReset();
    benchFaults = settings->faults;
    filesReset(settings->diskLimit);
    chipReset(model, session.memory);
    adapterReset(settings);
    if (settings->tracePath && traceOpen(settings->tracePath, adapterPins(), chipMiso) != resultOk) {
        chipRelease();
        releaseMemory();
        return resultFailed;
    }
    session.running = true;
    session.error[0] = '\0';
    return resultOk;
}

void benchStop() {
    if (!session.running) {
        return;
    }
    traceClose();
    benchRecordAccesses(nullptr, 0);
    chipRelease();
    releaseMemory();
    session.running = false;
}

bool benchRunning() {
    return session.running;
}

void benchReportViolations() {
    uint32_t count = benchViolationCount();
    if (count == 0) {
        return;
    }
    fprintf(stderr, "pagewright-sim: %u timing violation%s\n", count, count == 1 ? "" : "s");
    for (uint32_t i = 0; i < count && i < benchViolationsKept; ++i) {
        fprintf(stderr, "  %s\n", benchViolation(i));
    }
    if (count > benchViolationsKept) {
        fprintf(stderr, "  ... and %u more\n", count - benchViolationsKept);
    }
}
