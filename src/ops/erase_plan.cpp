#include "ops/erase_plan.h"

#include "chip/commands.h"

const DescribedErase* eraseFor(const ChipDescription* d, uint32_t address, uint32_t left) {
    const DescribedErase* best = nullptr;
    for (uint8_t i = 0; i < d->eraseCount; ++i) {
        const DescribedErase* e = &d->erases[i];
        const bool reaches = address < 0x1000000u || eraseAccess(d, e).addressBytes == 4;
        if (e->size != 0 && address % e->size == 0 && e->size <= left && reaches &&
            (best == nullptr || e->size > best->size)) {
            best = e;
        }
    }
    return best;
}

uint32_t sectorSize(const ChipDescription* d) {
    uint32_t smallest = 0;
    for (uint8_t i = 0; i < d->eraseCount; ++i) {
        if (d->erases[i].size != 0 && (smallest == 0 || d->erases[i].size < smallest)) {
            smallest = d->erases[i].size;
        }
    }
    return smallest;
}

RangeSectors rangeSectors(const ChipDescription* d, uint32_t start, uint32_t end) {
    RangeSectors r{};
    r.sector = sectorSize(d);
    if (r.sector == 0) {
        return r;
    }
    r.first = start - start % r.sector;
    r.last = end % r.sector == 0 ? end : end - end % r.sector + r.sector;
    return r;
}

uint32_t planSpan(const ChipDescription* d, uint32_t from, uint32_t to, uint32_t* unreachable) {
    uint32_t erases = 0;
    for (uint32_t at = from; at < to; ++erases) {
        const DescribedErase* e = eraseFor(d, at, to - at);
        if (e == nullptr) {
            *unreachable = at;
            return erases;
        }
        at += e->size;
    }
    *unreachable = to;
    return erases;
}

uint32_t nextRangeErase(const ChipDescription* d, const RangeSectors& r, uint32_t start, uint32_t end,
                        uint32_t at, uint32_t keptRoom) {
    const DescribedErase* e = eraseFor(d, at, r.last - at);
    if (e == nullptr) {
        return 0;
    }
    if (start > at && end < at + e->size && e->size > r.sector && 2 * r.sector > keptRoom) {
        const DescribedErase* smallest = eraseFor(d, at, r.sector);
        return smallest != nullptr ? smallest->size : 0;
    }
    return e->size;
}

bool planReachesRange(const ChipDescription* d, uint32_t start, uint32_t end, uint32_t* unreachable) {
    const RangeSectors r = rangeSectors(d, start, end);
    if (r.sector == 0) {
        *unreachable = start;
        return false;
    }
    for (uint32_t at = r.first; at < r.last;) {
        const uint32_t size = nextRangeErase(d, r, start, end, at, transferBufferSize);
        if (size == 0) {
            *unreachable = at;
            return false;
        }
        at += size;
    }
    return true;
}

uint32_t sectorUnit(const ChipDescription* d, uint32_t start, uint32_t size, bool ranged) {
    const uint32_t sector = sectorSize(d);
    if (sector == 0 || ranged) {
        return sector;
    }
    const uint32_t end = start + size;
    if (end % sector != 0 && sector > transferBufferSize) {
        return 0;
    }
    if (end > 0x1000000u && eraseFor(d, 0x1000000u, sector) == nullptr) {
        return 0;
    }
    return sector;
}

uint32_t chipEraseBreakEven(const ChipDescription* d, uint32_t sector, uint32_t size) {
    if (size != d->size || !d->hasChipErase) {
        return 0;
    }
    const DescribedErase* e = eraseFor(d, 0, sector);
    if (e != nullptr && e->typicalMs != 0 && d->chipEraseTypicalMs != 0) {
        return (d->chipEraseTypicalMs + e->typicalMs - 1) / e->typicalMs;
    }
    const uint32_t quarter = d->size / sector / 4;
    return quarter != 0 ? quarter : 1;
}
