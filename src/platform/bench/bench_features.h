#pragma once
#include <cstdint>

#include "platform/bench/bench_internal.h"

// What some parts have beyond the menu's commands: sector and block erase,
// SFDP, 4-byte addresses. Kept beside the model table so that a part without
// any of it needs no entry (bench_features.cpp).
struct EraseOperation {
    uint8_t opcode;       // with the address bytes of the present mode; 0: none
    uint8_t opcode4;      // with four address bytes in either mode; 0: none
    uint32_t size;        // bytes, a power of two
    uint32_t eraseMs[2];  // internal time, typical and maximum, ms
};
constexpr uint32_t eraseOperationSlots = 3;

// The JEDEC JESD216 revision a part's SFDP follows.
enum SfdpRevision : uint8_t {
    sfdpNone,     // no 5Ah
    sfdpJesd216,  // revision 1.0: a basic table of 9 DWORDs
    sfdpJesd216B, // revision 1.6: 16 DWORDs, and the 4-byte instruction table where the part has it
};

// A byte of the SFDP space as a maker's own answer gives it, laid over the
// table built from the part's parameters.
struct SfdpByte {
    uint8_t address;  // in the SFDP space
    uint8_t value;
};
constexpr uint32_t sfdpByteSlots = 24;

struct ChipFeatures {
    const char* name;  // the ChipModel's name
    EraseOperation erases[eraseOperationSlots];  // smallest first
    SfdpRevision sfdp;
    bool fourByteInstructions;  // 13h READ and 12h PP with four address bytes, and the erases' opcode4
    bool fourByteMode;          // EN4B (B7h) and EX4B (E9h)
    uint8_t modeRegisterOpcode; // reads the register that shows the address mode; 0: none
    uint8_t modeBit;            // the mask of that bit: set in 4-byte mode
    bool quietInFourByteMode;   // in 4-byte mode ABh gives no signature, 90h and 5Ah are refused
    uint16_t sfdpRepeat;        // bytes after which the SFDP space repeats; 0: 256 bytes, FFh past them
    uint8_t sfdpByteCount;      // entries of sfdpBytes
    SfdpByte sfdpBytes[sfdpByteSlots];  // the maker's bytes over the built table
};

const ChipFeatures* findChipFeatures(const ChipModel* model);  // nullptr: none of the above
constexpr uint32_t sfdpSpaceSize = 256;  // bytes of SFDP address space the bench answers
// Fills space with the part's SFDP, FFh where no table lies, the maker's
// bytes over it; false: none.
bool buildSfdp(const ChipModel* model, const ChipFeatures* features, uint8_t* space);
