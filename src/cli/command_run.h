#pragma once
#include <cstdint>

#include "chip/description.h"
#include "cli/command_line.h"
#include "ops/chip_session.h"
#include "ops/transfers.h"

// What the parts of the command line share: the words of the run as
// understood, and the routines each part gives the others. Nothing here is
// seen outside src/cli.

namespace cli {

enum CommandKind : uint8_t {
    runNone,
    runId,
    runRead,
    runWrite,
    runVerify,
    runErase,
    runBlank,
    runStatus,
    runCheck,
};

// The words of the run, as understood, and the state of the run.
struct CommandRun {
    const char* program;     // the program's name in error lines
    const char* configName;  // the configuration file
    uint8_t command;         // CommandKind
    const char* commandWord; // the command's word; "" before one is known
    const char* argument;    // the command's argument; nullptr: none given
    bool json;               // result lines as JSON objects
    bool quiet;              // no progress
    bool progress;           // progress even when standard error is no terminal
    bool eraseAlways;        // write: --erase
    bool eraseNever;         // write: --no-erase
    bool noVerify;           // write: --no-verify
    bool verifyAll;          // write: --verify-all, every byte of the file read back, not only the sectors changed
    bool help;               // --help: the usage instead of a command
    uint8_t statusValue;     // status HEX: the value
    uint64_t started;        // timingNow() at the first chip access, timer input clocks
    uint64_t parkedAt;       // timingNow() when a stop (Ctrl-Z) began, timer input clocks
    uint64_t pausedClocks;   // time spent stopped since started, timer input clocks
    const char* partName;    // --chip: the catalogue row to use; nullptr: none
    bool chipErasing;        // an erase is under way, which a second request cuts short
    bool keepErasedPages;    // write: pages of FFh are written too (an EEPROM not erased)
    bool onlyChanges;        // write: only the sectors the read-first pass found changed are programmed
    bool verifyChanged;      // write: the verify reads back only those sectors
    bool startGiven;         // --start
    uint32_t start;          // chip address, bytes
    bool lengthGiven;        // --length
    uint32_t length;         // bytes
    bool writeConfig;        // check: --write-config
    uint32_t passes;         // read, verify, blank: --passes, reads of each page that must agree; 0: one read
    bool jsonFailures;       // --json among the words: a failure leaves an object too
    bool resultShown;        // a result line was begun: a failure adds no object of its own
    uint32_t errorFrom;      // where the error line's text begins, bytes after the program's name
    char error[160];         // the last error line's text, for --json's failure object; NUL-ended
};

extern CommandRun run;

// The way out: every end of a command passes here (way_out.cpp). ENABLE goes off with its
// settle delay, the data file is closed (a read's unfinished temporary file
// removed), and the program ends with the status.
[[noreturn]] void finish(uint8_t status);
void failureObject(uint8_t status);
[[noreturn]] void terminateCommand();
bool parkCommand(bool idle);
void resumeCommand();
void errorStart();
void errorEnd();
void keptSectorLine();
void keptSectorFound();
[[noreturn]] void fail(uint8_t status, const char* text);
[[noreturn]] void fileFailed(uint8_t status, const char* name);
[[noreturn]] void fileFailedFor(uint8_t status, const char* name, const char* reason);
[[noreturn]] void usageError(const char* text, const char* word);
[[noreturn]] void portFailed();
void checkPort();
[[noreturn]] void timedOut();
[[noreturn]] void engineFailed(ChipResult result);
void check(ChipResult result);

// The words of the command (words.cpp).
bool same(const char* a, const char* b);
const char* after(const char* word, const char* prefix);
bool isHexDigit(char c);
bool statusValue(const char* text, uint8_t* value);
bool numberValue(const char* text, uint32_t* value);
bool rangeOption(int count, const char* const* words, int* i, const char* name, bool* given, uint32_t* value);
void setOnce(bool* flag, const char* word);
void setNameOnce(const char** name, const char* value, const char* option);
void parseWords(int count, const char* const* words);

// The result lines and their fields (result_lines.cpp).
void resultStart(const char* command);
void resultEnd();
void jsonField(const char* name);
void jsonHex(const char* name, uint32_t value, uint8_t digits);
void jsonDecimal(const char* name, uint32_t value);
void jsonFlag(const char* name, bool value);
void chipName();
void fileName();
void elapsed();
void checksums();
void differences(const char* command, const char* expectedName);
const char* sourceName(uint8_t source);
const char* sourceKey(uint8_t source);
const char* addressingName(uint32_t addressing);
void hexBytes(const uint8_t* bytes, uint8_t count);
void rangeStart();

// The chip identified, and what the user is told of it (identify_report.cpp).
void checkCatalogues();
void lookUpNamedPart();
void reportDisagreements();
void reportIdentity();
[[noreturn]] void notDescribed(bool nothingAnswers);
void recognise();
const char* makerOf();
void factSources(const ChipDescription* d);
[[noreturn]] void idCommand();

// The chip, the ranges, the data file and the commands that only read (command_line.cpp).
void powerChip();
void refuseIfUntrusted();
bool ranged();
[[noreturn]] void rangeRefused(uint8_t status, const char* what, uint32_t value);
uint32_t chosenLength(uint32_t fileBytes);
void enterMode();
void refuseIfProtected();
TransferStep runPass(uint8_t kind, const char* label, uint32_t pages, uint32_t bytes);
void eraseWithProgress();
void openTarget();
uint32_t openSource();
void rewindSource();
uint32_t pagesOf(uint32_t bytes);
void refuseIfLarger(uint32_t size);
[[noreturn]] void readCommand();
[[noreturn]] void verifyCommand(uint32_t fileSize);
[[noreturn]] void blankCommand();
[[noreturn]] void statusCommand();
[[noreturn]] void checkConnection();

// The commands that change the chip's memory (write_command.cpp).
void refuseRangeErase(uint32_t length);
[[noreturn]] void writeCommand(uint32_t fileSize);
void checkErased(uint32_t bytes);
void nameEraseNotTaken(bool chipErased);
[[noreturn]] void eraseRangeCommand();
[[noreturn]] void eraseCommand();

}  // namespace cli
