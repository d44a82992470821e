#include <cstring>

#include "app/program.h"
#include "cli/command_line.h"
#include "platform/dos/dos.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/process.h"

// The DOS program's entry, reached from start.S. With an empty command tail
// it is the menu program; otherwise the tail's words are a command, as the
// Linux program takes its arguments.

static constexpr uint8_t breakVector = 0x23;
static constexpr uint8_t criticalErrorVector = 0x24;

// The command tail, as the start-up copied it from PSP:80h: its length,
// then its characters, ended by CR. Words are split at blanks and tabs; DOS
// knows no quoting. The words stay in the copy, each ended by a zero byte
// in place of the blank after it.
static constexpr uint8_t tailWordsMax = 32;

static char* tailWords[tailWordsMax];  // into dosCommandTail

static int splitTail() {
    char* text = dosCommandTail + 1;
    uint32_t length = static_cast<uint8_t>(dosCommandTail[0]);
    if (length > 126) {
        length = 126;
    }
    int count = 0;
    bool inWord = false;
    uint32_t i = 0;
    for (; i < length && text[i] != '\r'; ++i) {
        if (text[i] == ' ' || text[i] == '\t') {
            text[i] = '\0';
            inWord = false;
            continue;
        }
        if (!inWord && count < tailWordsMax) {
            tailWords[count++] = &text[i];
        }
        inWord = true;
    }
    text[i] = '\0';  // the CR, or the byte after the longest tail, the copy's last
    return count;
}

static char lowerCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

static bool sameWord(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// A file name cut as DOS cuts it: in each part of the path the name to 8
// characters, the extension to 3. The result line then names the file DOS
// wrote or read.
static void shortenName(char* name) {
    char* out = name;
    uint8_t kept = 0;       // characters of the part's name or extension so far
    bool extension = false;
    for (const char* in = name; *in != '\0'; ++in) {
        const char c = *in;
        if (c == '\\' || c == '/' || c == ':') {
            kept = 0;
            extension = false;
        } else if (c == '.') {
            kept = 0;
            extension = true;
        } else if (kept++ >= (extension ? 3 : 8)) {
            continue;
        }
        *out++ = c;
    }
    *out = '\0';
}

// The DOS build names the release (its CMakeLists); a look at this file
// with the host's flags (the static analysis) has none.
#ifndef PAGEWRIGHT_VERSION
#define PAGEWRIGHT_VERSION "unknown"
#endif
static const char versionText[] = "PAGEWRIG " PAGEWRIGHT_VERSION "\n";

// DOS users type words in any case, and /? for help: the option names (up
// to an '=') and the command word are made lower case, /? becomes --help,
// --version is answered here, and the command's file name is cut to the
// name DOS gives it. Option values and the other words stay as typed.
static void prepareWords(int count, char** words) {
    static char help[] = "--help";
    bool commandSeen = false;
    bool argumentSeen = false;
    bool optionsEnded = false;
    for (int i = 0; i < count; ++i) {
        char* word = words[i];
        if (!optionsEnded && word[0] == '/' && word[1] == '?' && word[2] == '\0') {
            words[i] = help;
            continue;
        }
        const bool option = !optionsEnded && word[0] == '-' && word[1] != '\0';
        char* c = word;
        for (; (option || !commandSeen) && *c != '\0' && *c != '='; ++c) {
            *c = lowerCase(*c);
        }
        if (!option) {
            if (commandSeen && !argumentSeen) {
                argumentSeen = true;
                shortenName(word);
            }
            commandSeen = true;
        } else if (sameWord(word, "--")) {
            optionsEnded = true;
        } else if (sameWord(word, "--version")) {
            outputWrite(outputResults, versionText, sizeof versionText - 1);
            processExit(0);
        } else if (*c == '\0' && (word[2] == 'c' || word[2] == 's' || word[2] == 'l' || word[2] == 'p')) {
            // --config, --chip, --start, --length, --passes: the options of
            // that first letter, and the only ones that take a value. (Any
            // other such word is refused as unknown all the same.)
            ++i;
        }
    }
}

// The parts catalogue beside the program: PARTS.TXT in the folder of the
// program's own name, which DOS 3 and later put behind its environment
// (NAME=value strings each ended by a zero byte, an empty one, a count of
// 1, the name); nullptr without one. The environment is read through FS,
// which the compiled code leaves alone.
static constexpr uint32_t environmentLimit = 0x8000;  // bytes of an environment at most
static char catalogueBesideProgram[fileNameRoom];      // the name, with its zero byte

static uint8_t environmentByte(uint32_t offset) {
    uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %0" : "=q"(value) : "r"(dosEnvironment), "r"(offset));
    return value;
}

static const char* programCatalogue() {
    static const char catalogueName[] = "PARTS.TXT";
    if (dosEnvironment == 0) {
        return nullptr;
    }
    uint32_t at = 0;
    while (environmentByte(at) != 0) {
        while (environmentByte(at) != 0) {
            if (++at >= environmentLimit) {
                return nullptr;
            }
        }
        ++at;
    }
    ++at;
    if (at + 2 >= environmentLimit || (environmentByte(at) == 0 && environmentByte(at + 1) == 0)) {
        return nullptr;  // no name behind it (DOS 2)
    }
    at += 2;
    uint32_t folder = 0;  // characters up to the last '\', '/' or ':'
    for (uint32_t length = 0;; ++length) {
        const char c = static_cast<char>(environmentByte(at + length));
        if (c == '\0') {
            break;
        }
        if (length + sizeof catalogueName >= sizeof catalogueBesideProgram) {
            return nullptr;
        }
        catalogueBesideProgram[length] = c;
        if (c == '\\' || c == '/' || c == ':') {
            folder = length + 1;
        }
    }
    memcpy(catalogueBesideProgram + folder, catalogueName, sizeof catalogueName);
    return catalogueBesideProgram;
}

// DOS takes both vectors back from the PSP when the program ends.
extern "C" void dosMain() {
    dosSetVector(breakVector, dosOwnRoutine(dosBreakHandler));
    dosSetVector(criticalErrorVector, dosOwnRoutine(dosCriticalErrorHandler));
    int words = splitTail();
    if (words > 0) {
        prepareWords(words, tailWords);
        installedCatalogue = programCatalogue();
        runCommandLine("PAGEWRIG", words, tailWords);
    }
    runProgram();
}
