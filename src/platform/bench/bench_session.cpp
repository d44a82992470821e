// A session of the bench: its settings and options, the chip's memory (an
// image file mapped shared, so that every change is in the file however the
// process ends), start and stop.
//
// The image is locked for the session (flock), so that two benches never
// share one chip. A file cut short from outside would raise SIGBUS at the
// next access to the lost part; the bench catches that, gives the lost part
// fresh zeroed pages so the access completes, says so on standard error and
// raises SIGTERM, so that the program ends as when it is terminated from
// outside: lines safe, no half-made file, terminal restored.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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
    int imageFd;         // the image file, locked, -1 for memory only
    dev_t imageDevice;   // the image's file system and inode, which no data file may be
    ino_t imageInode;
    char imagePath[512];     // the image's name as given, for messages
    volatile sig_atomic_t imageLost;  // the image was cut short under the mapping
    bool busHandlerInstalled;         // onBusError is SIGBUS's handler
    struct sigaction previousBus;     // SIGBUS's handler before
    char error[256];
    bool usageHelps;  // after a refused option: the usage would help (false: the error says all)
};

Session session = {false, nullptr, nullptr, 0, -1, 0, 0, {}, 0, false, {}, {}, true};

void filesReset(uint64_t diskLimit) {
    fileCounters = FileCounters{};
    fileCounters.diskLimit = diskLimit;
    fileCounters.configHandle = -1;
}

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
    "                   it must hold exactly the part's capacity\n"
    "  --trace FILE     write a VCD trace of SCK, MOSI, MISO, CS and ENABLE to FILE\n"
    "  --trace-resolution UNIT\n"
    "                   the trace's time unit: 1us (default; opens fast in logic-analyser\n"
    "                   software), 100ns, 10ns or 1ns (exact times, for timing checks)\n"
    "  --trace-limit BYTES\n"
    "                   cut the trace at BYTES (K, M, G: KiB, MiB, GiB; default 64M;\n"
    "                   0: no limit)\n"
    "  --fault NAME     absent, no-wel, stuck-busy, slow, powered-down, create-fail,\n"
    "                   open-fail, read-fail, write-fail, disk-full[=BYTES],\n"
    "                   rename-fail, sync-fail, seek-fail, remove-fail; may repeat\n"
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

// A line for standard error that is safe in a signal handler: one write.
// On a terminal the line ends in CR LF, which shows right in raw mode too.
void writeNotice(const char* text, size_t length) {
    char line[768];
    const char* name = program_invocation_short_name;
    size_t used = 0;
    auto add = [&](const char* part, size_t count) {
        for (size_t i = 0; i < count && used < sizeof line - 2; ++i) {
            line[used++] = part[i];
        }
    };
    add(name, strlen(name));
    add(": ", 2);
    add(text, length);
    if (isatty(STDERR_FILENO)) {
        line[used++] = '\r';
    }
    line[used++] = '\n';
    ssize_t ignored = write(STDERR_FILENO, line, used);
    (void)ignored;  // nothing is left to tell a failure to
}

// Notes that the image was cut short and says so; safe in a signal handler.
void markImageLost() {
    session.imageLost = 1;
    char text[640] = "the image ";
    size_t used = strlen(text);
    for (const char* p = session.imagePath; *p && used < 560; ++p) {
        text[used++] = *p;
    }
    static const char rest[] = " was cut short from outside; the session ends";
    memcpy(text + used, rest, sizeof rest - 1);
    used += sizeof rest - 1;
    writeNotice(text, used);
}

// An image cut short while no access reached its lost part shows only in
// its size.
bool imageNowShort() {
    struct stat info;
    return session.imageFd >= 0 && !session.imageLost && fstat(session.imageFd, &info) == 0 &&
           static_cast<uint64_t>(info.st_size) < session.capacity;
}

void onBusError(int signal, siginfo_t* info, void* context) {
    uint8_t* address = static_cast<uint8_t*>(info->si_addr);
    if (session.memory == nullptr || address < session.memory ||
        address >= session.memory + session.capacity) {
        // Not the image: the handler before takes it when the access repeats.
        sigaction(SIGBUS, &session.previousBus, nullptr);
        if (session.previousBus.sa_flags & SA_SIGINFO) {
            session.previousBus.sa_sigaction(signal, info, context);
        } else if (session.previousBus.sa_handler != SIG_DFL &&
                   session.previousBus.sa_handler != SIG_IGN) {
            session.previousBus.sa_handler(signal);
        }
        return;
    }
    // The file ends before this page: the rest of the memory gets fresh
    // pages of its own, so the access completes, and the session ends.
    // The mapping starts on a page, so the page of the access is its offset
    // rounded down.
    size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t offset = static_cast<size_t>(address - session.memory) & ~(pageSize - 1);
    if (mmap(session.memory + offset, session.capacity - offset, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
        static const char text[] = "the image was cut short from outside and cannot be replaced";
        writeNotice(text, sizeof text - 1);
        _exit(2);
    }
    if (!session.imageLost) {
        markImageLost();
        raise(SIGTERM);
    }
}

void installBusHandler() {
    struct sigaction action = {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    session.busHandlerInstalled = sigaction(SIGBUS, &action, &session.previousBus) == 0;
}

void removeBusHandler() {
    if (session.busHandlerInstalled) {
        sigaction(SIGBUS, &session.previousBus, nullptr);
        session.busHandlerInstalled = false;
    }
}

void releaseMemory() {
    removeBusHandler();
    if (session.memory) {
        munmap(session.memory, session.capacity);
        session.memory = nullptr;
    }
    if (session.imageFd >= 0) {
        close(session.imageFd);  // and the lock with it
        session.imageFd = -1;
    }
}

// The chip's memory in the image file, mapped shared: what the chip writes is
// in the file's pages at once, and the kernel keeps them past a kill. The
// lock comes before the size check, so a bench that is still sizing a new
// image is never taken for one with a wrong size.
Result mapImage(const char* path, uint32_t capacity, const char* model) {
    bool created = false;
    // Without waiting on whatever the name is (a FIFO is then refused as
    // no regular file).
    int fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        created = fd >= 0;
    }
    if (fd < 0) {
        benchSetError("cannot open the image %s: %s", path, strerror(errno));
        return resultFailed;
    }
    auto refuse = [&]() {
        close(fd);
        if (created) {
            unlink(path);
        }
        return resultFailed;
    };
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            benchSetError("the image %s is in use by another bench; an image serves one at a time",
                          path);
        } else {
            benchSetError("cannot lock the image %s: %s", path, strerror(errno));
        }
        return refuse();
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        benchSetError("cannot read the image %s: %s", path, strerror(errno));
        return refuse();
    }
    if (created) {
        if (ftruncate(fd, capacity) != 0) {
            benchSetError("cannot size the image %s: %s", path, strerror(errno));
            return refuse();
        }
    } else if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) != capacity) {
        benchSetError("the image %s holds %lld bytes, but a %s holds %u", path,
                      static_cast<long long>(info.st_size), model, capacity);
        return refuse();
    }
    void* memory = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        benchSetError("cannot map the image %s: %s", path, strerror(errno));
        return refuse();
    }
    session.memory = static_cast<uint8_t*>(memory);
    session.capacity = capacity;
    session.imageFd = fd;
    session.imageDevice = info.st_dev;
    session.imageInode = info.st_ino;
    snprintf(session.imagePath, sizeof session.imagePath, "%s", path);
    session.imageLost = 0;
    installBusHandler();
    if (created) {
        memset(session.memory, 0xFF, capacity);  // an erased chip
    }
    return resultOk;
}

Result mapMemory(uint32_t capacity) {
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

bool isImageFile(uint64_t device, uint64_t inode) {
    return session.imageFd >= 0 && device == static_cast<uint64_t>(session.imageDevice) &&
           inode == static_cast<uint64_t>(session.imageInode);
}

const char* imageName() {
    return session.imageFd >= 0 ? session.imagePath : "";
}

void benchNotice(const char* format, ...) {
    char text[640];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length > 0) {
        writeNotice(text, static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length)
                                                                    : sizeof text - 1);
    }
}

bool benchImageLost() {
    if (imageNowShort()) {
        markImageLost();
    }
    return session.imageLost != 0;
}

void checkImageAtPowerUp() {
    if (imageNowShort()) {
        markImageLost();
        raise(SIGTERM);  // the session ends as at an access to the lost part
    }
}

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
    settings->traceUnitNs = benchDefaultTraceUnitNs;
    settings->traceLimit = benchDefaultTraceLimit;
}

const char* benchUsage() {
    return usageText;
}

bool benchUsageHelps() {
    return session.usageHelps;
}

namespace {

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
    session.usageHelps = false;
}

}  // namespace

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

Result benchParseLeadingOptions(int argc, char** argv, BenchSettings* settings, int* used) {
    *used = argc;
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
        {"--four-byte-mode", optionFourByteMode, false},
        {"--seed", optionSeed, true},
    };
    session.usageHelps = true;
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
            case optionSeed: {
                uint64_t seed = 0;
                if (!parseUnsigned(value, &seed) || seed > 0xFFFFFFFFu) {
                    benchSetError("bad seed %s: a number up to 4294967295", value);
                    return resultFailed;
                }
                settings->seed = static_cast<uint32_t>(seed);
                break;
            }
            case optionTraceLimit:
                if (parseTraceLimit(value, &settings->traceLimit) != resultOk) {
                    return resultFailed;
                }
                break;
            case optionFourByteMode:
                settings->fourByteMode = true;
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

void benchListChips() {
    char line[128];
    for (uint32_t i = 0; benchDescribeChip(i, line, sizeof line); ++i) {
        printf("%s\n", line);
    }
}

Result benchStart(const BenchSettings* settings) {
    benchStop();
    const char* name = settings->chipModel ? settings->chipModel : "W25X40";
    const ChipModel* model = findChipModel(name);
    if (model == nullptr) {
        benchSetError("unknown chip %s", name);
        return resultFailed;
    }
    // Before anything is opened: a trace written over the image would
    // replace the chip's memory.
    const BenchOutputFile written[] = {{"image", settings->imagePath},
                                       {"trace", settings->tracePath}};
    if (benchCheckOutputFiles(written, 2) != resultOk) {
        return resultFailed;
    }
    Result mapped = settings->imagePath ? mapImage(settings->imagePath, model->capacity, model->name)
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
    if (!benchLeaveInFourByteMode(settings->fourByteMode)) {
        benchSetError("--four-byte-mode: the %s has no 4-byte mode", model->name);
        chipRelease();
        releaseMemory();
        return resultFailed;
    }
    adapterReset(settings);
    uint32_t unitNs = settings->traceUnitNs != 0 ? settings->traceUnitNs : benchDefaultTraceUnitNs;
    uint64_t limit = settings->traceLimit == 0                   ? benchDefaultTraceLimit
                     : settings->traceLimit == benchNoTraceLimit ? 0
                                                                 : settings->traceLimit;
    if (settings->tracePath &&
        traceOpen(settings->tracePath, adapterPins(), chipMiso, unitNs, limit) != resultOk) {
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
    uint64_t limit = 0;
    if (traceWasCut(&limit)) {
        fprintf(stderr, "pagewright-sim: the trace reached its limit of %llu bytes and was cut "
                "(see --trace-limit)\n", static_cast<unsigned long long>(limit));
    }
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
