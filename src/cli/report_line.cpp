#include "cli/report_line.h"

#include "platform/output.h"
#include "platform/result.h"
#include "platform/timing.h"

struct ReportLine {
    char bytes[512];  // the line so far
    uint32_t used;    // bytes in it
    uint8_t stream;   // the stream the line goes to (platform/output.h)
    uint32_t length;  // bytes of the line since lineStart, flushed or not
    bool failed;      // some part of the line did not go out
};

static ReportLine line;

static void lineFlush() {
    if (line.used > 0) {
        line.failed |= outputWrite(line.stream, line.bytes, line.used) != resultOk;
        line.used = 0;
    }
}

void lineStart(uint8_t stream) {
    line.used = 0;
    line.stream = stream;
    line.length = 0;
    line.failed = false;
}

uint32_t lineLength() {
    return line.length;
}

uint32_t lineCopy(uint32_t skip, char* text, uint32_t room) {
    uint32_t count = 0;
    for (uint32_t i = skip; i < line.used && count + 1 < room; ++i) {
        text[count++] = line.bytes[i];
    }
    if (room > 0) {
        text[count] = '\0';
    }
    return count;
}

void lineBytes(const char* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (line.used == sizeof line.bytes) {
            lineFlush();  // only names far beyond the usual lengths get here
        }
        line.bytes[line.used++] = bytes[i];
        ++line.length;
    }
}

void lineText(const char* text) {
    uint32_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    lineBytes(text, length);
}

void lineDecimal(uint32_t value) {
    char digits[10];
    uint32_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        lineBytes(&digits[--count], 1);
    }
}

void lineHex(uint32_t value, uint8_t digits) {
    static const char hexDigits[] = "0123456789ABCDEF";
    for (uint8_t i = digits; i > 0; --i) {
        lineBytes(&hexDigits[(value >> (4 * (i - 1))) & 0x0F], 1);
    }
}

void lineLowerHex(uint8_t value) {
    static const char hexDigits[] = "0123456789abcdef";
    lineBytes(&hexDigits[value >> 4], 1);
    lineBytes(&hexDigits[value & 0x0F], 1);
}

uint64_t divide64(uint64_t n, uint64_t d) {
    if (d == 0) {
        return 0;
    }
    uint64_t quotient = 0;
    uint64_t remainder = 0;
    for (int bit = 63; bit >= 0; --bit) {
        remainder = (remainder << 1) | ((n >> bit) & 1);
        if (remainder >= d) {
            remainder -= d;
            quotient |= uint64_t{1} << bit;
        }
    }
    return quotient;
}

uint32_t clockTenths(uint64_t clocks) {
    // Rounded to the nearest tenth.
    return static_cast<uint32_t>(divide64(clocks * 10 + timerInputClockHz / 2, timerInputClockHz));
}

void lineSeconds(uint64_t clocks) {
    uint32_t tenths = clockTenths(clocks);
    lineDecimal(tenths / 10);
    char decimal[2] = {'.', static_cast<char>('0' + tenths % 10)};
    lineBytes(decimal, 2);
}

// The length of the well-formed UTF-8 sequence at p (1 to 4), 0 where the
// byte there starts none: a stray continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF, or a sequence cut short.
static uint8_t utf8Length(const uint8_t* p) {
    const uint8_t c = p[0];
    if (c < 0x80) {
        return 1;
    }
    uint8_t length;
    uint8_t low = 0x80, high = 0xBF;  // the bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (p[1] < low || p[1] > high) {
        return 0;
    }
    for (uint8_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

static void lineEscapedByte(uint8_t c) {
    lineText("\\x");
    lineHex(c, 2);
}

void lineName(const char* name) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(name);
    while (*p != '\0') {
        const uint8_t length = utf8Length(p);
        if (length == 0 || *p < 0x20 || *p == 0x7F) {
            lineEscapedByte(*p++);
            continue;
        }
        lineBytes(reinterpret_cast<const char*>(p), length);
        p += length;
    }
}

void lineJsonString(const char* text) {
    lineBytes("\"", 1);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    while (*p != '\0') {
        const uint8_t c = *p;
        const uint8_t length = utf8Length(p);
        if (c == '"' || c == '\\') {
            char escaped[2] = {'\\', static_cast<char>(c)};
            lineBytes(escaped, 2);
        } else if (c < 0x20 || c == 0x7F) {
            lineText("\\u00");
            lineHex(c, 2);
        } else if (length == 0) {
            lineText("\\");  // JSON's backslash, then the byte as a name shows it: \\xFF
            lineEscapedByte(c);
        } else {
            lineBytes(reinterpret_cast<const char*>(p), length);
            p += length;
            continue;
        }
        ++p;
    }
    lineBytes("\"", 1);
}

Result lineSend() {
    lineFlush();
    return line.failed ? resultFailed : resultOk;
}
