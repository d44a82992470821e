// What the program did that a real chip would suffer, kept for the report at
// exit and for the tests: timing-rule violations, and power cuts while the
// chip was busy (bench_chip_work.cpp decides what such a cut leaves).

#include <cstdarg>
#include <cstdio>

#include "platform/bench/bench_internal.h"

namespace {

struct ViolationLog {
    uint32_t count;
    char texts[benchViolationsKept][120];
};
ViolationLog violations;

constexpr uint32_t powerCutsKept = 8;

struct PowerCutLog {
    uint32_t count;
    char texts[powerCutsKept][128];
};
PowerCutLog powerCuts;

}  // namespace

void violation(const char* format, ...) {
    if (violations.count < benchViolationsKept) {
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(violations.texts[violations.count], sizeof violations.texts[0], format, arguments);
        va_end(arguments);
    }
    ++violations.count;
}

void violationsReset() {
    violations.count = 0;
}

uint32_t benchViolationCount() {
    return violations.count;
}

const char* benchViolation(uint32_t index) {
    if (index >= violations.count || index >= benchViolationsKept) {
        return nullptr;
    }
    return violations.texts[index];
}


void powerCut(const char* format, ...) {
    if (powerCuts.count < powerCutsKept) {
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(powerCuts.texts[powerCuts.count], sizeof powerCuts.texts[0], format, arguments);
        va_end(arguments);
    }
    ++powerCuts.count;
}

void powerCutsReset() {
    powerCuts.count = 0;
}

uint32_t benchPowerCutCount() {
    return powerCuts.count;
}

const char* benchPowerCut(uint32_t index) {
    return index < powerCuts.count && index < powerCutsKept ? powerCuts.texts[index] : nullptr;
}
