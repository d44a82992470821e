#pragma once
#include <cstdint>

#include "platform/result.h"

// The parts catalogue: a plain text file, one part per line, that describes
// the 25-series parts the program knows by their JEDEC ID (9Fh) or by name.
// It is installed with the program; a file of the user's own, read after
// it, adds parts and corrects rows (its row wins). The format is described
// at the head of the installed file (data/parts.txt in the sources).

// A build without room for the catalogue's reader sets
// PAGEWRIGHT_PARTS_CATALOGUE=0: it knows a chip by its SFDP and the
// spicfg.txt table, and refuses --chip.
#ifndef PAGEWRIGHT_PARTS_CATALOGUE
#define PAGEWRIGHT_PARTS_CATALOGUE 1
#endif
constexpr bool partsCatalogueRead = PAGEWRIGHT_PARTS_CATALOGUE != 0;

constexpr uint32_t partNameLimit = 23;     // characters of a name at most
constexpr uint32_t partMakerLimit = 15;
constexpr uint32_t partSourceLimit = 255;
constexpr uint32_t partLineLimit = 511;    // characters of a line at most
constexpr uint8_t partEraseSlots = 8;
constexpr uint32_t partEraseChip = 0;      // PartErase.size of a chip erase
constexpr uint32_t partEraseFloor = 256;   // bytes a flash part's sector erase takes at least
constexpr uint32_t partsFileLimit = 256 * 1024;  // bytes a catalogue file may have at most

enum PartAddressing : uint8_t {
    addressingTwoBytes,          // small EEPROMs: 16-bit addresses
    addressingThreeBytes,
    addressingFourInstructions,  // 13h, 12h and 4-byte erase opcodes
    addressingFourMode,          // EN4B/EX4B switch 03h, 02h and the erases
    addressingFourBoth,          // both
};

struct PartErase {
    uint8_t opcode;
    uint32_t size;        // bytes; partEraseChip: the whole chip
    uint32_t typicalMs;   // internal time, ms
    uint32_t maximumMs;   // ms
};

struct PartRecord {
    char name[partNameLimit + 1];
    char maker[partMakerLimit + 1];
    bool eeprom;                // a write sets bytes: no erase before it
    bool hasJedecId;            // answers 9Fh
    uint8_t jedecId[3];         // manufacturer (JEP106), memory type, capacity
    bool hasSignature;          // answers ABh with a signature
    uint8_t signature;
    uint32_t size;              // bytes
    uint32_t pageSize;          // bytes a page program (or EEPROM write) takes at most
    uint8_t eraseCount;
    PartErase erases[partEraseSlots];
    PartAddressing addressing;
    uint8_t modeRegister;       // reads the 4-byte mode bit (15h...); 0: none
    uint8_t modeBit;            // the mask of that bit
    uint8_t writableStatus;     // the status bits WRSR writes
    char source[partSourceLimit + 1];  // the datasheet the row comes from
};

enum PartLine : uint8_t {
    partLinePart,   // a part, in the record
    partLineEmpty,  // blank or a comment (#)
    partLineBad,    // not of the format; the field in PartLineFault
};

// Which field of a line is wrong, from 1 (the name); 0: the line as a whole.
struct PartLineFault {
    uint8_t field;
};

// Reads one line (without its line end) of length characters.
PartLine parsePartLine(const char* line, uint32_t length, PartRecord* part, PartLineFault* fault);

// JEDEC ID and name matching: names ignore ASCII case.
bool partHasName(const PartRecord* part, const char* name);

// How a catalogue file was read.
constexpr uint8_t catalogueBadKept = 8;  // refused lines whose numbers a scan keeps
struct CatalogueScan {
    bool opened;         // the file could be opened
    bool tooLarge;       // over partsFileLimit bytes, or a device without end: not read
    uint32_t lines;      // lines read
    uint32_t parts;      // rows of parts
    uint32_t firstBad;   // number of the first line not of the format; 0: none
    PartLineFault fault; // what was wrong with it
    uint32_t badCount;   // lines not of the format, all of them
    uint32_t badLines[catalogueBadKept];         // the numbers of the first of them, from 1
    PartLineFault badFaults[catalogueBadKept];   // what was wrong with each
};

// The row for a JEDEC ID (name nullptr) or a name (jedecId nullptr) in one
// file: the last row that matches. resultFailed when the file cannot be
// opened or read; found says whether a row matched. Bad lines are skipped
// and counted in scan.
Result findPartInFile(const char* fileName, const uint8_t* jedecId, const char* name, PartRecord* part,
                      bool* found, CatalogueScan* scan);

// The same through several files in their order, the installed catalogue
// first and the user's own after it: the last file's matching row wins. A
// file that cannot be opened is passed over (the user's own need not
// exist); resultFailed when none could be read. scans gets one
// CatalogueScan per file (opened or not: lines 0).
Result findPartInFiles(const char* const* fileNames, uint32_t fileCount, const uint8_t* jedecId,
                       const char* name, PartRecord* part, bool* found, CatalogueScan* scans);

// The maker's name of a JEP106 code (bank 1, the first byte of the JEDEC
// ID); nullptr when the table does not know it.
const char* makerName(uint8_t jep106);
