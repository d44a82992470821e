#pragma once
#include <cstdint>

#include "chip/commands.h"
#include "platform/result.h"

// The chip commands beyond the menu's, for parts described by the parts
// catalogue or their own SFDP: SFDP reads, reads and page programs at any
// address with three or four address bytes, the 4-byte address mode, and
// sector and block erase by opcode. Nothing here prints; the caller frames
// ENABLE and chooses the messages, as with the menu's commands.

constexpr uint8_t commandRdsfdp = 0x5A;  // three address bytes and a dummy byte, in any mode
constexpr uint8_t commandRead4 = 0x13;   // READ with four address bytes
constexpr uint8_t commandPp4 = 0x12;     // PP with four address bytes
constexpr uint8_t commandEn4b = 0xB7;    // enter 4-byte address mode
constexpr uint8_t commandEx4b = 0xE9;    // leave it

// Reads count bytes of the SFDP space from address.
void readSfdp(uint32_t address, uint8_t* buffer, uint16_t count);
// One byte of a register read by a one-byte command (15h, 35h, 70h...).
uint8_t readRegister(uint8_t opcode);
// EN4B and EX4B, each a select cycle of its own that a termination request
// waits for.
void enterFourByteMode();
void exitFourByteMode();

// The way into 4-byte mode for parts that need the switch (EN4B/EX4B),
// leaving the mode as it was found. With the register that shows the mode
// (modeRegister, 0 where it is not known) the chip's mode is read first: a
// chip found in 4-byte mode is left so; one found in 3-byte mode gets EN4B,
// and the bit must then show 4-byte mode, else resultFailed (the chip did
// not switch and 4-byte addresses would reach the wrong bytes); a register
// that reads FFh is no answer, and fails too (nothing is sent). Without the
// register the chip is taken as in 3-byte mode, as every part powers up.
// switched says whether leaveFourByteMode must send EX4B.
Result enterFourByteModeAsFound(uint8_t modeRegister, uint8_t modeBit, bool* switched);
void leaveFourByteModeAsFound(bool switched);

// Reads count bytes from address with access (03h or 13h, or 03h after EN4B
// with four bytes).
void readAt(ChipAccess access, uint32_t address, uint8_t* buffer, uint16_t count);
