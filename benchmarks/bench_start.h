#pragma once
// The bench as the benchmark programs start it: the model, in virtual or
// real time; a failure is said on standard error with the program's name.

#include <cstdio>

#include "platform/bench/bench.h"
#include "platform/result.h"

inline bool startBenchFor(const char* program, const char* model, bool realTime) {
    BenchSettings settings;
    benchDefaultSettings(&settings);
    settings.chipModel = model;
    settings.realTime = realTime;
    if (benchStart(&settings) != resultOk) {
        fprintf(stderr, "%s: %s\n", program, benchError());
        return false;
    }
    return true;
}
