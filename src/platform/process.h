#pragma once
#include <cstdint>

// Ends the program with the given exit code, restoring whatever the platform
// changed at start-up (the terminal's settings).
[[noreturn]] void processExit(uint8_t code);

// A termination request (SIGINT, SIGTERM, SIGHUP, SIGQUIT and the other
// signals whose default would end the program) is never acted on inside a
// signal handler: the handler only marks it, and it is acted on in normal
// context at the next point where that is allowed. Acting on it means calling
// the handler set here, which must end in processExit.
void processSetTerminationHandler(void (*handler)());

// The number of the signal whose termination request is being acted on
// (SIGINT, 2, for Ctrl-C and Ctrl-Break on DOS); 0 before any.
uint8_t processTerminationSignal();

// Brackets a stretch during which a termination request waits (a byte on the
// wire, a chip-select change, a write or erase under way in the chip).
// Nests. When the outermost stretch ends, a request that arrived inside it
// is acted on.
void processDeferTermination();
void processAllowTermination();

// True when a termination request came while another one was already
// waiting (a second Ctrl-C): a long wait in a deferred stretch (the end of an
// erase) gives up then and ends its stretch.
bool processTerminationRepeated();

// Acts on a waiting termination (or stop) request now, unless deferred.
// Long waits (the keyboard, the settle delay, blocked output) call it.
void processPollTermination();

// The same at a point where no chip command is under way (between the pages
// of a transfer that reads no keys): a stop request may be carried out here
// too, with the chip unpowered for the pause.
void processPollIdle();

// A stop request (SIGTSTP: Ctrl-Z on a terminal) is acted on in normal
// context too, and only where park allows it: park is asked at the points
// where a termination could be acted on, with idle true where no chip
// command is under way (the keyboard is being looked at). It makes the
// lines safe for the pause and returns true, or returns false and the
// request waits for a later point. The terminal is restored for the pause
// and set up again after it; then resume puts back what park switched off.
void processSetStopHandlers(bool (*park)(bool idle), void (*resume)());
