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
constexpr uint32_t barCells = 20;      // the bar's cells where the line has room for them
constexpr uint32_t fewestCells = 5;    // a shorter bar says too little: the line goes without
constexpr uint32_t labelColumns = 12;  // the label and the blanks after it
// The widest rate and time left ("  9999.9 KiB/s  99:59 left"): the bar is
// made as short as the widest line needs, so that it keeps its length while
// the figures grow.
constexpr uint32_t rateColumns = 26;
constexpr uint32_t textRoom = 160;     // characters, more than any line can hold

// The line is made here first and cut to the terminal's width when sent: it
// never wraps, which would leave a line behind at every drawing.
struct ProgressText {
    char bytes[textRoom];  // the line, without its CR
    uint32_t length;       // characters in bytes
};

static ProgressText text;

static void textAdd(const char* part) {
    while (*part != '\0' && text.length < textRoom) {
        text.bytes[text.length++] = *part++;
    }
}

static void textDecimal(uint32_t value) {
    char digits[10];
    uint32_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0 && text.length < textRoom) {
        text.bytes[text.length++] = digits[--count];
    }
}

static void textBlanksTo(uint32_t length) {
    while (text.length < length && text.length < textRoom) {
        text.bytes[text.length++] = ' ';
    }
}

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
static void textMinutes(uint32_t seconds) {
    textDecimal(seconds / 60);
    textAdd(":");
    textDecimal(seconds % 60 / 10);
    textDecimal(seconds % 10);
}

// The characters a line may have now: the terminal's width, asked at each
// drawing so that a resize is followed.
static uint32_t columnsNow() {
    const uint32_t columns = outputColumns(outputErrors);
    return columns < textRoom ? columns : textRoom;
}

// The line made is drawn over the one before it: CR, the line cut to the
// width, and blanks over the rest of a longer one (as far as the width: a
// terminal made narrower has wrapped the old line already).
static void drawLine() {
    const uint32_t columns = columnsNow();
    if (text.length > columns) {
        text.length = columns;
    }
    const uint32_t blanks = progress.width < columns ? progress.width : columns;
    const uint32_t length = text.length;
    textBlanksTo(blanks);
    if (length > progress.width) {
        progress.width = length;
    }
    lineStart(outputErrors);
    lineText("\r");
    lineBytes(text.bytes, text.length);
    lineSend();
    progress.onLine = true;
}

static void labelText() {
    text.length = 0;
    textAdd(progress.label);
    textBlanksTo(labelColumns);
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

// reading     [########------------]  42%  221184 of 524288 bytes  36.6 KiB/s  0:08 left
// The bar gets what the width leaves (at most 20 cells); where fewer than 5
// would remain, the rate and time left go first, then the bar.
void progressUpdate(uint32_t doneBytes) {
    uint64_t now = 0;
    if (!redrawDue(&now)) {
        return;
    }
    const uint64_t gone = now - progress.started;
    const uint32_t total = progress.total == 0 ? 1 : progress.total;
    const uint32_t percent = static_cast<uint32_t>(divide64(uint64_t{doneBytes} * 100, total));
    const uint32_t columns = columnsNow();
    // "[", "] " around the bar; " 42%" and "  N of T bytes" after it.
    const uint32_t figures = 4 + 2 + 2 * digitsOf(progress.total) + 4 + 6;
    uint32_t room = columns > labelColumns + 3 + figures ? columns - labelColumns - 3 - figures : 0;
    bool rateShown = room >= rateColumns + fewestCells;
    if (rateShown) {
        room -= rateColumns;
    }
    const uint32_t cells = room < fewestCells ? 0 : room < barCells ? room : barCells;
    const uint32_t filled = static_cast<uint32_t>(divide64(uint64_t{doneBytes} * cells, total));
    labelText();
    if (cells > 0) {
        textAdd("[");
        for (uint32_t i = 0; i < cells; ++i) {
            textAdd(i < filled ? "#" : "-");
        }
        textAdd("] ");
    }
    for (uint32_t d = digitsOf(percent); d < 3; ++d) {
        textAdd(" ");
    }
    textDecimal(percent);
    textAdd("%  ");
    textDecimal(doneBytes);
    textAdd(" of ");
    textDecimal(progress.total);
    textAdd(" bytes");
    if (rateShown && doneBytes > 0 && gone > 0) {
        // KiB/s with one decimal, and the time left at the rate so far.
        const uint32_t tenthsKiB = static_cast<uint32_t>(
            divide64(uint64_t{doneBytes} * timerInputClockHz * 10, gone * 1024));
        const uint32_t left = static_cast<uint32_t>(
            divide64(uint64_t{progress.total - doneBytes} * gone, uint64_t{doneBytes} * timerInputClockHz));
        textAdd("  ");
        textDecimal(tenthsKiB / 10);
        textAdd(".");
        textDecimal(tenthsKiB % 10);
        textAdd(" KiB/s  ");
        textMinutes(left);
        textAdd(" left");
    }
    drawLine();
}

void progressTick(uint32_t typicalSeconds) {
    uint64_t now = 0;
    if (!redrawDue(&now)) {
        return;
    }
    const uint32_t gone = clockTenths(now - progress.started) / 10;
    labelText();
    textMinutes(gone);
    textAdd(" gone");
    if (typicalSeconds != 0) {
        textAdd(" of about ");
        textMinutes(typicalSeconds);
    }
    drawLine();
}

void progressEnd() {
    if (!progress.onLine) {
        return;
    }
    const uint32_t columns = columnsNow();
    const uint32_t blanks = progress.width < columns ? progress.width : columns;
    lineStart(outputErrors);
    lineText("\r");
    for (uint32_t i = 0; i < blanks; ++i) {
        lineText(" ");
    }
    lineText("\r");
    lineSend();
    progress.onLine = false;
    progress.width = 0;
}
