#include "link/port_lines.h"

#include "config/config.h"
#include "platform/ports.h"

OutputLatch outputLatch;
LineChanges lineChanges;

static const LineSetting& lineSetting(OutputLine line) {
    const PortSettings& port = programmerConfig.port;
    switch (line) {
        case OutputLine::sck:
            return port.sck;
        case OutputLine::mosi:
            return port.mosi;
        case OutputLine::cs:
            return port.cs;
        case OutputLine::enable:
            break;
    }
    return port.enable;
}

static LatchChange changeOf(OutputLine line, uint8_t level) {
    const LineSetting& setting = lineSetting(line);
    // Only flag 1 inverts an output line.
    uint8_t bitValue = setting.flag == 1 ? static_cast<uint8_t>(1 - level) : level;
    uint8_t mask = static_cast<uint8_t>(1u << (setting.bit & 7));
    return bitValue ? LatchChange{0xFF, mask} : LatchChange{static_cast<uint8_t>(~mask), 0};
}

// Both levels of one line at once: a straight line sets its bit for 1, an
// inverted one (flag 1) clears it.
static void prepareLine(OutputLine line, const LineSetting& setting) {
    uint8_t mask = static_cast<uint8_t>(1u << (setting.bit & 7));
    const LatchChange cleared = {static_cast<uint8_t>(~mask), 0};
    const LatchChange set = {0xFF, mask};
    LatchChange* change = lineChanges.change[static_cast<uint8_t>(line)];
    change[0] = setting.flag == 1 ? set : cleared;
    change[1] = setting.flag == 1 ? cleared : set;
}

void prepareLines() {
    const PortSettings& port = programmerConfig.port;
    // All the bit loops change.
    prepareLine(OutputLine::sck, port.sck);
    prepareLine(OutputLine::mosi, port.mosi);
    lineChanges.misoMask = static_cast<uint8_t>(1u << (port.miso.bit & 7));
    // Any flag but 0 inverts the sample.
    lineChanges.misoFlip = port.miso.flag != 0 ? 0 : 0xFF;
}

void portWiringOf(const PortSettings& port, PortWiring* wiring) {
    const LineSetting* lines[portLineCount] = {&port.sck, &port.mosi, &port.cs, &port.enable, &port.miso};
    for (uint32_t line = 0; line < portLineCount; ++line) {
        wiring->bit[line] = lines[line]->bit & 7;
        const bool miso = line == portLineCount - 1;
        wiring->inverted[line] = miso ? lines[line]->flag != 0 : lines[line]->flag == 1;
    }
}

void writeLatch(uint8_t value) {
    outputLatch = value;
    writePort(programmerConfig.port.portBase, value);
}

void setLine(OutputLine line, uint8_t level) {
    LatchChange change = changeOf(line, level);
    writeLatch(static_cast<uint8_t>((outputLatch & change.keep) | change.set));
}

uint8_t lineLevel(OutputLine line) {
    const LineSetting& setting = lineSetting(line);
    uint8_t bitValue = (outputLatch >> (setting.bit & 7)) & 1;
    return setting.flag == 1 ? static_cast<uint8_t>(1 - bitValue) : bitValue;
}

uint8_t readMiso() {
    const PortSettings& port = programmerConfig.port;
    uint8_t status = readPort(static_cast<uint16_t>(port.portBase + 1));
    uint8_t value = (status >> (port.miso.bit & 7)) & 1;
    // Any flag but 0 inverts the sample.
    return port.miso.flag != 0 ? static_cast<uint8_t>(1 - value) : value;
}
