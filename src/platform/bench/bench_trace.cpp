// The VCD trace (IEEE 1364 value change dump) of the five lines, as logical
// levels, time in nanoseconds. It streams through one fixed buffer that is
// written out whenever it fills, so a trace of any length needs no more
// memory than that.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/bench/bench_internal.h"

bool traceActive;

namespace {

constexpr uint32_t bufferSize = 1u << 16;
constexpr uint32_t roomForOneChange = 64;  // a time stamp and five values

struct Trace {
    int fd;                 // the trace file while traceActive
    uint32_t used;          // bytes waiting in buffer
    uint8_t pins;           // the output levels last written, pin* bits
    uint8_t miso;           // the MISO level last written
    uint64_t lastTime;      // ns of the last time stamp written
    bool failed;            // a write failed; the rest is dropped
    char buffer[bufferSize];
};

Trace trace;

// The identifier codes of the signals, in BenchLine order.
constexpr char codes[benchLineCount] = {'!', '"', '$', '%', '#'};

void flush() {
    uint32_t done = 0;
    while (done < trace.used && !trace.failed) {
        ssize_t n = write(trace.fd, trace.buffer + done, trace.used - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            trace.failed = true;
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    trace.used = 0;
}

void put(const char* text) {
    size_t length = strlen(text);
    if (trace.used + length > bufferSize) {
        flush();
    }
    memcpy(trace.buffer + trace.used, text, length);
    trace.used += static_cast<uint32_t>(length);
}

void putNumber(uint64_t value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) {
        trace.buffer[trace.used++] = digits[--n];
    }
}

void putValue(uint8_t level, BenchLine line) {
    trace.buffer[trace.used++] = level ? '1' : '0';
    trace.buffer[trace.used++] = codes[line];
    trace.buffer[trace.used++] = '\n';
}

void putAll(uint8_t pins, uint8_t miso) {
    putValue(pins & pinSck, lineSck);
    putValue(pins & pinMosi, lineMosi);
    putValue(miso, lineMiso);
    putValue(pins & pinCs, lineCs);
    putValue(pins & pinEnable, lineEnable);
}

}  // namespace

uint8_t traceOpen(const char* path, uint8_t pins, uint8_t miso) {
    trace.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (trace.fd < 0) {
        benchSetError("cannot create the trace %s: %s", path, strerror(errno));
        return 1;
    }
    trace.used = 0;
    trace.failed = false;
    trace.pins = pins;
    trace.miso = miso;
    trace.lastTime = 0;
    put("$version pagewright-sim $end\n"
        "$timescale 1 ns $end\n"
        "$scope module adapter $end\n"
        "$var wire 1 ! SCK $end\n"
        "$var wire 1 \" MOSI $end\n"
        "$var wire 1 # MISO $end\n"
        "$var wire 1 $ CS $end\n"
        "$var wire 1 % ENABLE $end\n"
        "$upscope $end\n"
        "$enddefinitions $end\n"
        "#0\n"
        "$dumpvars\n");
    putAll(pins, miso);
    put("$end\n");
    traceActive = true;
    return 0;
}

void traceChange(uint8_t pins, uint8_t miso) {
    uint8_t changed = pins ^ trace.pins;
    if (changed == 0 && miso == trace.miso) {
        return;
    }
    if (trace.used + roomForOneChange > bufferSize) {
        flush();
    }
    uint64_t time = unitsToNs(benchClock.now);
    if (time != trace.lastTime) {
        trace.buffer[trace.used++] = '#';
        putNumber(time);
        trace.buffer[trace.used++] = '\n';
        trace.lastTime = time;
    }
    if (changed & pinSck) {
        putValue(pins & pinSck, lineSck);
    }
    if (changed & pinMosi) {
        putValue(pins & pinMosi, lineMosi);
    }
    if (miso != trace.miso) {
        putValue(miso, lineMiso);
    }
    if (changed & pinCs) {
        putValue(pins & pinCs, lineCs);
    }
    if (changed & pinEnable) {
        putValue(pins & pinEnable, lineEnable);
    }
    trace.pins = pins;
    trace.miso = miso;
}

void traceClose() {
    if (!traceActive) {
        return;
    }
    // A last time stamp, so a viewer shows the final levels for a while.
    uint64_t time = unitsToNs(benchClock.now);
    if (trace.used + roomForOneChange > bufferSize) {
        flush();
    }
    if (time != trace.lastTime) {
        trace.buffer[trace.used++] = '#';
        putNumber(time);
        trace.buffer[trace.used++] = '\n';
    }
    flush();
    close(trace.fd);
    traceActive = false;
}
