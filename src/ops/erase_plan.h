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

// A range from start to end as its erase sees it: the sectors it reaches
// (first to last), the one or two it covers only in part, which keep the
// bytes outside the range, and the run between, covered whole.
struct RangeSectors {
    uint32_t sector;     // the smallest erase's size, bytes
    uint32_t first;      // the first sector's address
    uint32_t last;       // the end of the last sector reached
    bool keepFirst;      // the first sector is covered in part
    bool keepLast;       // the last sector (another than the first) is covered in part
    uint32_t wholeFrom;  // the sectors covered whole, from..to
    uint32_t wholeTo;
};
RangeSectors rangeSectors(const ChipDescription* d, uint32_t start, uint32_t end);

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
