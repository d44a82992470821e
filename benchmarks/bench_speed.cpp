// How fast the emulated bench runs the program's own link code: port
// accesses per second, whole-chip reads in virtual time, and in real time
// the measured length of a whole-chip read against the sum of its delays.
// Then the whole program through its menu: read, write and verify of a whole
// chip, with the program's own CPU time set against that of the emulated
// port accesses it makes, so that any work it adds per byte shows. Both CPU
// times are the least of several runs, which the machine's other work
// cannot lower; benchmarks/instructions.sh counts instructions instead,
// which does not vary at all.
// Prints figures only; nothing here is a pass or fail.
//
//   bench_speed [--no-real-time]
//   bench_speed --menu-only write|verify|read   (for benchmarks/instructions.sh)

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "chip/commands.h"
#include "config/config.h"
#include "link/delay.h"
#include "link/port_lines.h"
#include "link/spi.h"
#include "bench_start.h"
#include "platform/bench/bench.h"
#include "platform/ports.h"
#include "platform/result.h"
#include "platform/timing.h"
#include "doubles/doubles.h"

namespace {

double cpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double secondsPerAccess;  // CPU time of one emulated port access, measured by rawAccesses

double seconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void configure(uint16_t delay) {
    resetConfig();
    PortSettings& port = programmerConfig.port;
    port.portBase = 0x378;
    port.sck = {0, 0};
    port.mosi = {1, 0};
    port.cs = {2, 0};
    port.enable = {3, 1};
    port.miso = {6, 0};
    port.initialByte = 0xFF;
    port.clockDelayUnits = delay;
}

bool startBench(const char* model, bool realTime) {
    if (!startBenchFor("bench_speed", model, realTime)) {
        return false;
    }
    calibrateDelay();
    resetLines();
    startLines();
    enableOn();
    return true;
}

struct ReadFigures {
    double wallSeconds;    // the read, measured
    uint64_t clocks;       // the bench's clock over the read, input clocks
    uint64_t accesses;     // port accesses of the read
};

ReadFigures readWholeChip() {
    uint32_t pages = benchMemorySize() / 256;
    uint64_t accessesBefore = benchAccessCount();
    uint64_t clockBefore = benchNow();
    double start = seconds();
    uint32_t sum = 0;
    for (uint32_t page = 0; page < pages; ++page) {
        readPage(static_cast<PageIndex>(page));
        sum += pageBuffer.bytes[page & 0xFF];
    }
    ReadFigures figures{seconds() - start, benchNow() - clockBefore, benchAccessCount() - accessesBefore};
    if (sum != pages * 0xFFu || benchViolationCount() != 0) {
        fprintf(stderr, "bench_speed: the read went wrong (%u violations)\n", benchViolationCount());
    }
    return figures;
}

// CPU seconds per raw access: the least over several batches, so that a
// batch slowed down by the machine's other work does not count.
double rawAccessCost(uint8_t low, uint8_t high, uint32_t* sink) {
    const uint32_t rounds = 5000000;
    double least = 1e9;
    for (int batch = 0; batch < 7; ++batch) {
        double start = cpuSeconds();
        for (uint32_t i = 0; i < rounds; ++i) {
            writePort(0x378, low);
            timingWait(1);
            *sink += readPort(0x379);
            writePort(0x378, high);
            timingWait(1);
        }
        double each = (cpuSeconds() - start) / (3.0 * rounds);
        least = each < least ? each : least;
    }
    return least;
}

void rawAccesses() {
    // SCK toggled on a selected, powered chip, with a MISO read in between:
    // the accesses of receiving bits with their (virtual) delays, without the
    // link code around them.
    startBench("W25X40", false);
    selectChip();
    sendByte(0x05);
    const uint32_t rounds = 50000000;
    uint8_t low = static_cast<uint8_t>(outputLatch & ~1u);
    uint8_t high = static_cast<uint8_t>(outputLatch | 1u);
    uint32_t sink = 0;
    double start = seconds();
    for (uint32_t i = 0; i < rounds; ++i) {
        writePort(0x378, low);
        timingWait(1);
        sink += readPort(0x379);
        writePort(0x378, high);
        timingWait(1);
    }
    double wall = seconds() - start;
    secondsPerAccess = rawAccessCost(low, high, &sink);
    printf("raw port accesses:        %.0f million/s (%u accesses in %.3f s, %u); least CPU "
           "%.2f ns each\n",
           3.0 * rounds / wall / 1e6, 3 * rounds, wall, sink & 1, secondsPerAccess * 1e9);
    benchStop();
}

// One menu command in sessions of the whole program, with its figures. The
// command runs several times and the least CPU time counts: the machine's
// other work only ever adds to it, so the least is the figure that holds
// still from run to run.
void measureCommand(const char* what, const char* model, const std::string& keys, int repeats) {
    double least = 1e9;
    double accesses = 0;
    bool done = true;
    for (int i = 0; i < repeats; ++i) {
        uint64_t accessesBefore = benchAccessCount();
        double start = cpuSeconds();
        SessionResult result = runSession(keys);
        double cpu = cpuSeconds() - start;
        least = cpu < least ? cpu : least;
        accesses = static_cast<double>(benchAccessCount() - accessesBefore);
        done = done && (result.output.find("complete") != std::string::npos ||
                        result.output.find("Verified OK") != std::string::npos);
    }
    double ports = accesses * secondsPerAccess;
    if (ports <= 0) {
        printf("%-8s %-6s through the menu: %.2f s CPU%s\n", model, what, least, done ? "" : " (FAILED)");
        return;
    }
    printf("%-8s %-6s through the menu: %.2f s CPU (least of %d), %.0f million accesses, "
           "program's own / port accesses %.3f%s\n",
           model, what, least, repeats, accesses / 1e6, (least - ports) / ports, done ? "" : " (FAILED)");
}

void menuTransfers(const char* onlyCommand) {
    char folder[] = "/tmp/pagewright-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr || chdir(folder) != 0) {
        perror("bench_speed");
        return;
    }
    std::ifstream config(PAGEWRIGHT_SOURCE_DIR "/examples/spicfg.txt", std::ios::binary);
    std::ofstream(std::string(folder) + "/spicfg.txt", std::ios::binary) << config.rdbuf();
    consoleReserve(2u << 20);
    for (const char* model : {"W25X40", "W25Q128"}) {
        if (onlyCommand && strcmp(model, "W25X40") != 0) {
            break;
        }
        BenchSettings settings;
        benchDefaultSettings(&settings);
        settings.chipModel = model;
        if (benchStart(&settings) != resultOk) {
            fprintf(stderr, "bench_speed: %s\n", benchError());
            return;
        }
        std::string image(benchMemorySize(), '\0');
        for (size_t i = 0; i < image.size(); ++i) {
            image[i] = static_cast<char>((i * 2654435761u) >> 13);
        }
        std::ofstream(std::string(folder) + "/image.bin", std::ios::binary) << image;
        if (onlyCommand && strcmp(onlyCommand, "write") != 0) {
            memcpy(benchMemory(), image.data(), image.size());  // as the write leaves it
        }
        int repeats = onlyCommand ? 1 : benchMemorySize() <= (1u << 20) ? 7 : 3;
        const struct {
            const char* what;
            const char* keys;
        } commands[] = {{"write", "5yimage.bin\rx"}, {"verify", "6image.bin\rx"}, {"read", "4back.bin\rx"}};
        for (const auto& command : commands) {
            if (onlyCommand == nullptr || strcmp(onlyCommand, command.what) == 0) {
                measureCommand(command.what, model, command.keys, repeats);
            }
        }
        benchStop();
    }
    std::string command = std::string("rm -rf '") + folder + "'";
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "bench_speed: cannot remove %s\n", folder);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && strcmp(argv[1], "--menu-only") == 0) {
        // One command of the W25X40 through the menu, once, and nothing
        // else: what benchmarks/instructions.sh counts.
        menuTransfers(argv[2]);
        return 0;
    }
    bool realTime = !(argc > 1 && strcmp(argv[1], "--no-real-time") == 0);
    configure(1);
    rawAccesses();

    uint64_t floorClocks = 0;
    for (const char* model : {"W25X40", "W25Q128"}) {
        if (!startBench(model, false)) {
            return 1;
        }
        ReadFigures f = readWholeChip();
        printf("%-8s virtual read: %.2f s for %u KiB, %.0f million accesses/s "
               "(%llu accesses, %.2f s of virtual time)\n",
               model, f.wallSeconds, benchMemorySize() / 1024, f.accesses / f.wallSeconds / 1e6,
               static_cast<unsigned long long>(f.accesses), f.clocks / 1193182.0);
        if (strcmp(model, "W25X40") == 0) {
            floorClocks = f.clocks;  // in virtual time the clock is the sum of the delays
        }
        benchStop();
    }

    if (realTime) {
        if (!startBench("W25X40", true)) {
            return 1;
        }
        ReadFigures f = readWholeChip();
        double floor = floorClocks / 1193182.0;
        printf("W25X40 real-time read at d=1: %.3f s, delays alone %.3f s, ratio %.4f\n", f.wallSeconds,
               floor, f.wallSeconds / floor);
        benchStop();
    }

    menuTransfers(nullptr);
    return 0;
}
