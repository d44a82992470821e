// The VCD trace (IEEE 1364 value change dump) of the five lines, as logical
// levels. It streams through one fixed buffer that is written out whenever
// it fills, so a trace of any length needs no more memory than that.
//
// Time scale. Logic-analyser software (sigrok, PulseView) imports a VCD as
// samples at the rate of its time scale, so a trace in nanoseconds becomes a
// billion samples per second of session and takes minutes to open. The
// default is therefore one microsecond, close to the bench's own step of one
// timer input clock (0.84 us). Coarser units must not lie about the order or
// the length of what happened: each interval between two changes is rounded
// up to whole units on its own, so no level ever appears shorter than it
// lasted, two changes at different times never share a time stamp, and none
// is moved before another. The price is that phases shorter than a unit (the
// clock at small delays) appear up to one unit longer, and times after them
// later than they were. At 1 ns every time stamp is the bench's time itself,
// rounded up to the nanosecond: exact enough for a timing check.
//
// Size. A trace stops growing at its limit: a VCD comment says where it was
// cut, and at the end another gives the end of the session and the final
// levels, so a viewer still shows how the lines were left. A write that
// fails stops the trace, with a word on standard error.
//
// Readers. A trace may be a FIFO or a terminal, whose reader may take it
// slower than it comes. Nothing here blocks: the file is opened without
// waiting (a FIFO that nothing reads is refused at the start), and a write
// the reader cannot take yet waits for it, but never past a signal: the
// program then has a termination (or a stop) to act on, which it could not
// while a byte on the wire waits for the trace. The trace stops instead,
// with a word on standard error. At the end of the session the wait is also
// bounded, since no byte is on the wire any more and no signal may come.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/bench/bench_internal.h"
#include "platform/timing.h"

bool traceActive;

namespace {

constexpr uint32_t bufferSize = 1u << 16;
constexpr uint32_t roomForOneChange = 64;  // a time stamp and five values
// Kept free under the limit for the comments and the final levels.
constexpr uint32_t roomForTheEnd = 512;
constexpr uint64_t nsPerSecond = 1000000000;
// At the end of the session, how long a reader that takes nothing is waited
// for, ms: a hang bound, not a time any reader needs.
constexpr int closingWaitMs = 5000;

struct Trace {
    bool open;              // fd holds the trace file, until traceClose
    bool started;           // the header is written; failures are told at once
    int fd;                 // the trace file while open
    int error;              // errno of the write that failed
    char path[512];         // its name, for messages
    uint32_t used;          // bytes waiting in buffer
    uint64_t flushed;       // bytes written to the file
    uint64_t limit;         // bytes the file may reach; 0: no limit
    uint32_t unitNs;        // the time scale: 1, 10, 100 or 1000 ns
    uint8_t pins;           // the output levels last written, pin* bits
    uint8_t miso;           // the MISO level last written
    uint64_t lastClock;     // bench clock units of the last time stamp written
    uint64_t lastStamp;     // that time stamp, in trace units
    bool cut;               // the limit was reached; nothing more is recorded
    bool failed;            // a write failed; nothing more is written
    uint64_t cutStamp;      // trace units where the trace was cut
    char buffer[bufferSize];
};

Trace trace;
int (*signalWake)();  // benchSetSignalWake's; nullptr: none
bool closing;         // traceClose is writing the end

// The identifier codes of the signals, in BenchLine order.
constexpr char codes[benchLineCount] = {'!', '"', '$', '%', '#'};

// Waits until the trace's reader can take more. False when it should not
// wait longer: a signal came (interrupting the wait, or marked on the
// program's wake-up descriptor), or at the end of the session nothing was
// taken for closingWaitMs.
bool readerTakesMore() {
    int wake = signalWake != nullptr ? signalWake() : -1;
    struct pollfd ready[2] = {{trace.fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    int count = poll(ready, wake >= 0 ? 2 : 1, closing ? closingWaitMs : -1);
    return count > 0 && (wake < 0 || ready[1].revents == 0);
}

void flush() {
    uint32_t done = 0;
    while (done < trace.used && !trace.failed) {
        ssize_t n = write(trace.fd, trace.buffer + done, trace.used - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN && readerTakesMore()) {
            continue;
        }
        if (n <= 0) {
            trace.failed = true;
            trace.error = n < 0 ? errno : ENOSPC;
            traceActive = false;
            if (trace.started) {
                benchNotice("cannot write the trace %s: %s; tracing stopped", trace.path,
                            trace.error == EAGAIN ? "its reader does not take it"
                                                  : strerror(trace.error));
            }
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    trace.flushed += done;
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

void putStamp(uint64_t stamp) {
    trace.buffer[trace.used++] = '#';
    putNumber(stamp);
    trace.buffer[trace.used++] = '\n';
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

uint64_t ceilDivide(unsigned __int128 a, unsigned __int128 b) {
    return static_cast<uint64_t>((a + b - 1) / b);
}

// The time stamp, in trace units, of the bench's clock now (see the top).
uint64_t stampOf(uint64_t clock) {
    if (clock <= trace.lastClock) {
        return trace.lastStamp;
    }
    // Nanoseconds per clock unit as a fraction: 1/1 or 10^9/1,193,182.
    unsigned __int128 numerator = benchClock.nsUnits ? 1 : nsPerSecond;
    unsigned __int128 denominator = benchClock.nsUnits ? 1 : timerInputClockHz;
    if (trace.unitNs == 1) {
        return ceilDivide(numerator * clock, denominator);
    }
    uint64_t interval = ceilDivide(numerator * (clock - trace.lastClock), denominator * trace.unitNs);
    return trace.lastStamp + interval;
}

// A new time stamp when the clock has moved since the last one; the first
// one, #0, is in the header.
void stampNow() {
    uint64_t clock = benchClock.now;
    if (clock <= trace.lastClock) {
        return;
    }
    trace.lastStamp = stampOf(clock);
    trace.lastClock = clock;
    putStamp(trace.lastStamp);
}

const char* unitName(uint32_t unitNs) {
    switch (unitNs) {
        case 1:
            return "1 ns";
        case 10:
            return "10 ns";
        case 100:
            return "100 ns";
        default:
            return "1 us";
    }
}

// Stops recording at the limit, saying so in the file.
void cutHere() {
    trace.cut = true;
    trace.cutStamp = trace.lastStamp;
    char text[256];
    snprintf(text, sizeof text,
             "$comment trace cut: it reached its limit of %llu bytes (pagewright-sim "
             "--trace-limit); the lines' changes after this are not recorded $end\n",
             static_cast<unsigned long long>(trace.limit));
    put(text);
}

}  // namespace

Result traceOpen(const char* path, uint8_t pins, uint8_t miso, uint32_t unitNs, uint64_t limit) {
    // Without waiting: a FIFO would wait here for a reader that may never come.
    trace.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (trace.fd < 0) {
        struct stat info;
        if (errno == ENXIO && stat(path, &info) == 0 && S_ISFIFO(info.st_mode)) {
            benchSetError("cannot open the trace %s: nothing reads it (start the FIFO's reader "
                          "first)", path);
        } else {
            benchSetError("cannot create the trace %s: %s", path, strerror(errno));
        }
        return resultFailed;
    }
    closing = false;
    snprintf(trace.path, sizeof trace.path, "%s", path);
    trace.open = true;
    trace.started = false;
    trace.error = 0;
    trace.used = 0;
    trace.flushed = 0;
    trace.limit = limit;
    trace.unitNs = unitNs == 1 || unitNs == 10 || unitNs == 100 ? unitNs : 1000;
    trace.failed = false;
    trace.cut = false;
    trace.pins = pins;
    trace.miso = miso;
    trace.lastClock = 0;
    trace.lastStamp = 0;
    char header[1024];
    snprintf(header, sizeof header,
             "$version pagewright-sim $end\n"
             "$comment %s $end\n"
             "$timescale %s $end\n"
             "$scope module adapter $end\n"
             "$var wire 1 ! SCK $end\n"
             "$var wire 1 \" MOSI $end\n"
             "$var wire 1 # MISO $end\n"
             "$var wire 1 $ CS $end\n"
             "$var wire 1 %% ENABLE $end\n"
             "$upscope $end\n"
             "$enddefinitions $end\n"
             "#0\n"
             "$dumpvars\n",
             trace.unitNs == 1
                 ? "times are the bench's own, rounded up to whole nanoseconds"
                 : "each interval between changes is rounded up to whole units, so no level "
                   "appears shorter than it lasted, but a short one may appear longer; "
                   "pagewright-sim --trace-resolution 1ns gives exact times",
             unitName(trace.unitNs));
    put(header);
    putAll(pins, miso);
    put("$end\n");
    // Written at once, so that a trace that cannot take a single byte stops
    // the start instead of the session.
    flush();
    if (trace.failed) {
        benchSetError("cannot write the trace %s: %s", path,
                      trace.error == EAGAIN ? "its reader does not take it" : strerror(trace.error));
        close(trace.fd);
        trace.open = false;
        return resultFailed;
    }
    trace.started = true;
    traceActive = true;
    return resultOk;
}

void traceChange(uint8_t pins, uint8_t miso) {
    uint8_t changed = pins ^ trace.pins;
    if ((changed == 0 && miso == trace.miso) || trace.cut) {
        return;
    }
    if (trace.used + roomForOneChange > bufferSize) {
        flush();
        if (trace.failed) {
            return;
        }
    }
    if (trace.limit != 0 &&
        trace.flushed + trace.used + roomForOneChange + roomForTheEnd > trace.limit) {
        cutHere();
        return;
    }
    stampNow();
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
    if (!trace.open) {
        return;
    }
    closing = true;
    if (!trace.failed) {
        if (trace.used + roomForTheEnd > bufferSize) {
            flush();
        }
        // A last time stamp, so a viewer shows the final levels for a while.
        // After a cut the final levels follow, at the end of the session.
        uint64_t stampBefore = trace.lastStamp;
        uint64_t stamp = stampOf(benchClock.now);
        if (stamp != stampBefore) {
            putStamp(stamp);
        }
        if (trace.cut) {
            char text[256];
            snprintf(text, sizeof text,
                     "$comment the session ended here; what the lines did from #%llu to here is "
                     "not recorded; these are their levels at the end $end\n",
                     static_cast<unsigned long long>(trace.cutStamp));
            put(text);
            putAll(adapterPins(), chipMiso);
        }
        flush();
    }
    close(trace.fd);
    trace.open = false;
    traceActive = false;
}

void benchSetSignalWake(int (*descriptor)()) {
    signalWake = descriptor;
}

bool traceWasCut(uint64_t* limit) {
    *limit = trace.limit;
    return trace.open && trace.cut;
}
