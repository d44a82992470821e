#pragma once
#include <cstdint>

#include "chip/commands.h"
#include "platform/keyboard.h"

// Console text and keyboard input: everything the program prints and reads
// goes through here. Texts end at their first '$', which is not shown.

// The text last typed into the line editor: 0 to 12 characters from 20h to
// FFh, then zero bytes to the end, so it is always zero-terminated.
struct TextEntry {
    uint8_t bytes[16];
};
constexpr uint8_t textEntryLimit = 12;  // characters held at most

extern TextEntry textEntry;

void printText(const char* text);
KeyPress waitKey();
void hexByte(uint8_t value, char* place);
void printIdBytes(uint8_t count);
void showProgress(PageIndex pagesDone);
void promptFilename();
void readTextEntry();
// Prints a template text with its eight 0 digits replaced by value in
// hexadecimal, most significant digit first.
void printAddressText(const char* templateText, uint32_t value);
