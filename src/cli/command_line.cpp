#include "cli/command_line.h"

#include <cstring>

#include "cli/check_command.h"
#include "cli/command_run.h"
#include "cli/passes_report.h"
#include "cli/progress.h"
#include "cli/report_line.h"
#include "link/delay.h"
#include "link/spi.h"
#include "ops/run_state.h"
#include "ops/sector_erase.h"
#include "ops/transfer_files.h"
#include "platform/keyboard.h"
#include "platform/output.h"
#include "platform/process.h"

const char* installedCatalogue = nullptr;

namespace cli {

CommandRun run;


// ENABLE on with its settle delay, before the first chip access.
void powerChip() {
    chipPowerOn();
    run.started = timingNow();
    run.pausedClocks = 0;
}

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
    transferReport.onlyChanges = (kind == transferWrite || (kind == transferVerify && run.verifyChanged)) &&
                                 run.onlyChanges;
    // One READ command over each 64 KiB block where the pass only reads.
    transferReport.longReads = kind != transferWrite;
    if (readChecksBuilt) {
        transferReport.passes = static_cast<uint8_t>(run.passes);
    }
    progressStart(label, bytes);
    for (;;) {
        const TransferStep step = transferStep();
        checkPort();
        if (readChecksBuilt && step == stepUnstable) {
            transferEnd();
            progressEnd();
            reportUnstable(run.program, static_cast<uint8_t>(run.passes));
            finish(exitFailed);
        }
        if (step != stepPage) {
            transferEnd();
            progressEnd();
            return step;
        }
        const uint32_t done = transferReport.pagesDone * pageSize;
        progressUpdate(done < bytes ? done : bytes);
        keyboardLookForBreak();  // Ctrl-C on DOS, between pages
        processPollIdle();       // a stop (Ctrl-Z) is carried out here, the chip unpowered
    }
}

// The whole chip erased (C7h), with the time gone as progress. The chip
// table gives no erase times, so there is no typical time to show beside it.
void eraseWithProgress() {
    progressStart("erasing", 0);
    progressTick(0);
    run.chipErasing = true;
    const ChipResult erased = eraseChipTicking();
    run.chipErasing = false;
    progressEnd();
    check(erased);
}


void openTarget() {
    if (same(run.argument, "-")) {
        dataFile.toOutput = true;
    } else {
        dataFile.name = run.argument;
    }
    if (createDataFile() != resultOk) {
        if (dataFile.toOutput) {
            fileFailed(exitFailed, "standard output");
        }
        // A folder (or a FIFO nobody reads) by that name is a slip in the
        // words, as it is for a source: status 2, with the reason the probe
        // gives for it; any other failure keeps the create's own reason.
        const char* reason = fileErrorReason();
        FileHandle probe = noFile;
        const OpenResult opened = fileOpenForReading(run.argument, &probe);
        if (opened == OpenResult::ok) {
            fileClose(probe);
        }
        if (opened == OpenResult::notASource) {
            fileFailed(exitUsage, run.argument);
        }
        fileFailedFor(exitFailed, run.argument, reason);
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
        jsonField("part");
        lineText("null");  // the status register is reached without identifying the part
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
    chipSession.powered = true;
    const CheckRequest request = {run.program, run.configName, run.json, run.writeConfig, ranged(),
                                  run.start, run.lengthGiven ? run.length : 0xFFFFFFFFu};
    const uint8_t status = readChecksBuilt ? checkCommand(&request) : exitUsage;
    checkPort();
    run.resultShown = readChecksBuilt;  // the check wrote its own result, its verdict 3 or 4 too
    finish(status);
}

// Every record a command uses starts in its initial state, here and only
// here: a test process runs many commands one after the other.
void resetCommandRecords() {
    resetRunState();
    memset(&run, 0, sizeof run);
    engineHooks.progress = progressUpdate;
    engineHooks.tick = [] { progressTick(0); };
}

}  // namespace cli

using namespace cli;

void runCommandLine(const char* program, int count, const char* const* words) {
    resetCommandRecords();
    run.commandWord = "";
    keysIgnored = true;
    run.program = program;
    run.configName = configFileName;
    processSetTerminationHandler(terminateCommand);
    processSetStopHandlers(parkCommand, resumeCommand);
    // --json known before the words are judged, so that a usage error
    // before it still leaves its object.
    for (int i = 0; i < count && !same(words[i], "--"); ++i) {
        run.jsonFailures = run.jsonFailures || same(words[i], "--json");
    }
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
    shortenClockPhases();
    if (startLines() != resultOk) {
        portFailed();
    }
    pairBitWrites();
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
