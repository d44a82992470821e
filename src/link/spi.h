#pragma once
#include <cstdint>

// SPI mode 3 on the adapter: the clock idles high, the chip takes a bit on
// the rising edge, most significant bit first. Every chip command is framed
// by selectChip and deselectChip; ENABLE is on for the whole of a menu
// operation that talks to the chip.

void sendByte(uint8_t value);
uint8_t receiveByte();
void receiveBytes(uint8_t* buffer, uint16_t count);
void selectChip();
void deselectChip();
void enableOn();
void enableOff();

// Opens the port and puts the lines into their idle state: chip deselected,
// ENABLE off with its settle delay, SCK high. resultFailed when the port
// cannot be reached; nothing has then been written to it.
uint8_t startLines();

// The lines as they must be left when the program is ended from outside:
// chip deselected and ENABLE off, without any delay.
void makeLinesSafe();

// Forgets that the port was reached (a fresh start-up).
void resetLines();
