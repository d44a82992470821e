#pragma once
#include <cstdint>

#include "config/parts.h"  // partsCatalogueRead

// The command front end: one operation per run, chosen by the words after
// the program's name, with an exit status a script can test. It runs the
// same engine as the menu (ops/) and reports in lines of its own.

// The exit status of a command.
constexpr uint8_t exitDone = 0;     // done; for verify, blank and write the chip holds what was asked
constexpr uint8_t exitFailed = 1;   // port unreachable or lost, chip time-out, file error
constexpr uint8_t exitUsage = 2;    // usage error, configuration unreadable or malformed, bad source file
constexpr uint8_t exitDiffers = 3;  // compared and found different
constexpr uint8_t exitRefused = 4;  // no chip, chip not in the table, protected, file larger than the chip
constexpr uint8_t exitSignal = 128;  // plus the signal's number: ended from outside

// The installed parts catalogue, read before the user's own ./parts.txt;
// nullptr: none installed. Set before runCommandLine.
extern const char* installedCatalogue;


// The usage: the commands, the options and the exit statuses.
extern const char commandUsageText[];

// Runs the command the words give (the arguments after the program's name,
// at least one) and ends the program with its exit status. program names
// the program in error lines.
[[noreturn]] void runCommandLine(const char* program, int count, const char* const* words);
