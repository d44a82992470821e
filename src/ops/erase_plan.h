#pragma once
#include <cstdint>

#include "chip/description.h"

// The erase plan of a write or an erase by sectors, worked out from the
// chip description alone (nothing here touches the chip): which erase fits
// where, the unit the changes are noted in, and whether every erase a plan
// needs reaches its address with the part's addressing. The engine
// (ops/sector_erase) carries a plan out the same way, step by step.

// The largest erase that starts at address, fits in left bytes and reaches
// the address (above 16 MiB: with four address bytes); nullptr: none.
const DescribedErase* eraseFor(const ChipDescription* d, uint32_t address, uint32_t left);
// The smallest erase the part has; 0: it has none (the chip erase alone).
uint32_t sectorSize(const ChipDescription* d);

// A range from start to end as its erase sees it: the sectors it reaches,
// from first to last; the first and the last may be covered only in part.
struct RangeSectors {
    uint32_t sector;     // the smallest erase's size, bytes
    uint32_t first;      // the first sector's address
    uint32_t last;       // the end of the last sector reached
};
RangeSectors rangeSectors(const ChipDescription* d, uint32_t start, uint32_t end);

// The next erase of a range from start to end at at (a sector boundary from
// r.first on), by the fewest erases: the largest that starts there and fits
// within the sectors reached, which may take the partly covered first or
// last sector with it; where one would take both and keptRoom (bytes) holds
// only one sector's copy, the smallest. Its size in bytes; 0: no erase
// reaches at.
uint32_t nextRangeErase(const ChipDescription* d, const RangeSectors& r, uint32_t start, uint32_t end,
                        uint32_t at, uint32_t keptRoom);

// The erases from from to to (on sector boundaries), by the largest that
// fit: how many; *unreachable gets the first address none reaches, else to.
uint32_t planSpan(const ChipDescription* d, uint32_t from, uint32_t to, uint32_t* unreachable);
// The same for a range from start to end, partly covered sectors included:
// true when every erase reaches its address.
bool planReachesRange(const ChipDescription* d, uint32_t start, uint32_t end, uint32_t* unreachable);

// The unit a write's read-first pass notes the erases by: the part's
// smallest erase, where erases of it reach every byte from start to start
// plus size and a sector the bytes cover in part fits in the transfer
// buffer to be kept; 0: the write erases the whole chip, as the menu does.
// A range (ranged) has been checked for all this before, and takes the
// smallest erase as it is.
uint32_t sectorUnit(const ChipDescription* d, uint32_t start, uint32_t size, bool ranged);
// How many sectors of a whole write may need an erase before the chip
// erase is as quick: the chip erase's typical time over the sector
// erase's, where the description gives both, else a quarter of the chip.
// Only a file that fills the chip may take the chip erase, since it keeps
// nothing outside the file; 0: no such file, no limit.
uint32_t chipEraseBreakEven(const ChipDescription* d, uint32_t sector, uint32_t size);
