#pragma once
#include <cstdint>

#include "config/config.h"
#include "platform/bench/bench.h"

// The adapter wired as the program reads its configuration: each line on
// its configured bit, an output line inverted by flag 1 only, MISO by any
// flag but 0, just as the link applies them.
void benchWiringFromSettings(const PortSettings& port, BenchWiring* wiring);

// For a host that runs the program itself: the port's base and the wiring
// from the configuration file fileName, read by the program's own reader.
// resultFailed when the program would refuse the file (and so never reach
// the port).
uint8_t benchReadConfig(const char* fileName, uint16_t* portBase, BenchWiring* wiring);
