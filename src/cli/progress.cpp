#include "cli/progress.h"

#include "cli/report_line.h"
#include "platform/output.h"
#include "platform/timing.h"

struct Progress {
    bool shown;          // progress goes to standard error
    bool onLine;         // a progress line stands on standard error now
    const char* label;   // what is being done: "reading", "writing", ...
    uint32_t total;      // bytes in all
    uint64_t started;    // timingNow() at the start, timer input clocks
    uint64_t drawn;      // timingNow() of the last drawing, timer input clocks
    uint32_t width;      // characters of the longest line drawn, to blank it out
};

static Progress progress;

constexpr uint64_t redrawClocks = timerInputClockHz / 10;  // ten times a second at most
constexpr uint32_t barCells = 20;

void progressEnable(bool shown) {
    progress.shown = shown;
    progress.onLine = false;
    progress.width = 0;
}

void progressStart(const char* label, uint32_t totalBytes) {
    progress.label = label;
    progress.total = totalBytes;
    progress.started = timingNow();
    progress.drawn = 0;
    if (progress.shown && totalBytes > 0) {
        progressUpdate(0);  // an erase draws its own line, with progressTick
    }
}

// Minutes and seconds: "2:05".
static void lineMinutes(uint32_t seconds) {
    lineDecimal(seconds / 60);
    lineText(":");
    lineDecimal(seconds % 60 / 10);
    lineDecimal(seconds % 10);
}

// The line so far is drawn over the one before it: CR, the line, and
// blanks over the rest of a longer one.
static void drawLine() {
    const uint32_t length = lineLength() - 1;  // the CR takes no place
    for (uint32_t i = length; i < progress.width; ++i) {
        lineText(" ");
    }
    if (length > progress.width) {
        progress.width = length;
    }
    lineSend();
    progress.onLine = true;
}

static void labelLine() {
    lineStart(outputErrors);
    lineText("\r");
    lineText(progress.label);
    while (lineLength() < 13) {  // the CR and twelve characters
        lineText(" ");
    }
}

static uint32_t digitsOf(uint32_t value) {
    uint32_t count = 1;
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}

// Whether the bar is shown and its last drawing is old enough for another;
// if so, now is the time, and the drawing counts as done then.
static bool redrawDue(uint64_t* now) {
    if (!progress.shown) {
        return false;
    }
    *now = timingNow();
    if (progress.drawn != 0 && *now - progress.drawn < redrawClocks) {
        return false;
    }
    progress.drawn = *now == 0 ? 1 : *now;
    return true;
}

void progressUpdate(uint32_t doneBytes) {
    uint64_t now = 0;
    if (!redrawDue(&now)) {
        return;
    }
    const uint64_t gone = now - progress.started;
    const uint32_t total = progress.total == 0 ? 1 : progress.total;
    const uint32_t percent = static_cast<uint32_t>(divide64(uint64_t{doneBytes} * 100, total));
    const uint32_t filled = static_cast<uint32_t>(divide64(uint64_t{doneBytes} * barCells, total));
    labelLine();
    lineText("[");
    for (uint32_t i = 0; i < barCells; ++i) {
        lineText(i < filled ? "#" : "-");
    }
    lineText("] ");
    for (uint32_t d = digitsOf(percent); d < 3; ++d) {
        lineText(" ");
    }
    lineDecimal(percent);
    lineText("%  ");
    lineDecimal(doneBytes);
    lineText(" of ");
    lineDecimal(progress.total);
    lineText(" bytes");
    if (doneBytes > 0 && gone > 0) {
        // KiB/s with one decimal, and the time left at the rate so far.
        const uint32_t tenthsKiB = static_cast<uint32_t>(
            divide64(uint64_t{doneBytes} * timerInputClockHz * 10, gone * 1024));
        const uint32_t left = static_cast<uint32_t>(
            divide64(uint64_t{progress.total - doneBytes} * gone, uint64_t{doneBytes} * timerInputClockHz));
        lineText("  ");
        lineDecimal(tenthsKiB / 10);
        lineText(".");
        lineDecimal(tenthsKiB % 10);
        lineText(" KiB/s  ");
        lineMinutes(left);
        lineText(" left");
    }
    drawLine();
}

void progressTick(uint32_t typicalSeconds) {
    uint64_t now = 0;
    if (!redrawDue(&now)) {
        return;
    }
    const uint32_t gone = clockTenths(now - progress.started) / 10;
    labelLine();
    lineMinutes(gone);
    lineText(" gone");
    if (typicalSeconds != 0) {
        lineText(" of about ");
        lineMinutes(typicalSeconds);
    }
    drawLine();
}

void progressEnd() {
    if (!progress.onLine) {
        return;
    }
    lineStart(outputErrors);
    lineText("\r");
    for (uint32_t i = 0; i < progress.width; ++i) {
        lineText(" ");
    }
    lineText("\r");
    lineSend();
    progress.onLine = false;
    progress.width = 0;
}
