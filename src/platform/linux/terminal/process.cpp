#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/linux/terminal/terminal.h"

// Termination requests: the signal handler only marks them (and wakes a
// blocking wait for input); they are acted on in normal context.
struct ProcessState {
    volatile sig_atomic_t requested;  // a termination signal has arrived
    uint32_t deferDepth;              // nesting depth of processDeferTermination
    void (*handler)();                // acts on a request; ends in processExit
    bool acting;                      // the request is being acted on
    bool handlersInstalled;           // the signal handlers are in place
    int wakeRead;                     // read end of the wake-up pipe, -1 if none
    int wakeWrite;                    // write end, written by the signal handler
};

static ProcessState process = {0, 0, nullptr, false, false, -1, -1};

// SIGQUIT (Ctrl-\ on a terminal) is taken too: by default it would end the
// program with its terminal left raw.
static const int terminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

static void onTerminationSignal(int) {
    process.requested = 1;
    if (process.wakeWrite >= 0) {
        char byte = 0;
        ssize_t ignored = write(process.wakeWrite, &byte, 1);
        (void)ignored;  // a full pipe already wakes the wait
    }
}

void processInstallSignalHandlers() {
    if (process.handlersInstalled) {
        return;
    }
    process.handlersInstalled = true;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        process.wakeRead = ends[0];
        process.wakeWrite = ends[1];
    }
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : terminationSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
    for (int signal : terminationSignals) {
        sigaction(signal, &action, nullptr);
    }
    // Output to a closed pipe fails with EPIPE instead of killing the program
    // with a terminal on its input left raw.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

int processWakeDescriptor() {
    return process.wakeRead;
}

void processDrainWake() {
    char bytes[16];
    while (process.wakeRead >= 0 && read(process.wakeRead, bytes, sizeof bytes) > 0) {
    }
}

void processExit(uint8_t code) {
    terminalRestore();
    exit(code);
}

void processSetTerminationHandler(void (*handler)()) {
    process.handler = handler;
    processInstallSignalHandlers();
}

static void actOnRequest() {
    if (process.acting) {
        return;  // already on the way out; the handler's own waits land here
    }
    process.acting = true;
    process.requested = 0;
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
    if (process.deferDepth == 0 && process.requested) {
        actOnRequest();
    }
}

void processPollTermination() {
    if (process.deferDepth == 0 && process.requested) {
        actOnRequest();
    }
}
