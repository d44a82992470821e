#include "platform/interrupts.h"

#include "platform/dos/dos.h"
#include "platform/process.h"

// CLI and STI. A Ctrl-C that DOS reported before the stretch is acted on
// only once the stretch is over, with interrupts enabled again.

void disableInterrupts() {
    dosCli();
    processDeferTermination();
}

void enableInterrupts() {
    dosSti();
    processAllowTermination();
}
