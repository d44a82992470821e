#pragma once
#include <cstdint>

// The screen. Bytes go out exactly as given and at once: the program writes
// its own LF-then-CR line breaks, CR to rewrite a line and BS to step back.
void consoleWrite(const uint8_t* bytes, uint32_t count);
