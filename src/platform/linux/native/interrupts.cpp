#include "platform/interrupts.h"

#include "platform/process.h"

// A Linux program cannot mask interrupts; what has to hold is that the
// program is not ended in the middle of a byte on the wire. So the stretch
// holds back termination requests until it ends.

void disableInterrupts() {
    processDeferTermination();
}

void enableInterrupts() {
    processAllowTermination();
}
