#include "ops/transfers.h"

#include <cstring>

#include "chip/commands.h"
#include "ops/transfer_files.h"
#include "platform/ports.h"
#include "platform/result.h"

TransferReport transferReport;

void transferBegin(uint8_t kind, uint32_t pages, uint32_t bytes) {
    TransferReport& report = transferReport;
    memset(&report, 0, sizeof report);
    report.kind = kind;
    report.pages = pages;
    report.bytes = bytes;
    crc32Start(&report.crc);
    sha256Start(&report.sha);
    transferCounters.pageCounter = 0;
    transferCounters.blockOffset = 0;
    transferCounters.addressCounter = 0;
    transferCounters.remainingCount = bytes;
}

// The chip address of the step's first byte, for an addressed transfer.
static uint32_t stepAddress() {
    return transferReport.startAddress + transferReport.pagesDone * pageSize;
}

// The bytes of the step that count: a whole page, but for a last page that
// the transfer's bytes end inside.
static uint16_t stepBytes() {
    const uint32_t left = transferReport.bytes - transferReport.pagesDone * pageSize;
    return static_cast<uint16_t>(left < pageSize ? left : pageSize);
}

// The step's 256 bytes of the chip into pageBuffer.
static void readChipPage() {
    if (transferReport.addressed) {
        readAt(transferReport.readWith, stepAddress(), pageBuffer.bytes, pageSize);
    } else {
        readPage(transferCounters.pageCounter);
    }
}

static uint8_t programChipPage(uint16_t offset) {
    const TransferReport& report = transferReport;
    if (!report.addressed) {
        return programPage(transferCounters.pageCounter, transferBuffer, offset);
    }
    // Only the step's own bytes, in pieces that end on the chip's page
    // boundaries: a range may start anywhere, and the bytes past its end
    // belong to someone else (an EEPROM would overwrite them with FFh).
    const uint16_t count = stepBytes();
    const uint32_t at = stepAddress();
    for (uint16_t done = 0; done < count;) {
        const uint32_t toBoundary = report.programPiece - (at + done) % report.programPiece;
        const uint32_t left = static_cast<uint32_t>(count - done);
        const uint16_t piece = static_cast<uint16_t>(toBoundary < left ? toBoundary : left);
        if (programAt(report.programWith, at + done, &transferBuffer.bytes[offset + done], piece) != resultOk) {
            return resultFailed;
        }
        done = static_cast<uint16_t>(done + piece);
    }
    return resultOk;
}

static void addToChecksums(const uint8_t* bytes, uint32_t count) {
    if (transferReport.checksums) {
        crc32Add(&transferReport.crc, bytes, count);
        sha256Add(&transferReport.sha, bytes, count);
    }
}

// One more page done: the 16-bit page counter (which wraps to 0 after the
// last page of a 16 MiB chip) and the count of the report.
static uint8_t pageDone() {
    ++transferCounters.pageCounter;
    ++transferReport.pagesDone;
    return stepPage;
}

// Fills the buffer with FFh and reads the next block over it, so that the
// bytes behind the end of the file are FFh. The file's own bytes of the
// block go into the checksums.
static uint8_t loadNextBlock() {
    transferCounters.blockOffset = 0;
    fillTransferBuffer();
    uint32_t start = dataFile.blockStart;
    if (readFileBlock() != resultOk) {
        return resultFailed;
    }
    addToChecksums(transferBuffer.bytes, dataFile.blockStart - start);
    return resultOk;
}

// The write and the comparisons with the file step through the file's
// blocks a page at a time: the first page, and every page that starts a new
// block, loads that block.
static uint8_t nextFilePage() {
    if (transferReport.pagesDone > 0) {
        transferCounters.blockOffset = static_cast<uint16_t>(transferCounters.blockOffset + pageSize);
    }
    if (transferReport.pagesDone == 0 || transferCounters.blockOffset >= transferBufferSize) {
        return loadNextBlock();
    }
    return resultOk;
}

static void noteDifference(uint8_t chip, uint8_t expected) {
    TransferReport& report = transferReport;
    if (report.differences == 0) {
        report.firstDifference = report.startAddress + transferCounters.addressCounter;
        report.chipByte = chip;
        report.expectedByte = expected;
    }
    ++report.differences;
}

static uint8_t comparisonEnd() {
    return transferReport.differences == 0 ? stepDone : stepDiffers;
}

static uint8_t readStep() {
    TransferReport& report = transferReport;
    TransferCounters& counters = transferCounters;
    if (report.pagesDone > 0) {
        if (report.pagesDone == report.pages) {
            // The pages placed since the last full block: 1 to a whole block,
            // less what the last page holds beyond the transfer's bytes.
            uint32_t count = ((report.pagesDone - 1) % transferBlockPages + 1) * pageSize -
                             (report.pages * pageSize - report.bytes);
            if (writeFileBlock(count) != resultOk || completeDataFile() != resultOk) {
                return stepFileError;
            }
            return stepDone;
        }
        counters.blockOffset = static_cast<uint16_t>(counters.blockOffset + pageSize);
        if (counters.blockOffset >= transferBufferSize) {
            if (writeFileBlock(transferBufferSize) != resultOk) {
                return stepFileError;
            }
            counters.blockOffset = 0;
        }
    }
    readChipPage();
    memcpy(&transferBuffer.bytes[counters.blockOffset], pageBuffer.bytes, pageSize);
    addToChecksums(pageBuffer.bytes, stepBytes());
    return pageDone();
}

static bool allErased(const uint8_t* bytes) {
    for (uint16_t i = 0; i < pageSize; ++i) {
        if (bytes[i] != 0xFF) {
            return false;
        }
    }
    return true;
}

static uint8_t writeStep() {
    TransferReport& report = transferReport;
    TransferCounters& counters = transferCounters;
    if (report.pagesDone > 0 && report.pagesDone == report.pages) {
        return stepDone;
    }
    if (nextFilePage() != resultOk) {
        return stepFileError;
    }
    if (!report.skipErasedPages || !allErased(&transferBuffer.bytes[counters.blockOffset])) {
        if (programChipPage(counters.blockOffset) != resultOk) {
            return stepTimedOut;
        }
        ++report.pagesProgrammed;
    }
    return pageDone();
}

// The end is tested inside the byte loop: the file's last byte ends the
// comparison at once, before its page counts as done.
static uint8_t compareWithFileStep() {
    TransferReport& report = transferReport;
    TransferCounters& counters = transferCounters;
    if (nextFilePage() != resultOk) {
        return stepFileError;
    }
    readChipPage();
    if (portsFailed()) {
        return stepPortLost;  // a difference now would be the lost port's
    }
    const uint8_t* expected = &transferBuffer.bytes[counters.blockOffset];
    const bool erasable = report.kind == transferErasable;
    for (uint16_t i = 0; i < pageSize; ++i) {
        const uint8_t chip = pageBuffer.bytes[i];
        if (expected[i] != chip) {
            noteDifference(chip, expected[i]);
            if (erasable && (expected[i] & ~chip) != 0) {
                // An erase is needed: the rest of the chip cannot change that.
                report.needsErase = true;
                return stepDone;
            }
            if (!report.goOnPastDifference) {
                return stepDiffers;
            }
        }
        ++counters.addressCounter;
        --counters.remainingCount;
        if (counters.remainingCount == 0) {
            return erasable ? static_cast<uint8_t>(stepDone) : comparisonEnd();
        }
    }
    return pageDone();
}

static uint8_t blankStep() {
    TransferReport& report = transferReport;
    TransferCounters& counters = transferCounters;
    if (report.pagesDone > 0 && report.pagesDone == report.pages) {
        return comparisonEnd();
    }
    readChipPage();
    if (portsFailed()) {
        return stepPortLost;  // a byte that is not FFh now would be the lost port's
    }
    const uint16_t count = stepBytes();
    for (uint16_t i = 0; i < count; ++i) {
        if (pageBuffer.bytes[i] != 0xFF) {
            noteDifference(pageBuffer.bytes[i], 0xFF);
            if (!report.goOnPastDifference) {
                return stepDiffers;
            }
        }
        ++counters.addressCounter;
    }
    return pageDone();
}

uint8_t transferStep() {
    switch (transferReport.kind) {
        case transferRead:
            return readStep();
        case transferWrite:
            return writeStep();
        case transferBlank:
            return blankStep();
        default:
            return compareWithFileStep();
    }
}

uint8_t chipWriteGuard() {
    if (!writeProtected()) {
        return guardClear;
    }
    // No chip drives MISO (none in the socket, no power, or one in deep
    // power-down, which the erase does not wake): the line's pull-up reads
    // FFh, which no chip shows freshly powered (WEL and WIP set).
    return idBytes.bytes[0] == 0xFF ? guardNoAnswer : guardProtected;
}
