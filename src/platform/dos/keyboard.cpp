#include "platform/keyboard.h"

#include "platform/dos/dos.h"
#include "platform/process.h"
#include "platform/result.h"

// BIOS interrupt 16h: function 00h waits for a key and removes it, 01h
// reports the oldest key without removing it. AH is the key's scan code, AL
// its character; both are handed on as they are.
//
// Ctrl-Break (which the BIOS puts into the buffer as the key 0000h) and
// Ctrl-C (scan code 2Eh, character 03h) are no keys for the program: they
// ask it to end, as they do when DOS sees them during one of its calls.
// Reading the keyboard through the BIOS, the program sees them first.

static constexpr uint16_t ctrlBreakKey = 0x0000;
static constexpr uint16_t ctrlCKey = 0x2E03;

static bool asksToEnd(uint16_t ax) {
    return ax == ctrlBreakKey || ax == ctrlCKey;
}

static uint16_t biosReadKey() {
    uint16_t ax = 0x0000;
    asm volatile("int $0x16" : "+a"(ax) : : "memory", "cc");
    return ax;
}

// True with the key in *ax when one is waiting (the zero flag clear).
static bool biosKeyWaiting(uint16_t* ax) {
    uint16_t value = 0x0100;
    uint8_t none;
    asm volatile("int $0x16\n\tsetz %b1" : "+a"(value), "=q"(none) : : "memory", "cc");
    *ax = value;
    return none == 0;
}

static KeyPress keyOf(uint16_t ax) {
    return KeyPress{static_cast<uint8_t>(ax >> 8), static_cast<uint8_t>(ax & 0xFF)};
}

static void endRequested() {
    dosNoteBreak();
    processPollTermination();
}

Result keyboardWait(KeyPress* key) {
    for (;;) {
        processPollTermination();
        uint16_t ax = biosReadKey();
        if (asksToEnd(ax)) {
            endRequested();
            continue;
        }
        *key = keyOf(ax);
        return resultOk;
    }
}

Result keyboardPeek(KeyPress* key) {
    uint16_t ax;
    if (!biosKeyWaiting(&ax)) {
        return resultFailed;
    }
    if (asksToEnd(ax)) {
        biosReadKey();
        endRequested();
        return resultFailed;
    }
    *key = keyOf(ax);
    return resultOk;
}

// Every waiting key is taken: a command has no use for keys, and one typed
// earlier would otherwise stand in front of a later Ctrl-C for good.
void keyboardLookForBreak() {
    uint16_t ax;
    while (biosKeyWaiting(&ax)) {
        biosReadKey();
        if (asksToEnd(ax)) {
            endRequested();
        }
    }
}
