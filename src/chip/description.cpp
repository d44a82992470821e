#include "chip/description.h"

#include <cstring>

namespace {

void copyName(char* target, const char* source, uint32_t limit) {
    uint32_t i = 0;
    for (; i < limit && source[i] != 0; ++i) {
        target[i] = source[i];
    }
    target[i] = 0;
}

// The 4-byte form of an erase opcode, as the catalogue lists it: 20h/21h,
// 52h/5Ch, D8h/DCh.
uint8_t fourByteForm(uint8_t opcode) {
    switch (opcode) {
        case 0x20:
            return 0x21;
        case 0x52:
            return 0x5C;
        case 0xD8:
            return 0xDC;
        default:
            return 0;
    }
}

bool isFourByteForm(uint8_t opcode) {
    return opcode == 0x21 || opcode == 0x5C || opcode == 0xDC;
}

// The row's erases: chip erase apart, 4-byte forms joined to their 3-byte
// opcode of the same size.
void takeRowErases(const PartRecord* part, ChipDescription* d) {
    d->eraseCount = 0;
    for (uint8_t i = 0; i < part->eraseCount; ++i) {
        const PartErase& e = part->erases[i];
        if (e.size == partEraseChip) {
            d->hasChipErase = true;
            d->chipEraseOpcode = e.opcode;
            d->chipEraseTypicalMs = e.typicalMs;
            d->chipEraseMaximumMs = e.maximumMs;
        } else if (!isFourByteForm(e.opcode) && d->eraseCount < partEraseSlots) {
            d->erases[d->eraseCount++] = DescribedErase{e.opcode, 0, e.size, e.typicalMs, e.maximumMs};
        }
    }
    for (uint8_t i = 0; i < part->eraseCount; ++i) {
        const PartErase& e = part->erases[i];
        if (!isFourByteForm(e.opcode)) {
            continue;
        }
        for (uint8_t j = 0; j < d->eraseCount; ++j) {
            if (fourByteForm(d->erases[j].opcode) == e.opcode && d->erases[j].size == e.size) {
                d->erases[j].opcode4 = e.opcode;
            }
        }
    }
}

const PartErase* rowErase(const PartRecord* part, uint8_t opcode) {
    for (uint8_t i = 0; part && i < part->eraseCount; ++i) {
        if (part->erases[i].opcode == opcode && part->erases[i].size != partEraseChip) {
            return &part->erases[i];
        }
    }
    return nullptr;
}

void disagree(Disagreements* list, DescriptionField field, uint8_t opcode, uint32_t row, uint32_t sfdp) {
    if (list->count < disagreementSlots) {
        list->items[list->count] = Disagreement{field, opcode, row, sfdp};
    }
    ++list->count;
}

}  // namespace

void describeFromPart(const PartRecord* part, FactSource source, ChipDescription* d) {
    memset(d, 0, sizeof *d);
    copyName(d->name, part->name, partNameLimit);
    copyName(d->maker, part->maker, partMakerLimit);
    d->nameFrom = source;
    d->size = part->size;
    d->sizeFrom = source;
    d->pageSize = part->pageSize;
    d->pageSizeFrom = source;
    d->eeprom = part->eeprom;
    takeRowErases(part, d);
    d->erasesFrom = source;
    d->addressing = part->addressing;
    d->addressingFrom = source;
    d->modeRegister = part->modeRegister;
    d->modeBit = part->modeBit;
    d->writableStatus = part->writableStatus;
}

void describeFromTable(const ChipEntry* entry, ChipDescription* d) {
    memset(d, 0, sizeof *d);
    d->size = (entry->pages == 0 ? 65536u : entry->pages) * 256u;
    d->sizeFrom = fromTable;
    d->pageSize = 256;
    d->pageSizeFrom = fromTable;
    d->hasChipErase = true;
    d->chipEraseOpcode = 0xC7;
    d->addressing = addressingThreeBytes;
    d->addressingFrom = fromTable;
    d->erasesFrom = fromTable;
}

void describeFromSfdp(const SfdpInfo* sfdp, const PartRecord* part, ChipDescription* d, Disagreements* list) {
    memset(list, 0, sizeof *list);
    if (part) {
        describeFromPart(part, fromCatalogue, d);
    } else {
        memset(d, 0, sizeof *d);
        d->hasChipErase = true;  // C7h: every part with SFDP here has it
        d->chipEraseOpcode = 0xC7;
    }

    if (part && part->size != sfdp->sizeBytes) {
        disagree(list, disagreeSize, 0, part->size, sfdp->sizeBytes);
    }
    d->size = sfdp->sizeBytes;
    d->sizeFrom = fromSfdp;

    if (sfdp->pageSizeGiven) {
        if (part && part->pageSize != sfdp->pageSize) {
            disagree(list, disagreePageSize, 0, part->pageSize, sfdp->pageSize);
        }
        d->pageSize = sfdp->pageSize;
        d->pageSizeFrom = fromSfdp;
    } else if (!part) {
        // JESD216 before revision B has no page size field: 256 bytes is
        // what every such part programs, but nothing the chip said.
        d->pageSize = 256;
        d->pageSizeFrom = fromAssumption;
    }

    // The erase types: SFDP's opcodes, sizes and 4-byte forms; the row's
    // times where it has the opcode (datasheet figures, finer than SFDP's
    // units), the longer of the two maxima for the wait.
    ChipDescription merged = *d;
    merged.eraseCount = 0;
    for (uint8_t i = 0; i < sfdpEraseTypes; ++i) {
        const SfdpErase& e = sfdp->erases[i];
        if (e.opcode == 0) {
            continue;
        }
        DescribedErase out{e.opcode, e.opcode4, e.size, e.typicalMs, e.maximumMs};
        const PartErase* row = rowErase(part, e.opcode);
        if (row) {
            if (row->size != e.size) {
                // Planned as the larger of the two: its erase keeps every
                // byte that either size could take with it.
                if (row->size > e.size) {
                    out.size = row->size;
                }
                disagree(list, disagreeErase, e.opcode, row->size, e.size);
            }
            out.typicalMs = row->typicalMs;
            if (row->maximumMs > out.maximumMs) {
                out.maximumMs = row->maximumMs;
            }
        }
        if (!sfdp->hasFourByteTable) {
            // SFDP does not say: the row's 4-byte form, if it has one.
            const PartErase* row4 = rowErase(part, fourByteForm(e.opcode));
            out.opcode4 = row4 && row4->size == e.size ? row4->opcode : 0;
        }
        merged.erases[merged.eraseCount++] = out;
    }
    for (uint8_t i = 0; part && i < d->eraseCount; ++i) {
        bool inSfdp = false;
        for (uint8_t j = 0; j < merged.eraseCount; ++j) {
            inSfdp = inSfdp || merged.erases[j].opcode == d->erases[i].opcode;
        }
        if (!inSfdp) {
            disagree(list, disagreeErase, d->erases[i].opcode, d->erases[i].size, 0);
        }
    }
    memcpy(d->erases, merged.erases, sizeof d->erases);
    d->eraseCount = merged.eraseCount;
    d->erasesFrom = fromSfdp;

    // Addressing: 3 bytes only, or the 4-byte ways SFDP names; where it
    // names none, the row's, or else EN4B, the common way.
    PartAddressing addressing = addressingThreeBytes;
    if (sfdp->addressBytes != sfdpThreeBytes) {
        bool instructions = sfdp->hasFourByteTable && sfdp->read4 && sfdp->program4;
        bool mode = sfdp->enterWithB7 && sfdp->exitWithE9;
        if (instructions && mode) {
            addressing = addressingFourBoth;
        } else if (instructions) {
            addressing = addressingFourInstructions;
        } else if (mode) {
            addressing = addressingFourMode;
        } else {
            addressing = part && part->addressing >= addressingFourInstructions ? part->addressing
                                                                                  : addressingFourMode;
        }
    }
    if (part && part->addressing != addressing) {
        disagree(list, disagreeAddressing, 0, part->addressing, addressing);
    }
    d->addressing = addressing;
    d->addressingFrom = fromSfdp;
}

const ChipEntry* tableEntryForSignature(const ChipTable* table, uint8_t signature) {
    for (const ChipEntry& entry : table->entries) {
        if (entry.id == emptyChipId) {
            break;
        }
        if (entry.id == signature) {
            return &entry;
        }
    }
    return nullptr;
}

DescriptionChoice chooseDescription(const PartRecord* named, const SfdpInfo* sfdp, const PartRecord* byId,
                                    const ChipEntry* bySignature, ChipDescription* d, Disagreements* list) {
    memset(list, 0, sizeof *list);
    if (named) {
        describeFromPart(named, fromChosen, d);
        return describedByName;
    }
    if (sfdp) {
        describeFromSfdp(sfdp, byId, d, list);
        return describedBySfdp;
    }
    if (byId) {
        describeFromPart(byId, fromCatalogue, d);
        return describedByCatalogue;
    }
    if (bySignature) {
        describeFromTable(bySignature, d);
        return describedByTable;
    }
    memset(d, 0, sizeof *d);
    return describedByNothing;
}

SfdpContradiction sfdpContradiction(const SfdpInfo* sfdp, const uint8_t* jedecId) {
    if (sfdp->sizeBytes > 0x1000000u && sfdp->addressBytes == sfdpThreeBytes) {
        return SfdpContradiction::sizeNeedsFourBytes;
    }
    const uint8_t capacity = jedecId[2];
    const bool answered = !(jedecId[0] == 0xFF && jedecId[1] == 0xFF && capacity == 0xFF) &&
                          !(jedecId[0] == 0 && jedecId[1] == 0 && capacity == 0);
    if (!answered || capacity < 0x10 || capacity > 0x22) {
        return SfdpContradiction::none;
    }
    const bool power = capacity <= 0x1F && sfdp->sizeBytes == (uint32_t{1} << capacity);
    const bool shifted = capacity >= 0x20 && sfdp->sizeBytes == (uint32_t{1} << (capacity - 6));
    return power || shifted ? SfdpContradiction::none : SfdpContradiction::sizeAgainstJedecId;
}

bool needsModeSwitch(const ChipDescription* d) {
    return d->addressing == addressingFourMode;
}

ChipAccess readAccess(const ChipDescription* d) {
    switch (d->addressing) {
        case addressingTwoBytes:
            return ChipAccess{0x03, 2};
        case addressingThreeBytes:
            return ChipAccess{0x03, 3};
        case addressingFourMode:
            return ChipAccess{0x03, 4};
        default:
            return ChipAccess{commandRead4, 4};
    }
}

ChipAccess programAccess(const ChipDescription* d) {
    ChipAccess read = readAccess(d);
    return ChipAccess{static_cast<uint8_t>(read.opcode == commandRead4 ? commandPp4 : 0x02), read.addressBytes};
}

ChipAccess eraseAccess(const ChipDescription* d, const DescribedErase* erase) {
    switch (d->addressing) {
        case addressingTwoBytes:
            return ChipAccess{erase->opcode, 2};
        case addressingThreeBytes:
            return ChipAccess{erase->opcode, 3};
        case addressingFourMode:
            return ChipAccess{erase->opcode, 4};
        default:
            // Without a 4-byte form, the erase reaches the low 16 MiB only:
            // the caller switches the mode for the rest, or refuses.
            return erase->opcode4 ? ChipAccess{erase->opcode4, 4} : ChipAccess{erase->opcode, 3};
    }
}
