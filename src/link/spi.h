#pragma once
#include <cstdint>

#include "platform/result.h"

// SPI mode 3 on the adapter: the clock idles high, the chip takes a bit on
// the rising edge, most significant bit first. Every chip command is framed
// by selectChip and deselectChip; ENABLE is on for the whole of a menu
// operation that talks to the chip.

void sendByte(uint8_t value);
void sendBytes(const uint8_t* bytes, uint16_t count);
uint8_t receiveByte();
void receiveBytes(uint8_t* buffer, uint16_t count);
void selectChip();
void deselectChip();
void enableOn();
void enableOff();

// Opens the port and puts the lines into their idle state, starting from the
// configured start-up byte: chip deselected, ENABLE off with its settle
// delay, SCK high. resultFailed when the port
// cannot be reached; nothing has then been written to it.
Result startLines();

// The lines as they must be left when the program is ended from outside:
// chip deselected and ENABLE off, without any delay.
void makeLinesSafe();

// Ends a select cycle that a termination request cut between two bytes (a
// read under way), with the usual delays, so that a command sent on the
// way out (EX4B) is a cycle of its own. Nothing when the chip is not
// selected or the port was never reached.
void endCutCycle();

// The select cycle now open is a read that may be ended between any two
// bytes (a long read between its pages): a pause ends it, with the usual
// delays, instead of waiting for the read's own end. readCycleOpen tells
// whether it is still open; deselectChip ends the mark.
void markReadCycle();
bool readCycleOpen();

// A pause from outside (a stop by Ctrl-Z). The chip may be left only while
// it is deselected (a marked read is ended for it where idle); ENABLE is switched off (with its settle delay) only
// where no command is under way in the chip (idle), since cutting its power
// during a page program or an erase would spoil the page or the erase.
// False: not here, the pause must wait. resumeLines switches ENABLE on
// again (with its settle delay) if parkLines switched it off, so that the
// command goes on with a chip freshly powered up, as after recognition.
bool parkLines(bool idle);
// True when it powered the chip again: the chip then starts as at power-up
// (in 3-byte address mode, its write latch clear).
bool resumeLines();

// Forgets that the port was reached (a fresh start-up); the bits go out
// one line change a write again.
void resetLines();

// From here on each bit sent takes two port writes instead of three: MOSI
// takes the bit's level in the same write that takes SCK low, a whole clock
// phase after the rising edge that took the bit before (SPI mode 3 lets the
// data change anywhere in the low phase). And each bit received is sampled
// right after its rising edge, in the high phase, where the chip still
// holds it (it changes MISO only after a falling edge), rather than at the
// end of the low phase. The command line does this; the menu keeps one line
// change a write and its sample before the rising edge.
void pairBitWrites();
