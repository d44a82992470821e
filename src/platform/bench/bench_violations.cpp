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

// One more entry of a log: its text kept while there is room (texts holds
// kept entries of width bytes), counted either way.
__attribute__((format(printf, 5, 0))) void logEntry(uint32_t* count, char* texts, size_t width, uint32_t kept,
                                                    const char* format, va_list arguments) {
    if (*count < kept) {
        vsnprintf(texts + *count * width, width, format, arguments);
    }
    ++*count;
}

}  // namespace

void violation(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    logEntry(&violations.count, violations.texts[0], sizeof violations.texts[0], benchViolationsKept, format,
             arguments);
    va_end(arguments);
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
    va_list arguments;
    va_start(arguments, format);
    logEntry(&powerCuts.count, powerCuts.texts[0], sizeof powerCuts.texts[0], powerCutsKept, format, arguments);
    va_end(arguments);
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
