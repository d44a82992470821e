#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/program.h"
#include "cli/command_line.h"
#include "program_info.h"

// The programmer on a real parallel port. Everything it needs comes from
// spicfg.txt in the current directory; with no arguments it starts the
// menu at once. With a command it does that one operation and ends with an
// exit status (src/cli); --help and --version stand alone.

namespace {

const char usageText[] =
    "usage: pagewright\n"
    "       pagewright [--config FILE] [OPTIONS] COMMAND [ARGUMENT]\n"
    "       pagewright --help\n"
    "       pagewright --version\n"
    "\n"
    "Reads, writes, verifies and erases 25-series SPI EEPROM and flash chips in an\n"
    "adapter on a PC parallel port. Started without arguments, it reads spicfg.txt\n"
    "from the current directory, reaches the port it names (through /dev/parportN,\n"
    "which needs membership of the device's group, usually lp; or by direct port\n"
    "I/O as root) and shows a one-key menu. Given a command, it does that one\n"
    "operation, prints one result line and ends with an exit status.\n"
    "\n";

void printUsage(FILE* out) {
    fputs(usageText, out);
    fputs(commandUsageText, out);
    fputs("\n", out);
    printExampleConfiguration(out);
    fputs("\nSee pagewright(1).\n", out);
}


}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        printUsage(stdout);
        return finishStandardOutput("pagewright");
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printVersion("pagewright");
        return finishStandardOutput("pagewright");
    }
    bool onlyHelpOrVersion = argc > 2;
    for (int i = 1; i < argc; ++i) {
        onlyHelpOrVersion = onlyHelpOrVersion &&
                            (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "--version") == 0);
    }
    if (onlyHelpOrVersion) {
        // Each stands alone: the one too many is refused.
        fprintf(stderr, "pagewright: unexpected argument '%s'\nTry 'pagewright --help'.\n", argv[2]);
        return 2;
    }
    if (argc > 1) {
        installedCatalogue = installedPartsCatalogue();
        runCommandLine("pagewright", argc - 1, argv + 1);
    }
    runProgram();
}
