#include "ops/sector_erase.h"

#include "chip/addressed.h"
#include "chip/commands.h"
#include "ops/erase_plan.h"
#include "ops/kept_sector.h"
#include "ops/transfer_files.h"
#include "ops/transfers.h"
#include "platform/keyboard.h"
#include "platform/ports.h"
#include "platform/process.h"
#include "platform/result.h"
#include "platform/timing.h"

namespace {

// The longest a sector or block erase is taken to last where neither the
// catalogue nor SFDP gives it (SFDP 1.0 has no times): beyond the slowest
// 64 KiB block erase of the datasheets at hand, so that a slow erase is not
// taken for a chip that stopped answering.
constexpr uint32_t eraseUnknownMaximumMs = 3000;

// The bytes erased so far in the present command's erases, for progress.
struct EraseProgress {
    uint32_t done;  // bytes
};
EraseProgress eraseProgress;

constexpr ChipResult success{ChipOutcome::done, 0};

void progressTo(uint32_t done) {
    if (engineHooks.progress != nullptr) {
        engineHooks.progress(done);
    }
}

// How an erase or a program that failed ended: a lost port, a second
// termination request, or the chip's time-out.
ChipResult failure() {
    if (portsFailed()) {
        return ChipResult{ChipOutcome::portLost, 0};
    }
    return ChipResult{processTerminationRepeated() ? ChipOutcome::givenUp : ChipOutcome::timedOut, 0};
}

ChipResult eraseSpan(uint32_t from, uint32_t to, uint32_t* erases) {
    const ChipDescription* d = &identity.description;
    for (uint32_t at = from; at < to;) {
        const DescribedErase* e = eraseFor(d, at, to - at);
        if (e == nullptr) {
            return ChipResult{ChipOutcome::unreachable, at};  // checked before: not reached
        }
        const uint32_t maximumMs = e->maximumMs != 0 ? e->maximumMs : eraseUnknownMaximumMs;
        if (eraseAt(eraseAccess(d, e), at, maximumMs) != resultOk || portsFailed()) {
            return failure();
        }
        ++*erases;
        at += e->size;
        eraseProgress.done += e->size;
        progressTo(eraseProgress.done);
        keyboardLookForBreak();
    }
    return success;
}

// The bytes from from to to of a sector kept in the transfer buffer (which
// holds the sector from sectorAt) programmed back, in pieces within the
// chip's pages; pieces of FFh are already so after the erase.
ChipResult programBack(uint32_t sectorAt, uint32_t from, uint32_t to) {
    const ChipSession& s = chipSession;
    for (uint32_t at = from; at < to;) {
        const uint32_t toBoundary = s.programPiece - at % s.programPiece;
        const uint16_t piece = static_cast<uint16_t>(toBoundary < to - at ? toBoundary : to - at);
        const uint8_t* bytes = &transferBuffer.bytes[at - sectorAt];
        bool erased = true;
        for (uint16_t i = 0; i < piece; ++i) {
            erased = erased && bytes[i] == 0xFF;
        }
        if (!erased) {
            if (programAt(s.programWith, at, bytes, piece) != resultOk) {
                return failure();
            }
            ++chipSession.keptPrograms;
        }
        at += piece;
    }
    return portsFailed() ? ChipResult{ChipOutcome::portLost, 0} : success;
}

// The sector's kept bytes (before keepTo, from keepFrom) read back against
// the copy in the transfer buffer.
ChipResult checkKept(uint32_t sectorAt, uint32_t sector, uint32_t keepTo, uint32_t keepFrom) {
    const ChipSession& s = chipSession;
    for (uint32_t at = sectorAt; at < sectorAt + sector; at += pageSize) {
        readAt(s.readWith, at, pageBuffer.bytes, pageSize);
        if (portsFailed()) {
            return ChipResult{ChipOutcome::portLost, 0};
        }
        for (uint32_t i = 0; i < pageSize; ++i) {
            const uint32_t address = at + i;
            if ((address < keepTo || address >= keepFrom) &&
                pageBuffer.bytes[i] != transferBuffer.bytes[address - sectorAt]) {
                return ChipResult{ChipOutcome::keptNotTaken, address};
            }
        }
    }
    return success;
}

// A sector that the range from start to end covers only in part: read into
// the transfer buffer and saved to the recovery file, erased by the part's
// smallest erase, its bytes outside the range written back and read again.
// The erase and the bytes written back are one stretch: a termination
// request waits until the sector holds its kept bytes again. On a failure
// the recovery file stays (keptSector.live) for the front end to name.
ChipResult eraseKeeping(uint32_t sectorAt, uint32_t sector, uint32_t start, uint32_t end, uint32_t* erases) {
    const ChipSession& s = chipSession;
    for (uint32_t i = 0; i < sector; i += pageSize) {
        readAt(s.readWith, sectorAt + i, &transferBuffer.bytes[i], pageSize);
    }
    if (portsFailed()) {
        return ChipResult{ChipOutcome::portLost, 0};
    }
    const KeptOutcome saved = keptSectorSave(sectorAt, transferBuffer.bytes, sector);
    if (saved != KeptOutcome::saved) {
        return ChipResult{saved == KeptOutcome::alreadyThere ? ChipOutcome::keptExists : ChipOutcome::keptFileFailed,
                          0};
    }
    processDeferTermination();
    const uint32_t keepTo = start > sectorAt ? start : sectorAt;
    const uint32_t keepFrom = end < sectorAt + sector ? (end > sectorAt ? end : sectorAt) : sectorAt + sector;
    ChipResult result = eraseSpan(sectorAt, sectorAt + sector, erases);
    if (result.outcome == ChipOutcome::done) {
        result = programBack(sectorAt, sectorAt, keepTo);
    }
    if (result.outcome == ChipOutcome::done) {
        result = programBack(sectorAt, keepFrom, sectorAt + sector);
    }
    if (result.outcome == ChipOutcome::done) {
        result = checkKept(sectorAt, sector, keepTo, keepFrom);
    }
    if (result.outcome != ChipOutcome::done) {
        // The stretch stays open: the front end ends the command with its
        // message and names the recovery file before anything else.
        return result;
    }
    keptSectorDone();
    processAllowTermination();  // a request that waited is acted on now, the bytes back
    return result;
}

ChipResult eraseRangeFrom(uint32_t start, uint32_t end, uint32_t* erases) {
    const RangeSectors r = rangeSectors(&identity.description, start, end);
    if (r.sector == 0) {
        return ChipResult{ChipOutcome::unreachable, start};
    }
    ChipResult result = success;
    if (r.keepFirst) {
        result = eraseKeeping(r.first, r.sector, start, end, erases);
    }
    if (result.outcome == ChipOutcome::done) {
        result = eraseSpan(r.wholeFrom, r.wholeTo, erases);
    }
    if (result.outcome == ChipOutcome::done && r.keepLast) {
        result = eraseKeeping(r.last - r.sector, r.sector, start, end, erases);
    }
    return result;
}

// The runs of changeRuns that need an erase, each as a range within
// start..end: the n-th, false when there is none.
bool changeRunRange(uint8_t* next, uint32_t start, uint32_t end, uint32_t* from, uint32_t* to) {
    const ChangeRuns& found = changeRuns;
    for (; *next < found.count; ++*next) {
        const ChangeRun& run = found.runs[*next];
        if (!run.erase) {
            continue;
        }
        const uint32_t first = run.first * found.unit;
        const uint32_t last = first + run.count * found.unit;
        *from = first > start ? first : start;
        *to = last < end ? last : end;
        ++*next;
        return true;
    }
    return false;
}

}  // namespace

ChipResult checkRangeErase(uint32_t start, uint32_t end) {
    uint32_t unreachable = 0;
    if (!planReachesRange(&identity.description, start, end, &unreachable)) {
        return ChipResult{ChipOutcome::unreachable, unreachable};
    }
    return success;
}

ChipResult checkChangeRunsErase(uint32_t start, uint32_t end) {
    uint8_t next = 0;
    uint32_t from = 0, to = 0;
    while (changeRunRange(&next, start, end, &from, &to)) {
        const ChipResult result = checkRangeErase(from, to);
        if (result.outcome != ChipOutcome::done) {
            return result;
        }
    }
    return success;
}

ChipResult eraseRange(uint32_t start, uint32_t end, uint32_t* erases) {
    *erases = 0;
    eraseProgress.done = 0;
    ChipResult result = checkRangeErase(start, end);
    if (result.outcome != ChipOutcome::done) {
        return result;
    }
    return eraseRangeFrom(start, end, erases);
}

ChipResult eraseChangeRuns(uint32_t start, uint32_t end, uint32_t* erases) {
    *erases = 0;
    eraseProgress.done = 0;
    ChipResult result = checkChangeRunsErase(start, end);
    uint8_t next = 0;
    uint32_t from = 0, to = 0;
    while (result.outcome == ChipOutcome::done && changeRunRange(&next, start, end, &from, &to)) {
        result = eraseRangeFrom(from, to, erases);
    }
    return result;
}

ChipResult eraseChipTicking() {
    EraseResult result = eraseChipStart();
    while (result == EraseResult::ok) {
        result = eraseChipWait(timerInputClockHz / 10);
        if (result != EraseResult::busy) {
            break;
        }
        if (engineHooks.tick != nullptr) {
            engineHooks.tick();
        }
        keyboardLookForBreak();
        result = EraseResult::ok;
    }
    return result == EraseResult::ok && !portsFailed() ? success : failure();
}
