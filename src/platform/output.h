#pragma once
#include <cstdint>

#include "platform/result.h"

// The command line's two streams: its result lines on standard output, its
// errors and progress on standard error. Bytes go out as given (LF ends a
// line), at once and in full, unless the stream is gone.
constexpr uint8_t outputResults = 1;  // standard output
constexpr uint8_t outputErrors = 2;   // standard error

// resultFailed when the stream would not take every byte (a closed pipe,
// a full disk, a device error).
Result outputWrite(uint8_t stream, const char* bytes, uint32_t count);
// Whether the stream is a terminal (the console on DOS).
bool outputIsTerminal(uint8_t stream);
// The characters a line on the stream holds without wrapping, asked anew at
// each call so that a resized terminal is followed: a terminal's width; 80
// where it cannot be asked (a file, a pipe); on DOS 79, since its console
// moves to the next line once the 80th column is written.
uint16_t outputColumns(uint8_t stream);
