#pragma once
#include <cstdint>

// The command line's progress on standard error: a bar with percent, bytes
// done of bytes in all, rate and time left, rewritten in place at most ten
// times a second; for a chip erase, which has no pages, the time gone.

void progressEnable(bool shown);
void progressStart(const char* label, uint32_t totalBytes);
void progressUpdate(uint32_t doneBytes);
// The erase: seconds gone, and of the datasheet's typical time when known
// (0: not known).
void progressTick(uint32_t typicalSeconds);
// Clears the progress line, if one is shown.
void progressEnd();
