#pragma once
#include <cstdint>

#include "platform/bench/bench.h"

// The port address and wiring that spicfg.txt in folder gives, read as the
// program reads them. False when the file is missing or its lines cannot be
// read (the program then never touches the port).
bool readPcConfig(const char* folder, uint16_t* portBase, BenchWiring* wiring);
