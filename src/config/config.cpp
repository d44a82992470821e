#include "config/config.h"

#include <cstring>

#include "platform/files.h"
#include "platform/result.h"

ProgrammerConfig programmerConfig;
uint8_t configText[configTextSize];

void resetConfig() {
    memset(&programmerConfig, 0, sizeof programmerConfig);
    for (ChipEntry& entry : programmerConfig.chips.entries) {
        entry.id = emptyChipId;
    }
    memset(configText, 0, sizeof configText);
}

Result loadConfig(const char* fileName, uint8_t* buffer, uint32_t count) {
    FileHandle handle;
    if (fileOpenForReading(fileName, &handle) != OpenResult::ok) {
        return resultFailed;
    }
    // What the read delivers is what the parse sees; the rest stays NUL.
    uint32_t bytesRead = 0;
    fileRead(handle, buffer, count, &bytesRead);
    fileClose(handle);
    return resultOk;
}

uint8_t hexDigitValue(uint8_t character) {
    uint8_t v = static_cast<uint8_t>(character - 0x30);
    if (v <= 9) {
        return v;
    }
    if (v <= 0x16) {
        return static_cast<uint8_t>((v - 7) & 0x0F);
    }
    return static_cast<uint8_t>(static_cast<uint8_t>(v - 0x27) & 0x0F);
}

namespace {

// One scan position and one budget shared by every search: the characters
// from the scan position to the end of the text.
struct ConfigScan {
    uint32_t position;
    uint32_t budget;
};

// Searches forward for the marker. Each compared character uses one of the
// budget; the marker counts as missing when the budget runs out, also when
// the last character compared is the marker itself.
bool findMarker(ConfigScan& scan, uint8_t marker) {
    while (scan.budget > 0) {
        uint8_t character = configText[scan.position];
        ++scan.position;
        --scan.budget;
        if (scan.budget == 0) {
            return false;
        }
        if (character == marker) {
            return true;
        }
    }
    return false;
}

uint8_t textAt(uint32_t position) {
    return position < configTextSize ? configText[position] : 0;
}

// The four characters at the scan position as two bytes, without moving the
// scan position. Characters beyond the text read as NUL.
void readHexField(const ConfigScan& scan, uint8_t* high, uint8_t* low) {
    uint32_t p = scan.position;
    *high = static_cast<uint8_t>(hexDigitValue(textAt(p)) * 16 + hexDigitValue(textAt(p + 1)));
    *low = static_cast<uint8_t>(hexDigitValue(textAt(p + 2)) * 16 + hexDigitValue(textAt(p + 3)));
}

uint16_t readWord(const ConfigScan& scan) {
    uint8_t high, low;
    readHexField(scan, &high, &low);
    return static_cast<uint16_t>(high * 256 + low);
}

uint8_t readByte(const ConfigScan& scan) {
    uint8_t high, low;
    readHexField(scan, &high, &low);
    return high;
}

uint8_t readFlag(const ConfigScan& scan) {
    return static_cast<uint8_t>(readByte(scan) / 16);
}

bool readLine(ConfigScan& scan, LineSetting& line) {
    if (!findMarker(scan, '$')) {
        return false;
    }
    line.bit = readByte(scan);
    if (!findMarker(scan, '(')) {
        return false;
    }
    line.flag = readFlag(scan);
    return true;
}

// Copies a label up to its closing double quote, which stays under the scan
// position uncounted. Fails when the budget runs out first.
bool readLabel(ConfigScan& scan, ChipEntry& entry, uint32_t* length) {
    *length = 0;
    for (;;) {
        uint8_t character = configText[scan.position];
        if (character == '"') {
            return true;
        }
        if (*length < chipLabelLimit) {
            entry.label[*length] = static_cast<char>(character);
        }
        ++*length;
        ++scan.position;
        --scan.budget;
        if (scan.budget == 0) {
            return false;
        }
    }
}

// Values the program cannot work with are refused as a bad structure: a bit
// number above 7 would drive no line at all, and a clock delay of 0 leaves
// the status polling without a bound.
bool lineUsable(const LineSetting& line) {
    return line.bit <= 7;
}

}  // namespace

Result parseConfig() {
    ConfigScan scan = {0, configTextSize};
    PortSettings& port = programmerConfig.port;

    if (!findMarker(scan, '#') || !findMarker(scan, '$')) {
        return resultFailed;
    }
    port.portBase = readWord(scan);
    if (!findMarker(scan, '*')) {
        return resultFailed;
    }
    if (!readLine(scan, port.sck) || !readLine(scan, port.mosi) || !readLine(scan, port.cs) ||
        !readLine(scan, port.enable) || !readLine(scan, port.miso)) {
        return resultFailed;
    }
    if (!findMarker(scan, '^') || !findMarker(scan, '$')) {
        return resultFailed;
    }
    port.initialByte = readByte(scan);
    if (!findMarker(scan, '&') || !findMarker(scan, '$')) {
        return resultFailed;
    }
    port.clockDelayUnits = readWord(scan);
    if (!findMarker(scan, '%')) {
        return resultFailed;
    }

    uint32_t slot = 0;
    while (findMarker(scan, '$')) {
        if (slot == chipTableSlots) {
            return resultFailed;  // more entries than the table holds
        }
        ChipEntry& entry = programmerConfig.chips.entries[slot];
        entry.id = readByte(scan);
        if (!findMarker(scan, '$')) {
            return resultFailed;
        }
        entry.pages = readWord(scan);
        if (!findMarker(scan, '"')) {
            return resultFailed;
        }
        uint32_t labelLength;
        if (!readLabel(scan, entry, &labelLength) || labelLength > chipLabelLimit) {
            return resultFailed;
        }
        ++slot;
    }

    if (!lineUsable(port.sck) || !lineUsable(port.mosi) || !lineUsable(port.cs) ||
        !lineUsable(port.enable) || !lineUsable(port.miso) || port.clockDelayUnits == 0) {
        return resultFailed;
    }
    return resultOk;
}
