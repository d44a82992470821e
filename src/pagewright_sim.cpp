#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/program.h"
#include "platform/bench/bench.h"
#include "platform/linux/terminal/terminal.h"
#include "platform/result.h"
#include "program_info.h"

// The programmer on the emulated bench: the same program as pagewright, with
// the port, timing and interrupt services of an emulated adapter and chip.
// Its options describe the bench; the program itself still takes none.

namespace {

// The exit status of a bench that cannot be used: a bad option, an image or
// trace that cannot be used, an image cut short during the session.
constexpr int statusBenchUnusable = 2;

// At exit, however the program ends through exit(): the timing violations go
// to standard error, then the trace and the image are closed. A session
// whose image was cut short from outside ended as a terminated one does,
// but its exit status says that the image is not the chip.
void endBench() {
    benchReportViolations();
    bool imageLost = benchImageLost();
    benchStop();
    if (imageLost) {
        fflush(nullptr);
        _exit(statusBenchUnusable);
    }
}

}  // namespace

int main(int argc, char** argv) {
    BenchSettings settings;
    benchDefaultSettings(&settings);
    if (benchParseOptions(argc, argv, &settings) != resultOk) {
        fprintf(stderr, "pagewright-sim: %s\n%s", benchError(), benchUsageHelps() ? benchUsage() : "");
        return statusBenchUnusable;
    }
    if (settings.showHelp) {
        fputs(benchUsage(), stdout);
        fputs("\n", stdout);
        printExampleConfiguration(stdout);
        fputs("\nSee pagewright-sim(1).\n", stdout);
        return 0;
    }
    if (settings.showVersion) {
        printVersion("pagewright-sim");
        return 0;
    }
    if (settings.listChips) {
        benchListChips();
        return 0;
    }
    if (benchStart(&settings) != resultOk) {
        fprintf(stderr, "pagewright-sim: %s\n", benchError());
        return statusBenchUnusable;
    }
    atexit(endBench);
    benchSetSignalWake(processWakeDescriptor);
    runProgram();
}
