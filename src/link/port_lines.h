#pragma once
#include <cstdint>

// The adapter's lines as logical levels, through the configured bit numbers
// and polarities. SCK 1 is the clock high (its idle level), CS 0 selects the
// chip, ENABLE 1 powers the adapter, MOSI and MISO carry data bits.

// The byte last written to the data register: the program's only record of
// the data pins, which are never read back.
typedef uint8_t OutputLatch;
extern OutputLatch outputLatch;

enum class OutputLine : uint8_t { sck, mosi, cs, enable };

void writeLatch(uint8_t value);
void setLine(OutputLine line, uint8_t level);
// The logical level the latch gives a line now.
uint8_t lineLevel(OutputLine line);
uint8_t readMiso();
