#include "ops/agreed_reads.h"

#include <cstring>

#include "ops/connection_check.h"

AgreedReads agreedReads;

#if PAGEWRIGHT_READ_CHECKS

namespace {

PageBuffer previousRead;  // the read before the one in pageBuffer
PageBuffer agreedRead;    // the bytes two or more of the step's reads gave

void readOnce(bool addressed, ChipAccess access, uint32_t address, PageIndex page) {
    if (addressed) {
        readAt(access, address, pageBuffer.bytes, pageSize);
    } else {
        readPage(page);
    }
}

// The read in pageBuffer against the one before, and kept as the one
// before. Where they differ, the bytes are noted (address is the step's
// first byte), so that the last disagreement is at hand when the bound is
// reached.
bool agreesWithPrevious(uint32_t address) {
    if (memcmp(previousRead.bytes, pageBuffer.bytes, pageSize) == 0) {
        return true;
    }
    AgreedReads& found = agreedReads;
    found.unstableStep = address;
    found.unstableCount = 0;
    for (uint16_t i = 0; i < pageSize; ++i) {
        const uint8_t bits = static_cast<uint8_t>(previousRead.bytes[i] ^ pageBuffer.bytes[i]);
        if (bits != 0) {
            if (found.unstableCount < unstableBytesKept) {
                found.unstable[found.unstableCount] = UnstableByte{address + i, bits};
            }
            ++found.unstableCount;
        }
    }
    memcpy(previousRead.bytes, pageBuffer.bytes, pageSize);
    return false;
}

}  // namespace

void agreedReadsStart() {
    memset(&agreedReads, 0, sizeof agreedReads);
}

// The bytes two consecutive reads gave are held, and count once more for
// each later read alike, consecutive or not: on flipping lines a read
// between them often carries a flip of its own, and three consecutive
// clean reads would be needed far more often than three alike. Two
// consecutive reads alike that differ from the held bytes take their place
// (the held pair shared a flip, and clean reads now agree).
bool readPageAgreed(bool addressed, ChipAccess access, uint32_t address, PageIndex page, uint8_t passes) {
    AgreedReads& found = agreedReads;
    readOnce(addressed, access, address, page);
    memcpy(previousRead.bytes, pageBuffer.bytes, pageSize);
    uint8_t reads = 1;
    uint8_t alike = 0;  // reads that gave agreedRead's bytes; 0 while none is held
    while (reads < passes || alike < (found.linesFlip ? 3 : 2)) {
        if (reads == passes + extraReadsAtMost) {
            ++found.stepsReread;
            return false;  // agreedReads holds the last disagreement
        }
        readOnce(addressed, access, address, page);
        ++reads;
        const bool asHeld = alike != 0 && memcmp(agreedRead.bytes, pageBuffer.bytes, pageSize) == 0;
        const bool asPrevious = agreesWithPrevious(address);
        if (!asPrevious) {
            found.linesFlip = true;
        }
        if (asHeld) {
            ++alike;
        } else if (asPrevious) {
            alike = 2;
            if (reads < passes || found.linesFlip) {
                memcpy(agreedRead.bytes, pageBuffer.bytes, pageSize);  // held for the reads still to come
            }
        }
    }
    if (reads > passes) {
        ++found.stepsReread;
        found.extraReads += static_cast<uint32_t>(reads - passes);
    }
    return true;
}

#else

void agreedReadsStart() {}

bool readPageAgreed(bool addressed, ChipAccess access, uint32_t address, PageIndex page, uint8_t) {
    if (addressed) {
        readAt(access, address, pageBuffer.bytes, pageSize);
    } else {
        readPage(page);
    }
    return true;
}

#endif
