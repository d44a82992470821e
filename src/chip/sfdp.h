#pragma once
#include <cstdint>

#include "platform/result.h"

// The Serial Flash Discoverable Parameters of JEDEC JESD216 (command 5Ah):
// the header, the basic flash parameter table and the 4-byte address
// instruction table, read from a copy of the SFDP space. The basic table of
// JESD216 (revision 1.0) has 9 DWORDs; JESD216A (1.5) and B (1.6) have 16,
// with the erase times, the page size and the ways into 4-byte addressing.

constexpr uint8_t sfdpEraseTypes = 4;

struct SfdpErase {
    uint8_t opcode;      // 0: the type is unused
    uint8_t opcode4;     // the same erase with four address bytes; 0: none known
    uint32_t size;       // bytes, a power of two
    uint32_t typicalMs;  // 0: the table gives no time (revision 1.0)
    uint32_t maximumMs;  // 0: the table gives no time
};

enum SfdpAddressBytes : uint8_t {
    sfdpThreeBytes,     // 3-byte addresses only
    sfdpThreeOrFour,    // 3 by default, 4 after a switch or with 4-byte instructions
    sfdpFourBytes,      // 4-byte addresses only
};

struct SfdpInfo {
    uint8_t major, minor;       // revision of the basic table
    uint32_t sizeBytes;         // the density
    uint32_t pageSize;          // bytes; 256 where the table is older than JESD216A
    bool pageSizeGiven;         // the table gave the page size
    SfdpAddressBytes addressBytes;
    SfdpErase erases[sfdpEraseTypes];  // in the table's order
    bool hasFourByteTable;      // the 4-byte address instruction table was read
    bool read4;                 // 13h reads with four address bytes
    bool program4;              // 12h programs with four address bytes
    bool enterWithB7;           // EN4B (B7h) enters 4-byte mode (DWORD 16)
    bool enterWithWrenB7;       // WREN, then B7h
    bool exitWithE9;            // EX4B (E9h) leaves it
};

// Why a copy of the SFDP space is not taken.
enum SfdpFault : uint8_t {
    sfdpFine,
    sfdpTooShort,        // the copy ends before the header or a table
    sfdpNoSignature,     // the first bytes are not "SFDP": the part has none
    sfdpNoBasicTable,    // the first parameter header is not the basic table's
    sfdpBasicTooShort,   // the basic table has fewer than 9 DWORDs
    sfdpBadDensity,      // a size no 25-series part has (0, not whole bytes, 4 GiB or more)
    sfdpBadErase,        // an erase type of a size below 256 bytes or above the chip
};

// Reads the tables out of space (its first size bytes, from SFDP address 0).
// resultFailed with the reason in fault; info is then cleared.
Result parseSfdp(const uint8_t* space, uint32_t size, SfdpInfo* info, SfdpFault* fault);
