#include "platform/keyboard.h"

#include "platform/dos/dos.h"
#include "platform/process.h"
#include "platform/result.h"

// BIOS interrupt 16h: function 00h waits for a key and removes it, 01h
// reports the oldest key without removing it. AH is the key's scan code, AL
// its character; both are handed on as they are.
//
// The BIOS puts Ctrl-Break into the buffer as the key 0000h. It is no key
// for the program: it asks the program to end, as Ctrl-C does through DOS.

static constexpr uint16_t ctrlBreakKey = 0x0000;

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

static void ctrlBreakTyped() {
    dosBreakRequested = 1;
    processPollTermination();
}

uint8_t keyboardWait(KeyPress* key) {
    for (;;) {
        processPollTermination();
        uint16_t ax = biosReadKey();
        if (ax == ctrlBreakKey) {
            ctrlBreakTyped();
            continue;
        }
        *key = keyOf(ax);
        return resultOk;
    }
}

uint8_t keyboardPeek(KeyPress* key) {
    uint16_t ax;
    if (!biosKeyWaiting(&ax)) {
        return resultFailed;
    }
    if (ax == ctrlBreakKey) {
        biosReadKey();
        ctrlBreakTyped();
        return resultFailed;
    }
    *key = keyOf(ax);
    return resultOk;
}
