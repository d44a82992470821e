#pragma once
#include <cstdint>

#include "chip/addressed.h"
#include "chip/commands.h"

// Reads that must agree: each 256-byte step of a read, verify or blank
// check is read from the chip passes times, and read again until two
// consecutive reads agree, up to a bound. Once any step's reads have
// disagreed, the lines are known to flip bits, and two reads alike may
// carry the same flip (a chance of the flip rate squared for each bit): from
// then on a step's bytes must be read alike three times, which leaves the
// rate cubed. Three steps are held (the page buffer and two more), not the
// image, so memory stays much as it is for one read.

constexpr uint8_t passesAtMost = 16;        // --passes: 2 to this
constexpr uint8_t extraReadsAtMost = 16;    // reads past the passes before a step counts as unstable
constexpr uint8_t unstableBytesKept = 16;   // bytes of an unstable step listed

struct UnstableByte {
    uint32_t address;  // chip address
    uint8_t bits;      // the bits that differed between the last two reads
};

struct AgreedReads {
    bool linesFlip;          // a step's reads have disagreed: three alike needed from then on
    uint32_t stepsReread;    // steps that needed reads past the passes
    uint32_t extraReads;     // those reads, in all
    uint32_t unstableStep;   // chip address of the step whose reads never agreed enough
    uint16_t unstableCount;  // bytes that differed in the last two of its reads that disagreed
    UnstableByte unstable[unstableBytesKept];  // the first of them
};

extern AgreedReads agreedReads;

void agreedReadsStart();
// The step at address (addressed, with access) or page (the menu's page
// numbers) into pageBuffer, read passes times (2 or more) and again until
// its bytes are read alike twice in a row (and once more, once the lines
// have flipped a bit).
// False when they did not within the bound: agreedReads says where and
// which bits.
bool readPageAgreed(bool addressed, ChipAccess access, uint32_t address, PageIndex page, uint8_t passes);
