#include "app/program.h"
#include "cli/command_line.h"
#include "platform/dos/dos.h"

// The DOS program's entry, reached from start.S. With an empty command tail
// it is the menu program; otherwise the tail's words are a command, as the
// Linux program takes its arguments.

static constexpr uint8_t breakVector = 0x23;
static constexpr uint8_t criticalErrorVector = 0x24;

// The command tail: its length at PSP:80h, its characters from 81h, ended
// by CR. Words are split at blanks and tabs; DOS knows no quoting. The
// words stay where DOS put them, each ended by a zero byte in place of the
// blank after it: the program calls no DOS function that uses the disk
// transfer area, which this is too, and the segment has no room to spare.
static constexpr uint16_t tailLength = 0x80;
static constexpr uint16_t tailStart = 0x81;
static constexpr uint8_t tailWordsMax = 32;

static char* tailWords[tailWordsMax];  // into the PSP's command tail

static int splitTail() {
    // The PSP starts the program's segment: offset 0, which the compiler
    // must not take for a null pointer.
    char* psp;
    asm("xorl %0, %0" : "=r"(psp));
    char* text = psp + tailStart;
    uint32_t length = static_cast<uint8_t>(psp[tailLength]);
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
    text[i] = '\0';  // the CR, or the byte after the longest tail, PSP:FFh
    return count;
}

// DOS takes both vectors back from the PSP when the program ends.
extern "C" void dosMain() {
    dosSetVector(breakVector, dosOwnRoutine(dosBreakHandler));
    dosSetVector(criticalErrorVector, dosOwnRoutine(dosCriticalErrorHandler));
    int words = splitTail();
    if (words > 0) {
        runCommandLine("PAGEWRIG", words, tailWords);
    }
    runProgram();
}
