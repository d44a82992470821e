#include "ops/agreed_reads.h"

#include <cstring>

#include "ops/connection_check.h"

AgreedReads agreedReads;

#if PAGEWRIGHT_READ_CHECKS

namespace {

PageBuffer previousRead;  // the read before the one in pageBuffer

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

bool readPageAgreed(bool addressed, ChipAccess access, uint32_t address, PageIndex page, uint8_t passes) {
    readOnce(addressed, access, address, page);
    memcpy(previousRead.bytes, pageBuffer.bytes, pageSize);
    bool allAgreed = true;
    bool lastAgreed = false;
    for (uint8_t pass = 1; pass < passes; ++pass) {
        readOnce(addressed, access, address, page);
        lastAgreed = agreesWithPrevious(address);
        allAgreed = allAgreed && lastAgreed;
    }
    if (allAgreed) {
        return true;
    }
    ++agreedReads.stepsReread;
    for (uint8_t extra = 0; !lastAgreed; ++extra) {
        if (extra == extraReadsAtMost) {
            return false;  // agreedReads holds the last two reads' differences
        }
        ++agreedReads.extraReads;
        readOnce(addressed, access, address, page);
        lastAgreed = agreesWithPrevious(address);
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
