#pragma once
#include <cstdint>

#include "ops/connection_check.h"

// What the reads that must agree (read, verify, blank with --passes) add to
// the command's lines.

// ", 2 passes, 3 pages read again" in a result line (JSON: "passes" and
// "pages_reread"); nothing for a single read.
void passesResultFields(uint8_t passes, bool json);
inline void passesResult(uint8_t passes, bool json) {
    if (readChecksBuilt && passes >= 2) {
        passesResultFields(passes, json);
    }
}
// The page that found no two agreeing reads, on standard error: its address,
// and each byte that differed between its last two reads with the bits.
void reportUnstable(const char* program, uint8_t passes);
