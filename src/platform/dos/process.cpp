#include "platform/process.h"

#include "platform/dos/dos.h"

// Ctrl-C and Ctrl-Break end the program the way a termination request does
// elsewhere: DOS reports them to the interrupt 23h handler (start.S), which
// only marks them, and the program acts on the mark at its next safe point.
// The BIOS's Ctrl-Break key marks it too (keyboard.cpp). Interrupt 24h
// fails the DOS call of a critical error, so the program reports a file
// error itself.

void dosNoteBreak() {
    if (dosBreakRequested < 2) {
        dosBreakRequested = static_cast<uint8_t>(dosBreakRequested + 1);
    }
}

struct DosProcess {
    uint16_t deferDepth;  // nesting depth of processDeferTermination
    void (*handler)();    // acts on a request; ends in processExit
    bool acting;          // the request is being acted on
};

static DosProcess process;

void processExit(uint8_t code) {
    uint16_t ax = static_cast<uint16_t>(0x4C00 | code);
    asm volatile("int $0x21" : : "a"(ax) : "memory");
    __builtin_unreachable();
}

void processSetTerminationHandler(void (*handler)()) {
    process.handler = handler;
}

uint8_t processTerminationSignal() {
    return process.acting ? 2 : 0;  // Ctrl-C and Ctrl-Break stand for SIGINT
}

// DOS has no job control: nothing ever asks the program to pause.
void processSetStopHandlers(bool (*)(bool), void (*)()) {}

static void actOnRequest() {
    if (process.acting) {
        return;  // already on the way out
    }
    process.acting = true;
    dosBreakRequested = 0;
    if (process.handler != nullptr) {
        process.handler();
    }
    processExit(0);
}

void processDeferTermination() {
    ++process.deferDepth;
}

void processAllowTermination() {
    if (process.deferDepth > 0) {
        --process.deferDepth;
    }
    processPollTermination();
}

void processPollTermination() {
    if (process.deferDepth == 0 && dosBreakRequested != 0) {
        actOnRequest();
    }
}

// DOS has no stop requests.
void processPollIdle() {
    processPollTermination();
}

bool processTerminationRepeated() {
    return dosBreakRequested >= 2;
}
