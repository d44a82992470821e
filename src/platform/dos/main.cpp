#include "app/program.h"
#include "platform/dos/dos.h"

// The DOS program's entry, reached from start.S. It takes no options and
// never looks at its command tail: everything comes from spicfg.txt in the
// current directory.

static constexpr uint8_t breakVector = 0x23;
static constexpr uint8_t criticalErrorVector = 0x24;

// DOS takes both vectors back from the PSP when the program ends.
extern "C" void dosMain() {
    dosSetVector(breakVector, dosOwnRoutine(dosBreakHandler));
    dosSetVector(criticalErrorVector, dosOwnRoutine(dosCriticalErrorHandler));
    runProgram();
}
