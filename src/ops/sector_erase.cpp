#include "ops/sector_erase.h"

#include <cstring>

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

// Where the transfer buffer keeps a sector's old bytes over its erase: at
// offset, the sector from address.
struct KeptCopy {
    uint32_t address;  // chip address of the copy's first byte; the copy is one sector
    uint32_t offset;   // its offset in the transfer buffer
};

// The bytes from from to to, kept in copy, programmed back in pieces within
// the chip's pages; pieces of FFh are already so after the erase.
ChipResult programBack(KeptCopy copy, uint32_t from, uint32_t to) {
    const ChipSession& s = chipSession;
    for (uint32_t at = from; at < to;) {
        const uint32_t toBoundary = s.programPiece - at % s.programPiece;
        const uint16_t piece = static_cast<uint16_t>(toBoundary < to - at ? toBoundary : to - at);
        const uint8_t* bytes = &transferBuffer.bytes[copy.offset + (at - copy.address)];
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

// The kept bytes from from to to read back against their copy.
ChipResult checkKept(KeptCopy copy, uint32_t from, uint32_t to) {
    const ChipSession& s = chipSession;
    for (uint32_t page = from - from % pageSize; page < to; page += pageSize) {
        readAt(s.readWith, page, pageBuffer.bytes, pageSize);
        if (portsFailed()) {
            return ChipResult{ChipOutcome::portLost, 0};
        }
        for (uint32_t i = 0; i < pageSize; ++i) {
            const uint32_t address = page + i;
            if (address >= from && address < to &&
                pageBuffer.bytes[i] != transferBuffer.bytes[copy.offset + (address - copy.address)]) {
                return ChipResult{ChipOutcome::keptNotTaken, address};
            }
        }
    }
    return success;
}

// A copy of a sector the block keeps bytes of, filled while the block is
// saved; used false: none.
struct KeptSectorCopy {
    bool used;
    KeptCopy copy;
};

// The block's old content into the recovery file, a page at a time, so that
// a block larger than the transfer buffer is kept whole too; the pages of
// the sectors whose bytes are kept go into their copies on the way, read
// once.
ChipResult saveBlock(uint32_t blockAt, uint32_t size, uint32_t sector, const KeptSectorCopy* copies,
                     uint32_t copyCount) {
    const ChipSession& s = chipSession;
    KeptOutcome saved = keptSectorBegin(blockAt);
    for (uint32_t at = blockAt; saved == KeptOutcome::saved && at < blockAt + size; at += pageSize) {
        readAt(s.readWith, at, pageBuffer.bytes, pageSize);
        if (portsFailed()) {
            keptSectorAbandon();
            return ChipResult{ChipOutcome::portLost, 0};
        }
        for (uint32_t i = 0; i < copyCount; ++i) {
            const KeptCopy& c = copies[i].copy;
            if (copies[i].used && at >= c.address && at - c.address < sector) {
                memcpy(&transferBuffer.bytes[c.offset + (at - c.address)], pageBuffer.bytes, pageSize);
            }
        }
        saved = keptSectorAdd(pageBuffer.bytes, pageSize);
    }
    if (saved == KeptOutcome::saved) {
        saved = keptSectorEnd();
    }
    if (saved != KeptOutcome::saved) {
        return ChipResult{saved == KeptOutcome::alreadyThere ? ChipOutcome::keptExists : ChipOutcome::keptFileFailed,
                          0};
    }
    return success;
}

// An erase of the block from blockAt that takes bytes outside start..end:
// those before start in its first sector (head) and those from end in its
// last (tail), less than a sector each. The block's old content goes to the
// recovery file and those sectors' old bytes to the transfer buffer; the
// erase and the bytes written back are one stretch that a termination
// request waits for, and the recovery file goes once the kept bytes read
// back. On a failure the stretch stays open and the file stays
// (keptSector.live): the front end ends the command with its message and
// names the file before anything else.
ChipResult eraseKeeping(uint32_t blockAt, uint32_t size, uint32_t sector, uint32_t start, uint32_t end,
                        uint32_t* erases) {
    const uint32_t blockEnd = blockAt + size;
    const uint32_t headTo = start > blockAt ? (start < blockEnd ? start : blockEnd) : blockAt;
    const uint32_t tailFrom = end < blockEnd ? (end > blockAt ? end : blockAt) : blockEnd;
    const KeptCopy head{blockAt, 0};
    const KeptCopy tail = size == sector ? head : KeptCopy{blockEnd - sector, headTo > blockAt ? sector : 0};
    const KeptSectorCopy copies[2] = {{headTo > blockAt, head},
                                       {tailFrom < blockEnd && !(size == sector && headTo > blockAt), tail}};
    ChipResult result = saveBlock(blockAt, size, sector, copies, 2);
    if (result.outcome != ChipOutcome::done) {
        return result;
    }
    processDeferTermination();
    result = eraseSpan(blockAt, blockEnd, erases);
    if (result.outcome == ChipOutcome::done) {
        result = programBack(head, blockAt, headTo);
    }
    if (result.outcome == ChipOutcome::done) {
        result = programBack(tail, tailFrom, blockEnd);
    }
    if (result.outcome == ChipOutcome::done) {
        result = checkKept(head, blockAt, headTo);
    }
    if (result.outcome == ChipOutcome::done) {
        result = checkKept(tail, tailFrom, blockEnd);
    }
    if (result.outcome != ChipOutcome::done) {
        return result;
    }
    keptSectorDone();
    processAllowTermination();  // a request that waited is acted on now, the bytes back
    return result;
}

// The sectors from start to end reach, by the fewest erases: from the first
// on, the largest erase that starts there and fits within the sectors
// reached, which may take the partly covered first or last sector with it
// (their bytes outside the range kept). Where one erase would take both and
// the transfer buffer holds only one sector's copy, the smallest erase
// takes the first.
ChipResult eraseRangeFrom(uint32_t start, uint32_t end, uint32_t* erases) {
    const ChipDescription* d = &identity.description;
    const RangeSectors r = rangeSectors(d, start, end);
    if (r.sector == 0) {
        return ChipResult{ChipOutcome::unreachable, start};
    }
    for (uint32_t at = r.first; at < r.last;) {
        const uint32_t size = nextRangeErase(d, r, start, end, at, transferBufferSize);
        if (size == 0) {
            return ChipResult{ChipOutcome::unreachable, at};  // checked before: not reached
        }
        const ChipResult result = start > at || end < at + size
                                      ? eraseKeeping(at, size, r.sector, start, end, erases)
                                      : eraseSpan(at, at + size, erases);
        if (result.outcome != ChipOutcome::done) {
            return result;
        }
        at += size;
    }
    return success;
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
