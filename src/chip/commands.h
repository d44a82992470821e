#pragma once
#include <cstdint>

#include "platform/result.h"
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
// A 256-byte page of the chip; the chip address of page p is p * 256.
typedef uint16_t PageIndex;
// Bytes of a file block: 128 pages. The DOS program, whose data, buffer and
// stack share one 64 KiB segment, sets 16 pages in its build.
#ifndef PAGEWRIGHT_TRANSFER_BLOCK
#define PAGEWRIGHT_TRANSFER_BLOCK 32768
#endif
constexpr uint32_t transferBufferSize = PAGEWRIGHT_TRANSFER_BLOCK;
constexpr uint32_t transferBlockPages = transferBufferSize / pageSize;

// How a command reaches an address: its opcode and the address bytes it
// sends, most significant first.
struct ChipAccess {
    uint8_t opcode;
    uint8_t addressBytes;  // 3 or 4 (2 on the small EEPROMs)
};

// Selects the chip and sends the opcode and the address bytes of access.
void startCommandAt(ChipAccess access, uint32_t address);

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

// The outcome of the whole-chip erase: failed on a time-out (or when the
// chip does not enable writes); escaped when Esc stopped the wait for its
// end; busy when the span of eraseChipWait ended with the erase going on.
enum class EraseResult : uint8_t { ok, failed, escaped, busy };

void resetChipRecords();

void readSignature();
void readManufacturerDevice();
void readJedecId();
void readStatus();
void readPage(PageIndex page);
// Reads the status register into IdBytes; true when a protection bit is set.
bool writeProtected();
Result waitWriteEnabled();
Result waitNotBusy();
Result writeStatus(uint8_t value);
// failed on a time-out; escaped when Esc was pressed during the wait for
// the end of the erase (that Esc is taken, so it is not read as the next
// key; the chip may still be erasing).
EraseResult eraseChip();
// The same erase in steps, for a caller that shows how long it takes:
// eraseChipStart sends it (failed when the chip does not enable writes),
// then each eraseChipWait awaits its end for at most span timer input
// clocks, giving busy while it goes on, else what eraseChip gives. A
// termination request waits from the start to the end.
constexpr uint64_t eraseWaitForEver = ~0ull;
EraseResult eraseChipStart();
EraseResult eraseChipWait(uint64_t span);
// Every command below that changes the chip runs in one termination
// bracket, from its WREN to the end of its status poll: a request that
// arrives on the way waits until the chip has finished (an erase's wait
// gives up at a second request, see eraseChipWait).

// PP of the page's 256 bytes from source at offset: the 3-byte case of
// programAt.
Result programPage(PageIndex page, const TransferBuffer& source, uint16_t offset);
// WREN, then programs count bytes (within one page) at address and waits for
// the end: resultFailed when WEL never sets or WIP never clears.
Result programAt(ChipAccess access, uint32_t address, const uint8_t* data, uint16_t count);

// The longest a sector or block erase is awaited: twice the datasheet's (or
// SFDP's) maximum, and never less than eraseWaitFloorMs.
constexpr uint32_t eraseWaitFloorMs = 100;
uint32_t eraseWaitBoundMs(uint32_t maximumMs);
// WREN, the erase of the sector or block holding address, and the wait for
// its end, bounded by eraseWaitBoundMs(maximumMs): eraseAtStart and then
// eraseChipWait, as the chip erase. resultFailed when WEL never sets, the
// erase does not end in time, the port fails, or a second termination
// request gave up the wait. A block the chip protects is not erased, and
// WIP never sets: that shows only in what the block holds afterwards.
Result eraseAtStart(ChipAccess access, uint32_t address, uint32_t maximumMs);
Result eraseAt(ChipAccess access, uint32_t address, uint32_t maximumMs);
