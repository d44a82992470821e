#pragma once
#include <cstdint>

#include "platform/keyboard.h"

// Console text and keyboard input: everything the program prints and reads
// goes through here. Texts end at their first '$', which is not shown.

// A 256-byte page of the chip; the chip address of page p is p * 256.
typedef uint16_t PageIndex;

// The text last typed into the line editor: 0 to 12 characters from 20h to
// FFh, then zero bytes to the end, so it is always zero-terminated.
struct TextEntry {
    uint8_t bytes[16];
};
constexpr uint8_t textEntryLimit = 12;  // characters held at most

extern TextEntry textEntry;

// The keyboard is never looked at on the command line, where Esc stops
// nothing and standard input is left to the caller; the menu looks.
extern bool keysIgnored;

void printText(const char* text);
KeyPress waitKey();
bool escapePending();
void hexByte(uint8_t value, char* place);
uint8_t hexDigitValue(uint8_t character);
void printIdBytes(uint8_t count);
void showProgress(PageIndex pagesDone);
void promptFilename();
void readTextEntry();
// Prints a template text with its eight 0 digits replaced by value in
// hexadecimal, most significant digit first.
void printAddressText(const char* templateText, uint32_t value);
