#include "cli/command_line.h"

#include <cstring>

#include "app/console_text.h"
#include "cli/check_command.h"
#include "cli/passes_report.h"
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
#include "ops/agreed_reads.h"
#include "ops/connection_check.h"
#include "ops/run_state.h"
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
    runCheck,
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
    bool powered;            // ENABLE was switched on
    uint64_t started;        // timingNow() at the first chip access, timer input clocks
    const char* partName;    // --chip: the catalogue row to use; nullptr: none
    uint32_t chipBytes;      // the described chip's size, bytes
    bool addressed;          // the engine addresses the chip by byte (ChipAccess), not by 16-bit page
    ChipAccess readWith, programWith;
    uint16_t programPiece;   // bytes one page program takes (addressed), a divisor of 256
    bool modeSwitched;       // EN4B was sent: EX4B is owed on the way out
    bool keepErasedPages;    // write: pages of FFh are written too (an EEPROM not erased)
    bool onlyChanges;        // write: only the sectors the read-first pass found changed are programmed
    bool startGiven;         // --start
    uint32_t start;          // chip address, bytes
    bool lengthGiven;        // --length
    uint32_t length;         // bytes
    bool writeConfig;        // check: --write-config
    uint32_t passes;         // read, verify, blank: --passes, reads of each page that must agree; 0: one read
};

CommandRun run;

// What the chip answered and what the command takes it for.
struct ChipIdentity {
    uint8_t signature;             // ABh
    uint8_t jedecId[3];            // 9Fh: JEP106 maker, memory type, capacity
    bool sfdpAnswered;             // 5Ah gave the "SFDP" signature
    bool sfdpUsable;               // and its tables were read
    SfdpInfo sfdp;
    bool catalogueRead;            // some catalogue file could be read
    bool namedFound;               // row is the one --chip names
    bool byIdFound;                // row is the one for the JEDEC ID (without --chip)
    PartRecord row;
    const ChipEntry* tableEntry;   // the chip table's entry for the signature; nullptr: none
    uint8_t choice;                // DescriptionChoice
    ChipDescription description;
    Disagreements disagreements;
};

ChipIdentity identity;

// The SFDP space the tables are read from, into the page buffer, which is
// free while the chip is identified: the header, the parameter headers and
// the tables of every part the catalogue lists lie within the first 256
// bytes.
constexpr uint16_t sfdpReadBytes = pageSize;

// The installed catalogue, then the user's own in the working folder.
constexpr uint32_t catalogueFiles = 2;
const char* catalogueNames[catalogueFiles];
CatalogueScan catalogueScans[catalogueFiles];
const char userCatalogue[] = "parts.txt";

uint32_t catalogueList() {
    uint32_t count = 0;
    if (installedCatalogue != nullptr) {
        catalogueNames[count++] = installedCatalogue;
    }
    catalogueNames[count++] = userCatalogue;
    return count;
}

// ---------------------------------------------------------------------------
// The way out: every end of a command passes here. ENABLE goes off with its
// settle delay, the data file is closed (a read's unfinished temporary file
// removed), and the program ends with the status.

// A chip switched into 4-byte mode goes back as it was found, while it is
// still powered: a board that keeps it powered boots in the mode it expects.
void leaveAddressMode() {
    if (run.modeSwitched && run.powered && !portsFailed()) {
        leaveFourByteModeAsFound(true);
    }
    run.modeSwitched = false;
}

[[noreturn]] void finish(uint8_t status) {
    progressEnd();
    leaveAddressMode();
    if (run.powered) {
        enableOff();
        run.powered = false;
    }
    closeDataFile();
    processExit(status);
}

// Ended from outside: the lines made safe at once, no half-written file.
[[noreturn]] void terminateCommand() {
    leaveAddressMode();  // acted on between chip commands, never inside one
    makeLinesSafe();
    closeDataFile();
    progressEnd();
    processExit(static_cast<uint8_t>(exitSignal + processTerminationSignal()));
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
    lineText(name);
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
        lineText(word);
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
    {readChecksBuilt ? "check" : "", runCheck, false, false},  // no word is empty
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
            usageError(same(name, "--start")                      ? "--start needs an address"
                       : readChecksBuilt && same(name, "--passes") ? "--passes needs a number of reads"
                                                                   : "--length needs a number of bytes",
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
    if (!numberValue(text, value)) {
        usageError("a number is decimal or 0x hex, not", text);
    }
    *given = true;
    return true;
}

void parseWords(int count, const char* const* words) {
    const CommandName* command = nullptr;
    bool passesGiven = false;
    bool optionsEnded = false;
    for (int i = 0; i < count; ++i) {
        const char* word = words[i];
        if (!optionsEnded && word[0] == '-' && word[1] != '\0') {
            if (same(word, "--")) {
                optionsEnded = true;
            } else if (same(word, "--config")) {
                if (i + 1 >= count) {
                    usageError("--config needs a file name", nullptr);
                }
                run.configName = words[++i];
            } else if (after(word, "--config=") != nullptr) {
                run.configName = after(word, "--config=");
            } else if (same(word, "--chip")) {
                if (i + 1 >= count) {
                    usageError("--chip needs a part's name from the catalogue", nullptr);
                }
                run.partName = words[++i];
            } else if (after(word, "--chip=") != nullptr) {
                run.partName = after(word, "--chip=");
            } else if (rangeOption(count, words, &i, "--start", &run.startGiven, &run.start) ||
                       rangeOption(count, words, &i, "--length", &run.lengthGiven, &run.length)) {
                continue;
            } else if (same(word, "--json")) {
                run.json = true;
            } else if (same(word, "--quiet")) {
                run.quiet = true;
            } else if (same(word, "--progress")) {
                run.progress = true;
            } else if (same(word, "--erase")) {
                run.eraseAlways = true;
            } else if (same(word, "--no-erase")) {
                run.eraseNever = true;
            } else if (same(word, "--no-verify")) {
                run.noVerify = true;
            } else if (readChecksBuilt && rangeOption(count, words, &i, "--passes", &passesGiven, &run.passes)) {
                continue;
            } else if (readChecksBuilt && same(word, "--write-config")) {
                run.writeConfig = true;
            } else if (same(word, "--help")) {
                run.help = true;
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
        lineSend();
        finish(exitDone);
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
                        run.command == runErase || run.command == runWrite || run.command == runCheck;
    if (readChecksBuilt && passesGiven && run.command != runRead && run.command != runVerify && run.command != runBlank) {
        usageError("--passes goes with read, verify and blank only", nullptr);
    }
    if (readChecksBuilt && passesGiven && (run.passes < 2 || run.passes > passesAtMost)) {
        usageError("--passes takes 2 to 16 reads", nullptr);
    }
    if (readChecksBuilt && run.writeConfig && run.command != runCheck) {
        usageError("--write-config goes with check only", nullptr);
    }
    if ((run.startGiven || run.lengthGiven) && !ranged) {
        usageError(readChecksBuilt ? "--start and --length go with read, write, verify, blank, erase and check only"
                                   : "--start and --length go with read, write, verify, blank and erase only",
                   nullptr);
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

void resultEnd() {
    lineText(run.json ? "}\n" : "\n");
    lineSend();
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
        lineText(d.name);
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
    } else {
        lineText(dataFile.toOutput ? "standard output" : name);
    }
}

void elapsed() {
    const uint64_t clocks = timingNow() - run.started;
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
    enableOn();
    run.powered = true;
    run.started = timingNow();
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

bool jedecIdAnswered() {
    const uint8_t* b = identity.jedecId;
    return !(b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF) && !(b[0] == 0 && b[1] == 0 && b[2] == 0);
}

// The catalogue's row for a JEDEC ID or a name: the installed file, then
// the user's own.
bool lookUpPart(const uint8_t* jedecId, const char* name, PartRecord* part) {
    if (!partsCatalogueRead) {
        return false;
    }
    bool found = false;
    if (findPartInFiles(catalogueNames, catalogueList(), jedecId, name, part, &found, catalogueScans) ==
        resultOk) {
        identity.catalogueRead = true;
    }
    return found;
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
    lineText(run.partName);
    lineText("' in the parts catalogue (");
    const uint32_t files = catalogueList();
    for (uint32_t i = 0; i < files; ++i) {
        lineText(i > 0 ? ", " : "");
        lineText(catalogueNames[i]);
        if (catalogueScans[i].lines == 0) {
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
        lineText(identity.description.name);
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
        lineText("; SFDP is trusted");
        errorEnd();
    }
    if (list.count > kept) {
        errorStart();
        lineText("and more disagreements than are listed");
        errorEnd();
    }
}

// The chip's answers (ABh, 9Fh, 5Ah) and the description chosen from them:
// the row --chip names; the chip's SFDP, named by the catalogue's row for its
// JEDEC ID; that row alone; the chip table's entry for the signature.
void readIdentity() {
    ChipIdentity& id = identity;
    readSignature();
    id.signature = idBytes.bytes[0];
    readJedecId();
    memcpy(id.jedecId, idBytes.bytes, sizeof id.jedecId);
    uint8_t* const sfdpSpace = pageBuffer.bytes;
    readSfdp(0, sfdpSpace, sfdpReadBytes);
    checkPort();
    id.sfdpAnswered = sfdpSpace[0] == 'S' && sfdpSpace[1] == 'F' && sfdpSpace[2] == 'D' && sfdpSpace[3] == 'P';
    SfdpFault fault = sfdpFine;
    id.sfdpUsable = id.sfdpAnswered && parseSfdp(sfdpSpace, sfdpReadBytes, &id.sfdp, &fault) == resultOk;
    id.byIdFound = !id.namedFound && jedecIdAnswered() && lookUpPart(id.jedecId, nullptr, &id.row);
    id.tableEntry = findChipEntry(id.signature);
    id.choice = chooseDescription(id.namedFound ? &id.row : nullptr, id.sfdpUsable ? &id.sfdp : nullptr,
                                  id.byIdFound ? &id.row : nullptr, id.tableEntry, &id.description,
                                  &id.disagreements);
    if (id.sfdpAnswered && !id.sfdpUsable) {
        errorStart();
        lineText("the chip answers SFDP, but its tables cannot be read; they are not used");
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
        lineText(id.row.name);
        lineText("; the chip is taken for ");
        lineText(id.row.name);
        lineText(" as --chip asks");
        errorEnd();
    }
    reportDisagreements();
}

bool nothingAnswers() {
    const ChipIdentity& id = identity;
    return id.signature == 0xFF && id.jedecId[0] == 0xFF && id.jedecId[1] == 0xFF && id.jedecId[2] == 0xFF &&
           !id.sfdpAnswered;
}

// Nothing describes the chip: what it answered, and how to describe it.
[[noreturn]] void notDescribed() {
    const ChipIdentity& id = identity;
    errorStart();
    if (nothingAnswers()) {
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
        lineText(run.configName);
        lineText(" does not know its signature: add an entry for it there");
        errorEnd();
        finish(exitRefused);
    }
    lineText("; neither the parts catalogue");
    if (!id.catalogueRead) {
        lineText(" (none could be read)");
    }
    lineText(" nor the chip table of ");
    lineText(run.configName);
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

// The page engine reaches the first 16 MiB with 3-byte addresses, a page at
// a time of 256 bytes, as the menu works.
bool enginesReach(const ChipDescription* d) {
    return d->size != 0 && d->size <= 65536u * pageSize && d->size % pageSize == 0 && d->pageSize == pageSize &&
           d->addressing == addressingThreeBytes;
}

// The chip identified and described before a command works on it.
void recognise() {
    if (!run.powered) {
        powerChip();
    }
    readIdentity();
    if (identity.choice == describedByNothing) {
        notDescribed();
    }
    const ChipDescription& d = identity.description;
    run.chipBytes = d.size;
    // How single reads and programs reach the part, for what the engine's
    // page loop does not do (a sector kept over its erase), and for the
    // engine itself where it addresses by byte.
    run.readWith = readAccess(&d);
    run.programWith = programAccess(&d);
    run.programPiece = static_cast<uint16_t>(d.pageSize != 0 && d.pageSize < pageSize ? d.pageSize : pageSize);
    if (enginesReach(&d)) {
        chipCapacity = static_cast<ChipCapacity>(d.size / pageSize);  // 16 MiB: 65,536 pages, kept as 0
        return;
    }
    // Other parts are addressed by byte: 2 or 4 address bytes, pages of
    // their own size. The engine steps 256 bytes at a time, so the size
    // must be whole steps and a step whole pages (or within one page).
    const bool pagesFit = d.pageSize != 0 && (d.pageSize >= pageSize ? d.pageSize % pageSize == 0
                                                                      : pageSize % d.pageSize == 0);
    if (d.size == 0 || d.size % pageSize != 0 || !pagesFit) {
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
    run.addressed = true;
}

void refuseIfLarger(uint32_t size);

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
    lineDecimal(run.chipBytes);
    lineText(" bytes)");
    errorEnd();
    finish(status);
}

// The bytes a command works on, from --start (0 unless given): --length,
// else fileBytes (verify), else to the chip's end. They must lie within the
// chip. A range is read through the byte-addressed engine, from any address.
uint32_t chosenLength(uint32_t fileBytes) {
    if (run.start >= run.chipBytes) {
        rangeRefused(exitUsage, "--start", run.start);
    }
    const uint32_t room = run.chipBytes - run.start;
    uint32_t length = run.lengthGiven ? run.length : fileBytes != 0 ? fileBytes : room;
    if (run.lengthGiven && fileBytes != 0 && length > fileBytes) {
        errorStart();
        lineText("--length ");
        lineDecimal(length);
        lineText(" is longer than ");
        lineText(run.argument);
        lineText(" (");
        lineDecimal(fileBytes);
        lineText(" bytes)");
        errorEnd();
        finish(exitUsage);
    }
    if (length > room) {
        if (!run.lengthGiven) {
            errorStart();
            lineText(run.argument);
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
        run.addressed = true;  // a range starts at any byte, not on a 256-byte page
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

// Before the first read or program of a part that reaches its upper bytes
// only in 4-byte mode (EN4B): the switch, undone on the way out.
void enterAddressMode() {
    const ChipDescription& d = identity.description;
    if (!run.addressed || run.modeSwitched || !needsModeSwitch(&d)) {
        return;
    }
    bool switched = false;
    const uint8_t entered = enterFourByteModeAsFound(d.modeRegister, d.modeBit, &switched);
    checkPort();
    run.modeSwitched = switched;
    if (entered != resultOk) {
        fail(exitFailed, "the chip did not enter 4-byte address mode (EN4B): its upper bytes cannot be reached");
    }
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
uint8_t runPass(uint8_t kind, const char* label, uint32_t pages, uint32_t bytes) {
    enterAddressMode();
    transferBegin(kind, pages, bytes);
    transferReport.addressed = run.addressed;
    transferReport.readWith = run.readWith;
    transferReport.programWith = run.programWith;
    transferReport.programPiece = run.programPiece;
    transferReport.startAddress = run.start;
    transferReport.goOnPastDifference = true;
    transferReport.skipErasedPages = !run.keepErasedPages;
    transferReport.checksums = kind != transferBlank;
    transferReport.onlyChanges = kind == transferWrite && run.onlyChanges;
    if (readChecksBuilt) {
        transferReport.passes = static_cast<uint8_t>(run.passes);
    }
    progressStart(label, bytes);
    for (;;) {
        const uint8_t step = transferStep();
        checkPort();
        if (readChecksBuilt && step == stepUnstable) {
            progressEnd();
            reportUnstable(run.program, static_cast<uint8_t>(run.passes));
            finish(exitFailed);
        }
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

// The whole chip erased (C7h), with the time gone as progress. The chip
// table gives no erase times, so there is no typical time to show beside it.
void eraseWithProgress() {
    progressStart("erasing", 0);
    progressTick(0);
    uint8_t result = eraseChipStart();
    while (result == resultOk) {
        result = eraseChipWait(timerInputClockHz / 10);
        if (result != eraseBusy) {
            break;
        }
        progressTick(0);
        keyboardLookForBreak();
        result = resultOk;
    }
    checkPort();
    progressEnd();
    if (result != resultOk) {
        timedOut();
    }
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
    const uint8_t opened = openDataFile();
    if (opened != resultOk) {
        fileFailed(opened == resultNotASource ? exitUsage : exitFailed, run.argument);
    }
    uint32_t size;
    if (measureDataFile(&size) != resultOk) {
        fileFailed(exitFailed, run.argument);
    }
    if (size == 0) {
        errorStart();
        lineText(run.argument);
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
    if (size <= run.chipBytes) {
        return;
    }
    errorStart();
    lineText(run.argument);
    lineText(": ");
    lineDecimal(size);
    lineText(" bytes, larger than the chip's ");
    lineDecimal(run.chipBytes);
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
    uint8_t rems[2];
    readManufacturerDevice();
    rems[0] = idBytes.bytes[0];
    rems[1] = idBytes.bytes[1];
    readStatus();
    const uint8_t status = idBytes.bytes[0];
    checkPort();
    readIdentity();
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
        } else {
            lineText(", not described");
        }
    }
    resultEnd();
    if (!described) {
        notDescribed();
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
    passesResult(static_cast<uint8_t>(run.passes), run.json);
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
    passesResult(static_cast<uint8_t>(run.passes), run.json);
    checksums();
    resultEnd();
    finish(exitDone);
}

// The erase of a range: the largest erase type that starts at the address
// and fits in what is left, among those that reach the address (a 3-byte
// opcode reaches the low 16 MiB only); nullptr: none does.
const DescribedErase* eraseFor(uint32_t address, uint32_t left) {
    const ChipDescription& d = identity.description;
    const DescribedErase* best = nullptr;
    for (uint8_t i = 0; i < d.eraseCount; ++i) {
        const DescribedErase* e = &d.erases[i];
        const bool reaches = address < 0x1000000u || eraseAccess(&d, e).addressBytes == 4;
        if (e->size != 0 && address % e->size == 0 && e->size <= left && reaches &&
            (best == nullptr || e->size > best->size)) {
            best = e;
        }
    }
    return best;
}

// The smallest erase the part has: the unit a range must be aligned to.
uint32_t sectorSize() {
    const ChipDescription& d = identity.description;
    uint32_t smallest = 0;
    for (uint8_t i = 0; i < d.eraseCount; ++i) {
        if (d.erases[i].size != 0 && (smallest == 0 || d.erases[i].size < smallest)) {
            smallest = d.erases[i].size;
        }
    }
    return smallest;
}

// The longest a sector or block erase is taken to last where neither the
// catalogue nor SFDP gives it (SFDP 1.0 has no times): beyond the slowest
// 64 KiB block erase of the datasheets at hand, so that a slow erase is not
// taken for a chip that stopped answering.
constexpr uint32_t eraseUnknownMaximumMs = 3000;

// Erases from to to, both on sector boundaries, by the largest erases that
// fit; gives how many erases it took. *done counts the bytes erased, for
// the progress.
uint32_t eraseSpan(uint32_t from, uint32_t to, uint32_t* done) {
    uint32_t erases = 0;
    for (uint32_t at = from; at < to;) {
        const DescribedErase* e = eraseFor(at, to - at);
        if (e == nullptr) {
            fail(exitRefused, "no erase of the part reaches this address with 4 address bytes");
        }
        const uint32_t maximumMs = e->maximumMs != 0 ? e->maximumMs : eraseUnknownMaximumMs;
        const uint8_t erased = eraseAt(eraseAccess(&identity.description, e), at, maximumMs);
        checkPort();
        if (erased != resultOk) {
            timedOut();
        }
        ++erases;
        at += e->size;
        *done += e->size;
        progressUpdate(*done);
        keyboardLookForBreak();
    }
    return erases;
}

// The bytes from from to to of a sector kept in the transfer buffer (which
// holds the sector from sectorAt) programmed back, in pieces within the
// chip's pages; pieces of FFh are already so after the erase.
void programBack(uint32_t sectorAt, uint32_t from, uint32_t to) {
    for (uint32_t at = from; at < to;) {
        const uint32_t toBoundary = run.programPiece - at % run.programPiece;
        const uint16_t piece = static_cast<uint16_t>(toBoundary < to - at ? toBoundary : to - at);
        const uint8_t* bytes = &transferBuffer.bytes[at - sectorAt];
        bool erased = true;
        for (uint16_t i = 0; i < piece; ++i) {
            erased = erased && bytes[i] == 0xFF;
        }
        if (!erased && programAt(run.programWith, at, bytes, piece) != resultOk) {
            checkPort();
            timedOut();
        }
        at += piece;
    }
    checkPort();
}

// A sector that the range from start to end covers only in part: read into
// the transfer buffer, erased by the part's smallest erase, and its bytes
// outside the range written back.
uint32_t eraseKeeping(uint32_t sectorAt, uint32_t sector, uint32_t start, uint32_t end, uint32_t* done) {
    for (uint32_t i = 0; i < sector; i += pageSize) {
        readAt(run.readWith, sectorAt + i, &transferBuffer.bytes[i], pageSize);
    }
    checkPort();
    const uint32_t erases = eraseSpan(sectorAt, sectorAt + sector, done);
    if (start > sectorAt) {
        programBack(sectorAt, sectorAt, start);
    }
    if (end < sectorAt + sector) {
        programBack(sectorAt, end > sectorAt ? end : sectorAt, sectorAt + sector);
    }
    return erases;
}

// The sectors that the bytes from start to end reach, erased: those covered
// whole by the largest erases that fit, the one or two covered in part each
// by the smallest erase, with their bytes outside start..end kept.
uint32_t eraseForRange(uint32_t start, uint32_t end, uint32_t* done) {
    const uint32_t sector = sectorSize();
    if (sector == 0) {
        // refuseRangeErase has turned such a part away before anything was sent
        fail(exitFailed, "the part's description has no sector or block erase");
    }
    const uint32_t first = start - start % sector;
    const uint32_t last = end % sector == 0 ? end : end - end % sector + sector;
    uint32_t erases = 0;
    uint32_t from = first, to = last;
    if (start != first) {
        erases += eraseKeeping(first, sector, start, end, done);
        from = first + sector;
    }
    if (end != last && last - sector >= from) {
        to = last - sector;
        erases += eraseSpan(from, to, done);
        return erases + eraseKeeping(last - sector, sector, start, end, done);
    }
    return erases + eraseSpan(from, to, done);
}

// The sectors the read-first pass found in need of an erase (its runs so
// marked, all within the file's bytes from start to end), erased, keeping
// the bytes of a sector outside start..end; gives how many erases it took.
uint32_t eraseRuns(uint32_t start, uint32_t end) {
    const ChangeRuns& found = changeRuns;
    const uint32_t unit = found.unit;
    progressStart("erasing", found.unitsToErase * unit);
    uint32_t erases = 0, done = 0;
    for (uint8_t i = 0; i < found.count; ++i) {
        if (!found.runs[i].erase) {
            continue;
        }
        const uint32_t from = found.runs[i].first * unit;
        const uint32_t to = from + found.runs[i].count * unit;
        erases += eraseForRange(from > start ? from : start, to < end ? to : end, &done);
    }
    progressEnd();
    return erases;
}

// The sector a write's read-first pass notes the erases by: the part's
// smallest erase, where erases of it reach every byte from start to start
// plus size and a sector the bytes cover in part fits in the transfer
// buffer to be kept; 0: the write erases the whole chip, as the menu does.
// A range write has been checked for all this by refuseRangeErase.
uint32_t sectorUnit(uint32_t start, uint32_t size) {
    const uint32_t sector = sectorSize();
    if (sector == 0 || ranged()) {
        return sector;
    }
    const uint32_t end = start + size;
    if (end % sector != 0 && sector > transferBufferSize) {
        return 0;
    }
    if (end > 0x1000000u && eraseFor(0x1000000u, sector) == nullptr) {
        return 0;
    }
    return sector;
}

// How many sectors of a whole write may need an erase before the chip
// erase is as quick: the chip erase's typical time over the sector
// erase's, where the description gives both, else a quarter of the chip.
// Only a file that fills the chip may take the chip erase, since it keeps
// nothing outside the file; 0: no such file, no limit.
uint32_t chipEraseBreakEven(uint32_t sector, uint32_t size) {
    const ChipDescription& d = identity.description;
    if (size != run.chipBytes || !d.hasChipErase) {
        return 0;
    }
    const DescribedErase* e = eraseFor(0, sector);
    if (e != nullptr && e->typicalMs != 0 && d.chipEraseTypicalMs != 0) {
        return (d.chipEraseTypicalMs + e->typicalMs - 1) / e->typicalMs;
    }
    const uint32_t quarter = run.chipBytes / sector / 4;
    return quarter != 0 ? quarter : 1;
}

// write --start on flash: the range is erased by sectors, so the part's
// description must have them, and a partly covered sector must fit in the
// transfer buffer to be kept. The whole-chip erase is no way out: it would
// take every byte the user meant to keep.
void refuseRangeErase(uint32_t length) {
    const uint32_t sector = sectorSize();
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
    if (!run.eraseAlways && !run.eraseNever) {
        // Read first: an erase only where some bit must go from 0 to 1, and
        // no program at all when the chip already holds the file. The pass
        // notes the sectors that differ and those that need an erase, so
        // that only those are erased and programmed; a whole write gives
        // that up for the chip erase once the sectors would take about as
        // long.
        const uint32_t unit = eeprom ? 0 : sectorUnit(start, size);
        changeRunsStart(unit, ranged() || unit == 0 ? 0 : chipEraseBreakEven(unit, size));
        const uint8_t step = runPass(eeprom ? transferVerify : transferErasable, "reading", pages, size);
        if (step != stepDone && !(eeprom && step == stepDiffers)) {
            fileFailed(exitFailed, run.argument);
        }
        erase = needed = !eeprom && transferReport.needsErase;
        program = transferReport.differences != 0;
        run.onlyChanges = unit != 0 && !changeRuns.limitReached;
        if (erase && run.onlyChanges) {
            enterAddressMode();
            erases = eraseRuns(start, start + size);
            bySectors = true;
        }
        rewindSource();
    }
    run.keepErasedPages = eeprom && !erase;
    if (erase && ranged() && run.eraseAlways) {
        // --erase: every sector the range reaches
        enterAddressMode();
        const uint32_t sector = sectorSize();
        const uint32_t end = run.start + size;
        progressStart("erasing", (end + sector - 1) / sector * sector - run.start / sector * sector);
        uint32_t done = 0;
        erases = eraseForRange(run.start, end, &done);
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
[[noreturn]] void eraseRange() {
    const uint32_t length = chosenLength(0);
    const uint32_t sector = sectorSize();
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
    enterAddressMode();
    progressStart("erasing", length);
    uint32_t done = 0;
    const uint32_t erases = eraseSpan(run.start, end, &done);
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
    if (ranged()) {
        eraseRange();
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
    passesResult(static_cast<uint8_t>(run.passes), run.json);
    resultEnd();
    finish(exitDone);
}

[[noreturn]] void statusCommand() {
    const uint8_t value = run.statusValue;
    const bool writing = run.argument != nullptr;
    powerChip();
    readStatus();
    checkPort();
    if (idBytes.bytes[0] == 0xFF) {
        fail(exitRefused, "no answer from the chip (status register reads FF): check the chip in "
                          "its socket and the adapter's cable and power");
    }
    if (writing) {
        if (writeStatus(value) != resultOk) {
            checkPort();
            timedOut();
        }
        readStatus();
        checkPort();
    }
    const uint8_t now = idBytes.bytes[0];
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

// The check switches ENABLE on itself, after its look at the unpowered chip.
[[noreturn]] void checkConnection() {
    run.powered = true;
    const CheckRequest request = {run.program, run.configName, run.json, run.writeConfig, ranged(),
                                  run.start, run.lengthGiven ? run.length : 0xFFFFFFFFu};
    const uint8_t status = readChecksBuilt ? checkCommand(&request) : exitUsage;
    checkPort();
    finish(status);
}

}  // namespace

void runCommandLine(const char* program, int count, const char* const* words) {
    resetRunState();
    keysIgnored = true;
    memset(&run, 0, sizeof run);
    run.program = program;
    run.configName = configFileName;
    processSetTerminationHandler(terminateCommand);
    processSetStopHandlers(parkLines, resumeLines);
    parseWords(count, words);
    progressEnable(!run.quiet && (run.progress || outputIsTerminal(outputErrors)));

    if (loadConfig(run.configName, configText, configTextSize) != resultOk) {
        fileFailed(exitUsage, run.configName);
    }
    if (parseConfig() != resultOk) {
        errorStart();
        lineText(run.configName);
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
        case runCheck:
            checkConnection();
        default:
            statusCommand();
    }
    finish(exitDone);
}
