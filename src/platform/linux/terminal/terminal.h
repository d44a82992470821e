#pragma once
#include <cstdint>

// What the terminal services share among themselves; not part of the
// platform seam.

// Puts standard input into raw mode (no echo, no line editing, every byte as
// it comes) when it is a terminal. Done once; later calls cost nothing.
void terminalStartInput();
// Puts standard output into raw mode (no output processing, so LF stays LF)
// when it is a terminal. Done once.
void terminalStartOutput();
// Whether standard output is a terminal (looked at once).
bool terminalOutputIsTerminal();
// Puts back the settings found at start. Safe to call any number of times,
// also from a signal handler's point of view (it only calls tcsetattr).
void terminalRestore();
// Puts the started sides back into raw mode after a stop, whatever the
// shell did to the terminal meanwhile.
void terminalResume();

// Ends the console's output at the start of a fresh line ("\n\r"), unless
// it already stands there. Waits only briefly for the output to take it, so
// that output nobody reads cannot hold up an exit.
void consoleEndLine();

// The read end of the pipe that the termination signal handler writes one
// byte into, so that a blocking wait for input wakes up even when the signal
// arrives just before the wait starts. -1 until the handlers are installed.
int processWakeDescriptor();
// Empties that pipe and acts on what the signals asked for. The keyboard
// calls it whenever it finds the pipe readable: a point where no chip
// command is under way, so that a stop may switch ENABLE off there.
void processDrainWake();
// Installs the termination signal handlers (once).
void processInstallSignalHandlers();
