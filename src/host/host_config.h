#pragma once
#include <cstdint>

#include "platform/bench/bench.h"
#include "platform/result.h"

// For a host that runs the program itself (the emulated PC, the emulated
// ppdev): the port's base and the wiring from the configuration file
// fileName, read by the program's own reader and wired as the program's
// link drives the lines. resultFailed when the program would refuse the file
// (and so never reach the port).
Result benchReadConfig(const char* fileName, uint16_t* portBase, BenchWiring* wiring);
