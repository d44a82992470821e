// The result lines of the commands, as text or as JSON objects.


#include "cli/command_run.h"
#include "cli/progress.h"
#include "cli/report_line.h"
#include "ops/transfer_files.h"
#include "platform/output.h"

namespace cli {


void resultStart(const char* command) {
    progressEnd();
    run.resultShown = true;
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
// it. In JSON "part" is the name (null where nothing names the part) and
// "chip" and "size" the table entry's, where the table has one.
void chipName() {
    const ChipDescription& d = identity.description;
    const ChipEntry* entry = identity.tableEntry;
    if (run.json) {
        jsonField("part");
        if (d.name[0] != '\0') {
            lineJsonString(d.name);
        } else {
            lineText("null");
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
        chipName();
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

}  // namespace cli
