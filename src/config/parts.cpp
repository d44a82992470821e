#include "config/parts.h"

#include <cstring>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/result.h"

namespace {

// A field of a line: [start, start + length).
struct Field {
    const char* start;
    uint32_t length;
};

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The next field from *position; false at the end of the line.
bool nextField(const char* line, uint32_t length, uint32_t* position, Field* field) {
    uint32_t p = *position;
    while (p < length && blank(line[p])) {
        ++p;
    }
    if (p >= length) {
        *position = p;
        return false;
    }
    uint32_t start = p;
    while (p < length && !blank(line[p])) {
        ++p;
    }
    field->start = line + start;
    field->length = p - start;
    *position = p;
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Exactly digits hex digits.
bool parseHex(const char* text, uint32_t length, uint32_t digits, uint32_t* value) {
    if (length != digits) {
        return false;
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < length; ++i) {
        int d = hexValue(text[i]);
        if (d < 0) {
            return false;
        }
        v = v * 16 + static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
}

// A decimal number with an optional K or M (1024, 1024 * 1024), below 2^32.
bool parseSize(const char* text, uint32_t length, uint32_t* value) {
    uint64_t v = 0;
    uint32_t i = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + static_cast<uint32_t>(text[i] - '0');
        if (v > 0xFFFFFFFFu) {
            return false;
        }
    }
    if (i == 0) {
        return false;
    }
    if (i + 1 == length && (text[i] == 'K' || text[i] == 'M')) {
        v <<= text[i] == 'K' ? 10 : 20;
        ++i;
    }
    if (i != length || v == 0 || v > 0xFFFFFFFFu) {
        return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

bool isPowerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// The field is exactly the word; the word is never read past its end.
bool sameText(const char* text, uint32_t length, const char* word) {
    uint32_t i = 0;
    for (; i < length; ++i) {
        if (word[i] == 0 || word[i] != text[i]) {
            return false;
        }
    }
    return word[i] == 0;
}

bool copyText(char* target, uint32_t limit, const char* text, uint32_t length) {
    if (length > limit) {
        return false;
    }
    memcpy(target, text, length);
    target[length] = 0;
    return true;
}

// One erase: opcode:size:typical:maximum, opcode in two hex digits, size as
// parseSize or "chip", times in ms.
bool parseErase(const char* text, uint32_t length, PartErase* erase) {
    Field parts[4];
    uint32_t count = 0, start = 0;
    for (uint32_t i = 0; i <= length; ++i) {
        if (i == length || text[i] == ':') {
            if (count == 4) {
                return false;
            }
            parts[count++] = Field{text + start, i - start};
            start = i + 1;
        }
    }
    uint32_t opcode;
    if (count != 4 || !parseHex(parts[0].start, parts[0].length, 2, &opcode)) {
        return false;
    }
    erase->opcode = static_cast<uint8_t>(opcode);
    if (sameText(parts[1].start, parts[1].length, "chip")) {
        erase->size = partEraseChip;
    } else if (!parseSize(parts[1].start, parts[1].length, &erase->size) || !isPowerOfTwo(erase->size)) {
        return false;
    }
    return parseSize(parts[2].start, parts[2].length, &erase->typicalMs) &&
           parseSize(parts[3].start, parts[3].length, &erase->maximumMs) && erase->typicalMs <= erase->maximumMs;
}

bool parseErases(const char* text, uint32_t length, PartRecord* part) {
    part->eraseCount = 0;
    if (sameText(text, length, "-")) {
        return true;
    }
    uint32_t start = 0;
    for (uint32_t i = 0; i <= length; ++i) {
        if (i == length || text[i] == ',') {
            if (part->eraseCount == partEraseSlots ||
                !parseErase(text + start, i - start, &part->erases[part->eraseCount])) {
                return false;
            }
            ++part->eraseCount;
            start = i + 1;
        }
    }
    return true;
}

bool parseAddressing(const char* text, uint32_t length, PartAddressing* addressing) {
    static const char* const words[] = {"2byte", "3byte", "4byte-instructions", "4byte-mode", "4byte-both"};
    for (uint32_t i = 0; i < sizeof words / sizeof words[0]; ++i) {
        if (sameText(text, length, words[i])) {
            *addressing = static_cast<PartAddressing>(i);
            return true;
        }
    }
    return false;
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

PartLine bad(PartLineFault* fault, uint8_t field) {
    fault->field = field;
    return partLineBad;
}

}  // namespace

PartLine parsePartLine(const char* line, uint32_t length, PartRecord* part, PartLineFault* fault) {
    memset(part, 0, sizeof *part);
    fault->field = 0;
    uint32_t position = 0;
    Field f[11];
    for (uint8_t i = 0; i < 11; ++i) {
        if (!nextField(line, length, &position, &f[i])) {
            if (i == 0) {
                return partLineEmpty;
            }
            return bad(fault, static_cast<uint8_t>(i + 1));
        }
        if (i == 0 && f[0].start[0] == '#') {
            return partLineEmpty;
        }
    }
    // The source: the rest of the line, without its blanks around it.
    Field source;
    if (!nextField(line, length, &position, &source)) {
        return bad(fault, 12);
    }
    uint32_t end = length;
    while (end > 0 && blank(line[end - 1])) {
        --end;
    }
    source.length = static_cast<uint32_t>(line + end - source.start);

    uint32_t value;
    if (!copyText(part->name, partNameLimit, f[0].start, f[0].length)) {
        return bad(fault, 1);
    }
    if (!copyText(part->maker, partMakerLimit, f[1].start, f[1].length)) {
        return bad(fault, 2);
    }
    if (sameText(f[2].start, f[2].length, "eeprom")) {
        part->eeprom = true;
    } else if (!sameText(f[2].start, f[2].length, "flash")) {
        return bad(fault, 3);
    }
    if (!sameText(f[3].start, f[3].length, "-")) {
        if (!parseHex(f[3].start, f[3].length, 6, &value)) {
            return bad(fault, 4);
        }
        part->hasJedecId = true;
        part->jedecId[0] = static_cast<uint8_t>(value >> 16);
        part->jedecId[1] = static_cast<uint8_t>(value >> 8);
        part->jedecId[2] = static_cast<uint8_t>(value);
    }
    if (!sameText(f[4].start, f[4].length, "-")) {
        if (!parseHex(f[4].start, f[4].length, 2, &value)) {
            return bad(fault, 5);
        }
        part->hasSignature = true;
        part->signature = static_cast<uint8_t>(value);
    }
    if (!parseSize(f[5].start, f[5].length, &part->size) || !isPowerOfTwo(part->size)) {
        return bad(fault, 6);
    }
    if (!parseSize(f[6].start, f[6].length, &part->pageSize) || !isPowerOfTwo(part->pageSize) ||
        part->pageSize > part->size) {
        return bad(fault, 7);
    }
    if (!parseErases(f[7].start, f[7].length, part)) {
        return bad(fault, 8);
    }
    // A flash part's erase under a page would make sectors of a few bytes,
    // a plan the program cannot keep bytes around; an EEPROM's page erase
    // (42h of 128 bytes) is its datasheet's, and its writes need no erase.
    for (uint8_t i = 0; i < part->eraseCount; ++i) {
        const uint32_t size = part->erases[i].size;
        if (size > part->size || (size != partEraseChip && size < partEraseFloor && !part->eeprom)) {
            return bad(fault, 8);
        }
    }
    if (!parseAddressing(f[8].start, f[8].length, &part->addressing)) {
        return bad(fault, 9);
    }
    // The mode register: "-", or opcode:bit mask in hex (15:01).
    if (!sameText(f[9].start, f[9].length, "-")) {
        uint32_t opcode, mask;
        if (f[9].length != 5 || f[9].start[2] != ':' || !parseHex(f[9].start, 2, 2, &opcode) ||
            !parseHex(f[9].start + 3, 2, 2, &mask) || mask == 0) {
            return bad(fault, 10);
        }
        part->modeRegister = static_cast<uint8_t>(opcode);
        part->modeBit = static_cast<uint8_t>(mask);
    }
    if (!parseHex(f[10].start, f[10].length, 2, &value)) {
        return bad(fault, 11);
    }
    part->writableStatus = static_cast<uint8_t>(value);
    // Addresses that the size needs: 2 bytes reach 64 KiB, 3 reach 16 MiB.
    bool four = part->addressing >= addressingFourInstructions;
    if ((part->addressing == addressingTwoBytes && part->size > (1u << 16)) ||
        (part->addressing == addressingThreeBytes && part->size > (1u << 24)) ||
        (four && part->size <= (1u << 24))) {
        return bad(fault, 9);
    }
    if (!copyText(part->source, partSourceLimit, source.start, source.length)) {
        return bad(fault, 12);
    }
    return partLinePart;
}

bool partHasName(const PartRecord* part, const char* name) {
    uint32_t i = 0;
    for (; part->name[i] != 0; ++i) {
        if (upper(part->name[i]) != upper(name[i])) {
            return false;
        }
    }
    return name[i] == 0;
}

namespace {

// The line being assembled and the block being read, for one file at a time.
struct CatalogueBuffers {
    char line[partLineLimit + 1];
    uint8_t block[512];
    PartRecord candidate;
    PartRecord match;  // the match of one file among several
};
CatalogueBuffers catalogueBuffers;

void takeLine(const char* line, uint32_t length, bool tooLong, const uint8_t* jedecId, const char* name,
              PartRecord* part, bool* found, CatalogueScan* scan) {
    ++scan->lines;
    PartLineFault fault{0};
    PartLine kind = tooLong ? partLineBad : parsePartLine(line, length, &catalogueBuffers.candidate, &fault);
    if (kind == partLineEmpty) {
        return;
    }
    if (kind == partLineBad) {
        if (scan->firstBad == 0) {
            scan->firstBad = scan->lines;
            scan->fault = fault;
        }
        if (scan->badCount < catalogueBadKept) {
            scan->badLines[scan->badCount] = scan->lines;
            scan->badFaults[scan->badCount] = fault;
        }
        ++scan->badCount;
        return;
    }
    ++scan->parts;
    const PartRecord& c = catalogueBuffers.candidate;
    bool matches = name ? partHasName(&c, name)
                        : jedecId && c.hasJedecId && memcmp(c.jedecId, jedecId, 3) == 0;
    if (matches) {
        *part = c;
        *found = true;
    }
}

}  // namespace

Result findPartInFile(const char* fileName, const uint8_t* jedecId, const char* name, PartRecord* part,
                      bool* found, CatalogueScan* scan) {
    memset(scan, 0, sizeof *scan);
    *found = false;
    FileHandle handle;
    if (fileOpenForReading(fileName, &handle) != OpenResult::ok) {
        return resultFailed;
    }
    scan->opened = true;
    // A file far larger than any catalogue, or a device that never ends
    // (/dev/zero), is no catalogue: its reading stops at the bound.
    uint64_t size = 0;
    if (fileSeek(handle, 0, seekFromEnd, &size) != resultOk || size > partsFileLimit ||
        fileSeek(handle, 0, seekFromStart, &size) != resultOk) {
        fileClose(handle);
        scan->tooLarge = true;
        return resultFailed;
    }
    uint32_t length = 0;
    uint32_t total = 0;
    bool tooLong = false;
    for (;;) {
        processPollTermination();  // a request from outside ends a long read
        uint32_t count = 0;
        if (fileRead(handle, catalogueBuffers.block, sizeof catalogueBuffers.block, &count) != resultOk) {
            fileClose(handle);
            return resultFailed;
        }
        if (count == 0) {
            break;
        }
        total += count;
        if (total > partsFileLimit) {
            fileClose(handle);
            scan->tooLarge = true;
            *found = false;
            return resultFailed;
        }
        for (uint32_t i = 0; i < count; ++i) {
            char c = static_cast<char>(catalogueBuffers.block[i]);
            if (c == '\n') {
                takeLine(catalogueBuffers.line, length, tooLong, jedecId, name, part, found, scan);
                length = 0;
                tooLong = false;
            } else if (length < partLineLimit) {
                catalogueBuffers.line[length++] = c;
            } else {
                tooLong = true;
            }
        }
    }
    if (length > 0 || tooLong) {
        takeLine(catalogueBuffers.line, length, tooLong, jedecId, name, part, found, scan);
    }
    fileClose(handle);
    return resultOk;
}

Result findPartInFiles(const char* const* fileNames, uint32_t fileCount, const uint8_t* jedecId,
                       const char* name, PartRecord* part, bool* found, CatalogueScan* scans) {
    *found = false;
    bool anyRead = false;
    for (uint32_t i = 0; i < fileCount; ++i) {
        bool foundHere = false;
        if (findPartInFile(fileNames[i], jedecId, name, &catalogueBuffers.match, &foundHere, &scans[i]) !=
            resultOk) {
            continue;
        }
        anyRead = true;
        if (foundHere) {
            *part = catalogueBuffers.match;
            *found = true;
        }
    }
    return anyRead ? resultOk : resultFailed;
}

namespace {

struct Maker {
    uint8_t code;
    const char* name;
};

// JEP106 bank 1 codes of the makers of 25-series parts (with odd parity,
// as the parts send them).
const Maker makers[] = {
    {0x01, "Spansion/Cypress/Infineon"},
    {0x1C, "EON"},
    {0x1F, "Atmel/Adesto/Renesas"},
    {0x20, "ST/Micron (and XMC)"},
    {0x29, "Microchip"},
    {0x37, "AMIC"},
    {0x5E, "Zbit"},
    {0x62, "ON Semiconductor (Sanyo)"},
    {0x68, "Boya"},
    {0x85, "Puya"},
    {0x8C, "ESMT"},
    {0x9D, "ISSI"},
    {0xBF, "Microchip (SST)"},
    {0xC2, "Macronix"},
    {0xC8, "GigaDevice"},
    {0xEF, "Winbond"},
};

}  // namespace

const char* makerName(uint8_t jep106) {
    for (const Maker& maker : makers) {
        if (maker.code == jep106) {
            return maker.name;
        }
    }
    return nullptr;
}
