#pragma once
#include <cstdint>

#include "config/config.h"
#include "platform/ports.h"

// The adapter's lines as logical levels, through the configured bit numbers
// and polarities. SCK 1 is the clock high (its idle level), CS 0 selects the
// chip, ENABLE 1 powers the adapter, MOSI and MISO carry data bits.

// The byte last written to the data register: the program's only record of
// the data pins, which are never read back.
typedef uint8_t OutputLatch;
extern OutputLatch outputLatch;

enum class OutputLine : uint8_t { sck, mosi, cs, enable };
constexpr uint8_t outputLineCount = 4;

// What setting one line to one level does to the latch: the new byte is
// (latch & keep) | set.
struct LatchChange {
    uint8_t keep;  // the latch's bits that stay as they are
    uint8_t set;   // the bits then set
};

// The line changes of the bit loops (SCK and MOSI) and the MISO sample,
// worked out from the configuration by prepareLines, so that the bit loops
// change a line with two operations and one port write, and take a sample
// with one read and one test.
struct LineChanges {
    LatchChange change[outputLineCount][2];  // by OutputLine (SCK and MOSI only), then logical level 0 and 1
    uint8_t misoMask;  // the status register's MISO bit
    uint8_t misoFlip;  // turns bits taken as "status bit clear" into MISO levels: FFh, or 0 where MISO reads inverted
};
extern LineChanges lineChanges;

void prepareLines();

// The lines of port as the link drives them: an output line is inverted by
// flag 1 only, MISO by any flag but 0.
void portWiringOf(const PortSettings& port, PortWiring* wiring);

inline uint8_t latchWith(uint8_t latch, OutputLine line, uint8_t level) {
    const LatchChange& change = lineChanges.change[static_cast<uint8_t>(line)][level];
    return static_cast<uint8_t>((latch & change.keep) | change.set);
}

void writeLatch(uint8_t value);
void setLine(OutputLine line, uint8_t level);
// The logical level the latch gives a line now.
uint8_t lineLevel(OutputLine line);
uint8_t readMiso();
