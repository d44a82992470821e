#pragma once
#include <cstdint>

#include "ops/chip_session.h"

// Identification for the command line: the chip's answers (ABh, 9Fh, 5Ah),
// the parts catalogues and the spicfg.txt table, turned into one
// description in `identity`, and the way the engine reaches the chip in
// `chipSession`. What to tell the user about it (disagreements, a
// contradiction, a --chip that the chip denies) is left in the records.

// The catalogue files, in the order they are read (the installed one, then
// the user's own), and how each read went. checkCatalogueFiles reads each
// once, before ENABLE goes on, and leaves out those too large to be one.
constexpr uint32_t catalogueFileSlots = 2;
struct CatalogueFiles {
    const char* names[catalogueFileSlots];
    CatalogueScan scans[catalogueFileSlots];
    uint32_t count;      // files the lookups read
};
extern CatalogueFiles catalogueFiles;

// Reads every candidate once: scans[i] of each kept file tells what it held,
// skipped[] gets the names left out (too large or without end).
void checkCatalogueFiles(const char* const* candidates, uint32_t count, const char** skipped,
                         uint32_t* skippedCount);
// The row for a JEDEC ID or a name (the other nullptr), the last file's
// match winning.
bool lookUpPart(const uint8_t* jedecId, const char* name, PartRecord* part);

enum class IdentifyOutcome : uint8_t {
    described,
    nothingAnswers,  // FFh everywhere: no chip, no power, no cable
    notDescribed,    // it answers, but nothing describes it
    cannotStep,      // its size or pages cannot be stepped 256 bytes at a time
    portLost,
};

// Reads the chip's answers and describes it (the chip powered).
IdentifyOutcome identifyChip();
// The answers id shows beside those: REMS (90h) and the status register,
// read first.
struct IdAnswers {
    uint8_t rems[2];  // manufacturer, device
    uint8_t status;
};
IdentifyOutcome identifyForId(IdAnswers* answers);
bool jedecIdAnswered();
