#pragma once
#include <cstdint>

// Ends the program with the given exit code, restoring whatever the platform
// changed at start-up (the terminal's settings).
[[noreturn]] void processExit(uint8_t code);

// A termination request (SIGINT, SIGTERM, SIGHUP) is never acted on inside a
// signal handler: the handler only marks it, and it is acted on in normal
// context at the next point where that is allowed. Acting on it means calling
// the handler set here, which must end in processExit.
void processSetTerminationHandler(void (*handler)());

// Brackets a stretch during which a termination request waits (a byte on the
// wire, a chip-select change). Nests. When the outermost stretch ends, a
// request that arrived inside it is acted on.
void processDeferTermination();
void processAllowTermination();

// Acts on a waiting termination request now, unless deferred. Long waits
// (the keyboard, the settle delay) call it.
void processPollTermination();
