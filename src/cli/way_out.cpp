// The way out of a command: errors, the end, a termination from outside,
// a stop and continue, and the recovery file named where it holds bytes.


#include "cli/command_run.h"
#include "cli/progress.h"
#include "cli/report_line.h"
#include "link/spi.h"
#include "ops/kept_sector.h"
#include "ops/transfer_files.h"
#include "platform/output.h"
#include "platform/ports.h"
#include "platform/process.h"

namespace cli {

// With --json a command that fails without a result line still leaves one
// object, so that a log of JSON lines has a line for every run:
// {"command":"read","status":1,"error":"fw.bin: Permission denied","part":null}
void failureObject(uint8_t status) {
    if (!run.jsonFailures || status == exitDone || run.resultShown) {
        return;
    }
    run.resultShown = true;
    lineStart(dataFile.toOutput ? outputErrors : outputResults);
    lineText("{\"command\":");
    if (run.commandWord[0] != '\0') {
        lineJsonString(run.commandWord);
    } else {
        lineText("null");
    }
    jsonDecimal("status", status);
    jsonField("error");
    lineJsonString(run.error);
    jsonField("part");
    if (identity.description.name[0] != '\0') {
        lineJsonString(identity.description.name);
    } else {
        lineText("null");
    }
    lineText("}\n");
    lineSend();
}

[[noreturn]] void finish(uint8_t status) {
    progressEnd();
    failureObject(status);
    keptSectorLine();
    leaveAddressMode();
    chipPowerOff();
    closeDataFile();
    processExit(status);
}

// Ended from outside: the lines made safe at once, no half-written file,
// and one line that says what was stopped and how the chip is left.
[[noreturn]] void terminateCommand() {
    // Acted on between the bytes of a read at most: every command that
    // changes the chip holds a request back until it has ended.
    leaveAddressMode();  // the cut select cycle ended first
    makeLinesSafe();
    closeDataFile();
    errorStart();
    lineText(run.commandWord);
    lineText(run.chipErasing ? " stopped on request with the chip half erased: erase it again"
                             : " stopped on request, ENABLE off");
    errorEnd();
    keptSectorLine();
    const uint8_t status = static_cast<uint8_t>(exitSignal + processTerminationSignal());
    failureObject(status);
    processExit(status);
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
    run.errorFrom = lineLength();
}

// The line's text is kept for --json's failure object.
void errorEnd() {
    lineCopy(run.errorFrom, run.error, sizeof run.error);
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
    fileFailedFor(status, name, fileErrorReason());
}

[[noreturn]] void fileFailedFor(uint8_t status, const char* name, const char* reason) {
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
    // The usage itself stays on --help: a slip's line is not buried under it.
    lineStart(outputErrors);
    lineText("Try '");
    lineText(run.program);
    lineText(" --help'.\n");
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
            // A second request gave up the erase's wait: it is acted on now.
            run.chipErasing = true;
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

}  // namespace cli
