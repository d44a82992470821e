#include "platform/interrupts.h"

#include "platform/dos/dos.h"
#include "platform/process.h"

// CLI and STI. A Ctrl-C that DOS reported before the stretch is acted on
// only once the stretch is over, with interrupts enabled again. Nothing in
// a stretch looks for a request, so it needs no deferral of its own: the
// look at its end keeps any deferral around it, and the bytes on the wire
// are spared a count in memory kept up and down for each of them.

void disableInterrupts() {
    dosCli();
}

void enableInterrupts() {
    dosSti();
    processPollTermination();
}
