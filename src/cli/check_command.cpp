#include "cli/check_command.h"

#include <cstring>

#include "cli/command_line.h"
#include "cli/report_line.h"
#include "config/config.h"
#include "ops/transfer_files.h"
#include "ops/connection_check.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/ports.h"
#include "platform/result.h"

#if PAGEWRIGHT_READ_CHECKS

namespace {

const CheckRequest* request;

const char* patternKey(uint8_t pattern) {
    static const char* const keys[] = {"none", "stuck-high", "stuck-low", "shifted",
                                       "come-and-go", "bursts", "flips"};
    return pattern < sizeof keys / sizeof keys[0] ? keys[pattern] : "none";
}

// What each pattern says, and what to do about it.
const char* patternAdvice(uint8_t pattern) {
    switch (pattern) {
        case patternStuckHigh:
            return "MISO stays high: no chip, no power, or CS not reaching the chip";
        case patternStuckLow:
            return "MISO stays low: a short to ground, or the board holding the line down";
        case patternShifted:
            return "every byte reads shifted by one bit: MISO is sampled at the wrong edge (slow edges, "
                   "long wires, a missing buffer); use shorter wires or the buffered adapter";
        case patternComeAndGo:
            return "answers come and go: a loose clip; reseat it and check each contact";
        case patternBursts:
            return "bursts of bad bytes: another master drives the bus; hold the board's processor in reset";
        case patternFlips:
            return "single bits flip at random, more at shorter delays (noise, weak power, long wires): "
                   "use a slower clock, shorter wires, the buffered adapter";
        default:
            return nullptr;
    }
}

const char boardPowerAdvice[] = "the chip answers with ENABLE off: the board powers it; hold the board's processor in reset";

const char* verdictKey(uint8_t verdict) {
    return verdict == verdictSound ? "sound" : verdict == verdictUnreliable ? "unreliable" : "no-chip";
}

void bytesText(const uint8_t* bytes, uint8_t count, bool json) {
    for (uint8_t i = 0; i < count; ++i) {
        lineText(i == 0 ? "" : " ");
        lineHex(bytes[i], 2);
        if (!json) {
            lineText("h");
        }
    }
}

void jsonKey(const char* name) {
    lineText("\"");
    lineText(name);
    lineText("\":");
}

void jsonNumber(const char* name, uint32_t value, bool last = false) {
    jsonKey(name);
    lineDecimal(value);
    lineText(last ? "" : ",");
}

void jsonBytes(const char* name, const uint8_t* bytes, uint8_t count, bool last = false) {
    jsonKey(name);
    lineText("\"");
    bytesText(bytes, count, true);
    lineText(last ? "\"" : "\",");
}

bool variesAtAll(const AnswerFigures& f) {
    return f.unlike != 0;
}

// RES 12h 12h, or with what varied: RES 12h 12h (3 of 32 unlike, bits 00h 04h)
void answerText(const char* name, const AnswerFigures& f) {
    lineText(name);
    lineText(" ");
    bytesText(f.first, f.length, false);
    if (variesAtAll(f)) {
        lineText(" (");
        lineDecimal(f.unlike);
        lineText(" of ");
        lineDecimal(checkRepeats);
        lineText(" unlike, varying bits ");
        bytesText(f.varying, f.length, false);
        lineText(")");
    }
}

void answerJson(const char* name, const AnswerFigures& f, bool last = false) {
    jsonKey(name);
    lineText("{");
    jsonBytes("answer", f.first, f.length);
    jsonBytes("varying_bits", f.varying, f.length);
    jsonNumber("unlike", f.unlike);
    jsonNumber("blank", f.blank, true);
    lineText(last ? "}" : "},");
}

void stepLine(const char* step) {
    lineStart(outputResults);
    lineText(step);
    lineText(": ");
}

void endLine() {
    lineText("\n");
    lineSend();
}

void textReport(const CheckFigures& c, const char* written) {
    stepLine("idle lines");
    lineText("MISO ");
    bytesText(&c.deselected, 1, false);
    lineText(" deselected; RDID with ENABLE off ");
    bytesText(c.unpowered, 3, false);
    lineText(c.boardPowered ? " (the chip answers unpowered)" : " (no answer)");
    endLine();
    stepLine("identification");
    answerText("RES", c.res);
    lineText(", ");
    answerText("REMS", c.rems);
    lineText(", ");
    answerText("RDID", c.rdid);
    lineText(", ");
    if (c.sfdpAnswers) {
        answerText("SFDP", c.sfdp);
    } else {
        lineText("no SFDP");
    }
    lineText("; ");
    lineDecimal(checkRepeats);
    lineText(" reads of each");
    if (c.shifted) {
        lineText("; the answers are the chip's shifted by one bit");
    }
    endLine();
    stepLine("status");
    answerText("status register", c.status);
    lineText(", ");
    lineDecimal(checkRepeats);
    lineText(" reads");
    endLine();
    stepLine("sample");
    if (c.delaysTried == 0) {
        lineText("not read");
    } else {
        lineDecimal(c.sampleBytes);
        lineText(" bytes, ");
        lineDecimal(checkSamplePasses);
        lineText(" passes at each delay:");
        for (uint8_t i = 0; i < c.delaysTried; ++i) {
            const DelayFigures& d = c.delays[i];
            lineText(i == 0 ? " delay " : ", delay ");
            lineDecimal(d.delay);
            if (d.bytesUnlike == 0) {
                lineText(" agrees");
            } else {
                lineText(" ");
                lineDecimal(d.bytesUnlike);
                lineText(d.bytesUnlike == 1 ? " byte unlike (" : " bytes unlike (");
                lineDecimal(d.bitsUnlike);
                lineText(d.bitsUnlike == 1 ? " bit)" : " bits)");
            }
        }
    }
    endLine();
    const char* advice = patternAdvice(c.pattern);
    if (advice != nullptr) {
        stepLine("pattern");
        lineText(advice);
        endLine();
    }
    if (c.boardPowered) {
        stepLine("power");
        lineText(boardPowerAdvice);
        endLine();
    }
    lineStart(outputResults);
    lineText("check: ");
    lineText(c.verdict == verdictSound ? "sound" : c.verdict == verdictUnreliable ? "unreliable" : "no chip");
    if (c.verdict != verdictNoChip) {
        if (c.fastestStable != 0) {
            lineText(", fastest stable delay ");
            lineDecimal(c.fastestStable);
            lineText(", use delay ");
            lineDecimal(c.recommended);
        } else if (c.delaysTried != 0) {
            lineText(", no delay tried reads alike");
        }
        lineText(" (configured ");
        lineDecimal(c.configuredDelay);
        lineText(")");
    }
    if (written != nullptr) {
        lineText(", written into ");
        lineText(written);
    }
    endLine();
}

void jsonReport(const CheckFigures& c, const char* written) {
    lineStart(outputResults);
    lineText("{\"command\":\"check\",\"result\":\"");
    lineText(verdictKey(c.verdict));
    lineText("\",\"pattern\":\"");
    lineText(patternKey(c.pattern));
    lineText("\",");
    const char* advice = patternAdvice(c.pattern);
    if (advice != nullptr) {
        jsonKey("advice");
        lineJsonString(advice);
        lineText(",");
    }
    jsonNumber("configured_delay", c.configuredDelay);
    jsonNumber("fastest_stable_delay", c.fastestStable);
    jsonNumber("recommended_delay", c.recommended);
    jsonKey("idle");
    lineText("{");
    jsonBytes("deselected", &c.deselected, 1);
    jsonBytes("unpowered_rdid", c.unpowered, 3);
    jsonKey("board_powered");
    lineText(c.boardPowered ? "true" : "false");
    if (c.boardPowered) {
        lineText(",");
        jsonKey("power_advice");
        lineJsonString(boardPowerAdvice);
    }
    lineText("},");
    jsonKey("identification");
    lineText("{");
    jsonNumber("reads", checkRepeats);
    answerJson("res", c.res);
    answerJson("rems", c.rems);
    answerJson("rdid", c.rdid, !c.sfdpAnswers);
    if (c.sfdpAnswers) {
        answerJson("sfdp", c.sfdp, true);
    }
    lineText(",");
    jsonKey("shifted");
    lineText(c.shifted ? "true" : "false");
    lineText("},");
    answerJson("status", c.status);
    jsonKey("sample");
    lineText("{");
    jsonNumber("bytes", c.delaysTried == 0 ? 0 : c.sampleBytes);
    jsonNumber("passes", checkSamplePasses);
    jsonKey("delays");
    lineText("[");
    for (uint8_t i = 0; i < c.delaysTried; ++i) {
        const DelayFigures& d = c.delays[i];
        lineText(i == 0 ? "{" : ",{");
        jsonNumber("delay", d.delay);
        jsonNumber("bytes_unlike", d.bytesUnlike);
        jsonNumber("bits_unlike", d.bitsUnlike);
        jsonNumber("single_bit_bytes", d.singleBit);
        jsonNumber("runs", d.runs);
        jsonNumber("blank_runs", d.blankRuns, true);
        lineText("}");
    }
    lineText("]}");
    if (written != nullptr) {
        lineText(",");
        jsonKey("config_written");
        lineJsonString(written);
    }
    lineText("}\n");
    lineSend();
}

// ---------------------------------------------------------------------------
// --write-config: the clock delay's four digits replaced, every other byte
// of the file kept. The file goes through a temporary file beside it, so
// that a failure leaves it as it was.

// The file is rewritten through the transfer buffer, which the check has
// done with by then: a configuration file of up to that many bytes.
constexpr uint32_t configFileRoom = transferBufferSize;
uint8_t* const configFile = transferBuffer.bytes;

bool isHex(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Where the clock delay's digits stand: behind the '$' that follows '&',
// found the way the configuration's reader finds them, in the first
// configTextSize bytes.
bool delayDigitsAt(uint32_t size, uint32_t* position) {
    const uint8_t markers[] = {'#', '$', '*', '$', '(', '$', '(', '$', '(', '$', '(', '$', '(', '^', '$', '&', '$'};
    const uint32_t end = size < configTextSize ? size : configTextSize;
    uint32_t at = 0;
    for (uint8_t marker : markers) {
        while (at < end && configFile[at] != marker) {
            ++at;
        }
        if (at >= end) {
            return false;
        }
        ++at;
    }
    if (at + 4 > size) {
        return false;
    }
    for (uint32_t i = 0; i < 4; ++i) {
        if (!isHex(configFile[at + i])) {
            return false;
        }
    }
    *position = at;
    return true;
}

void fileError(const char* what) {
    lineStart(outputErrors);
    lineText(request->program);
    lineText(": ");
    lineText(request->configName);
    lineText(": ");
    lineText(what);
    lineText(fileErrorReason());
    lineText("\n");
    lineSend();
}

Result writeDelay(uint16_t delay) {
    FileHandle handle;
    if (fileOpenForReading(request->configName, &handle) != OpenResult::ok) {
        fileError("");
        return resultFailed;
    }
    uint32_t size = 0;
    const Result read = fileRead(handle, configFile, configFileRoom, &size);
    uint32_t more = 0;
    uint8_t probe;
    const bool tooLong = read == resultOk && size == configFileRoom && fileRead(handle, &probe, 1, &more) == resultOk &&
                         more != 0;
    fileClose(handle);
    uint32_t at = 0;
    if (read != resultOk || tooLong || !delayDigitsAt(size, &at)) {
        lineStart(outputErrors);
        lineText(request->program);
        lineText(": ");
        lineText(request->configName);
        lineText(read != resultOk ? ": cannot be read" : tooLong ? ": too long to rewrite" : ": no clock delay to rewrite");
        lineText("\n");
        lineSend();
        return resultFailed;
    }
    static const char digits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < 4; ++i) {
        configFile[at + i] = static_cast<uint8_t>(digits[(delay >> (12 - 4 * i)) & 15]);
    }
    static char tempName[fileNameRoom];
    if (fileCreateTemporary(request->configName, tempName, sizeof tempName, &handle) != resultOk) {
        fileError("");
        return resultFailed;
    }
    uint32_t written = 0;
    const bool good = fileWrite(handle, configFile, size, &written) == resultOk && written == size &&
                      fileSync(handle) == resultOk;
    fileClose(handle);
    if (!good || (tempName[0] != '\0' && fileRename(tempName, request->configName) != RenameResult::ok)) {
        fileError("");
        if (tempName[0] != '\0') {
            fileRemove(tempName);
        }
        return resultFailed;
    }
    return resultOk;
}

}  // namespace

uint8_t checkCommand(const CheckRequest* given) {
    request = given;
    runConnectionCheck(given->ranged, given->start, given->length);
    if (portsFailed()) {
        return exitFailed;  // the figures are the lost port's; the caller says so
    }
    const CheckFigures& c = checkFigures;
    const char* written = nullptr;
    bool writeFailed = false;
    if (given->writeConfig && c.recommended != 0) {
        if (writeDelay(c.recommended) == resultOk) {
            written = given->configName;
        } else {
            writeFailed = true;
        }
    }
    if (given->json) {
        jsonReport(c, written);
    } else {
        textReport(c, written);
    }
    if (given->writeConfig && c.recommended == 0 && !writeFailed) {
        lineStart(outputErrors);
        lineText(given->program);
        lineText(": no delay read reliably; ");
        lineText(given->configName);
        lineText(" is left as it is\n");
        lineSend();
    }
    if (writeFailed) {
        return exitFailed;
    }
    return c.verdict == verdictSound ? exitDone : c.verdict == verdictUnreliable ? exitDiffers : exitRefused;
}

#else

uint8_t checkCommand(const CheckRequest*) {
    return exitUsage;
}

#endif
