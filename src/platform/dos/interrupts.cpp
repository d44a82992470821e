#include "platform/interrupts.h"

#include "platform/dos/dos.h"
#include "platform/process.h"

// CLI and STI. A Ctrl-C that DOS reported before the stretch is acted on
// only once the stretch is over, with interrupts enabled again. Nothing in
// a stretch looks for a request, so it needs no deferral of its own: the
// look at its end keeps any deferral around it, and the bytes on the wire
// are spared a count in memory kept up and down for each of them.

//
// Both are put in line into the bit loops (the build's link-time
// optimisation does it; the compiler, seeing no inline definition in the
// header, warns that it might not manage to), and the mark is looked at
// here before the call that acts on it: between two bytes on the wire that
// is three instructions where the calls took eight.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
__attribute__((always_inline)) void disableInterrupts() {
    dosCli();
}

__attribute__((always_inline)) void enableInterrupts() {
    dosSti();
    if (dosBreakRequested != 0) {
        processPollTermination();
    }
}
#pragma GCC diagnostic pop
