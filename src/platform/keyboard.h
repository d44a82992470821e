#pragma once
#include <cstdint>

#include "platform/result.h"

// One key: the scan code tells Enter, Backspace and Esc apart; every other
// key is told by its character (00h for keys that have none).
struct KeyPress {
    uint8_t scanCode;
    uint8_t character;
};

constexpr uint8_t scanEnter = 0x1C;
constexpr uint8_t scanBackspace = 0x0E;
constexpr uint8_t scanEscape = 0x01;
constexpr uint8_t scanOther = 0x00;  // any key that is none of the three

// Waits for a key and removes it. resultFailed when input has ended and no
// key will ever come.
Result keyboardWait(KeyPress* key);

// The oldest waiting key, left waiting; resultFailed when none waits. Never
// waits for a key. Where a lone Esc has to be told from the start of a key
// sequence by a short wait (30 ms at most, once per Esc), it waits out that
// wait, so that an Esc that came during a page is decided at the look after
// that page.
Result keyboardPeek(KeyPress* key);

// The keyboard is never looked at on the command line, where Esc stops
// nothing and standard input is left to the caller; the menu looks.
inline bool keysIgnored;

// True when the oldest waiting key is Esc (which stays waiting); always
// false while keys are ignored.
inline bool keyboardEscapePending() {
    KeyPress key;
    return !keysIgnored && keyboardPeek(&key) == resultOk && key.scanCode == scanEscape;
}

// Where a request to end comes as a key (Ctrl-C and Ctrl-Break on DOS),
// takes every waiting key and acts on a request among them; where it comes
// as a signal, does nothing. For a caller that has no use for keys.
void keyboardLookForBreak();
