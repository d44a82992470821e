#include <cstdio>
#include <cstdlib>

#include "app/program.h"
#include "platform/bench/bench.h"
#include "platform/result.h"
#include "program_info.h"

// The programmer on the emulated bench: the same program as pagewright, with
// the port, timing and interrupt services of an emulated adapter and chip.
// Its options describe the bench; the program itself still takes none.

namespace {

// At exit, however the program ends through exit(): the timing violations go
// to standard error, then the trace and the image are closed.
void endBench() {
    benchReportViolations();
    benchStop();
}

}  // namespace

int main(int argc, char** argv) {
    BenchSettings settings;
    benchDefaultSettings(&settings);
    if (benchParseOptions(argc, argv, &settings) != resultOk) {
        fprintf(stderr, "pagewright-sim: %s\n%s", benchError(), benchUsage());
        return 2;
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
        char line[128];
        for (uint32_t i = 0; benchDescribeChip(i, line, sizeof line); ++i) {
            printf("%s\n", line);
        }
        return 0;
    }
    if (benchStart(&settings) != resultOk) {
        fprintf(stderr, "pagewright-sim: %s\n", benchError());
        return 1;
    }
    atexit(endBench);
    runProgram();
}
