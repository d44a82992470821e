#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/linux/terminal/terminal.h"

// Termination and stop requests: the signal handlers only mark them (and
// wake a blocking wait for input); they are acted on in normal context.
struct ProcessState {
    volatile sig_atomic_t requested;      // termination signals arrived and not acted on: 0, 1 or 2 (more)
    volatile sig_atomic_t signalNumber;   // the first one that did (its number)
    volatile sig_atomic_t stopRequested;  // SIGTSTP has arrived
    volatile sig_atomic_t continued;      // SIGCONT has arrived: the terminal may have been reset
    uint32_t deferDepth;                  // nesting depth of processDeferTermination
    void (*handler)();                    // acts on a request; ends in processExit
    bool (*park)(bool idle);              // makes the lines safe for a stop, or refuses
    void (*resume)();                     // puts back what park switched off
    bool acting;                          // the termination request is being acted on
    volatile sig_atomic_t stopping;       // a stop is being carried out
    bool handlersInstalled;               // the signal handlers are in place
    int wakeRead;                         // read end of the wake-up pipe, -1 if none
    int wakeWrite;                        // write end, written by the signal handlers
};

static ProcessState process = {0, 0, 0, 0, 0, nullptr, nullptr, nullptr, false, 0, false, -1, -1};

// Every signal whose default action would end the program: by default each
// would leave the chip powered, the terminal raw and a temporary file
// behind. SIGQUIT (Ctrl-\ on a terminal) is one of them. The faults of the
// program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS)
// cannot be resumed from and keep their defaults; so does SIGPROF, which a
// profiler takes for itself.
static const int terminationSignals[] = {
    SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
    SIGVTALRM, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

static void wakeUp() {
    if (process.wakeWrite >= 0) {
        char byte = 0;
        ssize_t ignored = write(process.wakeWrite, &byte, 1);
        (void)ignored;  // a full pipe already wakes the wait
    }
}

// The handlers keep errno as they found it: the code they interrupt may be
// about to read it.
static void onTerminationSignal(int signal) {
    int saved = errno;
    // The handlers run with every termination signal blocked, so no other
    // one comes between the read and the write.
    if (process.requested == 0) {
        process.signalNumber = signal;
    }
    process.requested = process.requested < 2 ? process.requested + 1 : 2;
    wakeUp();
    errno = saved;
}

static void onStopSignal(int) {
    int saved = errno;
    process.stopRequested = 1;
    wakeUp();
    errno = saved;
}

// A continue that comes while a stop is still held back (the chip was busy)
// answers that stop: the program must not stop later and wait for another.
static void onContinueSignal(int) {
    int saved = errno;
    if (!process.stopping) {
        process.stopRequested = 0;
    }
    process.continued = 1;
    wakeUp();
    errno = saved;
}

static void setHandler(int signal, void (*handler)(int), const sigset_t& mask) {
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_mask = mask;
    action.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns EINTR
    sigaction(signal, &action, nullptr);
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
    sigset_t mask;
    sigemptyset(&mask);
    for (int signal : terminationSignals) {
        sigaddset(&mask, signal);
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        sigaddset(&mask, signal);
    }
    sigaddset(&mask, SIGTSTP);
    sigaddset(&mask, SIGCONT);
    for (int signal : terminationSignals) {
        setHandler(signal, onTerminationSignal, mask);
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        setHandler(signal, onTerminationSignal, mask);
    }
    setHandler(SIGTSTP, onStopSignal, mask);
    setHandler(SIGCONT, onContinueSignal, mask);
    // Output to a closed pipe fails with EPIPE, and a write past the file
    // size limit with EFBIG, instead of killing the program: both are
    // reported as the failures they are.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

int processWakeDescriptor() {
    return process.wakeRead;
}

[[noreturn]] void processExit(uint8_t code) {
    if (process.acting) {
        consoleEndLine();  // the shell's prompt starts on a line of its own
    }
    terminalRestore();
    exit(code);
}

void processSetTerminationHandler(void (*handler)()) {
    process.handler = handler;
    processInstallSignalHandlers();
}

uint8_t processTerminationSignal() {
    return static_cast<uint8_t>(process.signalNumber);
}

void processSetStopHandlers(bool (*park)(bool idle), void (*resume)()) {
    process.park = park;
    process.resume = resume;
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

// The stop itself: the default action of SIGTSTP, so that the shell sees
// the job stopped as by Ctrl-Z. In a process group that no shell can resume
// (an orphaned one) the system ignores it, and the program just goes on.
static void stopHere() {
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    struct sigaction ours;
    sigaction(SIGTSTP, &fallback, &ours);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &ours, nullptr);
}

static void actOnStop(bool idle) {
    if (!process.stopRequested || process.acting || process.stopping) {
        return;
    }
    process.stopping = 1;  // park's and resume's own waits land here
    if (process.park != nullptr && !process.park(idle)) {
        process.stopping = 0;
        return;
    }
    process.stopRequested = 0;
    terminalRestore();  // the shell reports the stop on a line of its own
    stopHere();
    process.continued = 0;
    if (process.requested) {
        actOnRequest();  // continued only to end (a shell that exits sends SIGHUP, SIGCONT)
    }
    terminalResume();
    if (process.resume != nullptr) {
        process.resume();
    }
    process.stopping = 0;
}

// Stopped and continued from outside (SIGSTOP, or a stop signal's default
// action): the shell may have put the terminal back into line mode.
static void actOnContinue() {
    if (process.continued && !process.acting && !process.stopping) {
        process.continued = 0;
        terminalResume();
    }
}

static void actOnWaitingRequests(bool idle) {
    if (process.deferDepth != 0) {
        return;
    }
    if (process.requested) {
        actOnRequest();
    }
    actOnStop(idle);
    actOnContinue();
}

void processDrainWake() {
    char bytes[16];
    while (process.wakeRead >= 0 && read(process.wakeRead, bytes, sizeof bytes) > 0) {
    }
    actOnWaitingRequests(true);
}

void processDeferTermination() {
    ++process.deferDepth;
}

void processAllowTermination() {
    if (process.deferDepth > 0) {
        --process.deferDepth;
    }
    actOnWaitingRequests(false);
}

void processPollTermination() {
    actOnWaitingRequests(false);
}

void processPollIdle() {
    actOnWaitingRequests(true);
}

bool processTerminationRepeated() {
    return process.requested >= 2;
}
