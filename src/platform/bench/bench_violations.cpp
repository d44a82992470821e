// The timing-rule violations of a session, as the chip model finds them.

#include <cstdarg>
#include <cstdio>

#include "platform/bench/bench_internal.h"

namespace {

struct ViolationLog {
    uint32_t count;
    char texts[benchViolationsKept][120];
};
ViolationLog violations;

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
