#pragma once
#include <cstdint>

#include "ops/chip_session.h"

// Erases by sectors and blocks on the identified chip, as a plan of
// ops/erase_plan lays them out: every erase is checked to reach its
// address before the first goes out, and a sector that holds bytes to keep
// (outside the range) is saved to the recovery file, erased and written
// back as one stretch that a termination request waits for (ops/kept_sector).
// Progress goes to engineHooks.progress in bytes erased.

// The sectors that the bytes from start to end reach, erased: those covered
// whole by the largest erases that fit, the one or two covered in part each
// by the smallest erase, with their bytes outside start..end kept.
// *erases counts the erase commands sent.
ChipResult eraseRange(uint32_t start, uint32_t end, uint32_t* erases);
// The sectors the read before a write found in need of an erase (the runs
// of changeRuns so marked), erased within start..end, keeping the bytes of a
// sector outside it.
ChipResult eraseChangeRuns(uint32_t start, uint32_t end, uint32_t* erases);
// The whole chip (C7h), with engineHooks.progress called about ten times a
// second while it lasts (bytes 0).
ChipResult eraseChipTicking();

// Checks alone, nothing sent: every erase eraseRange or eraseChangeRuns
// would send reaches its address (else unreachable, with the address).
ChipResult checkRangeErase(uint32_t start, uint32_t end);
ChipResult checkChangeRunsErase(uint32_t start, uint32_t end);
