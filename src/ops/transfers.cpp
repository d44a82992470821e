#include "ops/transfers.h"

#include <cstring>

#include "chip/addressed.h"
#include "chip/commands.h"
#include "link/spi.h"
#include "ops/agreed_reads.h"
#include "ops/connection_check.h"
#include "ops/transfer_files.h"
#include "platform/ports.h"
#include "platform/result.h"

TransferReport transferReport;
ChangeRuns changeRuns;

void changeRunsStart(uint32_t unit, uint32_t eraseLimit) {
    memset(&changeRuns, 0, sizeof changeRuns);
    changeRuns.unit = unit;
    changeRuns.eraseLimit = eraseLimit;
}

// A long read under way: the chip address its next byte comes from.
struct LongRead {
    bool open;      // the READ command is on the wire, the chip selected
    uint32_t next;  // chip address of its next byte
};
static LongRead longRead;

void transferBegin(uint8_t kind, uint32_t pages, uint32_t bytes) {
    TransferReport& report = transferReport;
    memset(&report, 0, sizeof report);
    report.kind = kind;
    report.pages = pages;
    report.bytes = bytes;
    crc32Start(&report.crc);
    sha256Start(&report.sha);
    if (readChecksBuilt) {
        agreedReadsStart();
    }
    transferCounters.pageCounter = 0;
    transferCounters.blockOffset = 0;
    transferCounters.addressCounter = 0;
    transferCounters.remainingCount = bytes;
    longRead.open = false;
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

void transferEnd() {
    if (longRead.open) {
        if (readCycleOpen()) {
            deselectChip();
        }
        longRead.open = false;
    }
}

// The step's 256 bytes into `into` from a READ that goes on over the pages
// of a 64 KiB block: a new command only where the step does not follow the
// last one's bytes or a pause ended the read, and the chip deselected at the
// block's end (and the pass's).
static void readLongPage(uint8_t* into) {
    LongRead& read = longRead;
    const uint32_t at = stepAddress();
    if (read.open && (read.next != at || !readCycleOpen())) {
        transferEnd();
    }
    if (!read.open) {
        startCommandAt(transferReport.readWith, at);
        markReadCycle();
        read.open = true;
    }
    receiveBytes(into, pageSize);
    read.next = at + pageSize;
    if (read.next % longReadBytes == 0 || transferReport.pagesDone + 1 >= transferReport.pages) {
        transferEnd();
    }
}

// Whether each page is read until reads of it agree (readPageAgreed).
static bool readsAgreed() {
    return readChecksBuilt && transferReport.passes >= 2;
}

// The step's 256 bytes of the chip into pageBuffer; false when, with
// passes, no two reads agreed.
static bool readChipPage() {
    if (readsAgreed()) {
        return readPageAgreed(transferReport.addressed, transferReport.readWith, stepAddress(),
                              transferCounters.pageCounter, transferReport.passes);
    }
    if (transferReport.longReads) {
        readLongPage(pageBuffer.bytes);
    } else if (transferReport.addressed) {
        readAt(transferReport.readWith, stepAddress(), pageBuffer.bytes, pageSize);
    } else {
        readPage(transferCounters.pageCounter);
    }
    return true;
}

static Result programChipPage(uint16_t offset) {
    const TransferReport& report = transferReport;
    if (!report.addressed && !(report.exactLastPage && stepBytes() < pageSize)) {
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
static TransferStep pageDone() {
    ++transferCounters.pageCounter;
    ++transferReport.pagesDone;
    return stepPage;
}

// Fills the buffer with FFh and reads the next block over it, so that the
// bytes behind the end of the file are FFh. The file's own bytes of the
// block go into the checksums, as far as the transfer takes them: a file
// longer than the transfer (--length) is read by whole blocks, but its
// bytes past the transfer are neither written nor compared.
static Result loadNextBlock() {
    transferCounters.blockOffset = 0;
    fillTransferBuffer();
    uint32_t start = dataFile.blockStart;
    if (readFileBlock() != resultOk) {
        return resultFailed;
    }
    const uint32_t read = dataFile.blockStart - start;
    const uint32_t left = transferReport.bytes - transferReport.pagesDone * pageSize;
    addToChecksums(transferBuffer.bytes, read < left ? read : left);
    return resultOk;
}

// The write and the comparisons with the file step through the file's
// blocks a page at a time: the first page, and every page that starts a new
// block, loads that block.
static Result nextFilePage() {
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

static TransferStep comparisonEnd() {
    return transferReport.differences == 0 ? stepDone : stepDiffers;
}

// A read's block goes into the checksums as it goes into the file, so that
// a page of it read again (below) counts as it is written.
static Result writeReadBlock(uint32_t count) {
    addToChecksums(transferBuffer.bytes, count);
    return writeFileBlock(count);
}

// The lines have just shown a flipped bit: the block's earlier pages were
// taken on two reads alike, which may carry the same flip, and are read
// again until three agree. The blocks before are in the file already; on
// lines that flip often enough for that to be likely, the first
// disagreement comes within a block's first pages.
static bool agreeBlockAgain() {
    const TransferReport& report = transferReport;
    const uint16_t offset = transferCounters.blockOffset;
    for (uint16_t back = offset; back > 0; back = static_cast<uint16_t>(back - pageSize)) {
        const uint16_t pagesBack = static_cast<uint16_t>(back / pageSize);
        if (!readPageAgreed(report.addressed, report.readWith, stepAddress() - back,
                            static_cast<PageIndex>(transferCounters.pageCounter - pagesBack), report.passes)) {
            return false;
        }
        memcpy(&transferBuffer.bytes[offset - back], pageBuffer.bytes, pageSize);
    }
    return true;
}

static TransferStep readStep() {
    TransferReport& report = transferReport;
    TransferCounters& counters = transferCounters;
    if (report.pagesDone > 0) {
        if (report.pagesDone == report.pages) {
            // The pages placed since the last full block: 1 to a whole block,
            // less what the last page holds beyond the transfer's bytes.
            uint32_t count = ((report.pagesDone - 1) % transferBlockPages + 1) * pageSize -
                             (report.pages * pageSize - report.bytes);
            if (writeReadBlock(count) != resultOk || completeDataFile() != resultOk) {
                return stepFileError;
            }
            return stepDone;
        }
        counters.blockOffset = static_cast<uint16_t>(counters.blockOffset + pageSize);
        if (counters.blockOffset >= transferBufferSize) {
            if (writeReadBlock(transferBufferSize) != resultOk) {
                return stepFileError;
            }
            counters.blockOffset = 0;
        }
    }
    const bool flippedBefore = agreedReads.linesFlip;
    uint8_t* const place = &transferBuffer.bytes[counters.blockOffset];
    if (report.longReads && !readsAgreed()) {
        readLongPage(place);  // straight into the block: no copy of every page
    } else {
        if (!readChipPage()) {
            return stepUnstable;
        }
        memcpy(place, pageBuffer.bytes, pageSize);
    }
    if (readChecksBuilt && !flippedBefore && agreedReads.linesFlip && !agreeBlockAgain()) {
        return stepUnstable;
    }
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

// Whether the step's bytes meet one of the change runs. The steps go in
// address order, so the runs behind them are passed over for good.
static bool stepChanges() {
    const uint32_t first = stepAddress() / changeRuns.unit;
    const uint32_t last = (stepAddress() + stepBytes() - 1) / changeRuns.unit;
    uint8_t& next = transferReport.changeRunAt;
    while (next < changeRuns.count && changeRuns.runs[next].first + changeRuns.runs[next].count <= first) {
        ++next;
    }
    return next < changeRuns.count && changeRuns.runs[next].first <= last;
}

static TransferStep writeStep() {
    TransferReport& report = transferReport;
    TransferCounters& counters = transferCounters;
    if (report.pagesDone > 0 && report.pagesDone == report.pages) {
        return stepDone;
    }
    if (nextFilePage() != resultOk) {
        return stepFileError;
    }
    if (report.onlyChanges && !stepChanges()) {
        return pageDone();  // the chip holds these bytes already
    }
    if (!report.skipErasedPages || !allErased(&transferBuffer.bytes[counters.blockOffset])) {
        if (programChipPage(counters.blockOffset) != resultOk) {
            return stepTimedOut;
        }
        ++report.pagesProgrammed;
    }
    return pageDone();
}

// Whether the unit of a chip address is in the last change run, and (with
// erase) marked for an erase.
static bool unitNoted(uint32_t address, bool erase) {
    if (changeRuns.count == 0) {
        return false;
    }
    const ChangeRun& last = changeRuns.runs[changeRuns.count - 1];
    const uint32_t unit = address / changeRuns.unit;
    return unit >= last.first && unit - last.first < last.count && (last.erase || !erase);
}

// Room for one more run: the two closest together joined into one, which
// needs an erase where either did.
static void joinClosestRuns() {
    ChangeRun* runs = changeRuns.runs;
    uint8_t closest = 0;
    uint32_t smallest = 0xFFFFFFFFu;
    for (uint8_t i = 0; i + 1 < changeRuns.count; ++i) {
        const uint32_t gap = runs[i + 1].first - (runs[i].first + runs[i].count);
        if (gap < smallest) {
            smallest = gap;
            closest = i;
        }
    }
    ChangeRun& a = runs[closest];
    const ChangeRun& b = runs[closest + 1];
    const uint32_t before = (a.erase ? a.count : 0) + (b.erase ? b.count : 0);
    a.count += smallest + b.count;
    a.erase = a.erase || b.erase;
    changeRuns.unitsToErase += (a.erase ? a.count : 0) - before;
    for (uint8_t i = static_cast<uint8_t>(closest + 1); i + 1 < changeRuns.count; ++i) {
        runs[i] = runs[i + 1];
    }
    --changeRuns.count;
}

// A byte that differs noted in the runs. The pass goes in address order, so
// its unit is the last run's last unit, the one after it, or a later one.
// Gives whether the units to erase have reached the limit.
static bool noteChange(uint32_t address, bool erase) {
    ChangeRuns& found = changeRuns;
    const uint32_t unit = address / found.unit;
    ChangeRun* last = found.count > 0 ? &found.runs[found.count - 1] : nullptr;
    if (last != nullptr && unit < last->first + last->count) {
        // In the last run already, which did not need an erase: its last
        // unit becomes a run of its own that does.
        if (last->count == 1) {
            last->erase = true;
            ChangeRun* before = found.count > 1 ? &found.runs[found.count - 2] : nullptr;
            if (before != nullptr && before->erase && before->first + before->count == unit) {
                ++before->count;  // runs that need an erase stay whole, for the largest erases
                --found.count;
            }
        } else {
            --last->count;
            last = nullptr;
        }
    } else if (last != nullptr && unit == last->first + last->count && last->erase == erase) {
        ++last->count;
    } else {
        last = nullptr;
    }
    if (last == nullptr) {
        if (found.count == changeRunSlots) {
            joinClosestRuns();
        }
        found.runs[found.count].first = unit;
        found.runs[found.count].count = 1;
        found.runs[found.count].erase = erase;
        ++found.count;
    }
    if (erase) {
        ++found.unitsToErase;
    }
    found.limitReached = found.eraseLimit != 0 && found.unitsToErase >= found.eraseLimit;
    return found.limitReached;
}

// The end is tested inside the byte loop: the file's last byte ends the
// comparison at once, before its page counts as done.
static TransferStep compareWithFileStep() {
    TransferReport& report = transferReport;
    TransferCounters& counters = transferCounters;
    if (nextFilePage() != resultOk) {
        return stepFileError;
    }
    const bool erasable = report.kind == transferErasable;
    const bool byUnits = erasable && changeRuns.unit != 0;
    const uint32_t at = report.startAddress + counters.addressCounter;
    const uint16_t count = stepBytes();
    // The whole step lies in a unit to be erased (its bytes do not matter),
    // or, verifying what a write changed, in none it erased or programmed:
    // the read before the write found those bytes as the file has them.
    if ((byUnits && unitNoted(at, true) && unitNoted(at + count - 1, true)) ||
        (report.kind == transferVerify && report.onlyChanges && !stepChanges())) {
        counters.addressCounter += count;
        counters.remainingCount -= count;
        if (counters.remainingCount == 0) {
            return report.kind == transferVerify ? comparisonEnd() : stepDone;
        }
        return pageDone();
    }
    report.bytesCompared += count;
    if (!readChipPage()) {
        return portsFailed() ? stepPortLost : stepUnstable;
    }
    if (portsFailed()) {
        return stepPortLost;  // a difference now would be the lost port's
    }
    const uint8_t* expected = &transferBuffer.bytes[counters.blockOffset];
    for (uint16_t i = 0; i < pageSize; ++i) {
        const uint8_t chip = pageBuffer.bytes[i];
        if (expected[i] != chip) {
            noteDifference(chip, expected[i]);
            const bool erase = erasable && (expected[i] & ~chip) != 0;
            report.needsErase = report.needsErase || erase;
            if (erase && !byUnits) {
                // An erase is needed: the rest of the chip cannot change that.
                return stepDone;
            }
            if (byUnits && !unitNoted(at + i, erase) && noteChange(at + i, erase)) {
                return stepDone;
            }
            if (!report.goOnPastDifference) {
                return stepDiffers;
            }
        }
        ++counters.addressCounter;
        --counters.remainingCount;
        if (counters.remainingCount == 0) {
            return erasable ? stepDone : comparisonEnd();
        }
    }
    return pageDone();
}

static TransferStep blankStep() {
    TransferReport& report = transferReport;
    TransferCounters& counters = transferCounters;
    if (report.pagesDone > 0 && report.pagesDone == report.pages) {
        return comparisonEnd();
    }
    if (!readChipPage()) {
        return portsFailed() ? stepPortLost : stepUnstable;
    }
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

TransferStep transferStep() {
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

ChipGuard chipWriteGuard() {
    if (!writeProtected()) {
        return guardClear;
    }
    // No chip drives MISO (none in the socket, no power, or one in deep
    // power-down, which the erase does not wake): the line's pull-up reads
    // FFh, which no chip shows freshly powered (WEL and WIP set).
    return idBytes.bytes[0] == 0xFF ? guardNoAnswer : guardProtected;
}
