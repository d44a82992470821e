#pragma once
// What must hold after parseConfig has read a configuration text, whatever
// the text. Shared by the fuzz target and the corpus replay of the tests.
//
// The check carries its own reading of the file format, written apart from
// the reader in src/config: markers searched for in a fixed order, a marker
// in the last (1024th) position never found, values read four characters at
// a time with NUL behind the text, labels up to their closing double quote.
// On top of the format, the reader refuses what the program cannot work
// with: more than 25 entries, a label of more than 6 characters, a line bit
// above 7 and a clock delay of 0.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "config/config.h"
#include "platform/result.h"

namespace config_check {

struct Entry {
    uint8_t id;
    uint16_t pages;
    uint8_t label[configTextSize];
    uint32_t labelLength;
};

struct Expected {
    bool structureGood;  // every marker found, every label closed
    bool accepted;       // structure good and every value usable
    PortSettings port;
    uint32_t entryCount;  // entries the file holds (may exceed the table)
    Entry entries[chipTableSlots + 1];
};

class Text {
public:
    Text(const uint8_t* bytes, size_t size) {
        memset(text_, 0, sizeof text_);
        if (size > 0) memcpy(text_, bytes, size < configTextSize ? size : configTextSize);
    }
    const uint8_t* bytes() const { return text_; }

    // The next marker at or after the position, found only before the last
    // position of the text; the position moves behind it.
    bool find(uint8_t marker) {
        for (uint32_t i = position_; i + 1 < configTextSize; ++i) {
            if (text_[i] == marker) {
                position_ = i + 1;
                return true;
            }
        }
        return false;
    }
    uint8_t at(uint32_t i) const { return i < configTextSize ? text_[i] : 0; }
    uint32_t position() const { return position_; }
    void moveTo(uint32_t position) { position_ = position; }

    uint8_t nibble(uint32_t offset) const { return hexDigitValue(at(position_ + offset)); }
    uint16_t word() const {
        return static_cast<uint16_t>(nibble(0) << 12 | nibble(1) << 8 | nibble(2) << 4 | nibble(3));
    }
    uint8_t byte() const { return static_cast<uint8_t>(nibble(0) << 4 | nibble(1)); }
    uint8_t flag() const { return nibble(0); }

private:
    uint8_t text_[configTextSize];
    uint32_t position_ = 0;
};

inline bool readLine(Text& t, LineSetting& line) {
    if (!t.find('$')) return false;
    line.bit = t.byte();
    if (!t.find('(')) return false;
    line.flag = t.flag();
    return true;
}

// The reading of the text that the reader must agree with.
inline void expect(Text& t, Expected& e) {
    memset(&e, 0, sizeof e);
    PortSettings& p = e.port;
    if (!t.find('#') || !t.find('$')) return;
    p.portBase = t.word();
    if (!t.find('*')) return;
    if (!readLine(t, p.sck) || !readLine(t, p.mosi) || !readLine(t, p.cs) ||
        !readLine(t, p.enable) || !readLine(t, p.miso))
        return;
    if (!t.find('^') || !t.find('$')) return;
    p.initialByte = t.byte();
    if (!t.find('&') || !t.find('$')) return;
    p.clockDelayUnits = t.word();
    if (!t.find('%')) return;
    while (t.find('$')) {
        if (e.entryCount > chipTableSlots) return;  // the reader stops at the 26th
        Entry& entry = e.entries[e.entryCount];
        entry.id = t.byte();
        if (!t.find('$')) return;
        entry.pages = t.word();
        if (!t.find('"')) return;
        uint32_t close = t.position();
        while (close < configTextSize && t.at(close) != '"') ++close;
        if (close == configTextSize) return;  // no closing quote within the text
        entry.labelLength = close - t.position();
        memcpy(entry.label, t.bytes() + t.position(), entry.labelLength);
        t.moveTo(close);  // on the closing quote
        ++e.entryCount;
    }
    e.structureGood = true;
    bool usable = e.entryCount <= chipTableSlots && p.clockDelayUnits != 0 && p.sck.bit <= 7 &&
                  p.mosi.bit <= 7 && p.cs.bit <= 7 && p.enable.bit <= 7 && p.miso.bit <= 7;
    for (uint32_t i = 0; i < e.entryCount && i < chipTableSlots; ++i) {
        usable = usable && e.entries[i].labelLength <= chipLabelLimit;
    }
    e.accepted = usable;
}

inline bool sameLine(const LineSetting& a, const LineSetting& b) {
    return a.bit == b.bit && a.flag == b.flag;
}

// Checks the reader's outcome against the file it was given (of which only
// the first 1024 bytes count). Returns what is wrong, or nullptr.
inline const char* violation(const uint8_t* file, size_t size, Result result) {
    if (result != resultOk && result != resultFailed) return "result is neither 0 nor 1";
    Text text(file, size);
    if (memcmp(configText, text.bytes(), configTextSize) != 0)
        return "the parse changed the configuration text";
    Expected e;
    expect(text, e);
    if ((result == resultOk) != e.accepted)
        return result == resultOk ? "accepted a file that must be refused"
                                  : "refused a file that must be accepted";
    if (result != resultOk) return nullptr;

    const PortSettings& p = programmerConfig.port;
    // What the program relies on once the file is accepted.
    const LineSetting* lines[] = {&p.sck, &p.mosi, &p.cs, &p.enable, &p.miso};
    for (const LineSetting* line : lines) {
        if (line->bit > 7) return "accepted a line bit above 7";
        if (line->flag > 15) return "a polarity flag above 15";
    }
    if (p.clockDelayUnits == 0) return "accepted a clock delay of 0";
    for (const ChipEntry& entry : programmerConfig.chips.entries) {
        if (memchr(entry.label, 0, chipLabelLimit + 1) == nullptr)
            return "a label is not zero-terminated within 7 bytes";
    }
    // Exactly what the file says.
    if (p.portBase != e.port.portBase || !sameLine(p.sck, e.port.sck) ||
        !sameLine(p.mosi, e.port.mosi) || !sameLine(p.cs, e.port.cs) ||
        !sameLine(p.enable, e.port.enable) || !sameLine(p.miso, e.port.miso) ||
        p.initialByte != e.port.initialByte || p.clockDelayUnits != e.port.clockDelayUnits)
        return "port settings differ from the file";
    for (uint32_t i = 0; i < chipTableSlots; ++i) {
        const ChipEntry& got = programmerConfig.chips.entries[i];
        uint8_t label[chipLabelLimit + 1] = {};
        uint8_t id = emptyChipId;
        uint16_t pages = 0;
        if (i < e.entryCount) {
            id = e.entries[i].id;
            pages = e.entries[i].pages;
            memcpy(label, e.entries[i].label, e.entries[i].labelLength);
        }
        if (got.id != id || got.pages != pages || memcmp(got.label, label, sizeof label) != 0)
            return i < e.entryCount ? "a chip entry differs from the file"
                                    : "a slot behind the last entry is not empty";
    }
    return nullptr;
}

}  // namespace config_check
