// The command line against the menu, on the bench, in the bench's virtual
// time unless said otherwise:
//   - write of a 1 MiB image onto a 16 MiB W25Q128 that holds other data,
//     against menu keys 7, then 5, then 6;
//   - the same write onto an erased chip, which needs no erase;
//   - write --start of 64 KiB into a W25Q128 full of data, against the
//     menu's erase and rewrite of the whole chip (keys 7, then 5);
//   - a whole write of that chip's image with those 64 KiB changed, which
//     erases only the sectors they reach, against write --erase, which
//     erases the whole chip first;
//   - read of a whole W25X40 against key 4 at clock delay 1 in real time:
//     the command's time over the menu's.
// Prints figures only; nothing here is a pass or fail.
//
//   command_speed [--no-real-time]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

bool startBench(const char* model, bool realTime) {
    return startBenchFor("command_speed", model, realTime);
}

double virtualSeconds(uint64_t clocks) {
    return static_cast<double>(clocks) / timerInputClockHz;
}

double wallSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The chip before a run: other data all over it, or erased.
void fill(bool otherData) {
    static const std::string other = pattern(16u << 20, 9);
    if (otherData) {
        memcpy(benchMemory(), other.data(), benchMemorySize());
    } else {
        memset(benchMemory(), 0xFF, benchMemorySize());
    }
}

// Virtual seconds of the menu's 7, 5, 6 and of the write command, on a
// W25Q128 that holds other data or is erased.
void writeAgainstMenu(bool otherData) {
    if (!startBench("W25Q128", false)) {
        return;
    }
    fill(otherData);
    uint64_t start = benchNow();
    SessionResult menu = runSession("7yx5yimage.bin\rx6image.bin\rxq");
    double menuSeconds = virtualSeconds(benchNow() - start);
    bool menuOk = menu.output.find("Verified OK") != std::string::npos;
    fill(otherData);
    start = benchNow();
    CommandResult command = runCommandSession({"write", "image.bin"});
    double commandSeconds = virtualSeconds(benchNow() - start);
    benchStop();
    printf("write 1 MiB onto a W25Q128 %s:\n", otherData ? "that holds other data" : "that is erased");
    printf("  menu keys 7, 5, 6     %8.1f s%s\n", menuSeconds, menuOk ? "" : "  (did not verify)");
    printf("  write image.bin       %8.1f s  (exit %u)  %.2f of the menu's\n", commandSeconds,
           command.exitCode, commandSeconds / menuSeconds);
    std::string line = command.out.substr(0, command.out.find(", CRC-32"));
    printf("    %s\n", line.c_str());
}

// Virtual seconds of 64 KiB written at 0x400800 (neither end on a sector)
// into a W25Q128 full of data, by write --start and by the menu's way:
// the whole chip erased (key 7) and the whole image with the 64 KiB in it
// written (key 5).
void rangeAgainstWholeChip() {
    if (!startBench("W25Q128", false)) {
        return;
    }
    const uint32_t at = 0x400800;
    const std::string patch = pattern(64u << 10, 11);
    fill(true);
    std::string whole(reinterpret_cast<const char*>(benchMemory()), benchMemorySize());
    whole.replace(at, patch.size(), patch);
    writeText("patch.bin", patch);
    writeText("whole.bin", whole);
    uint64_t start = benchNow();
    SessionResult menu = runSession("7yx5ywhole.bin\rxq");
    double menuSeconds = virtualSeconds(benchNow() - start);
    bool menuOk = memcmp(benchMemory(), whole.data(), whole.size()) == 0;
    fill(true);
    start = benchNow();
    CommandResult command = runCommandSession({"write", "--start", "0x400800", "patch.bin"});
    double commandSeconds = virtualSeconds(benchNow() - start);
    bool commandOk = memcmp(benchMemory(), whole.data(), whole.size()) == 0;
    benchStop();
    printf("64 KiB at 00400800h into a W25Q128 full of data:\n");
    printf("  menu keys 7, 5 (whole image)  %8.1f s%s\n", menuSeconds, menuOk ? "" : "  (chip not as expected)");
    printf("  write --start 0x400800        %8.1f s  (exit %u)  %.3f of the menu's%s\n", commandSeconds,
           command.exitCode, commandSeconds / menuSeconds, commandOk ? "" : "  (chip not as expected)");
    std::string line = command.out.substr(0, command.out.find(", CRC-32"));
    printf("    %s\n", line.c_str());
    (void)menu;
}

// Virtual seconds of a whole write of a W25Q128's image in which 64 KiB at
// 0x400800 changed: by the sectors that need an erase, and with --erase.
void patchedImageAgainstChipErase() {
    if (!startBench("W25Q128", false)) {
        return;
    }
    const std::string patch = pattern(64u << 10, 11);
    fill(true);
    std::string whole(reinterpret_cast<const char*>(benchMemory()), benchMemorySize());
    whole.replace(0x400800, patch.size(), patch);
    writeText("whole.bin", whole);
    double seconds[2];
    std::string lines[2];
    bool ok[2];
    for (int erase = 0; erase < 2; ++erase) {
        fill(true);
        uint64_t start = benchNow();
        CommandResult command = runCommandSession(erase ? std::vector<std::string>{"write", "--erase", "whole.bin"}
                                                        : std::vector<std::string>{"write", "whole.bin"});
        seconds[erase] = virtualSeconds(benchNow() - start);
        ok[erase] = command.exitCode == 0 && memcmp(benchMemory(), whole.data(), whole.size()) == 0;
        lines[erase] = command.out.substr(0, command.out.find(", CRC-32"));
    }
    benchStop();
    printf("16 MiB image with 64 KiB at 00400800h changed, onto a W25Q128 that holds the rest:\n");
    printf("  write --erase whole.bin       %8.1f s%s\n", seconds[1], ok[1] ? "" : "  (chip not as expected)");
    printf("  write whole.bin               %8.1f s  %.3f of --erase's%s\n", seconds[0], seconds[0] / seconds[1],
           ok[0] ? "" : "  (chip not as expected)");
    printf("    %s\n    %s\n", lines[1].c_str(), lines[0].c_str());
}

// Wall-clock seconds of key 4 and of the read command at clock delay 1 in
// real time, each the least of its runs.
void readAgainstMenu(int runs) {
    writeText("spicfg.txt", exampleWithDelay("0001"));
    double menuBest = 1e9;
    double commandBest = 1e9;
    for (int run = 0; run < runs; ++run) {
        if (!startBench("W25X40", true)) {
            return;
        }
        double start = wallSeconds();
        runSession("4menu.bin\rxq");
        menuBest = std::min(menuBest, wallSeconds() - start);
        start = wallSeconds();
        runCommandSession({"--quiet", "read", "command.bin"});
        commandBest = std::min(commandBest, wallSeconds() - start);
        benchStop();
    }
    printf("read of a whole W25X40 at clock delay 1, real time (least of %d):\n", runs);
    printf("  menu key 4            %8.3f s\n", menuBest);
    printf("  read command.bin      %8.3f s  %.4f of the menu's (%+.2f %%)\n", commandBest,
           commandBest / menuBest, (commandBest / menuBest - 1) * 100);
}

}  // namespace

int main(int argc, char** argv) {
    bool realTime = !(argc == 2 && strcmp(argv[1], "--no-real-time") == 0);
    char folder[] = "/tmp/pagewright-command-speed-XXXXXX";
    if (mkdtemp(folder) == nullptr || chdir(folder) != 0) {
        perror("command_speed");
        return 1;
    }
    consoleReserve(64u << 20);
    writeText("spicfg.txt", exampleWithDelay("0002"));
    writeText("image.bin", pattern(1u << 20, 5));
    writeAgainstMenu(true);
    writeAgainstMenu(false);
    rangeAgainstWholeChip();
    patchedImageAgainstChipErase();
    if (realTime) {
        readAgainstMenu(3);
    }
    std::string cleanup = std::string("rm -rf '") + folder + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
