#pragma once
#include <cstdint>

// The internal work a chip does while WIP is set after a page program, an
// erase or a status write (bench_chip_work.cpp). The chip model hands the
// work over when the command is taken and the bench applies it when the
// chip's time for it has passed; until then the memory holds what it held,
// which the program cannot see, as a busy chip answers only RDSR. ENABLE
// falling before then cuts the work: only part of it is done, as on a chip
// that loses its supply, and the cut is recorded for the tests.

// Work taken by the chip, given its target; none of them changes anything yet.
// A page program: data by position within the page at target, touched 1
// where data was sent; an EEPROM sets the bytes, a flash only clears bits.
void workProgram(uint8_t* target, const uint8_t* data, const uint8_t* touched, bool eeprom);
void workErase(uint8_t* target, uint32_t size);  // size bytes at target become FFh
// The status register at status: the bits of mask take value's.
void workStatus(uint8_t* status, uint8_t mask, uint8_t value);
// The work's command and first chip address, for the record of a cut, and
// its time: started at now, lasting duration (units; the typical time also
// when the chip never ends it).
void workTimed(uint8_t opcode, uint32_t address, uint64_t now, uint64_t duration);

bool workPending();
void workFinish();  // the time passed: all of it is done
// Power was lost at now with the work unfinished: a share of it is done, at
// most the share of its time that had passed, as the generator chooses.
void workCut(uint64_t now, const char* model);
// A new session: no work, no cuts, the generator at its default seed.
void workReset();
