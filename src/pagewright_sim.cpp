#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/program.h"
#include "cli/command_line.h"
#include "config/config.h"
#include "platform/bench/bench.h"
#include "platform/linux/terminal/terminal.h"
#include "platform/result.h"
#include "program_info.h"

// The programmer on the emulated bench: the same program as pagewright, with
// the port, timing and interrupt services of an emulated adapter and chip.
// Its options describe the bench and come first; the words after them are
// the program's own, a command with its options, as pagewright takes them.

static_assert(std::string_view(benchSparedFileName) == configFileName,
              "the bench's file faults spare the file the program reads its configuration from");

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

// A bench option among the program's words (pagewright-sim read fw.bin
// --image x.bin) would be refused as an unknown option of the command; it
// is said instead that the bench's options come first. --chip, --help and
// --version are the command line's own too and are left to it, and so is
// every word after "--".
void refuseLateBenchOptions(int argc, char** argv, int programWords) {
    for (int i = programWords; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--") {
            return;
        }
        const std::string_view name = word.substr(0, word.find('='));
        if (!benchOptionName(argv[i]) || name == "--chip" || name == "--help" || name == "--version") {
            continue;
        }
        fprintf(stderr,
                "pagewright-sim: %.*s is an option of the bench, and the bench's options come before "
                "the command\nTry 'pagewright-sim --help'.\n",
                static_cast<int>(name.size()), name.data());
        exit(statusBenchUnusable);
    }
}

}  // namespace

int main(int argc, char** argv) {
    BenchSettings settings;
    benchDefaultSettings(&settings);
    int programWords = 0;
    if (benchParseLeadingOptions(argc, argv, &settings, &programWords) != resultOk) {
        fprintf(stderr, "pagewright-sim: %s\n%s", benchError(),
                benchUsageHelps() ? "Try 'pagewright-sim --help'.\n" : "");
        return statusBenchUnusable;
    }
    if (settings.showHelp) {
        fputs(benchUsage(), stdout);
        fputs("\nAfter the bench's options, a command does one operation (as pagewright):\n"
              "  pagewright-sim [BENCH OPTIONS] [--config FILE] [OPTIONS] COMMAND [ARGUMENT]\n\n",
              stdout);
        fputs(commandUsageText, stdout);
        fputs("\n", stdout);
        printExampleConfiguration(stdout);
        fputs("\nSee pagewright-sim(1).\n", stdout);
        return finishStandardOutput("pagewright-sim");
    }
    if (settings.showVersion) {
        printVersion("pagewright-sim");
        return finishStandardOutput("pagewright-sim");
    }
    if (settings.listChips) {
        benchListChips();
        return finishStandardOutput("pagewright-sim");
    }
    refuseLateBenchOptions(argc, argv, programWords);
    if (benchStart(&settings) != resultOk) {
        fprintf(stderr, "pagewright-sim: %s\n", benchError());
        return statusBenchUnusable;
    }
    atexit(endBench);
    benchSetSignalWake(processWakeDescriptor);
    if (programWords < argc) {
        installedCatalogue = installedPartsCatalogue();
        runCommandLine("pagewright-sim", argc - programWords, argv + programWords);
    }
    runProgram();
}
