#include "ops/identify.h"

#include <cstring>

#include "chip/addressed.h"
#include "chip/commands.h"
#include "ops/transfer_files.h"
#include "platform/ports.h"
#include "platform/result.h"

ChipIdentity identity;
CatalogueFiles catalogueFiles;

namespace {

// The SFDP space the tables are read from, into the page buffer, which is
// free while the chip is identified: the header, the parameter headers and
// the tables of every part the catalogue lists lie within the first 256
// bytes.
constexpr uint16_t sfdpReadBytes = pageSize;

// The page engine reaches the first 16 MiB with 3-byte addresses, a page at
// a time of 256 bytes, as the menu works.
bool enginesReach(const ChipDescription* d) {
    return d->size != 0 && d->size <= 65536u * pageSize && d->size % pageSize == 0 && d->pageSize == pageSize &&
           d->addressing == addressingThreeBytes;
}

bool nothingAnswers() {
    const ChipIdentity& id = identity;
    return id.signature == 0xFF && id.jedecId[0] == 0xFF && id.jedecId[1] == 0xFF && id.jedecId[2] == 0xFF &&
           !id.sfdpAnswered;
}

// A chip left in 4-byte mode (by a board's firmware, or a programmer
// stopped at the wrong moment) answers neither ABh nor SFDP, only 9Fh.
// Where the row for that ID shows the mode in a register, the register
// tells: the chip is worked with four address bytes and left so.
void probeFourByteMode() {
    ChipIdentity& id = identity;
    ChipDescription& d = id.description;
    if ((id.choice == describedByCatalogue || id.choice == describedByName) && id.signature == 0xFF &&
        !id.sfdpAnswered && d.modeRegister != 0 && d.addressing >= addressingFourInstructions) {
        const uint8_t mode = readRegister(d.modeRegister);
        if (mode != 0xFF && (mode & d.modeBit) != 0) {
            id.foundInFourByteMode = true;
            d.addressing = addressingFourMode;
        }
    }
}

// SFDP that contradicts itself: the row for the JEDEC ID settles it, where
// there is one; else the description is kept for reading the whole chip but
// not trusted with changes or ranges.
void settleContradiction() {
    ChipIdentity& id = identity;
    if (id.sfdpUsable && id.choice == describedBySfdp) {
        id.contradiction = sfdpContradiction(&id.sfdp, id.jedecId);
    }
    if (id.contradiction == SfdpContradiction::none) {
        return;
    }
    if (id.byIdFound) {
        describeFromPart(&id.row, fromCatalogue, &id.description);
        memset(&id.disagreements, 0, sizeof id.disagreements);
        id.choice = describedByCatalogue;
        id.settledByRow = true;
    } else {
        id.untrusted = true;
    }
}

}  // namespace

void checkCatalogueFiles(const char* const* candidates, uint32_t count, const char** skipped,
                         uint32_t* skippedCount) {
    CatalogueFiles& files = catalogueFiles;
    files.count = 0;
    *skippedCount = 0;
    if (!partsCatalogueRead) {
        return;  // a build without the catalogue's reader
    }
    for (uint32_t i = 0; i < count && i < catalogueFileSlots; ++i) {
        CatalogueScan& scan = files.scans[files.count];
        bool found = false;
        findPartInFile(candidates[i], nullptr, nullptr, &identity.row, &found, &scan);
        if (scan.tooLarge) {
            skipped[(*skippedCount)++] = candidates[i];
            continue;
        }
        files.names[files.count++] = candidates[i];
    }
    memset(&identity.row, 0, sizeof identity.row);
}

bool lookUpPart(const uint8_t* jedecId, const char* name, PartRecord* part) {
    if (!partsCatalogueRead) {
        return false;
    }
    bool found = false;
    // Each scan is kept as the check before ENABLE left it: that is what
    // the user is told of a file.
    static CatalogueScan scans[catalogueFileSlots];
    if (findPartInFiles(catalogueFiles.names, catalogueFiles.count, jedecId, name, part, &found, scans) ==
        resultOk) {
        identity.catalogueRead = true;
    }
    return found;
}

bool jedecIdAnswered() {
    const uint8_t* b = identity.jedecId;
    return !(b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF) && !(b[0] == 0 && b[1] == 0 && b[2] == 0);
}

IdentifyOutcome identifyChip() {
    ChipIdentity& id = identity;
    readSignature();
    id.signature = idBytes.bytes[0];
    readJedecId();
    memcpy(id.jedecId, idBytes.bytes, sizeof id.jedecId);
    uint8_t* const sfdpSpace = pageBuffer.bytes;
    readSfdp(0, sfdpSpace, sfdpReadBytes);
    if (portsFailed()) {
        return IdentifyOutcome::portLost;
    }
    id.sfdpAnswered = sfdpSpace[0] == 'S' && sfdpSpace[1] == 'F' && sfdpSpace[2] == 'D' && sfdpSpace[3] == 'P';
    SfdpFault fault = sfdpFine;
    id.sfdpUsable = id.sfdpAnswered && parseSfdp(sfdpSpace, sfdpReadBytes, &id.sfdp, &fault) == resultOk;
    id.byIdFound = !id.namedFound && jedecIdAnswered() && lookUpPart(id.jedecId, nullptr, &id.row);
    id.tableEntry = findChipEntry(id.signature);
    id.choice = chooseDescription(id.namedFound ? &id.row : nullptr, id.sfdpUsable ? &id.sfdp : nullptr,
                                  id.byIdFound ? &id.row : nullptr, id.tableEntry, &id.description,
                                  &id.disagreements);
    probeFourByteMode();
    if (portsFailed()) {
        return IdentifyOutcome::portLost;
    }
    settleContradiction();
    if (id.choice == describedByNothing) {
        return nothingAnswers() ? IdentifyOutcome::nothingAnswers : IdentifyOutcome::notDescribed;
    }
    ChipSession& s = chipSession;
    const ChipDescription& d = id.description;
    s.chipBytes = d.size;
    // How single reads and programs reach the part, for what the engine's
    // page loop does not do (a sector kept over its erase), and for the
    // engine itself where it addresses by byte.
    s.readWith = readAccess(&d);
    s.programWith = programAccess(&d);
    s.programPiece = static_cast<uint16_t>(d.pageSize != 0 && d.pageSize < pageSize ? d.pageSize : pageSize);
    if (enginesReach(&d)) {
        chipCapacity = static_cast<ChipCapacity>(d.size / pageSize);  // 16 MiB: 65,536 pages, kept as 0
        return IdentifyOutcome::described;
    }
    // Other parts are addressed by byte: 2 or 4 address bytes, pages of
    // their own size. The engine steps 256 bytes at a time, so the size
    // must be whole steps and a step whole pages (or within one page).
    const bool pagesFit = d.pageSize != 0 && (d.pageSize >= pageSize ? d.pageSize % pageSize == 0
                                                                      : pageSize % d.pageSize == 0);
    if (d.size == 0 || d.size % pageSize != 0 || !pagesFit) {
        return IdentifyOutcome::cannotStep;
    }
    s.addressed = true;
    return IdentifyOutcome::described;
}

IdentifyOutcome identifyForId(IdAnswers* answers) {
    readManufacturerDevice();
    answers->rems[0] = idBytes.bytes[0];
    answers->rems[1] = idBytes.bytes[1];
    readStatus();
    answers->status = idBytes.bytes[0];
    if (portsFailed()) {
        return IdentifyOutcome::portLost;
    }
    return identifyChip();
}
