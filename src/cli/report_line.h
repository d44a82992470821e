#pragma once
#include <cstdint>

#include "platform/result.h"

// The command line's lines: built piece by piece in one buffer and written
// to a stream whole, so that a result line reaches a pipe in one write.
// A line too long for the buffer goes out in more than one write.

// Starts a line for the stream (platform/output.h).
void lineStart(uint8_t stream);
void lineText(const char* text);
void lineBytes(const char* bytes, uint32_t count);
void lineDecimal(uint32_t value);
// value as digits hexadecimal digits, upper case, most significant first.
void lineHex(uint32_t value, uint8_t digits);
// A byte as two lower-case hexadecimal digits, as sha256sum shows a hash.
void lineLowerHex(uint8_t value);
// A time in timer input clocks, as seconds with one decimal: "8.7".
void lineSeconds(uint64_t clocks);
// A name the user gave (a file, a part), as an error or result line shows
// it: control characters, DEL and bytes that are not UTF-8 as \xHH, so that
// no name can move the cursor, ring the bell or break a line.
void lineName(const char* name);
// text as a JSON string, quotes included; bytes below 20h, DEL, '"' and '\'
// escaped, and a byte that is not UTF-8 written as the text \xHH, so that
// the line stays valid UTF-8.
void lineJsonString(const char* text);
// resultFailed when the stream did not take the whole line.
Result lineSend();
// Bytes added since lineStart.
uint32_t lineLength();
// The line's bytes not yet written out, from byte skip of them, into text
// with a NUL (cut to room); gives the count copied.
uint32_t lineCopy(uint32_t skip, char* text, uint32_t room);

// Tenths of a second in clocks timer input clocks, without a 64-bit
// division (the DOS program has none).
uint32_t clockTenths(uint64_t clocks);
// n / d in 64 bits, by shifting and subtracting.
uint64_t divide64(uint64_t n, uint64_t d);
