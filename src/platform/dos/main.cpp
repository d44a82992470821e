#include "app/program.h"
#include "cli/command_line.h"
#include "platform/dos/dos.h"

// The DOS program's entry, reached from start.S. With an empty command tail
// it is the menu program; otherwise the tail's words are a command, as the
// Linux program takes its arguments.

static constexpr uint8_t breakVector = 0x23;
static constexpr uint8_t criticalErrorVector = 0x24;

// The command tail: its length at PSP:80h, its characters from 81h, ended
// by CR. Words are split at blanks and tabs; DOS knows no quoting.
static constexpr uint16_t tailLength = 0x80;
static constexpr uint16_t tailStart = 0x81;
static constexpr uint8_t tailWordsMax = 32;

struct CommandTail {
    char text[128];                 // the tail, each word ended by a zero byte
    const char* words[tailWordsMax];
};

static CommandTail tail;

static int splitTail() {
    // The PSP starts the program's segment: offset 0, which the compiler
    // must not take for a null pointer.
    const uint8_t* psp;
    asm("xorl %0, %0" : "=r"(psp));
    uint32_t length = psp[tailLength];
    if (length > 126) {
        length = 126;
    }
    int count = 0;
    bool inWord = false;
    for (uint32_t i = 0; i < length; ++i) {
        char c = static_cast<char>(psp[tailStart + i]);
        if (c == '\r') {
            break;
        }
        if (c == ' ' || c == '\t') {
            tail.text[i] = '\0';
            inWord = false;
            continue;
        }
        tail.text[i] = c;
        if (!inWord && count < tailWordsMax) {
            tail.words[count++] = &tail.text[i];
        }
        inWord = true;
    }
    return count;
}

// DOS takes both vectors back from the PSP when the program ends.
extern "C" void dosMain() {
    dosSetVector(breakVector, dosOwnRoutine(dosBreakHandler));
    dosSetVector(criticalErrorVector, dosOwnRoutine(dosCriticalErrorHandler));
    int words = splitTail();
    if (words > 0) {
        runCommandLine("PAGEWRIG", words, tail.words);
    }
    runProgram();
}
