#include "doubles/doubles.h"

#include <signal.h>

#include <csetjmp>
#include <cstdlib>
#include <deque>

#include "app/program.h"
#include "cli/command_line.h"
#include "platform/output.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/result.h"
#include "platform/video.h"

namespace {

std::string captured;
bool recordClears;
void (*writeHook)(const uint8_t*, uint32_t);

std::deque<KeyPress> keys;
struct LateKey {
    uint32_t atPeek;  // the peek count from which the key waits
    KeyPress key;
};
std::deque<LateKey> lateKeys;
uint32_t peeks;

jmp_buf sessionEnd;
bool sessionRunning;
uint8_t sessionExitCode;
void (*terminationHandler)();
int deferDepth;
// A termination request as the program's signal handling marks one: the
// bench raises SIGTERM where a test armed it, and the request is acted on
// where the real process acts on it (the outermost allow, the polls).
volatile sig_atomic_t terminationRequests;  // requests not acted on: 0, 1, 2 or more
volatile sig_atomic_t terminationSignal;    // the signal of the first of them
bool actingOnTermination;
bool (*parkHandler)(bool idle);
void (*resumeHandler)();
uint32_t stopAtIdlePoll;  // 0: none armed
uint32_t idlePolls;
uint32_t stopsDone;
std::string outputCaptured[2];
uint8_t failingStream;  // the stream whose writes fail; 0: none  // the command line's standard output and standard error

// A late key is typed now, ahead of the keys the script types later.
void releaseLateKeys() {
    while (!lateKeys.empty() && peeks >= lateKeys.front().atPeek) {
        keys.push_front(lateKeys.front().key);
        lateKeys.pop_front();
    }
}

uint64_t heapAllocations;
uint64_t allocationsAtStart;
uint64_t sessionAllocations;

}  // namespace

KeyPress keyOf(uint8_t byte) {
    switch (byte) {
        case '\r':
        case '\n':
            return {scanEnter, 0x0D};
        case '\b':
        case 0x7F:
            return {scanBackspace, 0x08};
        case 0x1B:
            return {scanEscape, 0x1B};
        default:
            return {scanOther, byte};
    }
}

void consoleWrite(const uint8_t* bytes, uint32_t count) {
    captured.append(reinterpret_cast<const char*>(bytes), count);
    if (writeHook != nullptr) {
        writeHook(bytes, count);
    }
}

void consoleSetWriteHook(void (*hook)(const uint8_t*, uint32_t)) {
    writeHook = hook;
}

void videoClearScreen() {
    if (recordClears) {
        captured += "<CLS>";
    }
}

void consoleClearCapture() {
    captured.clear();
}

const std::string& consoleCaptured() {
    return captured;
}

void consoleRecordClears(bool on) {
    recordClears = on;
}

void keyboardScript(const std::string& bytes) {
    keys.clear();
    peeks = 0;
    for (unsigned char byte : bytes) {
        keys.push_back(keyOf(byte));
    }
}

void keyboardAppendKey(KeyPress key) {
    keys.push_back(key);
}

void keyboardArmLateKey(uint32_t atPeek, KeyPress key) {
    lateKeys.push_back({atPeek, key});
}

uint32_t keyboardKeysLeft() {
    return static_cast<uint32_t>(keys.size() + lateKeys.size());
}

Result keyboardWait(KeyPress* key) {
    if (keys.empty() && !lateKeys.empty()) {
        // Nothing else to do but wait: the late key arrives.
        keys.push_back(lateKeys.front().key);
        lateKeys.pop_front();
    }
    if (keys.empty()) {
        return resultFailed;
    }
    *key = keys.front();
    keys.pop_front();
    return resultOk;
}

Result keyboardPeek(KeyPress* key) {
    ++peeks;
    releaseLateKeys();
    if (keys.empty()) {
        return resultFailed;
    }
    *key = keys.front();
    return resultOk;
}

void keyboardLookForBreak() {}

void processExit(uint8_t code) {
    sessionAllocations = heapAllocations - allocationsAtStart;
    sessionExitCode = code;
    if (sessionRunning) {
        longjmp(sessionEnd, 1);
    }
    std::_Exit(code);
}

extern "C" void onTestTermination(int signal) {
    if (terminationRequests == 0) {
        terminationSignal = signal;
    }
    terminationRequests = terminationRequests + 1;
}

void processSetTerminationHandler(void (*handler)()) {
    terminationHandler = handler;
    struct sigaction action = {};
    action.sa_handler = onTestTermination;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
}

static void actOnTermination() {
    if (terminationRequests == 0 || deferDepth != 0 || actingOnTermination) {
        return;
    }
    actingOnTermination = true;
    if (terminationHandler != nullptr) {
        terminationHandler();
    }
    processExit(0);
}

void processSetStopHandlers(bool (*park)(bool), void (*resume)()) {
    parkHandler = park;
    resumeHandler = resume;
}

void processArmStop(uint32_t nthIdlePoll) {
    stopAtIdlePoll = nthIdlePoll;
}

uint32_t processStopsDone() {
    return stopsDone;
}

uint8_t processTerminationSignal() {
    return static_cast<uint8_t>(terminationSignal);
}

Result outputWrite(uint8_t stream, const char* bytes, uint32_t count) {
    if (stream == failingStream) {
        return resultFailed;  // a stream that is full or gone
    }
    (stream == outputErrors ? outputCaptured[1] : outputCaptured[0]).append(bytes, count);
    return resultOk;
}

void outputFailStream(uint8_t stream) {
    failingStream = stream;
}

bool outputIsTerminal(uint8_t) {
    return false;
}

static uint16_t outputWidth = 80;  // characters, what outputColumns answers

void outputSetColumns(uint16_t columns) {
    outputWidth = columns;
}

uint16_t outputColumns(uint8_t) {
    return outputWidth;
}

// What every session starts from. The setjmp that ends it stays in the
// caller, whose frame must outlive the jump.
static void beginSession() {
    consoleClearCapture();
    deferDepth = 0;
    terminationRequests = 0;
    terminationSignal = 0;
    actingOnTermination = false;
    idlePolls = 0;
    stopsDone = 0;
    sessionExitCode = 0xFF;
    sessionRunning = true;
    allocationsAtStart = heapAllocations;
}

CommandResult runCommandSession(const std::vector<std::string>& words) {
    std::vector<const char*> pointers;
    for (const std::string& word : words) {
        pointers.push_back(word.c_str());
    }
    for (std::string& stream : outputCaptured) {
        stream.clear();
        stream.reserve(1 << 16);  // so that capturing allocates nothing
    }
    keyboardScript("");
    beginSession();
    if (setjmp(sessionEnd) == 0) {
        runCommandLine("pagewright", static_cast<int>(pointers.size()), pointers.data());
    }
    sessionRunning = false;
    stopAtIdlePoll = 0;
    return {outputCaptured[0], outputCaptured[1], sessionExitCode, captured};
}

void processDeferTermination() {
    ++deferDepth;
}

void processAllowTermination() {
    --deferDepth;
    actOnTermination();
}

void processPollTermination() {
    actOnTermination();
}

void processPollIdle() {
    actOnTermination();
    if (stopAtIdlePoll != 0 && ++idlePolls >= stopAtIdlePoll && deferDepth == 0 && parkHandler != nullptr &&
        parkHandler(true)) {
        stopAtIdlePoll = 0;
        ++stopsDone;
        if (resumeHandler != nullptr) {
            resumeHandler();
        }
    }
}

bool processTerminationRepeated() {
    return terminationRequests >= 2;
}

SessionResult runSession(const std::string& script) {
    keyboardScript(script);
    beginSession();
    if (setjmp(sessionEnd) == 0) {
        runProgram();
    }
    sessionRunning = false;
    lateKeys.clear();
    stopAtIdlePoll = 0;
    return {captured, sessionExitCode};
}

void consoleReserve(size_t bytes) {
    captured.reserve(bytes);
}

uint64_t lastSessionAllocations() {
    return sessionAllocations;
}

// Every allocation of the test process is counted, so that a test can show
// that the program allocates nothing while it runs.
void* operator new(size_t size) {
    ++heapAllocations;
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    std::abort();
}

void* operator new[](size_t size) {
    return operator new(size);
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete[](void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, size_t) noexcept {
    std::free(block);
}

void operator delete[](void* block, size_t) noexcept {
    std::free(block);
}
