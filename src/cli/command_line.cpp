#include "cli/command_line.h"

#include <cstring>

#include "chip/addressed.h"
#include "chip/commands.h"
#include "chip/description.h"
#include "chip/sfdp.h"
#include "cli/progress.h"
#include "cli/report_line.h"
#include "config/config.h"
#include "config/parts.h"
#include "link/delay.h"
#include "link/spi.h"
#include "ops/checksums.h"
#include "ops/chip_session.h"
#include "ops/erase_plan.h"
#include "ops/identify.h"
#include "ops/kept_sector.h"
#include "ops/run_state.h"
#include "ops/sector_erase.h"
#include "ops/transfer_files.h"
#include "ops/transfers.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/output.h"
#include "platform/ports.h"
#include "platform/process.h"
#include "platform/result.h"
#include "platform/timing.h"

const char* installedCatalogue = nullptr;

namespace {

enum CommandKind : uint8_t {
    runNone,
    runId,
    runRead,
    runWrite,
    runVerify,
    runErase,
    runBlank,
    runStatus,
};

// The words of the run, as understood, and the state of the run.
struct CommandRun {
    const char* program;     // the program's name in error lines
    const char* configName;  // the configuration file
    uint8_t command;         // CommandKind
    const char* argument;    // the command's argument; nullptr: none given
    bool json;               // result lines as JSON objects
    bool quiet;              // no progress
    bool progress;           // progress even when standard error is no terminal
    bool eraseAlways;        // write: --erase
    bool eraseNever;         // write: --no-erase
    bool noVerify;           // write: --no-verify
    bool help;               // --help: the usage instead of a command
    uint8_t statusValue;     // status HEX: the value
    uint64_t started;        // timingNow() at the first chip access, timer input clocks
    uint64_t parkedAt;       // timingNow() when a stop (Ctrl-Z) began, timer input clocks
    uint64_t pausedClocks;   // time spent stopped since started, timer input clocks
    const char* partName;    // --chip: the catalogue row to use; nullptr: none
    bool keepErasedPages;    // write: pages of FFh are written too (an EEPROM not erased)
    bool onlyChanges;        // write: only the sectors the read-first pass found changed are programmed
    bool startGiven;         // --start
    uint32_t start;          // chip address, bytes
    bool lengthGiven;        // --length
    uint32_t length;         // bytes
};

CommandRun run;

const char userCatalogue[] = "parts.txt";

// ---------------------------------------------------------------------------
// The way out: every end of a command passes here. ENABLE goes off with its
// settle delay, the data file is closed (a read's unfinished temporary file
// removed), and the program ends with the status.

void keptSectorLine();

[[noreturn]] void finish(uint8_t status) {
    progressEnd();
    keptSectorLine();
    leaveAddressMode();
    chipPowerOff();
    closeDataFile();
    processExit(status);
}

// Ended from outside: the lines made safe at once, no half-written file.
[[noreturn]] void terminateCommand() {
    // Acted on between the bytes of a read at most: every command that
    // changes the chip holds a request back until it has ended.
    leaveAddressMode();  // the cut select cycle ended first
    makeLinesSafe();
    closeDataFile();
    progressEnd();
    keptSectorLine();
    processExit(static_cast<uint8_t>(exitSignal + processTerminationSignal()));
}

// After a pause (Ctrl-Z and fg) that powered the chip off: it came back in
// 3-byte mode, so a command working in 4-byte mode switches it again before
// its next address goes out.
// The time stopped does not count in the result line's time.
bool parkCommand(bool idle) {
    if (!parkLines(idle)) {
        return false;
    }
    run.parkedAt = timingNow();
    return true;
}

void resumeCommand() {
    run.pausedClocks += timingNow() - run.parkedAt;
    resumeAddressMode(resumeLines());
}

void errorStart() {
    progressEnd();
    lineStart(outputErrors);
    lineText(run.program);
    lineText(": ");
}

void errorEnd() {
    lineText("\n");
    lineSend();
}

// A write that ends with a sector's kept bytes not yet back in the chip:
// where they are, and the command that puts them back.
void keptSectorLine() {
    if (!keptSector.live) {
        return;
    }
    keptSector.live = false;  // said once
    char note[48];
    keptSectorNote(keptSector.address, note, sizeof note);
    errorStart();
    lineText("the chip's bytes of ");
    lineHex(keptSector.address, 8);
    lineText("h to ");
    lineHex(keptSector.address + keptSector.bytes - 1, 8);
    lineText("h that the write was to keep are in ");
    lineText(keptFileName);
    lineText(": put them back with '");
    lineText(run.program);
    lineText(" ");
    lineText(note);
    lineText("', then remove ");
    lineText(keptFileName);
    lineText(" and ");
    lineText(keptNoteName);
    errorEnd();
}

// A recovery file that an earlier run left in the folder, said at the
// start of every command.
void keptSectorFound() {
    char note[48];
    if (!keptSectorLeft(note, sizeof note)) {
        return;
    }
    errorStart();
    lineText(keptFileName);
    lineText(" in this folder holds chip bytes that a write did not put back");
    if (note[0] != '\0') {
        lineText(": put them back with '");
        lineText(run.program);
        lineText(" ");
        lineText(note);
        lineText("', then remove it and ");
        lineText(keptNoteName);
    }
    errorEnd();
}

[[noreturn]] void fail(uint8_t status, const char* text) {
    errorStart();
    lineText(text);
    errorEnd();
    finish(status);
}

// A file that failed: its name and the system's reason.
[[noreturn]] void fileFailed(uint8_t status, const char* name) {
    const char* reason = fileErrorReason();
    errorStart();
    lineName(name);
    lineText(": ");
    lineText(reason);
    errorEnd();
    finish(status);
}

[[noreturn]] void usageError(const char* text, const char* word) {
    errorStart();
    lineText(text);
    if (word != nullptr) {
        lineText(" '");
        lineName(word);
        lineText("'");
    }
    errorEnd();
    lineStart(outputErrors);
    lineText("usage: ");
    lineText(run.program);
    lineText(" [--config FILE] [OPTIONS] COMMAND [ARGUMENT]; see ");
    lineText(run.program);
    lineText(" --help\n");
    lineSend();
    finish(exitUsage);
}

// The port's own text, which the menu shows on lines of its own, on one
// line: each run of line breaks a blank.
[[noreturn]] void portFailed() {
    errorStart();
    bool broken = false;
    for (const char* p = portsError(); *p != '\0'; ++p) {
        if (*p == '\n' || *p == '\r') {
            broken = true;
            continue;
        }
        if (broken) {
            lineText(" ");
            broken = false;
        }
        lineBytes(p, 1);
    }
    errorEnd();
    finish(exitFailed);
}

// After any chip access: a port that stopped answering ends the command,
// since nothing read or written since then reached the chip.
void checkPort() {
    if (portsFailed()) {
        closeDataFile();
        portFailed();
    }
}

// ---------------------------------------------------------------------------
// The words.

struct CommandName {
    const char* name;
    uint8_t command;
    bool takesArgument;   // a FILE or a HEX value
    bool needsArgument;
};

const CommandName commandNames[] = {
    {"id", runId, false, false},         {"read", runRead, true, true},
    {"write", runWrite, true, true},     {"verify", runVerify, true, true},
    {"erase", runErase, false, false},   {"blank", runBlank, false, false},
    {"status", runStatus, true, false},
};

// The core has no C library's string routines (the DOS program goes
// without): two comparisons of its own.
bool same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The text after prefix in word, or nullptr when word does not start so.
const char* after(const char* word, const char* prefix) {
    while (*prefix != '\0') {
        if (*word++ != *prefix++) {
            return nullptr;
        }
    }
    return word;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// One or two hexadecimal digits, nothing else: a slip must never reach the
// status register, where it could lock the chip.
bool statusValue(const char* text, uint8_t* value) {
    if (!isHexDigit(text[0]) || (text[1] != '\0' && (!isHexDigit(text[1]) || text[2] != '\0'))) {
        return false;
    }
    uint8_t result = hexDigitValue(static_cast<uint8_t>(text[0]));
    if (text[1] != '\0') {
        result = static_cast<uint8_t>(result * 16 + hexDigitValue(static_cast<uint8_t>(text[1])));
    }
    *value = result;
    return true;
}

// An address or a length: decimal, or hexadecimal after 0x; nothing else,
// and nothing past 32 bits.
bool numberValue(const char* text, uint32_t* value) {
    uint32_t base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (*text == '\0') {
        return false;
    }
    uint32_t result = 0;
    for (; *text != '\0'; ++text) {
        const char c = *text;
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (base == 16 && isHexDigit(c)) {
            digit = hexDigitValue(static_cast<uint8_t>(c));
        } else {
            return false;
        }
        if (result > (0xFFFFFFFFu - digit) / base) {
            return false;  // past 32 bits
        }
        result = result * base + digit;
    }
    *value = result;
    return true;
}

// --start ADDR and --length N, with the value in the next word or after '='.
bool rangeOption(int count, const char* const* words, int* i, const char* name, bool* given, uint32_t* value) {
    const char* word = words[*i];
    const char* text = nullptr;
    if (same(word, name)) {
        if (*i + 1 >= count) {
            usageError(same(name, "--start") ? "--start needs an address" : "--length needs a number of bytes",
                       nullptr);
        }
        text = words[++*i];
    } else {
        const char* rest = after(word, name);
        if (rest == nullptr || *rest != '=') {
            return false;
        }
        text = rest + 1;
    }
    if (*given) {
        usageError("an option given twice:", name);
    }
    if (!numberValue(text, value)) {
        usageError("a number is decimal or 0x hex, not", text);
    }
    *given = true;
    return true;
}

// An option that sets a flag: given twice, it is a slip worth a word (which
// of two --start values was meant?), and so for every option.
void setOnce(bool* flag, const char* word) {
    if (*flag) {
        usageError("an option given twice:", word);
    }
    *flag = true;
}

void setNameOnce(const char** name, const char* value, const char* option) {
    if (*name != nullptr) {
        usageError("an option given twice:", option);
    }
    *name = value;
}

void parseWords(int count, const char* const* words) {
    const CommandName* command = nullptr;
    bool optionsEnded = false;
    const char* configGiven = nullptr;
    for (int i = 0; i < count; ++i) {
        const char* word = words[i];
        if (!optionsEnded && word[0] == '-' && word[1] != '\0') {
            if (same(word, "--")) {
                optionsEnded = true;
            } else if (same(word, "--config")) {
                if (i + 1 >= count) {
                    usageError("--config needs a file name", nullptr);
                }
                setNameOnce(&configGiven, words[++i], "--config");
                run.configName = configGiven;
            } else if (after(word, "--config=") != nullptr) {
                setNameOnce(&configGiven, after(word, "--config="), "--config");
                run.configName = configGiven;
            } else if (same(word, "--chip")) {
                if (i + 1 >= count) {
                    usageError("--chip needs a part's name from the catalogue", nullptr);
                }
                setNameOnce(&run.partName, words[++i], "--chip");
            } else if (after(word, "--chip=") != nullptr) {
                setNameOnce(&run.partName, after(word, "--chip="), "--chip");
            } else if (rangeOption(count, words, &i, "--start", &run.startGiven, &run.start) ||
                       rangeOption(count, words, &i, "--length", &run.lengthGiven, &run.length)) {
                continue;
            } else if (same(word, "--json")) {
                setOnce(&run.json, word);
            } else if (same(word, "--quiet")) {
                setOnce(&run.quiet, word);
            } else if (same(word, "--progress")) {
                setOnce(&run.progress, word);
            } else if (same(word, "--erase")) {
                setOnce(&run.eraseAlways, word);
            } else if (same(word, "--no-erase")) {
                setOnce(&run.eraseNever, word);
            } else if (same(word, "--no-verify")) {
                setOnce(&run.noVerify, word);
            } else if (same(word, "--help")) {
                setOnce(&run.help, word);
            } else {
                usageError("unknown option", word);
            }
            continue;
        }
        if (command == nullptr) {
            for (const CommandName& candidate : commandNames) {
                if (same(word, candidate.name)) {
                    command = &candidate;
                }
            }
            if (command == nullptr) {
                usageError("unknown command", word);
            }
        } else if (command->takesArgument && run.argument == nullptr) {
            run.argument = word;
        } else {
            usageError("unexpected argument", word);
        }
    }
    if (run.help) {
        lineStart(outputResults);
        lineText("usage: ");
        lineText(run.program);
        lineText(" [--config FILE] [OPTIONS] COMMAND [ARGUMENT]\n\n");
        lineText(commandUsageText);
        finish(lineSend() == resultOk ? exitDone : exitFailed);
    }
    if (command == nullptr) {
        usageError("no command given", nullptr);
    }
    run.command = command->command;
    if (command->needsArgument && run.argument == nullptr) {
        usageError(run.command == runRead ? "read needs a file name ('-': standard output)"
                                              : "the command needs a file name",
                   nullptr);
    }
    if (run.configName[0] == '\0') {
        usageError("--config needs a file name", nullptr);
    }
    if (run.command != runWrite && (run.eraseAlways || run.eraseNever || run.noVerify)) {
        usageError("--erase, --no-erase and --no-verify go with write only", nullptr);
    }
    const bool ranged = run.command == runRead || run.command == runVerify || run.command == runBlank ||
                        run.command == runErase || run.command == runWrite;
    if ((run.startGiven || run.lengthGiven) && !ranged) {
        usageError("--start and --length go with read, write, verify, blank and erase only", nullptr);
    }
    if (run.lengthGiven && run.length == 0) {
        usageError("--length must be at least 1", nullptr);
    }
    if (run.eraseAlways && run.eraseNever) {
        usageError("--erase and --no-erase exclude each other", nullptr);
    }
    if (run.command == runRead && same(run.argument, "-") && outputIsTerminal(outputResults)) {
        usageError("read - writes the image to standard output, which is a terminal here; "
                   "redirect it into a file or a pipe",
                   nullptr);
    }
    if (run.command == runStatus && run.argument != nullptr &&
        !statusValue(run.argument, &run.statusValue)) {
        usageError("a status value is one or two hex digits, not", run.argument);
    }
    if (run.quiet && run.progress) {
        usageError("--quiet and --progress exclude each other", nullptr);
    }
}


// ---------------------------------------------------------------------------
// The result lines.

void resultStart(const char* command) {
    progressEnd();
    // An image on standard output leaves no room for a line there.
    lineStart(dataFile.toOutput ? outputErrors : outputResults);
    if (run.json) {
        lineText("{\"command\":");
        lineJsonString(command);
    } else {
        lineText(command);
        lineText(":");
    }
}

// A result line that did not reach its stream fails the command: a script
// that keeps the lines (>>sums.txt) must not lose one unseen.
void resultEnd() {
    lineText(run.json ? "}\n" : "\n");
    if (lineSend() != resultOk) {
        errorStart();
        lineText(dataFile.toOutput ? "the result line could not be written to standard error"
                                   : "the result line could not be written to standard output");
        errorEnd();
        finish(exitFailed);
    }
}

// ,"name": in JSON; nothing in text, where each caller words its own field.
void jsonField(const char* name) {
    lineText(",\"");
    lineText(name);
    lineText("\":");
}

void jsonHex(const char* name, uint32_t value, uint8_t digits) {
    jsonField(name);
    lineText("\"");
    lineHex(value, digits);
    lineText("\"");
}

void jsonDecimal(const char* name, uint32_t value) {
    jsonField(name);
    lineDecimal(value);
}

void jsonFlag(const char* name, bool value) {
    jsonField(name);
    lineText(value ? "true" : "false");
}

// The chip as the result lines name it: the part's name where a catalogue
// row gives one, else the chip table's entry (12 "512K"), as the menu names
// it. In JSON "part" is the name (where there is one) and "chip" and "size" the
// table entry's, where the table has one.
void chipName() {
    const ChipDescription& d = identity.description;
    const ChipEntry* entry = identity.tableEntry;
    if (run.json) {
        if (d.name[0] != '\0') {
            jsonField("part");
            lineJsonString(d.name);
        }
        if (entry != nullptr) {
            jsonHex("chip", entry->id, 2);
            jsonField("size");
            lineJsonString(entry->label);
        }
    } else if (d.name[0] != '\0') {
        lineName(d.name);
    } else if (entry != nullptr) {
        lineHex(entry->id, 2);
        lineText(" \"");
        lineText(entry->label);
        lineText("\"");
    } else {
        lineText("an unnamed part");  // described by its SFDP alone
    }
}

void fileName() {
    const char* name = dataFile.toOutput ? "-" : run.argument;
    if (run.json) {
        jsonField("file");
        lineJsonString(name);
    } else if (dataFile.toOutput) {
        lineText("standard output");
    } else {
        lineName(name);
    }
}

void elapsed() {
    const uint64_t clocks = timingNow() - run.started - run.pausedClocks;
    if (run.json) {
        jsonField("seconds");
        lineSeconds(clocks);
    } else {
        lineText(" in ");
        lineSeconds(clocks);
        lineText(" s");
    }
}

void checksums() {
    uint8_t digest[sha256Bytes];
    sha256Finish(&transferReport.sha, digest);
    const uint32_t crc = crc32Value(&transferReport.crc);
    if (run.json) {
        jsonHex("crc32", crc, 8);
        jsonField("sha256");
        lineText("\"");
    } else {
        lineText(", CRC-32 ");
        lineHex(crc, 8);
        lineText(", SHA-256 ");
    }
    for (uint8_t byte : digest) {
        lineLowerHex(byte);
    }
    if (run.json) {
        lineText("\"");
    }
}

// verify: differs at 0001F3A0h (chip 00, file FF), 1532 bytes differ
void differences(const char* command, const char* expectedName) {
    const TransferReport& report = transferReport;
    resultStart(command);
    if (run.json) {
        jsonField("result");
        lineText("\"differs\"");
        jsonHex("address", report.firstDifference, 8);
        jsonHex("chip_byte", report.chipByte, 2);
        jsonField(expectedName[0] == 'f' ? "file_byte" : "expected_byte");
        lineText("\"");
        lineHex(report.expectedByte, 2);
        lineText("\"");
        jsonDecimal("differences", report.differences);
    } else {
        lineText(" differs at ");
        lineHex(report.firstDifference, 8);
        lineText("h (chip ");
        lineHex(report.chipByte, 2);
        lineText(", ");
        lineText(expectedName);
        lineText(" ");
        lineHex(report.expectedByte, 2);
        lineText("), ");
        lineDecimal(report.differences);
        lineText(report.differences == 1 ? " byte differs" : " bytes differ");
    }
    resultEnd();
    finish(exitDiffers);
}

// ---------------------------------------------------------------------------
// The chip.

// ENABLE on with its settle delay, before the first chip access.
void powerChip() {
    chipPowerOn();
    run.started = timingNow();
    run.pausedClocks = 0;
}

// Where a fact of the description came from, as id and the warnings say.
const char* sourceName(uint8_t source) {
    switch (source) {
        case fromChosen:
            return "--chip";
        case fromCatalogue:
            return "catalogue";
        case fromSfdp:
            return "SFDP";
        case fromTable:
            return "spicfg.txt table";
        case fromAssumption:
            return "assumed";
        default:
            return "none";
    }
}

const char* sourceKey(uint8_t source) {
    switch (source) {
        case fromChosen:
            return "chip-option";
        case fromCatalogue:
            return "catalogue";
        case fromSfdp:
            return "sfdp";
        case fromTable:
            return "table";
        case fromAssumption:
            return "assumed";
        default:
            return "none";
    }
}

const char* addressingName(uint32_t addressing) {
    switch (addressing) {
        case addressingTwoBytes:
            return "2byte";
        case addressingThreeBytes:
            return "3byte";
        case addressingFourInstructions:
            return "4byte-instructions";
        case addressingFourMode:
            return "4byte-mode";
        default:
            return "4byte-both";
    }
}

void hexBytes(const uint8_t* bytes, uint8_t count) {
    for (uint8_t i = 0; i < count; ++i) {
        if (i > 0) {
            lineText(" ");
        }
        lineHex(bytes[i], 2);
    }
}

// The field names of a catalogue line, as its head names them.
const char* const catalogueFields[] = {"NAME", "MAKER", "flash|eeprom", "JEDEC", "RES", "SIZE",
                                       "PAGE", "ERASES", "ADDRESSING", "MODEREG", "STATUS", "SOURCE"};

// The catalogues read once before ENABLE goes on: every line refused is
// said once, with its file and line, and a file that is too large (or a
// device without end) is left out of the lookups.
void checkCatalogues() {
    if (!partsCatalogueRead) {
        return;
    }
    const char* candidates[catalogueFileSlots];
    uint32_t count = 0;
    if (installedCatalogue != nullptr) {
        candidates[count++] = installedCatalogue;
    }
    candidates[count++] = userCatalogue;
    const char* skipped[catalogueFileSlots];
    uint32_t skippedCount = 0;
    checkCatalogueFiles(candidates, count, skipped, &skippedCount);
    for (uint32_t i = 0; i < skippedCount; ++i) {
        errorStart();
        lineName(skipped[i]);
        lineText(": not read as a parts catalogue: over 256 KiB, or not a file");
        errorEnd();
    }
    const CatalogueFiles& files = catalogueFiles;
    for (uint32_t i = 0; i < files.count; ++i) {
        const CatalogueScan& scan = files.scans[i];
        for (uint32_t b = 0; b < scan.badCount && b < catalogueBadKept; ++b) {
            const uint8_t field = scan.badFaults[b].field;
            errorStart();
            lineName(files.names[i]);
            lineText(":");
            lineDecimal(scan.badLines[b]);
            lineText(": a line the parts catalogue does not take");
            if (field >= 1 && field <= 12) {
                lineText(": its field ");
                lineText(catalogueFields[field - 1]);
                lineText(" is not of the format");
            }
            lineText(" (the head of the installed catalogue describes each field)");
            errorEnd();
        }
        if (scan.badCount > catalogueBadKept) {
            errorStart();
            lineName(files.names[i]);
            lineText(": and more lines it does not take");
            errorEnd();
        }
    }
}

// --chip NAME: the row is looked up before the chip is reached, so that a
// misspelt name costs nothing.
void lookUpNamedPart() {
    if (run.partName == nullptr) {
        return;
    }
    if (!partsCatalogueRead) {
        usageError("this program has no parts catalogue: --chip cannot name a part", nullptr);
    }
    identity.namedFound = lookUpPart(nullptr, run.partName, &identity.row);
    if (identity.namedFound) {
        return;
    }
    errorStart();
    lineText("no part named '");
    lineName(run.partName);
    lineText("' in the parts catalogue (");
    const CatalogueFiles& files = catalogueFiles;
    for (uint32_t i = 0; i < files.count; ++i) {
        lineText(i > 0 ? ", " : "");
        lineName(files.names[i]);
        if (!files.scans[i].opened) {
            lineText(" not read");
        }
    }
    lineText(")");
    errorEnd();
    finish(exitUsage);
}

// What the catalogue row says and SFDP contradicts, on standard error: SFDP
// is the chip's own answer and is trusted.
void reportDisagreements() {
    const Disagreements& list = identity.disagreements;
    const uint8_t kept = list.count < disagreementSlots ? list.count : disagreementSlots;
    for (uint8_t i = 0; i < kept; ++i) {
        const Disagreement& item = list.items[i];
        errorStart();
        lineText("the catalogue's row for ");
        lineName(identity.description.name);
        lineText(" and the chip's SFDP disagree: ");
        switch (item.field) {
            case disagreeSize:
            case disagreePageSize:
                lineText(item.field == disagreeSize ? "size " : "page size ");
                lineDecimal(item.catalogueValue);
                lineText(" bytes in the catalogue, ");
                lineDecimal(item.sfdpValue);
                lineText(" in SFDP");
                break;
            case disagreeErase:
                lineText("erase ");
                lineHex(item.opcode, 2);
                lineText("h of ");
                lineDecimal(item.catalogueValue);
                lineText(" bytes in the catalogue, ");
                lineDecimal(item.sfdpValue);
                lineText(" in SFDP (0: not there)");
                break;
            default:
                lineText("addressing ");
                lineText(addressingName(item.catalogueValue));
                lineText(" in the catalogue, ");
                lineText(addressingName(item.sfdpValue));
                lineText(" in SFDP");
                break;
        }
        lineText(item.field == disagreeErase ? "; erases are planned as the larger" : "; SFDP is trusted");
        errorEnd();
    }
    if (list.count > kept) {
        errorStart();
        lineText("and more disagreements than are listed");
        errorEnd();
    }
}

// What identification found that the user should know, on standard error.
void reportIdentity() {
    const ChipIdentity& id = identity;
    if (id.sfdpAnswered && !id.sfdpUsable) {
        errorStart();
        lineText("the chip answers SFDP, but its tables cannot be read; they are not used");
        errorEnd();
    }
    if (id.contradiction != SfdpContradiction::none) {
        errorStart();
        lineText("the chip's SFDP gives ");
        lineDecimal(id.sfdp.sizeBytes);
        lineText(id.contradiction == SfdpContradiction::sizeNeedsFourBytes
                     ? " bytes, more than its 3-byte addresses reach"
                     : " bytes, which the capacity byte of its JEDEC ID denies");
        if (id.settledByRow) {
            lineText("; the catalogue's row for ");
            lineName(id.row.name);
            lineText(" is used instead");
        } else {
            lineText("; writes, erases and ranges are refused (name the part with --chip)");
        }
        errorEnd();
    }
    if (id.namedFound && id.row.hasJedecId && jedecIdAnswered() &&
        memcmp(id.row.jedecId, id.jedecId, sizeof id.jedecId) != 0) {
        errorStart();
        lineText("the chip answers JEDEC ID ");
        hexBytes(id.jedecId, 3);
        lineText(", not ");
        hexBytes(id.row.jedecId, 3);
        lineText(" of ");
        lineName(id.row.name);
        lineText("; the chip is taken for ");
        lineName(id.row.name);
        lineText(" as --chip asks");
        errorEnd();
    }
    reportDisagreements();
}

// Nothing describes the chip: what it answered, and how to describe it.
[[noreturn]] void notDescribed(bool nothingAnswers) {
    const ChipIdentity& id = identity;
    errorStart();
    if (nothingAnswers) {
        lineText("no chip answers (its signature reads FFh) to ABh, 9Fh or 5Ah: check the chip in its socket "
                 "and the adapter's cable and power");
        errorEnd();
        finish(exitRefused);
    }
    lineText("no description of this chip: signature (ABh) ");
    lineHex(id.signature, 2);
    lineText("h, JEDEC ID (9Fh) ");
    hexBytes(id.jedecId, 3);
    lineText(id.sfdpAnswered ? ", SFDP tables unreadable" : ", no SFDP");
    if (!partsCatalogueRead) {
        lineText("; the chip table of ");
        lineName(run.configName);
        lineText(" does not know its signature: add an entry for it there");
        errorEnd();
        finish(exitRefused);
    }
    lineText("; neither the parts catalogue");
    if (!id.catalogueRead) {
        lineText(" (none could be read)");
    }
    lineText(" nor the chip table of ");
    lineName(run.configName);
    lineText(" knows it");
    errorEnd();
    errorStart();
    lineText("add the part as a line of ./parts.txt: NAME MAKER flash|eeprom JEDEC RES SIZE PAGE ERASES "
             "ADDRESSING MODEREG STATUS SOURCE, for example: W25X40 Winbond flash EF3013 12 512K 256 "
             "20:4K:30:200,C7:chip:1000:2000 3byte - BC my datasheet (the head of the installed catalogue "
             "describes each field)");
    errorEnd();
    finish(exitRefused);
}

// The chip identified and described before a command works on it.
void recognise() {
    if (!chipSession.powered) {
        powerChip();
    }
    const IdentifyOutcome outcome = identifyChip();
    if (outcome == IdentifyOutcome::portLost) {
        portFailed();
    }
    reportIdentity();
    if (outcome == IdentifyOutcome::nothingAnswers || outcome == IdentifyOutcome::notDescribed) {
        notDescribed(outcome == IdentifyOutcome::nothingAnswers);
    }
    if (outcome == IdentifyOutcome::cannotStep) {
        const ChipDescription& d = identity.description;
        errorStart();
        chipName();
        lineText(": ");
        lineDecimal(d.size);
        lineText(" bytes in pages of ");
        lineDecimal(d.pageSize);
        lineText(", which the commands cannot step through 256 bytes at a time");
        errorEnd();
        finish(exitRefused);
    }
}

void refuseIfLarger(uint32_t size);

// A description that stands on SFDP contradicting itself is not used for
// a change or a range.
void refuseIfUntrusted() {
    if (identity.untrusted) {
        fail(exitRefused, "the chip's SFDP contradicts itself (see above): nothing was sent to change it");
    }
}

bool ranged() {
    return run.startGiven || run.lengthGiven;
}

[[noreturn]] void rangeRefused(uint8_t status, const char* what, uint32_t value) {
    errorStart();
    lineText(what);
    lineText(" 0x");
    lineHex(value, 8);
    lineText(" runs past the end of ");
    chipName();
    lineText(" (");
    lineDecimal(chipSession.chipBytes);
    lineText(" bytes)");
    errorEnd();
    finish(status);
}

// The bytes a command works on, from --start (0 unless given): --length,
// else fileBytes (verify), else to the chip's end. They must lie within the
// chip. A range is read through the byte-addressed engine, from any address.
uint32_t chosenLength(uint32_t fileBytes) {
    if (ranged()) {
        refuseIfUntrusted();
    }
    if (run.start >= chipSession.chipBytes) {
        rangeRefused(exitUsage, "--start", run.start);
    }
    const uint32_t room = chipSession.chipBytes - run.start;
    uint32_t length = run.lengthGiven ? run.length : fileBytes != 0 ? fileBytes : room;
    if (run.lengthGiven && fileBytes != 0 && length > fileBytes) {
        errorStart();
        lineText("--length ");
        lineDecimal(length);
        lineText(" is longer than ");
        lineName(run.argument);
        lineText(" (");
        lineDecimal(fileBytes);
        lineText(" bytes)");
        errorEnd();
        finish(exitUsage);
    }
    if (length > room) {
        if (!run.lengthGiven) {
            errorStart();
            lineName(run.argument);
            lineText(": ");
            lineDecimal(fileBytes);
            lineText(" bytes, more than the chip's ");
            lineDecimal(room);
            lineText(" from --start 0x");
            lineHex(run.start, 8);
            errorEnd();
            finish(exitRefused);
        }
        rangeRefused(exitUsage, "the range from --start", run.start);
    }
    if (ranged()) {
        chipSession.addressed = true;  // a range starts at any byte, not on a 256-byte page
    }
    return length;
}

// " at 00FFFF00h" after the chip's name where a range was asked for.
void rangeStart() {
    if (!ranged()) {
        return;
    }
    if (run.json) {
        jsonHex("start", run.start, 8);
    } else {
        lineText(" at ");
        lineHex(run.start, 8);
        lineText("h");
    }
}

void check(ChipResult result);

// Before the first read or program of a part that reaches its upper bytes
// only in 4-byte mode (EN4B): the switch, undone on the way out.
void enterMode() {
    check(enterAddressMode());
}

// Before a program or an erase, as the menu does: a protected chip would
// ignore them and still look as if it had done them.
void refuseIfProtected() {
    const uint8_t guard = chipWriteGuard();
    checkPort();
    if (guard == guardNoAnswer) {
        fail(exitRefused, "no answer from the chip (status register reads FF): check the chip in "
                          "its socket and the adapter's cable and power");
    }
    if (guard == guardProtected) {
        errorStart();
        lineText("the chip is write-protected (status register ");
        lineHex(idBytes.bytes[0], 2);
        lineText("): clear its protection bits with 'status 00', then try again");
        errorEnd();
        finish(exitRefused);
    }
}

// One pass of the engine over the chip, with progress; gives the step that
// ended it. A lost port ends the command.
TransferStep runPass(uint8_t kind, const char* label, uint32_t pages, uint32_t bytes) {
    enterMode();
    transferBegin(kind, pages, bytes);
    transferReport.addressed = chipSession.addressed;
    transferReport.readWith = chipSession.readWith;
    transferReport.programWith = chipSession.programWith;
    transferReport.programPiece = chipSession.programPiece;
    transferReport.startAddress = run.start;
    transferReport.goOnPastDifference = true;
    transferReport.skipErasedPages = !run.keepErasedPages;
    transferReport.exactLastPage = identity.description.eeprom;
    transferReport.checksums = kind != transferBlank;
    transferReport.onlyChanges = kind == transferWrite && run.onlyChanges;
    progressStart(label, bytes);
    for (;;) {
        const TransferStep step = transferStep();
        checkPort();
        if (step != stepPage) {
            progressEnd();
            return step;
        }
        const uint32_t done = transferReport.pagesDone * pageSize;
        progressUpdate(done < bytes ? done : bytes);
        keyboardLookForBreak();  // Ctrl-C on DOS, between pages
        processPollIdle();       // a stop (Ctrl-Z) is carried out here, the chip unpowered
    }
}

[[noreturn]] void timedOut() {
    fail(exitFailed, "the chip did not finish in time (chip time-out)");
}

// The engine's work on the chip ended other than done: its message, the
// recovery file named where it holds bytes, and the status.
[[noreturn]] void engineFailed(ChipResult result) {
    switch (result.outcome) {
        case ChipOutcome::portLost:
            portFailed();
        case ChipOutcome::givenUp:
            // The wait was given up: the request is acted on with this said.
            errorStart();
            lineText("stopped by a second request while the chip was erasing: the erase may not have "
                     "finished; erase again before trusting those bytes");
            errorEnd();
            keptSectorLine();
            terminateCommand();
        case ChipOutcome::unreachable:
            errorStart();
            lineText("no erase of the part reaches ");
            lineHex(result.address, 8);
            lineText("h with the part's addressing: nothing was erased");
            errorEnd();
            finish(exitRefused);
        case ChipOutcome::keptExists:
            errorStart();
            lineText(keptFileName);
            lineText(" of an earlier write is in this folder: put its bytes back first (nothing was erased)");
            errorEnd();
            finish(exitRefused);
        case ChipOutcome::keptFileFailed:
            fileFailed(exitFailed, keptFileName);
        case ChipOutcome::keptNotTaken:
            errorStart();
            lineText("the chip did not take back its byte at ");
            lineHex(result.address, 8);
            lineText("h after the erase");
            errorEnd();
            finish(exitFailed);
        case ChipOutcome::modeNotEntered:
            fail(exitFailed, "the chip did not enter 4-byte address mode (EN4B): its upper bytes cannot be reached");
        default:
            timedOut();
    }
}

void check(ChipResult result) {
    if (result.outcome != ChipOutcome::done) {
        engineFailed(result);
    }
}

// The whole chip erased (C7h), with the time gone as progress. The chip
// table gives no erase times, so there is no typical time to show beside it.
void eraseWithProgress() {
    progressStart("erasing", 0);
    progressTick(0);
    const ChipResult erased = eraseChipTicking();
    progressEnd();
    check(erased);
}

// ---------------------------------------------------------------------------
// The data file, checked before anything is sent to the chip.

void openTarget() {
    if (same(run.argument, "-")) {
        dataFile.toOutput = true;
    } else {
        dataFile.name = run.argument;
    }
    if (createDataFile() != resultOk) {
        fileFailed(exitFailed, dataFile.toOutput ? "standard output" : run.argument);
    }
}

uint32_t openSource() {
    dataFile.name = run.argument;
    const OpenResult opened = openDataFile();
    if (opened != OpenResult::ok) {
        fileFailed(opened == OpenResult::notASource ? exitUsage : exitFailed, run.argument);
    }
    uint32_t size;
    if (measureDataFile(&size) != resultOk) {
        fileFailed(exitFailed, run.argument);
    }
    if (size == 0) {
        errorStart();
        lineName(run.argument);
        lineText(": the file is empty");
        errorEnd();
        finish(exitUsage);
    }
    return size;
}

// Back to the file's first byte for another pass.
void rewindSource() {
    uint32_t size;
    if (measureDataFile(&size) != resultOk) {
        fileFailed(exitFailed, run.argument);
    }
}

uint32_t pagesOf(uint32_t bytes) {
    return (bytes - 1) / pageSize + 1;
}

void refuseIfLarger(uint32_t size) {
    if (size <= chipSession.chipBytes) {
        return;
    }
    errorStart();
    lineName(run.argument);
    lineText(": ");
    lineDecimal(size);
    lineText(" bytes, larger than the chip's ");
    lineDecimal(chipSession.chipBytes);
    errorEnd();
    finish(exitRefused);
}

// ---------------------------------------------------------------------------
// The commands.

// The maker by the JEP106 code of the JEDEC ID, else as the row names it.
const char* makerOf() {
    const char* maker = jedecIdAnswered() ? makerName(identity.jedecId[0]) : nullptr;
    if (maker == nullptr && identity.description.maker[0] != '\0') {
        maker = identity.description.maker;
    }
    return maker;
}

// Where the name, the size and the page size came from, the facts of one
// source together: "name: catalogue; size and pages: SFDP".
void factSources(const ChipDescription* d) {
    const char* facts[3];
    uint8_t sources[3];
    uint8_t count = 0;
    if (d->name[0] != '\0') {
        facts[count] = "name";
        sources[count++] = d->nameFrom;
    }
    facts[count] = "size";
    sources[count++] = d->sizeFrom;
    facts[count] = "pages";
    sources[count++] = d->pageSizeFrom;
    bool said[3] = {false, false, false};
    bool first = true;
    for (uint8_t i = 0; i < count; ++i) {
        if (said[i]) {
            continue;
        }
        uint8_t together = 0;
        for (uint8_t j = i; j < count; ++j) {
            together = static_cast<uint8_t>(together + (sources[j] == sources[i] ? 1 : 0));
        }
        lineText(first ? "" : "; ");
        first = false;
        uint8_t told = 0;
        for (uint8_t j = i; j < count; ++j) {
            if (sources[j] != sources[i]) {
                continue;
            }
            said[j] = true;
            ++told;
            lineText(facts[j]);
            lineText(told == together ? "" : told + 1 == together ? " and " : ", ");
        }
        lineText(": ");
        lineText(sourceName(sources[i]));
    }
}

[[noreturn]] void idCommand() {
    powerChip();
    IdAnswers answers;
    const IdentifyOutcome outcome = identifyForId(&answers);
    if (outcome == IdentifyOutcome::portLost) {
        portFailed();
    }
    reportIdentity();
    const uint8_t* rems = answers.rems;
    const uint8_t status = answers.status;
    const ChipIdentity& id = identity;
    const ChipDescription& d = id.description;
    const bool described = id.choice != describedByNothing;
    const char* maker = makerOf();
    resultStart("id");
    if (run.json) {
        jsonHex("res", id.signature, 2);
        jsonHex("rems", static_cast<uint32_t>(rems[0] << 8 | rems[1]), 4);
        jsonHex("rdid", static_cast<uint32_t>(id.jedecId[0] << 16 | id.jedecId[1] << 8 | id.jedecId[2]), 6);
        jsonHex("status", status, 2);
        jsonField("sfdp");
        if (id.sfdpUsable) {
            lineText("\"");
            lineDecimal(id.sfdp.major);
            lineText(".");
            lineDecimal(id.sfdp.minor);
            lineText("\"");
        } else {
            lineText(id.sfdpAnswered ? "\"unreadable\"" : "null");
        }
        jsonField("maker");
        if (maker != nullptr) {
            lineJsonString(maker);
        } else {
            lineText("null");
        }
        if (described) {
            chipName();
            jsonDecimal("bytes", d.size);
            jsonDecimal("page_size", d.pageSize);
            jsonField("addressing");
            lineJsonString(addressingName(d.addressing));
            jsonField("name_from");
            lineJsonString(sourceKey(d.name[0] != '\0' ? d.nameFrom : fromNothing));
            jsonField("size_from");
            lineJsonString(sourceKey(d.sizeFrom));
            jsonField("page_size_from");
            lineJsonString(sourceKey(d.pageSizeFrom));
            jsonDecimal("disagreements", id.disagreements.count);
            if (id.foundInFourByteMode) {
                jsonFlag("found_in_four_byte_mode", true);  // only then, so that other lines stay as they were
            }
        } else {
            jsonField("part");
            lineText("null");
        }
    } else {
        lineText(" ABh ");
        lineHex(id.signature, 2);
        lineText(", 90h ");
        hexBytes(rems, 2);
        lineText(", 9Fh ");
        hexBytes(id.jedecId, 3);
        lineText(", status ");
        lineHex(status, 2);
        if (id.sfdpUsable) {
            lineText(", SFDP ");
            lineDecimal(id.sfdp.major);
            lineText(".");
            lineDecimal(id.sfdp.minor);
        } else {
            lineText(id.sfdpAnswered ? ", SFDP unreadable" : ", no SFDP");
        }
        if (maker != nullptr) {
            lineText(", maker ");
            lineText(maker);
        }
        if (described) {
            lineText(d.name[0] == '\0' && id.tableEntry != nullptr ? ", chip " : ", ");
            chipName();
            lineText(", ");
            lineDecimal(d.size);
            lineText(" bytes, ");
            lineDecimal(d.pageSize);
            lineText("-byte pages (");
            factSources(&d);
            lineText(")");
            if (id.foundInFourByteMode) {
                lineText(", found in 4-byte address mode (left so)");
            }
        } else {
            lineText(", not described");
        }
    }
    resultEnd();
    if (!described) {
        notDescribed(outcome == IdentifyOutcome::nothingAnswers);
    }
    finish(exitDone);
}

[[noreturn]] void readCommand() {
    recognise();
    const uint32_t bytes = chosenLength(0);
    const uint8_t step = runPass(transferRead, "reading", pagesOf(bytes), bytes);
    if (step != stepDone) {
        fileFailed(exitFailed, dataFile.toOutput ? "standard output" : run.argument);
    }
    resultStart("read");
    if (run.json) {
        jsonDecimal("bytes", bytes);
        chipName();
        rangeStart();
        fileName();
    } else {
        lineText(" ");
        lineDecimal(bytes);
        lineText(" bytes from ");
        chipName();
        rangeStart();
        lineText(" into ");
        fileName();
    }
    elapsed();
    checksums();
    resultEnd();
    finish(exitDone);
}

[[noreturn]] void verifyCommand(uint32_t fileSize) {
    recognise();
    if (!ranged()) {
        refuseIfLarger(fileSize);
    }
    const uint32_t size = chosenLength(fileSize);
    const uint8_t step = runPass(transferVerify, "verifying", pagesOf(size), size);
    if (step == stepFileError) {
        fileFailed(exitFailed, run.argument);
    }
    if (step == stepDiffers) {
        differences("verify", "file");
    }
    resultStart("verify");
    if (run.json) {
        jsonField("result");
        lineText("\"match\"");
        jsonDecimal("bytes", size);
        fileName();
        chipName();
        rangeStart();
    } else {
        lineText(" ");
        lineDecimal(size);
        lineText(" bytes of ");
        fileName();
        lineText(" match ");
        chipName();
        rangeStart();
    }
    elapsed();
    checksums();
    resultEnd();
    finish(exitDone);
}

// write --start on flash: the range is erased by sectors, so the part's
// description must have them, and a partly covered sector must fit in the
// transfer buffer to be kept. The whole-chip erase is no way out: it would
// take every byte the user meant to keep.
void refuseRangeErase(uint32_t length) {
    const uint32_t sector = sectorSize(&identity.description);
    if (sector == 0) {
        fail(exitUsage, "the part's description has no sector or block erase, so a range cannot be "
                        "written over old data (write without --start, or with --no-erase)");
    }
    const uint32_t end = run.start + length;
    if ((run.start % sector != 0 || end % sector != 0) && sector > transferBufferSize) {
        errorStart();
        lineText("the part's smallest erase is ");
        lineDecimal(sector);
        lineText(" bytes, more than can be kept while it is erased: a range to write starts and ends on it");
        errorEnd();
        finish(exitUsage);
    }
}

[[noreturn]] void writeCommand(uint32_t fileSize) {
    recognise();
    refuseIfUntrusted();
    if (!ranged()) {
        refuseIfLarger(fileSize);
    }
    refuseIfProtected();
    // A range: the file's bytes (or --length of them) at --start.
    const uint32_t size = ranged() ? chosenLength(fileSize) : fileSize;
    const uint32_t pages = pagesOf(size);
    bool erase = run.eraseAlways;
    bool needed = erase;
    bool program = true;
    // An EEPROM's write sets its bytes, 1s and 0s alike: it needs no erase,
    // and a page of FFh in the file must be written like any other.
    const bool eeprom = identity.description.eeprom;
    if (ranged() && !run.eraseNever && (!eeprom || run.eraseAlways)) {
        refuseRangeErase(size);
    }
    const uint32_t start = ranged() ? run.start : 0;
    uint32_t erases = 0;
    // Erased by sectors (and the erases counted) rather than as a whole chip.
    bool bySectors = ranged();
    if (!run.eraseAlways) {
        // Read first: an erase only where some bit must go from 0 to 1, and
        // no program at all when the chip already holds the file. The pass
        // notes the sectors that differ and those that need an erase, so
        // that only those are erased and programmed; a whole write gives
        // that up for the chip erase once the sectors would take about as
        // long. With --no-erase it proves that programming alone can give
        // the file, before anything is sent.
        const uint32_t unit = eeprom ? 0 : sectorUnit(&identity.description, start, size, ranged());
        changeRunsStart(unit, ranged() || unit == 0 ? 0 : chipEraseBreakEven(&identity.description, unit, size));
        const uint8_t step = runPass(eeprom ? transferVerify : transferErasable, "reading", pages, size);
        if (step != stepDone && !(eeprom && step == stepDiffers)) {
            fileFailed(exitFailed, run.argument);
        }
        erase = needed = !eeprom && transferReport.needsErase;
        if (erase && run.eraseNever) {
            fail(exitRefused, "the chip holds bits at 0 where the file has 1s, which only an erase can "
                              "change: nothing was written (write without --no-erase)");
        }
        program = transferReport.differences != 0;
        run.onlyChanges = unit != 0 && !changeRuns.limitReached;
        if (erase && run.onlyChanges) {
            check(checkChangeRunsErase(start, start + size));
            enterMode();
            progressStart("erasing", changeRuns.unitsToErase * changeRuns.unit);
            check(eraseChangeRuns(start, start + size, &erases));
            progressEnd();
            bySectors = true;
        }
        rewindSource();
    }
    run.keepErasedPages = eeprom && !erase;
    if (erase && ranged() && run.eraseAlways) {
        // --erase: every sector the range reaches
        const uint32_t sector = sectorSize(&identity.description);
        const uint32_t end = run.start + size;
        check(checkRangeErase(run.start, end));
        enterMode();
        progressStart("erasing", (end + sector - 1) / sector * sector - run.start / sector * sector);
        check(eraseRange(run.start, end, &erases));
        progressEnd();
    } else if (erase && !bySectors) {
        eraseWithProgress();
    }
    uint32_t programmed = 0;
    if (program) {
        const uint8_t step = runPass(transferWrite, "writing", pages, size);
        if (step == stepTimedOut) {
            timedOut();
        }
        if (step != stepDone) {
            fileFailed(exitFailed, run.argument);
        }
        programmed = transferReport.pagesProgrammed;
    }
    if (!run.noVerify) {
        rewindSource();
        const uint8_t step = runPass(transferVerify, "verifying", pages, size);
        if (step == stepFileError) {
            fileFailed(exitFailed, run.argument);
        }
        if (step == stepDiffers) {
            differences("write", "file");
        }
    }
    resultStart("write");
    if (run.json) {
        jsonDecimal("bytes", size);
        fileName();
        chipName();
        rangeStart();
        jsonFlag("erased", erase);
        if (bySectors) {
            jsonDecimal("erases", erases);
        }
        jsonDecimal("pages_programmed", programmed);
        jsonFlag("verified", !run.noVerify);
    } else {
        lineText(" ");
        lineDecimal(size);
        lineText(" bytes from ");
        fileName();
        lineText(" into ");
        chipName();
        rangeStart();
    }
    elapsed();
    if (!run.json) {
        if (erase && bySectors) {
            lineText(", ");
            lineDecimal(erases);
            lineText(erases == 1 ? " erase" : " erases");
        } else {
            lineText(erase ? ", erased" : run.eraseNever ? ", not erased" : needed ? "" : ", no erase needed");
        }
        lineText(", ");
        lineDecimal(programmed);
        lineText(programmed == 1 ? " page programmed" : " pages programmed");
        lineText(run.noVerify ? ", not verified" : ", verified");
    }
    checksums();
    resultEnd();
    finish(exitDone);
}

// erase --start/--length: sector and block erases over a range that starts
// and ends on the part's smallest erase.
[[noreturn]] void eraseRangeCommand() {
    const uint32_t length = chosenLength(0);
    const uint32_t sector = sectorSize(&identity.description);
    if (sector == 0) {
        fail(exitRefused, "the part's description has no sector or block erase: only the whole chip can be "
                          "erased (erase without --start and --length)");
    }
    const uint32_t end = run.start + length;
    if (run.start % sector != 0 || end % sector != 0) {
        const uint32_t from = run.start - run.start % sector;
        const uint32_t to = end % sector == 0 ? end : end - end % sector + sector;
        errorStart();
        lineText("a range to erase starts and ends on the part's ");
        lineDecimal(sector);
        lineText("-byte sectors; the nearest that holds it is --start 0x");
        lineHex(from, 8);
        lineText(" --length 0x");
        lineHex(to - from, 8);
        errorEnd();
        finish(exitUsage);
    }
    check(checkRangeErase(run.start, end));
    enterMode();
    progressStart("erasing", length);
    uint32_t erases = 0;
    check(eraseRange(run.start, end, &erases));
    progressEnd();
    resultStart("erase");
    if (run.json) {
        jsonDecimal("bytes", length);
        chipName();
        rangeStart();
        jsonDecimal("erases", erases);
    } else {
        lineText(" ");
        lineDecimal(length);
        lineText(" bytes of ");
        chipName();
        rangeStart();
        lineText(" erased in ");
        lineDecimal(erases);
        lineText(erases == 1 ? " erase" : " erases");
    }
    elapsed();
    resultEnd();
    finish(exitDone);
}

[[noreturn]] void eraseCommand() {
    powerChip();
    refuseIfProtected();
    recognise();
    refuseIfUntrusted();
    if (ranged()) {
        eraseRangeCommand();
    }
    if (!identity.description.hasChipErase) {
        fail(exitRefused, "the part has no chip erase in its description; write over it instead");
    }
    eraseWithProgress();
    resultStart("erase");
    if (!run.json) {
        lineText(" whole chip erased");
    }
    elapsed();
    resultEnd();
    finish(exitDone);
}

[[noreturn]] void blankCommand() {
    recognise();
    const uint32_t bytes = chosenLength(0);
    if (runPass(transferBlank, "checking", pagesOf(bytes), bytes) == stepDiffers) {
        differences("blank", "erased");
    }
    resultStart("blank");
    if (run.json) {
        jsonField("result");
        lineText("\"blank\"");
        jsonDecimal("bytes", bytes);
        chipName();
        rangeStart();
    } else {
        lineText(" ");
        lineDecimal(bytes);
        lineText(" bytes of ");
        chipName();
        rangeStart();
        lineText(" are erased");
    }
    elapsed();
    resultEnd();
    finish(exitDone);
}

[[noreturn]] void statusCommand() {
    const uint8_t value = run.statusValue;
    const bool writing = run.argument != nullptr;
    powerChip();
    uint8_t now = 0;
    const StatusOutcome outcome = statusRun(writing, value, &now);
    if (outcome == StatusOutcome::portLost) {
        portFailed();
    }
    if (outcome == StatusOutcome::noAnswer) {
        fail(exitRefused, "no answer from the chip (status register reads FF): check the chip in "
                          "its socket and the adapter's cable and power");
    }
    if (outcome == StatusOutcome::timedOut) {
        timedOut();
    }
    // WIP and WEL (bits 0 and 1) are the chip's own and are not written.
    const bool taken = (now & 0xFC) == (value & 0xFC);
    resultStart("status");
    if (run.json) {
        if (writing) {
            jsonHex("wrote", value, 2);
        }
        jsonHex("status", now, 2);
        if (writing) {
            jsonFlag("taken", taken);
        }
    } else {
        if (writing) {
            lineText(" wrote ");
            lineHex(value, 2);
            lineText(", reads");
        }
        lineText(" ");
        lineHex(now, 2);
        if (writing) {
            lineText(taken ? ", taken" : ", not taken");
        }
    }
    resultEnd();
    finish(writing && !taken ? exitDiffers : exitDone);
}

// Every record a command uses starts in its initial state, here and only
// here: a test process runs many commands one after the other.
void resetCommandRecords() {
    resetRunState();
    memset(&run, 0, sizeof run);
    engineHooks.progress = progressUpdate;
    engineHooks.tick = [] { progressTick(0); };
}

}  // namespace

void runCommandLine(const char* program, int count, const char* const* words) {
    resetCommandRecords();
    keysIgnored = true;
    run.program = program;
    run.configName = configFileName;
    processSetTerminationHandler(terminateCommand);
    processSetStopHandlers(parkCommand, resumeCommand);
    parseWords(count, words);
    progressEnable(!run.quiet && (run.progress || outputIsTerminal(outputErrors)));

    if (loadConfig(run.configName, configText, configTextSize) != resultOk) {
        fileFailed(exitUsage, run.configName);
    }
    if (parseConfig() != resultOk) {
        errorStart();
        lineName(run.configName);
        lineText(": not a valid configuration file");
        errorEnd();
        finish(exitUsage);
    }
    uint32_t size = 0;
    if (run.command == runRead) {
        openTarget();
    } else if (run.command == runWrite || run.command == runVerify) {
        size = openSource();
    }
    keptSectorFound();
    checkCatalogues();
    lookUpNamedPart();
    calibrateDelay();
    if (startLines() != resultOk) {
        portFailed();
    }
    switch (run.command) {
        case runId:
            idCommand();
        case runRead:
            readCommand();
        case runWrite:
            writeCommand(size);
        case runVerify:
            verifyCommand(size);
        case runErase:
            eraseCommand();
        case runBlank:
            blankCommand();
        default:
            statusCommand();
    }
    finish(exitDone);
}
