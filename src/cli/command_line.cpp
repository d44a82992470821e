#include "cli/command_line.h"

#include <cstring>

#include "app/console_text.h"
#include "chip/commands.h"
#include "cli/progress.h"
#include "cli/report_line.h"
#include "config/config.h"
#include "link/delay.h"
#include "link/spi.h"
#include "ops/checksums.h"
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
    bool powered;            // ENABLE was switched on
    uint64_t started;        // timingNow() at the first chip access, timer input clocks
    const ChipEntry* chip;   // the recognised chip's table entry
};

CommandRun run;

// ---------------------------------------------------------------------------
// The way out: every end of a command passes here. ENABLE goes off with its
// settle delay, the data file is closed (a read's unfinished temporary file
// removed), and the program ends with the status.

[[noreturn]] void finish(uint8_t status) {
    progressEnd();
    if (run.powered) {
        enableOff();
        run.powered = false;
    }
    closeDataFile();
    processExit(status);
}

// Ended from outside: the lines made safe at once, no half-written file.
[[noreturn]] void terminateCommand() {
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

void parseWords(int count, const char* const* words) {
    const CommandName* command = nullptr;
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

// The chip as the table knows it: 12 "512K".
void chipName() {
    if (run.json) {
        jsonHex("chip", run.chip->id, 2);
        jsonField("size");
        lineJsonString(run.chip->label);
    } else {
        lineHex(run.chip->id, 2);
        lineText(" \"");
        lineText(run.chip->label);
        lineText("\"");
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

// The chip recognised as the menu recognises it: its signature (ABh) looked
// up in the configuration's table.
void recognise() {
    powerChip();
    readSignature();
    checkPort();
    const uint8_t signature = idBytes.bytes[0];
    run.chip = findChipEntry(signature);
    if (run.chip != nullptr) {
        chipCapacity = run.chip->pages;
        return;
    }
    errorStart();
    if (signature == 0xFF) {
        lineText("no chip answers (its signature reads FFh): check the chip in its socket and the "
                 "adapter's cable and power");
    } else {
        lineText("chip ");
        lineHex(signature, 2);
        lineText("h is not in the chip table of ");
        lineText(run.configName);
    }
    errorEnd();
    finish(exitRefused);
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
    transferBegin(kind, pages, bytes);
    transferReport.goOnPastDifference = true;
    transferReport.skipErasedPages = true;
    transferReport.checksums = kind != transferBlank;
    progressStart(label, bytes);
    for (;;) {
        const uint8_t step = transferStep();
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
    if (pagesOf(size) <= chipPages()) {
        return;
    }
    errorStart();
    lineText(run.argument);
    lineText(": ");
    lineDecimal(size);
    lineText(" bytes, larger than the chip's ");
    lineDecimal(chipPages() * pageSize);
    errorEnd();
    finish(exitRefused);
}

// ---------------------------------------------------------------------------
// The commands.

[[noreturn]] void idCommand() {
    powerChip();
    uint8_t ids[7];
    readSignature();
    ids[0] = idBytes.bytes[0];
    readManufacturerDevice();
    ids[1] = idBytes.bytes[0];
    ids[2] = idBytes.bytes[1];
    readJedecId();
    ids[3] = idBytes.bytes[0];
    ids[4] = idBytes.bytes[1];
    ids[5] = idBytes.bytes[2];
    readStatus();
    ids[6] = idBytes.bytes[0];
    checkPort();
    run.chip = findChipEntry(ids[0]);
    resultStart("id");
    if (run.json) {
        jsonHex("res", ids[0], 2);
        jsonHex("rems", static_cast<uint32_t>(ids[1] << 8 | ids[2]), 4);
        jsonHex("rdid", static_cast<uint32_t>(ids[3] << 16 | ids[4] << 8 | ids[5]), 6);
        jsonHex("status", ids[6], 2);
        if (run.chip != nullptr) {
            chipName();
            jsonDecimal("bytes", (run.chip->pages == 0 ? 65536u : run.chip->pages) * pageSize);
        } else {
            jsonField("chip");
            lineText("null");
        }
    } else {
        lineText(" ABh ");
        lineHex(ids[0], 2);
        lineText(", 90h ");
        lineHex(ids[1], 2);
        lineText(" ");
        lineHex(ids[2], 2);
        lineText(", 9Fh ");
        lineHex(ids[3], 2);
        lineText(" ");
        lineHex(ids[4], 2);
        lineText(" ");
        lineHex(ids[5], 2);
        lineText(", status ");
        lineHex(ids[6], 2);
        if (run.chip != nullptr) {
            lineText(", chip ");
            chipName();
            lineText(", ");
            lineDecimal((run.chip->pages == 0 ? 65536u : run.chip->pages) * pageSize);
            lineText(" bytes");
        } else {
            lineText(", not in the chip table");
        }
    }
    resultEnd();
    if (run.chip == nullptr) {
        errorStart();
        if (ids[0] == 0xFF && ids[6] == 0xFF) {
            lineText("no chip answers (all its answers read FFh)");
        } else {
            lineText("chip ");
            lineHex(ids[0], 2);
            lineText("h is not in the chip table of ");
            lineText(run.configName);
        }
        errorEnd();
        finish(exitRefused);
    }
    finish(exitDone);
}

[[noreturn]] void readCommand() {
    recognise();
    const uint32_t bytes = chipPages() * pageSize;
    const uint8_t step = runPass(transferRead, "reading", chipPages(), bytes);
    if (step != stepDone) {
        fileFailed(exitFailed, dataFile.toOutput ? "standard output" : run.argument);
    }
    resultStart("read");
    if (run.json) {
        jsonDecimal("bytes", bytes);
        chipName();
        fileName();
    } else {
        lineText(" ");
        lineDecimal(bytes);
        lineText(" bytes from ");
        chipName();
        lineText(" into ");
        fileName();
    }
    elapsed();
    checksums();
    resultEnd();
    finish(exitDone);
}

[[noreturn]] void verifyCommand(uint32_t size) {
    recognise();
    refuseIfLarger(size);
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
    } else {
        lineText(" ");
        lineDecimal(size);
        lineText(" bytes of ");
        fileName();
        lineText(" match ");
        chipName();
    }
    elapsed();
    checksums();
    resultEnd();
    finish(exitDone);
}

[[noreturn]] void writeCommand(uint32_t size) {
    recognise();
    refuseIfLarger(size);
    refuseIfProtected();
    const uint32_t pages = pagesOf(size);
    bool erase = run.eraseAlways;
    bool needed = erase;
    bool program = true;
    if (!run.eraseAlways && !run.eraseNever) {
        // Read first: an erase only where some bit must go from 0 to 1, and
        // no program at all when the chip already holds the file.
        if (runPass(transferErasable, "reading", pages, size) != stepDone) {
            fileFailed(exitFailed, run.argument);
        }
        erase = needed = transferReport.needsErase;
        program = transferReport.differences != 0;
        rewindSource();
    }
    if (erase) {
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
        jsonFlag("erased", erase);
        jsonDecimal("pages_programmed", programmed);
        jsonFlag("verified", !run.noVerify);
    } else {
        lineText(" ");
        lineDecimal(size);
        lineText(" bytes from ");
        fileName();
        lineText(" into ");
        chipName();
    }
    elapsed();
    if (!run.json) {
        lineText(erase ? ", erased" : run.eraseNever ? ", not erased" : needed ? "" : ", no erase needed");
        lineText(", ");
        lineDecimal(programmed);
        lineText(programmed == 1 ? " page programmed" : " pages programmed");
        lineText(run.noVerify ? ", not verified" : ", verified");
    }
    checksums();
    resultEnd();
    finish(exitDone);
}

[[noreturn]] void eraseCommand() {
    powerChip();
    refuseIfProtected();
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
    const uint32_t bytes = chipPages() * pageSize;
    if (runPass(transferBlank, "checking", chipPages(), bytes) == stepDiffers) {
        differences("blank", "erased");
    }
    resultStart("blank");
    if (run.json) {
        jsonField("result");
        lineText("\"blank\"");
        jsonDecimal("bytes", bytes);
        chipName();
    } else {
        lineText(" ");
        lineDecimal(bytes);
        lineText(" bytes of ");
        chipName();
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
