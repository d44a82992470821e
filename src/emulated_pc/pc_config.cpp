// The few settings of spicfg.txt the emulated PC needs for its wiring: the
// port's address and the five lines, found by the same markers and the same
// scan as the program finds them, so that the PC's adapter is wired as the
// program believes it is.

#include "emulated_pc/pc_config.h"

#include <dirent.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t textSize = 1024;  // bytes of the file that count

struct Scan {
    const uint8_t* text;
    uint32_t position;
    uint32_t budget;  // characters left to compare, shared by every search
};

bool findMarker(Scan& scan, uint8_t marker) {
    while (scan.budget > 0) {
        uint8_t character = scan.text[scan.position];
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

uint8_t digit(uint8_t c) {
    return c >= '0' && c <= '9' ? static_cast<uint8_t>(c - '0') : static_cast<uint8_t>((c + 9) & 0x0F);
}

uint8_t byteAt(const Scan& scan, uint32_t offset) {
    uint32_t p = scan.position + offset;
    uint8_t high = p < textSize ? scan.text[p] : 0;
    uint8_t low = p + 1 < textSize ? scan.text[p + 1] : 0;
    return static_cast<uint8_t>(digit(high) * 16 + digit(low));
}

}  // namespace

bool readPcConfig(const char* folder, uint16_t* portBase, BenchWiring* wiring) {
    // The name as DOS finds it: without regard to case.
    char path[4096] = {};
    DIR* dir = opendir(folder);
    if (dir == nullptr) {
        return false;
    }
    while (dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, "spicfg.txt") == 0) {
            snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
            if (strcmp(entry->d_name, "spicfg.txt") == 0) {
                break;
            }
        }
    }
    closedir(dir);
    FILE* file = path[0] != '\0' ? fopen(path, "rb") : nullptr;
    if (file == nullptr) {
        return false;
    }
    uint8_t text[textSize] = {};
    size_t got = fread(text, 1, textSize, file);
    fclose(file);
    (void)got;

    Scan scan = {text, 0, textSize};
    if (!findMarker(scan, '#') || !findMarker(scan, '$')) {
        return false;
    }
    *portBase = static_cast<uint16_t>(byteAt(scan, 0) << 8 | byteAt(scan, 2));
    if (!findMarker(scan, '*')) {
        return false;
    }
    for (uint32_t line = 0; line < benchLineCount; ++line) {
        if (!findMarker(scan, '$')) {
            return false;
        }
        uint8_t bit = byteAt(scan, 0);
        if (!findMarker(scan, '(')) {
            return false;
        }
        uint8_t flag = static_cast<uint8_t>(byteAt(scan, 0) >> 4);
        if (bit > 7) {
            return false;  // the program refuses the file and never reaches the port
        }
        wiring->bit[line] = bit;
        wiring->inverted[line] = line == lineMiso ? flag != 0 : flag == 1;
    }
    return true;
}
