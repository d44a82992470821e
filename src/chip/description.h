#pragma once
#include <cstdint>

#include "chip/addressed.h"
#include "chip/sfdp.h"
#include "config/config.h"
#include "config/parts.h"

// What a command knows of the chip it works on, and where each fact came
// from. A description is made from one source (a catalogue row chosen by
// name or found by JEDEC ID, or the spicfg.txt table by signature), or from
// the chip's own SFDP merged with the catalogue row for its JEDEC ID: SFDP
// decides the size, page size, erase opcodes and sizes and the addressing,
// since the chip itself answered; the row adds the name, the times it
// gives, the status bits, the chip erase, and whatever SFDP lacks. Where the
// two disagree, the disagreement is listed so that the user is told.

enum FactSource : uint8_t {
    fromNothing,
    fromChosen,     // the catalogue row named on the command line
    fromCatalogue,  // the catalogue row for the JEDEC ID
    fromSfdp,
    fromTable,      // the spicfg.txt chip table, by signature
    fromAssumption, // no source gives it: the program's default
};

struct DescribedErase {
    uint8_t opcode;      // with the address bytes of the present mode
    uint8_t opcode4;     // with four address bytes in either mode; 0: none
    uint32_t size;       // bytes
    uint32_t typicalMs;  // 0: not known
    uint32_t maximumMs;  // 0: not known
};

struct ChipDescription {
    char name[partNameLimit + 1];    // "" when no row names the part
    char maker[partMakerLimit + 1];  // "" when no row names the maker
    FactSource nameFrom;
    uint32_t size;                   // bytes
    FactSource sizeFrom;
    uint32_t pageSize;               // bytes
    FactSource pageSizeFrom;
    bool eeprom;                     // writes set bytes: no erase needed
    uint8_t eraseCount;
    DescribedErase erases[partEraseSlots];  // sector and block erases, smallest first as given
    FactSource erasesFrom;
    bool hasChipErase;
    uint8_t chipEraseOpcode;
    uint32_t chipEraseTypicalMs, chipEraseMaximumMs;  // ms; 0: not known
    PartAddressing addressing;
    FactSource addressingFrom;
    uint8_t modeRegister, modeBit;   // reads the 4-byte mode; 0: not known
    uint8_t writableStatus;          // 0 where no row gives it
};

enum DescriptionField : uint8_t {
    disagreeSize,        // values: bytes
    disagreePageSize,    // bytes
    disagreeErase,       // an erase opcode: its size in the row and in SFDP (0: none)
    disagreeAddressing,  // PartAddressing values
};

struct Disagreement {
    DescriptionField field;
    uint8_t opcode;           // disagreeErase: the opcode
    uint32_t catalogueValue;
    uint32_t sfdpValue;       // SFDP's value; the description uses it, but for an erase's size: the larger
};

constexpr uint8_t disagreementSlots = 8;
struct Disagreements {
    uint8_t count;    // may pass disagreementSlots: the rest are not kept
    Disagreement items[disagreementSlots];
};

// A description from a catalogue row alone.
void describeFromPart(const PartRecord* part, FactSource source, ChipDescription* description);
// From the chip table of spicfg.txt: the size by signature, 256-byte pages,
// 3-byte addresses, chip erase C7h, as the menu program works.
void describeFromTable(const ChipEntry* entry, ChipDescription* description);
// From SFDP, with the catalogue row for the JEDEC ID where there is one.
void describeFromSfdp(const SfdpInfo* sfdp, const PartRecord* part, ChipDescription* description,
                      Disagreements* disagreements);

// The chip table's entry for a signature as the menu finds it: the first
// match, looking no further than the first empty slot; nullptr: none.
const ChipEntry* tableEntryForSignature(const ChipTable* table, uint8_t signature);

// Which description a command uses, the first that applies: the part named
// on the command line; the chip's SFDP, with the catalogue row for its JEDEC
// ID where there is one; that row alone; the chip table's entry for the
// signature. describedByNothing: none applies (the description is cleared).
enum DescriptionChoice : uint8_t {
    describedByName,
    describedBySfdp,
    describedByCatalogue,
    describedByTable,
    describedByNothing,
};
// named, sfdp, byId and bySignature: nullptr where there is none.
DescriptionChoice chooseDescription(const PartRecord* named, const SfdpInfo* sfdp, const PartRecord* byId,
                                    const ChipEntry* bySignature, ChipDescription* description,
                                    Disagreements* disagreements);

// SFDP that contradicts itself or the chip's other answers cannot be
// trusted with changes: a density past 16 MiB that 3-byte addresses alone
// cannot reach, or one that the capacity byte of the JEDEC ID denies
// (2^n bytes; past 19h also the 64 MiB-for-20h count of Winbond and
// Micron; other codes, as some makers use, are not compared).
enum class SfdpContradiction : uint8_t {
    none,
    sizeNeedsFourBytes,  // over 16 MiB, with 3-byte addresses only
    sizeAgainstJedecId,  // the JEDEC ID's capacity byte gives another size
};
SfdpContradiction sfdpContradiction(const SfdpInfo* sfdp, const uint8_t* jedecId);

// How reads, page programs and an erase reach an address on the part, and
// whether the address mode must be switched first (EN4B, then EX4B where
// the chip was found in 3-byte mode).
bool needsModeSwitch(const ChipDescription* description);
ChipAccess readAccess(const ChipDescription* description);
ChipAccess programAccess(const ChipDescription* description);
ChipAccess eraseAccess(const ChipDescription* description, const DescribedErase* erase);
