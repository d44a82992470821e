#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/keyboard.h"

// Test doubles of the terminal services: a captured console, a scripted
// keyboard, a recorded screen clear and a process end that returns to the
// test instead of ending it.

// Everything written to the console since the last clear; a screen clear is
// recorded as the marker "<CLS>" only when recordClears is on.
void consoleClearCapture();
const std::string& consoleCaptured();
void consoleRecordClears(bool on);
// Called with every write to the console, after it is captured.
void consoleSetWriteHook(void (*hook)(const uint8_t* bytes, uint32_t count));

// The keys a session reads, as terminal bytes: '\r' is Enter, '\b' is
// Backspace, '\x1b' is Esc, any other byte is its own character.
void keyboardScript(const std::string& bytes);
void keyboardAppendKey(KeyPress key);
// A key that becomes waiting only after (armed before the session starts) the keyboard has been polled for a
// waiting key `peeks` times: an Esc typed in the middle of a transfer.
void keyboardArmLateKey(uint32_t peeks, KeyPress key);
uint32_t keyboardKeysLeft();

// A stop (Ctrl-Z) and continue (fg) at the nth look for waiting requests
// where no chip command is under way (processPollIdle), as the real process
// carries it out: the program's park, the pause, its resume. Disarmed by
// the next session.
void processArmStop(uint32_t nthIdlePoll);
// How many stops were carried out in the last session.
uint32_t processStopsDone();

// Every write to the stream (platform/output.h) fails from now on, as to a
// full disk; 0 ends that. Each test that arms it disarms it.
void outputFailStream(uint8_t stream);
// What outputColumns answers from now on (80 at the start); each test that
// sets it sets it back.
void outputSetColumns(uint16_t columns);

struct SessionResult {
    std::string output;  // the console's bytes
    uint8_t exitCode;
};

// Runs the whole program as from its start, with the keys given, until it
// ends (quits, fails at start-up, or runs out of keys).
SessionResult runSession(const std::string& keys);

// Room for the console's bytes, so that capturing them allocates nothing.
void consoleReserve(size_t bytes);
// Heap allocations made between the start and the end of the last session.
uint64_t lastSessionAllocations();

// The key of a terminal byte, as the scripted keyboard maps it.
KeyPress keyOf(uint8_t byte);

// A run of the command line with the words given (after the program's
// name), until it ends: what it wrote to standard output and standard
// error, its exit status, and anything it wrote to the console (nothing).
struct CommandResult {
    std::string out;
    std::string err;
    uint8_t exitCode;
    std::string console;
};
CommandResult runCommandSession(const std::vector<std::string>& words);
