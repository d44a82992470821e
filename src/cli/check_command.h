#pragma once
#include <cstdint>

// The check command: the connection check (ops/connection_check.h) with its
// lines, and the recommended clock delay written into the configuration
// file when asked.

struct CheckRequest {
    const char* program;     // the program's name in error lines
    const char* configName;  // the configuration file, which --write-config changes
    bool json;               // one JSON object instead of the lines
    bool writeConfig;        // write the delay to use into configName
    bool ranged;             // --start or --length: the sample is that range
    uint32_t start;          // bytes
    uint32_t length;         // bytes; 0 with ranged: to 16 MiB or the chip's end
};

// Runs the check, writes its lines and gives the exit status: exitDone for
// a sound connection, exitDiffers for one that does not read reliably,
// exitRefused when no chip answers, exitFailed when the configuration file
// could not be written or the port stopped answering (nothing is written
// then: the caller reports the port).
uint8_t checkCommand(const CheckRequest* request);
