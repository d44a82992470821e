#pragma once
#include <cstdint>

#include "app/console_text.h"
#include "platform/timing.h"

// The commands of 25-series SPI EEPROM and flash chips that the menu needs.
// Nothing here prints: reads fill the records below, writes return the
// result flag, and the menu operations choose the messages.

constexpr uint8_t commandRes = 0xAB;   // release from deep power-down, read signature
constexpr uint8_t commandRems = 0x90;  // manufacturer and device id
constexpr uint8_t commandRdid = 0x9F;  // JEDEC id
constexpr uint8_t commandRdsr = 0x05;
constexpr uint8_t commandWrsr = 0x01;
constexpr uint8_t commandWren = 0x06;
constexpr uint8_t commandRead = 0x03;
constexpr uint8_t commandPp = 0x02;
constexpr uint8_t commandCe = 0xC7;

constexpr uint8_t statusWip = 0x01;  // busy with an internal write or erase
constexpr uint8_t statusWel = 0x02;  // write-enable latch set
// Bits that keep memory from being programmed or erased. BP0 to BP2 are
// bits 2 to 4 on every 25-series part; bit 5 is BP3 on some and TB (which
// only moves the area BP0 to BP2 choose) on others, and as the part is not
// known, it counts. Bit 6 (SEC, QE) and bit 7 (SRWD, WPEN) protect no
// memory by themselves. A protected program or erase is ignored by the chip
// without a failure the program could see.
constexpr uint8_t statusProtection = 0x3C;

constexpr uint16_t pageSize = 256;            // bytes of a chip page
// Bytes of a file block: 128 pages. The DOS program, whose code, data and
// stack share one 64 KiB segment, sets 16 pages in its build, which leaves
// room for the connection check and the reads that must agree.
#ifndef PAGEWRIGHT_TRANSFER_BLOCK
#define PAGEWRIGHT_TRANSFER_BLOCK 32768
#endif
constexpr uint32_t transferBufferSize = PAGEWRIGHT_TRANSFER_BLOCK;
constexpr uint32_t transferBlockPages = transferBufferSize / pageSize;

// The bytes of the last identification or status read, from the first on;
// bytes a shorter read does not reach keep their earlier values.
struct IdBytes {
    uint8_t bytes[3];
};
struct PageBuffer {
    uint8_t bytes[pageSize];
};
// One block of a data file: chip page p lies at offset (p mod transferBlockPages) * 256.
struct TransferBuffer {
    uint8_t bytes[transferBufferSize];
};

extern IdBytes idBytes;
extern PageBuffer pageBuffer;

// The end of a whole-chip erase is awaited this long at most: twice the
// longest datasheet maximum of the large parts (a 16 MiB flash may take up
// to 200 s), so only a chip that never finishes runs into it.
constexpr uint32_t eraseLimitSeconds = 400;
// How often that wait looks at the keyboard, in timer input clocks: often
// enough that Esc is seen at once, seldom enough that the look (a system
// call on some platforms) costs nothing next to the status reads.
constexpr uint32_t eraseKeyLookClocks = timerInputClockHz / 20;  // 50 ms

// eraseChip's outcome when Esc stopped the wait for the end of the erase.
constexpr uint8_t resultEscaped = 2;

void resetChipRecords();

void readSignature();
void readManufacturerDevice();
void readJedecId();
void readStatus();
void readPage(PageIndex page);
// Reads the status register into IdBytes; true when a protection bit is set.
bool writeProtected();
uint8_t waitWriteEnabled();
uint8_t waitNotBusy();
uint8_t writeStatus(uint8_t value);
// resultFailed on a time-out; resultEscaped when Esc was pressed during the
// wait for the end of the erase (that Esc is taken, so it is not read as
// the next key; the chip may still be erasing).
uint8_t eraseChip();
// The same erase in steps, for a caller that shows how long it takes:
// eraseChipStart sends it (resultFailed when the chip does not enable
// writes), then each eraseChipWait awaits its end for at most span timer
// input clocks, giving eraseBusy while it goes on, else what eraseChip
// gives. A termination request waits from the start to the end.
constexpr uint8_t eraseBusy = 3;
constexpr uint64_t eraseWaitForEver = ~0ull;
uint8_t eraseChipStart();
uint8_t eraseChipWait(uint64_t span);
uint8_t programPage(PageIndex page, const TransferBuffer& source, uint16_t offset);
