#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/program.h"
#include "program_info.h"

// The programmer on a real parallel port. Everything it needs comes from
// spicfg.txt in the current directory; with no arguments it starts at once.
// Only --help and --version are understood besides, for a user who tries
// them; anything else is refused before the port is touched.

namespace {

const char usageText[] =
    "usage: pagewright\n"
    "       pagewright --help\n"
    "       pagewright --version\n"
    "\n"
    "Reads, writes, verifies and erases 25-series SPI EEPROM and flash chips in an\n"
    "adapter on a PC parallel port, from a one-key menu. Started without arguments,\n"
    "it reads spicfg.txt from the current directory, reaches the port it names\n"
    "(through /dev/parportN, which needs membership of the device's group, usually\n"
    "lp; or by direct port I/O as root) and shows the menu. It takes no other\n"
    "arguments.\n"
    "\n";

void printUsage(FILE* out) {
    fputs(usageText, out);
    printExampleConfiguration(out);
    fputs("\nSee pagewright(1).\n", out);
}

// The status of --help and --version: 0 once the text is out, 1 (with the
// reason) when standard output would not take it, so that nobody takes a
// text for shown that never was.
int finishOutput() {
    if (fflush(stdout) == 0 && !ferror(stdout)) {
        return 0;
    }
    fprintf(stderr, "pagewright: cannot write to standard output: %s\n", strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        printUsage(stdout);
        return finishOutput();
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printVersion("pagewright");
        return finishOutput();
    }
    if (argc > 1) {
        // The first argument that is no option of ours, else the one too many.
        const char* refused = argv[argc > 2 ? 2 : 1];
        for (int i = 1; i < argc; ++i) {
            if (strcmp(argv[i], "--help") != 0 && strcmp(argv[i], "--version") != 0) {
                refused = argv[i];
                break;
            }
        }
        fprintf(stderr, "pagewright: unexpected argument '%s'\n", refused);
        printUsage(stderr);
        return 2;
    }
    runProgram();
}
