// A session of the bench: start and stop, the error and notice lines, the
// counters of the file service, the report at the end. The chip's memory is
// in bench_image.cpp, the options in bench_options.cpp.

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/bench/bench_internal.h"
#include "platform/result.h"

namespace {

struct Session {
    bool running;
    const ChipModel* model;
    char error[256];
};

Session session = {false, nullptr, {}};

void filesReset(uint64_t diskLimit) {
    fileCounters = FileCounters{};
    fileCounters.diskLimit = diskLimit;
    fileCounters.configHandle = -1;
}

}  // namespace

// On a terminal the line ends in CR LF, which shows right in raw mode too.
void writeNotice(const char* text, size_t length) {
    char line[768];
    const char* name = program_invocation_short_name;
    size_t used = 0;
    auto add = [&](const char* part, size_t count) {
        for (size_t i = 0; i < count && used < sizeof line - 2; ++i) {
            line[used++] = part[i];
        }
    };
    add(name, strlen(name));
    add(": ", 2);
    add(text, length);
    if (isatty(STDERR_FILENO)) {
        line[used++] = '\r';
    }
    line[used++] = '\n';
    ssize_t ignored = write(STDERR_FILENO, line, used);
    (void)ignored;  // nothing is left to tell a failure to
}


FileCounters fileCounters;

void benchNotice(const char* format, ...) {
    char text[640];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length > 0) {
        writeNotice(text, static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length)
                                                                    : sizeof text - 1);
    }
}

void benchSetDiskLimit(uint64_t bytes) {
    fileCounters.diskLimit = bytes;
    fileCounters.written = 0;
}

uint32_t benchFileCalls(BenchFileCall kind) {
    return kind < benchFileCallKinds ? fileCounters.calls[kind] : 0;
}

uint64_t benchBytesWritten() {
    return fileCounters.written;
}

void benchSetError(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(session.error, sizeof session.error, format, arguments);
    va_end(arguments);
}

const char* benchError() {
    return session.error;
}

Result benchStart(const BenchSettings* settings) {
    benchStop();
    const char* name = settings->chipModel ? settings->chipModel : "W25X40";
    const ChipModel* model = findChipModel(name);
    if (model == nullptr) {
        benchSetError("unknown chip %s", name);
        return resultFailed;
    }
    // Before anything is opened: a trace written over the image would
    // replace the chip's memory.
    char statusPath[520] = "";
    if (settings->imagePath) {
        snprintf(statusPath, sizeof statusPath, "%s%s", settings->imagePath, benchStatusFileSuffix);
    }
    const BenchOutputFile written[] = {{"image", settings->imagePath},
                                       {"trace", settings->tracePath},
                                       {"status file", settings->imagePath ? statusPath : nullptr}};
    if (benchCheckOutputFiles(written, 3) != resultOk) {
        return resultFailed;
    }
    if (memoryOpen(settings->imagePath, model->capacity, model->name) != resultOk) {
        return resultFailed;
    }
    session.model = model;
    clockStart(settings->realTime, settings->hostTime);
    violationsReset();
    powerCutsReset();
    benchDisarmFaults();
    benchArmFault(settings->faults);
    for (uint32_t bit = 0; bit < benchFaultBits; ++bit) {
        if ((settings->faults & (1u << bit)) && settings->faultNth[bit] != 0) {
            benchArmFaultAt(1u << bit, settings->faultNth[bit]);
        }
    }
    filesReset(settings->diskLimit);
    chipReset(model, memoryBytes(), memoryKeptStatus());
    if (!benchLeaveInFourByteMode(settings->fourByteMode)) {
        benchSetError("--four-byte-mode: the %s has no 4-byte mode", model->name);
        chipRelease();
        memoryClose();
        return resultFailed;
    }
    adapterReset(settings);
    uint32_t unitNs = settings->traceUnitNs != 0 ? settings->traceUnitNs : benchDefaultTraceUnitNs;
    uint64_t limit = settings->traceLimit == 0                   ? benchDefaultTraceLimit
                     : settings->traceLimit == benchNoTraceLimit ? 0
                                                                 : settings->traceLimit;
    if (settings->tracePath &&
        traceOpen(settings->tracePath, adapterPins(), chipMiso, unitNs, limit) != resultOk) {
        chipRelease();
        memoryClose();
        return resultFailed;
    }
    session.running = true;
    session.error[0] = '\0';
    return resultOk;
}

void benchStop() {
    if (!session.running) {
        return;
    }
    traceClose();
    benchRecordAccesses(nullptr, 0);
    chipRelease();
    memoryClose();
    session.running = false;
}

bool benchRunning() {
    return session.running;
}

void benchReportViolations() {
    uint64_t limit = 0;
    if (traceWasCut(&limit)) {
        fprintf(stderr, "pagewright-sim: the trace reached its limit of %llu bytes and was cut "
                "(see --trace-limit)\n", static_cast<unsigned long long>(limit));
    }
    uint32_t cuts = benchPowerCutCount();
    if (cuts != 0) {
        fprintf(stderr, "pagewright-sim: ENABLE fell %u time%s while the chip was busy, leaving its "
                "work partly done\n", cuts, cuts == 1 ? "" : "s");
        for (uint32_t i = 0; benchPowerCut(i) != nullptr; ++i) {
            fprintf(stderr, "  %s\n", benchPowerCut(i));
        }
    }
    uint32_t count = benchViolationCount();
    if (count == 0) {
        return;
    }
    fprintf(stderr, "pagewright-sim: %u timing violation%s\n", count, count == 1 ? "" : "s");
    for (uint32_t i = 0; i < count && i < benchViolationsKept; ++i) {
        fprintf(stderr, "  %s\n", benchViolation(i));
    }
    if (count > benchViolationsKept) {
        fprintf(stderr, "  ... and %u more\n", count - benchViolationsKept);
    }
}
