// The DOS program's own speed, on the emulated PC: PAGEWRIGHT.COM on
// pagewright-dos-sim reads a whole W25X40 (512 KiB) into a file, and again
// only starts and quits. The figures, for each processor clock:
//   - instructions per bit on the wire, over the whole read session;
//   - the session's emulated time against its floor: the same session on
//     the bench in virtual time, where a delay unit is exactly one timer
//     input clock, so that it lasts the specified delays alone;
//   - the wall time of the session, and what the emulator runs a second;
//   - the wall time of the same read from the command line, into a file
//     that is not there before.
// Wall times are the median of five runs (the machine may be shared).
//
// Each at the example configuration's clock delay (d = 2) and at d = 1,
// where the program's own instructions weigh the most.
//
// usage: dos_sim_speed [PAGEWRIGHT.COM [CPU-MHZ]...]   (default: 33 and 100)

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_files.h"
#include "doubles/doubles.h"
#include "platform/bench/bench.h"
#include "platform/result.h"

namespace {

constexpr double inputClockHz = 1193182.0;
const char* const readKeys = "4all.bin\rxq";

struct Figures {
    double seconds;
    unsigned long long instructions;
    unsigned long long inputClocks;
    unsigned long long portAccesses;
    bool ok;
};

constexpr int wallRuns = 5;

// One run of the program with keys on its input and words as its command
// tail (none: the menu). The keys come from a file, all there from the
// start: through a pipe, keys that come late for the program's first look
// at the keyboard would change what it does, and its emulated time.
Figures runOnPc(const std::string& folder, const std::string& program, const std::string& mhz,
                const std::string& keys, const std::string& words = "") {
    std::ofstream(folder + "/keys", std::ios::binary) << keys;
    std::string command = "cd '" + folder + "' && rm -f command.bin COMMAND.BIN && '" PAGEWRIGHT_DOS_SIM_BIN
                          "' --cpu-mhz " + mhz + " --report-pc-state '" + program + "' " + words +
                          " < keys > out 2> err";
    auto start = std::chrono::steady_clock::now();
    int status = system(command.c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Figures figures = {seconds, 0, 0, 0, status == 0};
    std::string report = readText(folder + "/err");
    size_t at = report.find("pc: ");
    while (at != std::string::npos) {
        unsigned long long instructions, clocks, accesses;
        if (sscanf(report.c_str() + at, "pc: %llu instructions, %llu input clocks, %llu port accesses",
                   &instructions, &clocks, &accesses) == 3) {
            figures.instructions = instructions;
            figures.inputClocks = clocks;
            figures.portAccesses = accesses;
        }
        at = report.find("pc: ", at + 1);
    }
    return figures;
}

// wallRuns runs: their median wall time, and the first run's emulated
// figures, which every run should repeat (each finds the folder as the
// first did); it is said when they do not.
Figures medianOnPc(const std::string& folder, const std::string& program, const std::string& mhz,
                   const std::string& keys, const std::string& words = "") {
    std::vector<double> seconds;
    Figures first = runOnPc(folder, program, mhz, keys, words);
    seconds.push_back(first.seconds);
    unsigned long long fewest = first.instructions, most = first.instructions;
    for (int i = 1; i < wallRuns && first.ok; ++i) {
        Figures again = runOnPc(folder, program, mhz, keys, words);
        first.ok = again.ok;
        seconds.push_back(again.seconds);
        fewest = std::min(fewest, again.instructions);
        most = std::max(most, again.instructions);
    }
    if (most != fewest) {
        fprintf(stderr, "dos_sim_speed: at %s MHz, %s: the runs took %llu to %llu instructions\n", mhz.c_str(),
                words.empty() ? "the menu" : words.c_str(), fewest, most);
    }
    std::sort(seconds.begin(), seconds.end());
    first.seconds = seconds[seconds.size() / 2];
    return first;
}

struct Floor {
    unsigned long long inputClocks;  // the bench's virtual clock over the session
    unsigned long long bits;         // bits on the wire
    unsigned long long portAccesses;
    bool ok;
};

// The same session on the bench, in this process, in virtual time. Every
// bit is three port accesses (MOSI or the MISO sample, SCK low, SCK high);
// besides them there are two CS changes a select cycle and a few ENABLE
// changes, which are left out of the bits.
Floor floorSession(const std::string& folder) {
    Floor floor = {0, 0, 0, false};
    char previous[4096];
    if (getcwd(previous, sizeof previous) == nullptr || chdir(folder.c_str()) != 0) {
        return floor;
    }
    BenchSettings settings;
    benchDefaultSettings(&settings);
    if (benchStart(&settings) == resultOk) {
        SessionResult result = runSession(readKeys);
        floor.inputClocks = benchNow();
        floor.portAccesses = benchAccessCount();
        floor.bits = (floor.portAccesses - 2ull * benchSelectCycles()) / 3;
        floor.ok = result.output.find("complete") != std::string::npos && benchViolationCount() == 0;
        benchStop();
    }
    if (chdir(previous) != 0) {
        floor.ok = false;
    }
    return floor;
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = argc > 1 ? argv[1] : PAGEWRIGHT_DOS_COM;
    std::vector<std::string> speeds;
    for (int i = 2; i < argc; ++i) {
        speeds.push_back(argv[i]);
    }
    if (speeds.empty()) {
        speeds = {"33", "100"};
    }
    struct stat info;
    if (program.empty() || stat(program.c_str(), &info) != 0 || stat(PAGEWRIGHT_DOS_SIM_BIN, &info) != 0) {
        fprintf(stderr, "dos_sim_speed: needs pagewright-dos-sim and PAGEWRIGHT.COM "
                        "(usage: dos_sim_speed [PAGEWRIGHT.COM [MHZ]...])\n");
        return 2;
    }
    if (program[0] != '/') {
        char here[4096];
        if (getcwd(here, sizeof here) == nullptr) {
            return 2;
        }
        program = std::string(here) + "/" + program;
    }
    char folderName[] = "/tmp/pagewright-dos-speed-XXXXXX";
    if (mkdtemp(folderName) == nullptr) {
        return 2;
    }
    std::string folder = folderName;
    std::string example = readText(PAGEWRIGHT_SOURCE_DIR "/examples/spicfg.txt");
    const std::string delayField = "Clock delay &$0002";
    size_t delayAt = example.find(delayField);
    if (delayAt == std::string::npos) {
        fprintf(stderr, "dos_sim_speed: the example configuration has no clock delay 0002\n");
        return 2;
    }
    consoleReserve(1u << 20);
    bool failed = false;
    for (const char* delay : {"0002", "0001"}) {
        std::string config = example;
        config.replace(delayAt, delayField.size(), std::string("Clock delay &$") + delay);
        std::ofstream(folder + "/spicfg.txt", std::ios::binary) << config;
        Floor floor = floorSession(folder);
        if (!floor.ok) {
            fprintf(stderr, "dos_sim_speed: the session on the bench failed\n");
            return 1;
        }
        double floorSeconds = floor.inputClocks / inputClockHz;
        printf("clock delay %s: a whole W25X40 (512 KiB) read session, %llu bits on the wire, %llu port accesses\n",
               delay, floor.bits, floor.portAccesses);
        printf("  floor (the bench, virtual time): %.3f s of delays\n", floorSeconds);
        for (const std::string& mhz : speeds) {
            Figures start = medianOnPc(folder, program, mhz, "q");
            Figures read = medianOnPc(folder, program, mhz, readKeys);
            Figures command = medianOnPc(folder, program, mhz, "", "read COMMAND.BIN");
            if (!start.ok || !read.ok || !command.ok) {
                fprintf(stderr, "dos_sim_speed: a run at %s MHz failed\n", mhz.c_str());
                failed = true;
                continue;
            }
            double emulated = read.inputClocks / inputClockHz;
            double transferSeconds = read.seconds - start.seconds;
            printf("  PAGEWRIGHT.COM on the emulated PC at %s MHz:\n", mhz.c_str());
            printf("    instructions per bit:   %8.1f (%llu instructions, %llu port accesses)\n",
                   static_cast<double>(read.instructions) / floor.bits, read.instructions, read.portAccesses);
            printf("    emulated time:          %8.3f s, %.2f times the floor\n", emulated, emulated / floorSeconds);
            printf("    wall time:              %8.2f s (start-up and quit alone %.2f s)\n", read.seconds,
                   start.seconds);
            printf("    during the transfer:    %8.1f M instructions/s, %8.2f M port accesses/s\n",
                   (read.instructions - start.instructions) / transferSeconds / 1e6,
                   read.portAccesses / transferSeconds / 1e6);
            printf("    command-line read:      %8.2f s wall, %.3f s emulated (%llu instructions)\n", command.seconds,
                   command.inputClocks / inputClockHz, command.instructions);
        }
    }
    std::string cleanUp = "rm -rf '" + folder + "'";
    if (system(cleanUp.c_str()) != 0 || failed) {
        return 1;
    }
    return 0;
}
