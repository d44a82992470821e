#pragma once
#include <cstdint>

// Every routine that can fail reports its outcome as one byte; the caller
// chooses the message.
constexpr uint8_t resultOk = 0;
constexpr uint8_t resultFailed = 1;
