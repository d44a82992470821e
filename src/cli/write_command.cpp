// write and erase: the commands that change the chip's memory.


#include "cli/command_run.h"
#include "cli/progress.h"
#include "cli/report_line.h"
#include "ops/erase_plan.h"
#include "ops/sector_erase.h"

namespace cli {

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
    uint32_t verified = 0;
    if (!run.noVerify && !program && !erase && !run.verifyAll) {
        // Nothing was sent: the read before the write found every byte of
        // the file on the chip already.
        verified = size;
    } else if (!run.noVerify) {
        rewindSource();
        // The read before the write compared every byte and nothing was
        // sent to a sector outside the runs it found: only those are read
        // back, unless --verify-all.
        run.verifyChanged = !run.verifyAll;
        const uint8_t step = runPass(transferVerify, "verifying", pages, size);
        verified = transferReport.bytesCompared;
        if (step == stepFileError) {
            fileFailed(exitFailed, run.argument);
        }
        if (step == stepDiffers) {
            if (erase) {
                nameEraseNotTaken(!bySectors);
            }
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
        jsonField("erase");
        lineText(!erase ? "\"none\"" : bySectors ? "\"sectors\"" : "\"chip\"");
        jsonDecimal("erases", !erase ? 0 : bySectors ? erases : 1);
        // Every page program that went out, those that put kept bytes back
        // after their sector's erase included.
        jsonDecimal("pages_programmed", programmed + chipSession.keptPrograms);
        jsonDecimal("pages_kept", chipSession.keptPrograms);
        jsonFlag("verified", !run.noVerify);
        if (!run.noVerify) {
            jsonDecimal("bytes_verified", verified);
        }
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
        const uint32_t all = programmed + chipSession.keptPrograms;
        lineDecimal(all);
        lineText(all == 1 ? " page programmed" : " pages programmed");
        if (chipSession.keptPrograms != 0) {
            lineText(" (");
            lineDecimal(chipSession.keptPrograms);
            lineText(" putting kept bytes back)");
        }
        if (run.noVerify) {
            lineText(", not verified");
        } else if (verified == size) {
            lineText(", verified");
        } else {
            // The rest was found as the file has it by the read before.
            lineText(", ");
            lineDecimal(verified);
            lineText(verified == 1 ? " byte verified" : " bytes verified");
        }
    }
    checksums();
    resultEnd();
    finish(exitDone);
}

// erase --start/--length: sector and block erases over a range that starts
// and ends on the part's smallest erase.
// The bytes an erase was to clear, read back: an erase that did not take
// ends the command with status 3 and the first byte that is not FFh
// (--no-verify: not read back).
void checkErased(uint32_t bytes) {
    if (run.noVerify) {
        return;
    }
    if (runPass(transferBlank, "checking", pagesOf(bytes), bytes) == stepDiffers) {
        differences("erase", "erased");
    }
}

// A difference the write's verify found where it had erased, and where the
// chip holds a 0 that the file has as 1: the erase, not the program, did
// not take. Said before the result line.
void nameEraseNotTaken(bool chipErased) {
    const TransferReport& report = transferReport;
    if ((report.expectedByte & ~report.chipByte) == 0) {
        return;
    }
    const uint32_t at = report.firstDifference;
    uint32_t sectorAt = 0;
    bool erased = chipErased;
    const ChangeRuns& found = changeRuns;
    for (uint8_t i = 0; !erased && found.unit != 0 && i < found.count; ++i) {
        const uint32_t from = found.runs[i].first * found.unit;
        if (found.runs[i].erase && at >= from && at - from < found.runs[i].count * found.unit) {
            erased = true;
            sectorAt = at - at % found.unit;
        }
    }
    if (!erased) {
        return;
    }
    errorStart();
    if (chipErased) {
        lineText("the chip erase did not take");
    } else {
        lineText("the erase at ");
        lineHex(sectorAt, 8);
        lineText("h did not take");
    }
    lineText(": the chip holds 0s where the erase should have left 1s");
    errorEnd();
}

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
    checkErased(length);
    resultStart("erase");
    if (run.json) {
        jsonDecimal("bytes", length);
        chipName();
        rangeStart();
        jsonField("erase");
        lineText("\"sectors\"");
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
    checkErased(chipSession.chipBytes);
    resultStart("erase");
    if (run.json) {
        jsonDecimal("bytes", chipSession.chipBytes);
        chipName();
        jsonHex("start", 0, 8);
        jsonField("erase");
        lineText("\"chip\"");
        jsonDecimal("erases", 1);
    } else {
        lineText(" whole chip erased");
    }
    elapsed();
    resultEnd();
    finish(exitDone);
}

}  // namespace cli
