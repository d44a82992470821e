// Each speed figure of the program against the floor it is measured
// against: the program's own mandated waits, with port accesses taken as
// free, which is what the bench's virtual time counts for the same session.
//   1. write of a 16 MiB image with 64 KiB changed onto a W25Q128 that holds
//      the rest, virtual time, d = 2: against one read of the chip plus the
//      erases and programs the change needs (typical times, data bits);
//   2. the command line's read of a whole W25Q128 and of a whole W25Q256JV,
//      virtual time, d = 2: against their data bits alone, with and without
//      the settle delays;
//   3. native pagewright on the emulated ppdev, read of a W25X40 at d = 1,
//      wall time, with port accesses free and at 1 us each (an ISA-speed
//      port): against the same command on the bench in virtual time;
//   4. PAGEWRIGHT.COM on the emulated PC, command-line read and the menu's
//      key 4 of a W25X40, emulated time, at 33 and 100 MHz and at 0 and 1 us
//      a port access: against the same session on the bench;
//   5. the DOS command line's checksums, instructions a byte: its read's
//      beyond its blank's; and its instructions a byte beyond the menu's (the
//      checksums, the progress line and the rest of its own work);
//   6. the emulated PC's wall time for the command-line read;
//   7. the real-time bench: read and write of a W25X40 at d = 1 against
//      their floors, with the CPU time they took.
// Prints figures only; nothing here is a pass or fail.
//
//   floors [--quick] [--rows N,N...]
//     --quick: leaves out rows 3 and 7, which run for minutes of real time;
//     --rows: only the rows named (4 brings 5 and 6 with it)

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "doubles/doubles.h"
#include "bench_files.h"
#include "bench_start.h"
#include "platform/bench/bench.h"
#include "platform/result.h"
#include "platform/timing.h"

namespace {

constexpr double inputClockHz = timerInputClockHz;

double wallSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double cpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool startBench(const char* model, bool realTime) {
    return startBenchFor("floors", model, realTime);
}

// Seconds of the data bits of bytes at clock delay d: two phases a bit.
double dataSeconds(double bytes, int d) {
    return bytes * 16 * d / inputClockHz;
}

// The virtual seconds of a command session on the bench, the chip holding
// image.
double benchCommand(const char* model, const std::string& image, const std::vector<std::string>& words,
                    bool* ok) {
    if (!startBench(model, false)) {
        *ok = false;
        return 0;
    }
    memcpy(benchMemory(), image.data(), image.size() < benchMemorySize() ? image.size() : benchMemorySize());
    uint64_t start = benchNow();
    CommandResult result = runCommandSession(words);
    double seconds = (benchNow() - start) / inputClockHz;
    *ok = result.exitCode == 0;
    benchStop();
    return seconds;
}

double benchMenu(const std::string& image, const std::string& keys) {
    if (!startBench("W25X40", false)) {
        return 0;
    }
    memcpy(benchMemory(), image.data(), image.size());
    uint64_t start = benchNow();
    runSession(keys);
    double seconds = (benchNow() - start) / inputClockHz;
    benchStop();
    return seconds;
}

void patchedWrite() {
    const std::string patch = pattern(64u << 10, 11);
    const std::string other = pattern(16u << 20, 9);
    std::string whole = other;
    whole.replace(0x400800, patch.size(), patch);
    writeText("whole.bin", whole);
    bool ok = false;
    double seconds = benchCommand("W25Q128", other, {"--quiet", "write", "whole.bin"}, &ok);
    // The change reaches 0x400000..0x410FFF: the 64 KiB block at 0x400000
    // (150 ms) and the sector at 0x410000 (45 ms), then 272 pages at 0.7 ms
    // and their data bits; the read is the first pass over the chip.
    const double pages = 272;
    const double erases = 0.150 + 0.045;
    const double programs = pages * (0.0007 + dataSeconds(256 + 4, 2));
    const double floor = dataSeconds(16u << 20, 2) + erases + programs;
    printf("1. write of 16 MiB with 64 KiB changed, W25Q128, virtual time, d=2:\n");
    printf("   %.1f s%s; floor %.1f s (one read %.1f + erases %.3f + programs %.3f): %.3f x floor\n", seconds,
           ok ? "" : " (FAILED)", floor, dataSeconds(16u << 20, 2), erases, programs, seconds / floor);
}

// On the 16 MiB part of the other rows, and on a 32 MiB one, over which
// the settle delays weigh half as much.
void wholeRead() {
    // The session's three switches of ENABLE (off at start-up, on for the
    // chip, off at the end) each wait the settle delay, whatever the read.
    const double settle = 3 * 596658 / inputClockHz;
    printf("2. command-line read of a whole part, virtual time, d=2:\n");
    for (const auto& [chip, mib] : {std::pair<const char*, uint32_t>{"W25Q128", 16}, {"W25Q256JV", 32}}) {
        bool ok = false;
        std::string image = pattern(mib << 20, 3);
        double seconds = benchCommand(chip, image, {"--quiet", "read", "back.bin"}, &ok);
        double floor = dataSeconds(mib << 20, 2);
        printf("   %s: %.1f s%s; its data bits alone %.1f s: %.4f x; beside the settle delays (%.3f s): %.4f x\n",
               chip, seconds, ok ? "" : " (FAILED)", floor, seconds / floor, settle, (seconds - settle) / floor);
    }
}

// Runs a shell command in the folder; its wall seconds, -1 when it failed.
double shell(const std::string& folder, const std::string& command) {
    std::string line = "cd '" + folder + "' && " + command + " >out 2>err </dev/null";
    double start = wallSeconds();
    int status = system(line.c_str());
    double seconds = wallSeconds() - start;
    return status == 0 ? seconds : -1;
}

void nativeOnEmulatedPpdev(const std::string& folder) {
    writeText(folder + "/spicfg.txt", exampleWithDelay("0001"));
    writeText("spicfg.txt", exampleWithDelay("0001"));  // the floor's, on the bench here
    const std::string image = pattern(512u << 10, 4);
    writeText(folder + "/chip.bin", image);
    bool ok = false;
    double floor = benchCommand("W25X40", image, {"--quiet", "read", "floor.bin"}, &ok);
    printf("3. native pagewright on the emulated ppdev, read of a W25X40 at d=1, wall time; floor %.3f s%s:\n",
           floor, ok ? "" : " (FAILED)");
    const std::string tool = std::string("PAGEWRIGHT_PPDEV_LIBRARY='") + PAGEWRIGHT_PPDEV_LIBRARY + "' '" +
                             PAGEWRIGHT_SOURCE_DIR "/tools/with-emulated-ppdev' --image chip.bin";
    // The tool's own start (a shell script that puts the library under the
    // command), the least of three runs with a command that does nothing:
    // the second figure leaves it out, so as to be the program's alone.
    double start = 1e9;
    for (int run = 0; run < 3; ++run) {
        double seconds = shell(folder, tool + " -- true");
        start = seconds >= 0 && seconds < start ? seconds : start;
    }
    for (const char* accessNs : {"0", "1000"}) {
        std::string cost = strcmp(accessNs, "0") != 0 ? std::string(" --access-ns ") + accessNs : "";
        double seconds = shell(folder, tool + cost + " -- '" PAGEWRIGHT_BIN "' --quiet read fw.bin");
        bool same = readText(folder + "/fw.bin") == image;
        printf("   port access %4s ns: %.3f s: %.3f x floor; without the tool's own start (%.3f s): %.3f x%s\n",
               accessNs, seconds, seconds / floor, start, (seconds - start) / floor,
               seconds < 0 || !same ? " (FAILED)" : "");
    }
}

struct PcRun {
    double wall;
    unsigned long long instructions;
    unsigned long long inputClocks;
    bool ok;
};

// PAGEWRIGHT.COM with words as its command tail (none: the menu, keys on
// its input), the chip holding chip.bin.
PcRun onPc(const std::string& folder, const char* mhz, const char* accessNs, const std::string& input,
           const std::string& words) {
    std::string cost = strcmp(accessNs, "0") != 0 ? std::string(" --access-ns ") + accessNs : "";
    std::string command = "printf '" + input + "' | '" PAGEWRIGHT_DOS_SIM_BIN "' --cpu-mhz " + mhz + cost +
                          " --report-pc-state --image chip.bin '" PAGEWRIGHT_DOS_COM "' " + words;
    std::string line = "cd '" + folder + "' && " + command + " >out 2>err";
    double start = wallSeconds();
    int status = system(line.c_str());
    PcRun run = {wallSeconds() - start, 0, 0, status == 0};
    std::string report = readText(folder + "/err");
    for (size_t at = report.find("pc: "); at != std::string::npos; at = report.find("pc: ", at + 1)) {
        unsigned long long accesses;
        sscanf(report.c_str() + at, "pc: %llu instructions, %llu input clocks, %llu port accesses", &run.instructions,
               &run.inputClocks, &accesses);
    }
    return run;
}

void dosFigures(const std::string& folder) {
    const std::string image = pattern(512u << 10, 6);
    for (const char* delay : {"0002", "0001"}) {
        writeText(folder + "/spicfg.txt", exampleWithDelay(delay));
        writeText("spicfg.txt", exampleWithDelay(delay));
        bool ok = false;
        double commandFloor = benchCommand("W25X40", image, {"--quiet", "read", "floor.bin"}, &ok);
        double menuFloor = benchMenu(image, "4floor.bin\rxq");
        printf("4. PAGEWRIGHT.COM read of a W25X40 at d=%c, emulated time: floors %.3f s (command), %.3f s (menu)\n",
               delay[3], commandFloor, menuFloor);
        for (const char* mhz : {"33", "100"}) {
            for (const char* accessNs : {"0", "1000"}) {
                writeText(folder + "/chip.bin", image);
                PcRun command = onPc(folder, mhz, accessNs, "", "read ALL.BIN");
                PcRun menu = onPc(folder, mhz, accessNs, "4ALL.BIN\\rxq", "");
                double commandSeconds = command.inputClocks / inputClockHz;
                double menuSeconds = menu.inputClocks / inputClockHz;
                printf("   %3s MHz, port access %4s ns: command %.3f s = %.3f x floor%s, menu %.3f s = %.3f x floor%s\n",
                       mhz, accessNs, commandSeconds, commandSeconds / commandFloor, command.ok ? "" : " (FAILED)",
                       menuSeconds, menuSeconds / menuFloor, menu.ok ? "" : " (FAILED)");
                if (strcmp(delay, "0002") == 0 && strcmp(mhz, "33") == 0 && strcmp(accessNs, "0") == 0) {
                    printf("5.   the command line's instructions beyond the menu's: %.1f a byte "
                           "(%llu against %llu; its waits are the shorter)\n",
                           (static_cast<double>(command.instructions) - static_cast<double>(menu.instructions)) /
                               (512 << 10),
                           command.instructions, menu.instructions);
                    // The checksums alone: read against blank, which reads
                    // the same bits without them (of an erased chip, which
                    // blank reads to its end), over the whole chip less over
                    // its first 64 KiB, so that what each command does once
                    // cancels out.
                    writeText(folder + "/chip.bin", std::string(512u << 10, '\xFF'));
                    PcRun readAll = onPc(folder, mhz, accessNs, "", "read ERASED.BIN");
                    PcRun blank = onPc(folder, mhz, accessNs, "", "blank");
                    PcRun readPart = onPc(folder, mhz, accessNs, "", "--length 65536 read PART.BIN");
                    PcRun blankPart = onPc(folder, mhz, accessNs, "", "--length 65536 blank");
                    writeText(folder + "/chip.bin", image);
                    const double beyond = (static_cast<double>(readAll.instructions) - blank.instructions) -
                                          (static_cast<double>(readPart.instructions) - blankPart.instructions);
                    printf("5.   the command line's checksums (CRC-32 + SHA-256): %.1f instructions a byte "
                           "(its read's beyond its blank's)\n",
                           beyond / ((512 - 64) << 10));
                    printf("6.   wall time on the emulated PC: command %.2f s, menu %.2f s\n", command.wall, menu.wall);
                }
            }
        }
    }
}

void realTimeBench() {
    writeText("spicfg.txt", exampleWithDelay("0001"));
    const std::string image = pattern(512u << 10, 8);
    const std::string other = pattern(512u << 10, 12);
    writeText("image.bin", image);
    bool ok = false;
    double readFloor = benchCommand("W25X40", image, {"--quiet", "read", "back.bin"}, &ok);
    double writeFloor = benchCommand("W25X40", other, {"--quiet", "write", "image.bin"}, &ok);
    printf("7. the real-time bench, W25X40 at d=1:\n");
    const struct {
        const char* what;
        const std::string* before;
        std::vector<std::string> words;
        double floor;
    } runs[] = {{"read ", &image, {"--quiet", "read", "back.bin"}, readFloor},
                {"write", &other, {"--quiet", "write", "image.bin"}, writeFloor}};
    for (const auto& run : runs) {
        if (!startBench("W25X40", true)) {
            return;
        }
        memcpy(benchMemory(), run.before->data(), run.before->size());
        double wall = wallSeconds();
        double cpu = cpuSeconds();
        CommandResult result = runCommandSession(run.words);
        wall = wallSeconds() - wall;
        cpu = cpuSeconds() - cpu;
        uint64_t slept = benchSleptNs();
        benchStop();
        printf("   %s %.3f s, floor %.3f s: %.4f x floor; CPU %.2f s, slept %.2f s%s\n", run.what, wall, run.floor,
               wall / run.floor, cpu, slept / 1e9, result.exitCode == 0 ? "" : " (FAILED)");
    }
}

// Whether row n is to be run: rows is "" for all of them, else a list of
// row numbers such as "2,3".
bool wanted(const char* rows, char n) {
    return rows[0] == '\0' || strchr(rows, n) != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    const char* rows = "";
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            rows = argv[++i];
        } else {
            fprintf(stderr, "usage: floors [--quick] [--rows N,N...]\n");
            return 2;
        }
    }
    char folder[] = "/tmp/pagewright-floors-XXXXXX";
    if (mkdtemp(folder) == nullptr || chdir(folder) != 0) {
        perror("floors");
        return 1;
    }
    std::string pcFolder = std::string(folder) + "/pc";
    std::string ppdevFolder = std::string(folder) + "/ppdev";
    if (system(("mkdir -p '" + pcFolder + "' '" + ppdevFolder + "'").c_str()) != 0) {
        return 1;
    }
    consoleReserve(64u << 20);
    writeText("spicfg.txt", exampleWithDelay("0002"));
    if (wanted(rows, '1')) {
        patchedWrite();
    }
    if (wanted(rows, '2')) {
        wholeRead();
    }
    if (!quick && wanted(rows, '3')) {
        nativeOnEmulatedPpdev(ppdevFolder);
    }
    if (wanted(rows, '4')) {
        dosFigures(pcFolder);
    }
    if (!quick && wanted(rows, '7')) {
        realTimeBench();
    }
    std::string cleanup = std::string("rm -rf '") + folder + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
