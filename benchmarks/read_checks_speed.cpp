// The reads that must agree and the connection check, on the bench in its
// virtual time (chip time: what the reads would take on the wire) and in
// wall time:
//   - read --passes 2 of a whole sound W25X40 and of a W25Q128 against a
//     single read (the goal is at most 2.05 times);
//   - check on a sound W25Q128 (the goal is under a minute of chip time).
// Prints figures only; nothing here is a pass or fail.
//
//   read_checks_speed

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "doubles/doubles.h"
#include "platform/bench/bench.h"
#include "platform/result.h"
#include "platform/timing.h"

namespace {

void copyExampleConfig() {
    std::ifstream in(std::string(PAGEWRIGHT_SOURCE_DIR) + "/examples/spicfg.txt", std::ios::binary);
    std::ofstream out("spicfg.txt", std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
}

bool startBench(const char* model) {
    BenchSettings settings;
    benchDefaultSettings(&settings);
    settings.chipModel = model;
    if (benchStart(&settings) != resultOk) {
        fprintf(stderr, "read_checks_speed: %s\n", benchError());
        return false;
    }
    unsigned value = 9;
    for (uint32_t i = 0; i < benchMemorySize(); ++i) {
        value = value * 1103515245u + 12345u;
        benchMemory()[i] = static_cast<uint8_t>(value >> 16);
    }
    return true;
}

double wallSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Timed {
    double chip;  // virtual seconds
    double wall;  // seconds
    int status;
};

Timed timed(const std::vector<std::string>& words) {
    const uint64_t start = benchNow();
    const double wall = wallSeconds();
    CommandResult result = runCommandSession(words);
    return {static_cast<double>(benchNow() - start) / timerInputClockHz, wallSeconds() - wall, result.exitCode};
}

void passesAgainstOneRead(const char* model) {
    if (!startBench(model)) {
        return;
    }
    const Timed one = timed({"--quiet", "read", "one.bin"});
    const Timed two = timed({"--quiet", "read", "--passes", "2", "two.bin"});
    printf("%-8s read: %.2f s chip time (%.2f s wall, status %d); read --passes 2: %.2f s (%.2f s wall, "
           "status %d); %.3f times\n",
           model, one.chip, one.wall, one.status, two.chip, two.wall, two.status, two.chip / one.chip);
    benchStop();
}

void checkTime(const char* model) {
    if (!startBench(model)) {
        return;
    }
    const Timed check = timed({"check"});
    printf("%-8s check: %.2f s chip time, %.2f s wall, status %d\n", model, check.chip, check.wall, check.status);
    benchStop();
}

}  // namespace

int main() {
    char folder[] = "/tmp/pagewright-read-checks-speed-XXXXXX";
    if (mkdtemp(folder) == nullptr || chdir(folder) != 0) {
        perror("read_checks_speed");
        return 1;
    }
    consoleReserve(1u << 20);
    copyExampleConfig();
    passesAgainstOneRead("W25X40");
    passesAgainstOneRead("W25Q128");
    checkTime("W25Q128");
    std::string cleanup = std::string("rm -rf '") + folder + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
