// The chip identified before a command works on it, the catalogues
// checked, and what the user is told of them: the id command.

#include <cstring>

#include "cli/command_run.h"
#include "cli/report_line.h"
#include "ops/identify.h"

namespace cli {

const char userCatalogue[] = "parts.txt";

// The field names of a catalogue line, as its head names them.
const char* const catalogueFields[] = {"NAME", "MAKER", "flash|eeprom", "JEDEC", "RES", "SIZE",
                                       "PAGE", "ERASES", "ADDRESSING", "MODEREG", "STATUS", "SOURCE"};

// The catalogues read once before ENABLE goes on: every line refused is
// said once, with its file and line, and a file that is too large (or a
// device without end) is left out of the lookups.
void checkCatalogues() {
    if (!partsCatalogueRead) {
        return;
    }
    const char* candidates[catalogueFileSlots];
    uint32_t count = 0;
    if (installedCatalogue != nullptr) {
        candidates[count++] = installedCatalogue;
    }
    candidates[count++] = userCatalogue;
    const char* skipped[catalogueFileSlots];
    uint32_t skippedCount = 0;
    checkCatalogueFiles(candidates, count, skipped, &skippedCount);
    for (uint32_t i = 0; i < skippedCount; ++i) {
        errorStart();
        lineName(skipped[i]);
        lineText(": not read as a parts catalogue: over 256 KiB, or not a file");
        errorEnd();
    }
    const CatalogueFiles& files = catalogueFiles;
    for (uint32_t i = 0; i < files.count; ++i) {
        const CatalogueScan& scan = files.scans[i];
        for (uint32_t b = 0; b < scan.badCount && b < catalogueBadKept; ++b) {
            const uint8_t field = scan.badFaults[b].field;
            errorStart();
            lineName(files.names[i]);
            lineText(":");
            lineDecimal(scan.badLines[b]);
            lineText(": a line the parts catalogue does not take");
            if (field >= 1 && field <= 12) {
                lineText(": its field ");
                lineText(catalogueFields[field - 1]);
                lineText(" is not of the format");
            }
            lineText(" (the head of the installed catalogue describes each field)");
            errorEnd();
        }
        if (scan.badCount > catalogueBadKept) {
            errorStart();
            lineName(files.names[i]);
            lineText(": and more lines it does not take");
            errorEnd();
        }
    }
}

// --chip NAME: the row is looked up before the chip is reached, so that a
// misspelt name costs nothing.
void lookUpNamedPart() {
    if (run.partName == nullptr) {
        return;
    }
    if (!partsCatalogueRead) {
        usageError("this program has no parts catalogue: --chip cannot name a part", nullptr);
    }
    identity.namedFound = lookUpPart(nullptr, run.partName, &identity.row);
    if (identity.namedFound) {
        return;
    }
    errorStart();
    lineText("no part named '");
    lineName(run.partName);
    lineText("' in the parts catalogue (");
    const CatalogueFiles& files = catalogueFiles;
    for (uint32_t i = 0; i < files.count; ++i) {
        lineText(i > 0 ? ", " : "");
        lineName(files.names[i]);
        if (!files.scans[i].opened) {
            lineText(" not read");
        }
    }
    lineText(")");
    errorEnd();
    finish(exitUsage);
}

// What the catalogue row says and SFDP contradicts, on standard error: SFDP
// is the chip's own answer and is trusted.
void reportDisagreements() {
    const Disagreements& list = identity.disagreements;
    const uint8_t kept = list.count < disagreementSlots ? list.count : disagreementSlots;
    for (uint8_t i = 0; i < kept; ++i) {
        const Disagreement& item = list.items[i];
        errorStart();
        lineText("the catalogue's row for ");
        lineName(identity.description.name);
        lineText(" and the chip's SFDP disagree: ");
        switch (item.field) {
            case disagreeSize:
            case disagreePageSize:
                lineText(item.field == disagreeSize ? "size " : "page size ");
                lineDecimal(item.catalogueValue);
                lineText(" bytes in the catalogue, ");
                lineDecimal(item.sfdpValue);
                lineText(" in SFDP");
                break;
            case disagreeErase:
                lineText("erase ");
                lineHex(item.opcode, 2);
                lineText("h of ");
                lineDecimal(item.catalogueValue);
                lineText(" bytes in the catalogue, ");
                lineDecimal(item.sfdpValue);
                lineText(" in SFDP (0: not there)");
                break;
            default:
                lineText("addressing ");
                lineText(addressingName(item.catalogueValue));
                lineText(" in the catalogue, ");
                lineText(addressingName(item.sfdpValue));
                lineText(" in SFDP");
                break;
        }
        lineText(item.field == disagreeErase ? "; erases are planned as the larger" : "; SFDP is trusted");
        errorEnd();
    }
    if (list.count > kept) {
        errorStart();
        lineText("and more disagreements than are listed");
        errorEnd();
    }
}

// What identification found that the user should know, on standard error.
void reportIdentity() {
    const ChipIdentity& id = identity;
    if (id.sfdpAnswered && !id.sfdpUsable) {
        errorStart();
        lineText("the chip answers SFDP, but its tables cannot be read; they are not used");
        errorEnd();
    }
    if (id.contradiction != SfdpContradiction::none) {
        errorStart();
        lineText("the chip's SFDP gives ");
        lineDecimal(id.sfdp.sizeBytes);
        lineText(id.contradiction == SfdpContradiction::sizeNeedsFourBytes
                     ? " bytes, more than its 3-byte addresses reach"
                     : " bytes, which the capacity byte of its JEDEC ID denies");
        if (id.settledByRow) {
            lineText("; the catalogue's row for ");
            lineName(id.row.name);
            lineText(" is used instead");
        } else {
            lineText("; writes, erases and ranges are refused (name the part with --chip)");
        }
        errorEnd();
    }
    if (id.namedFound && id.row.hasJedecId && jedecIdAnswered() &&
        memcmp(id.row.jedecId, id.jedecId, sizeof id.jedecId) != 0) {
        errorStart();
        lineText("the chip answers JEDEC ID ");
        hexBytes(id.jedecId, 3);
        lineText(", not ");
        hexBytes(id.row.jedecId, 3);
        lineText(" of ");
        lineName(id.row.name);
        lineText("; the chip is taken for ");
        lineName(id.row.name);
        lineText(" as --chip asks");
        errorEnd();
    }
    reportDisagreements();
}

// Nothing describes the chip: what it answered, and how to describe it.
[[noreturn]] void notDescribed(bool nothingAnswers) {
    const ChipIdentity& id = identity;
    errorStart();
    if (nothingAnswers) {
        lineText("no chip answers (its signature reads FFh) to ABh, 9Fh or 5Ah: check the chip in its socket "
                 "and the adapter's cable and power");
        errorEnd();
        finish(exitRefused);
    }
    lineText("no description of this chip: signature (ABh) ");
    lineHex(id.signature, 2);
    lineText("h, JEDEC ID (9Fh) ");
    hexBytes(id.jedecId, 3);
    lineText(id.sfdpAnswered ? ", SFDP tables unreadable" : ", no SFDP");
    if (!partsCatalogueRead) {
        lineText("; the chip table of ");
        lineName(run.configName);
        lineText(" does not know its signature: add an entry for it there");
        errorEnd();
        finish(exitRefused);
    }
    lineText("; neither the parts catalogue");
    if (!id.catalogueRead) {
        lineText(" (none could be read)");
    }
    lineText(" nor the chip table of ");
    lineName(run.configName);
    lineText(" knows it");
    errorEnd();
    errorStart();
    lineText("add the part as a line of ./parts.txt: NAME MAKER flash|eeprom JEDEC RES SIZE PAGE ERASES "
             "ADDRESSING MODEREG STATUS SOURCE, for example: W25X40 Winbond flash EF3013 12 512K 256 "
             "20:4K:30:200,C7:chip:1000:2000 3byte - BC my datasheet (the head of the installed catalogue "
             "describes each field)");
    errorEnd();
    finish(exitRefused);
}

// The chip identified and described before a command works on it.
void recognise() {
    if (!chipSession.powered) {
        powerChip();
    }
    const IdentifyOutcome outcome = identifyChip();
    if (outcome == IdentifyOutcome::portLost) {
        portFailed();
    }
    reportIdentity();
    if (outcome == IdentifyOutcome::nothingAnswers || outcome == IdentifyOutcome::notDescribed) {
        notDescribed(outcome == IdentifyOutcome::nothingAnswers);
    }
    if (outcome == IdentifyOutcome::cannotStep) {
        const ChipDescription& d = identity.description;
        errorStart();
        chipName();
        lineText(": ");
        lineDecimal(d.size);
        lineText(" bytes in pages of ");
        lineDecimal(d.pageSize);
        lineText(", which the commands cannot step through 256 bytes at a time");
        errorEnd();
        finish(exitRefused);
    }
}


// The maker by the JEP106 code of the JEDEC ID, else as the row names it.
const char* makerOf() {
    const char* maker = jedecIdAnswered() ? makerName(identity.jedecId[0]) : nullptr;
    if (maker == nullptr && identity.description.maker[0] != '\0') {
        maker = identity.description.maker;
    }
    return maker;
}

// Where the name, the size and the page size came from, the facts of one
// source together: "name: catalogue; size and pages: SFDP".
void factSources(const ChipDescription* d) {
    const char* facts[3];
    uint8_t sources[3];
    uint8_t count = 0;
    if (d->name[0] != '\0') {
        facts[count] = "name";
        sources[count++] = d->nameFrom;
    }
    facts[count] = "size";
    sources[count++] = d->sizeFrom;
    facts[count] = "pages";
    sources[count++] = d->pageSizeFrom;
    bool said[3] = {false, false, false};
    bool first = true;
    for (uint8_t i = 0; i < count; ++i) {
        if (said[i]) {
            continue;
        }
        uint8_t together = 0;
        for (uint8_t j = i; j < count; ++j) {
            together = static_cast<uint8_t>(together + (sources[j] == sources[i] ? 1 : 0));
        }
        lineText(first ? "" : "; ");
        first = false;
        uint8_t told = 0;
        for (uint8_t j = i; j < count; ++j) {
            if (sources[j] != sources[i]) {
                continue;
            }
            said[j] = true;
            ++told;
            lineText(facts[j]);
            lineText(told == together ? "" : told + 1 == together ? " and " : ", ");
        }
        lineText(": ");
        lineText(sourceName(sources[i]));
    }
}

[[noreturn]] void idCommand() {
    powerChip();
    IdAnswers answers;
    const IdentifyOutcome outcome = identifyForId(&answers);
    if (outcome == IdentifyOutcome::portLost) {
        portFailed();
    }
    reportIdentity();
    const uint8_t* rems = answers.rems;
    const uint8_t status = answers.status;
    const ChipIdentity& id = identity;
    const ChipDescription& d = id.description;
    const bool described = id.choice != describedByNothing;
    const char* maker = makerOf();
    resultStart("id");
    if (run.json) {
        jsonHex("res", id.signature, 2);
        jsonHex("rems", static_cast<uint32_t>(rems[0] << 8 | rems[1]), 4);
        jsonHex("rdid", static_cast<uint32_t>(id.jedecId[0] << 16 | id.jedecId[1] << 8 | id.jedecId[2]), 6);
        jsonHex("status", status, 2);
        jsonField("sfdp");
        if (id.sfdpUsable) {
            lineText("\"");
            lineDecimal(id.sfdp.major);
            lineText(".");
            lineDecimal(id.sfdp.minor);
            lineText("\"");
        } else {
            lineText(id.sfdpAnswered ? "\"unreadable\"" : "null");
        }
        jsonField("maker");
        if (maker != nullptr) {
            lineJsonString(maker);
        } else {
            lineText("null");
        }
        if (described) {
            chipName();
            jsonDecimal("bytes", d.size);
            jsonDecimal("page_size", d.pageSize);
            jsonField("addressing");
            lineJsonString(addressingName(d.addressing));
            jsonField("name_from");
            lineJsonString(sourceKey(d.name[0] != '\0' ? d.nameFrom : fromNothing));
            jsonField("size_from");
            lineJsonString(sourceKey(d.sizeFrom));
            jsonField("page_size_from");
            lineJsonString(sourceKey(d.pageSizeFrom));
            jsonDecimal("disagreements", id.disagreements.count);
            if (id.foundInFourByteMode) {
                jsonFlag("found_in_four_byte_mode", true);  // only then, so that other lines stay as they were
            }
        } else {
            jsonField("part");
            lineText("null");
        }
    } else {
        lineText(" ABh ");
        lineHex(id.signature, 2);
        lineText(", 90h ");
        hexBytes(rems, 2);
        lineText(", 9Fh ");
        hexBytes(id.jedecId, 3);
        lineText(", status ");
        lineHex(status, 2);
        if (id.sfdpUsable) {
            lineText(", SFDP ");
            lineDecimal(id.sfdp.major);
            lineText(".");
            lineDecimal(id.sfdp.minor);
        } else {
            lineText(id.sfdpAnswered ? ", SFDP unreadable" : ", no SFDP");
        }
        if (maker != nullptr) {
            lineText(", maker ");
            lineText(maker);
        }
        if (described) {
            lineText(d.name[0] == '\0' && id.tableEntry != nullptr ? ", chip " : ", ");
            chipName();
            lineText(", ");
            lineDecimal(d.size);
            lineText(" bytes, ");
            lineDecimal(d.pageSize);
            lineText("-byte pages (");
            factSources(&d);
            lineText(")");
            if (id.foundInFourByteMode) {
                lineText(", found in 4-byte address mode (left so)");
            }
        } else {
            lineText(", not described");
        }
    }
    resultEnd();
    if (!described) {
        notDescribed(outcome == IdentifyOutcome::nothingAnswers);
    }
    finish(exitDone);
}

}  // namespace cli
