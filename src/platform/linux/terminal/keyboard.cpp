#include "platform/keyboard.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/terminal/key_decode.h"
#include "platform/linux/terminal/terminal.h"
#include "platform/process.h"
#include "platform/result.h"

// How long after the last byte read an ESC (or an unfinished sequence) at
// the end of the input is still taken for the start of a key sequence. A
// terminal sends a sequence in one piece; a person cannot type ESC and '['
// this fast.
static constexpr int64_t sequenceWaitNs = int64_t{30} * 1000000;

constexpr uint32_t pendingBytesSize = 64;  // bytes read ahead of decoding
constexpr uint32_t keyQueueSize = 16;      // keys decided but not yet taken

// Standard input, read byte by byte as it comes. Bytes are first decided
// into keys and then queued, so that a key that keyboardPeek has reported is
// the very key keyboardWait returns, even if more bytes came in between.
struct KeyboardState {
    uint8_t pending[pendingBytesSize];  // bytes read and not yet decided
    uint32_t pendingCount;              // bytes in pending
    KeyPress queue[keyQueueSize];       // decided keys, a ring
    uint32_t queueHead;                 // index of the oldest key
    uint32_t queueCount;                // keys in the queue
    bool inputEnded;                    // input is closed: no byte will come
    int64_t lastInputNs;                // CLOCK_MONOTONIC of the last read that brought bytes, ns
};

static KeyboardState keyboard;

static int64_t monotonicNs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// What is left of the sequence wait after the last byte read, in whole
// milliseconds rounded up; 0 once it is over.
static int sequenceWaitLeftMs() {
    int64_t left = sequenceWaitNs - (monotonicNs() - keyboard.lastInputNs);
    return left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
}

// Waits up to timeoutMs (-1: as long as it takes) for input and appends what
// is there to pending. False when no byte came. A termination request that
// arrives meanwhile is acted on here.
static bool readInput(int timeoutMs) {
    if (keyboard.pendingCount == pendingBytesSize) {
        return false;  // a read of 0 bytes would look like the end of input
    }
    for (;;) {
        int wake = processWakeDescriptor();
        struct pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {wake, POLLIN, 0}};
        int count = poll(ready, wake >= 0 ? 2 : 1, timeoutMs);
        if (count < 0 && errno == EINTR) {
            processPollTermination();
            continue;
        }
        if (count <= 0) {
            return false;
        }
        if (wake >= 0 && ready[1].revents != 0) {
            processDrainWake();
            processPollTermination();
            if (ready[0].revents == 0) {
                continue;
            }
        }
        ssize_t got = read(STDIN_FILENO, keyboard.pending + keyboard.pendingCount,
                           pendingBytesSize - keyboard.pendingCount);
        if (got > 0) {
            keyboard.pendingCount += static_cast<uint32_t>(got);
            keyboard.lastInputNs = monotonicNs();
            return true;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            processPollTermination();
            if (timeoutMs == 0) {
                return false;
            }
            continue;
        }
        // End of a pipe or file, a hung-up terminal, or no input at all.
        keyboard.inputEnded = true;
        return false;
    }
}

static void queueKey(KeyPress key) {
    keyboard.queue[(keyboard.queueHead + keyboard.queueCount) % keyQueueSize] = key;
    ++keyboard.queueCount;
}

// How far decidePending may wait for the rest of a key sequence.
enum class SequenceWait : uint8_t {
    any,         // for any ESC or unfinished sequence at the end of the bytes
    loneEscape,  // only for bytes that would otherwise be decided as Esc
};

// Decides the pending bytes into keys while there is room in the queue.
// An ESC or an unfinished sequence at the end of the bytes is decided on
// once no byte has come for the sequence wait. Bytes that have come in the
// meantime are always read first and join it. The wait runs from the read
// that brought the last bytes, as the moment they arrived is not known;
// what is left of it is slept through for any sequence with
// SequenceWait::any. With SequenceWait::loneEscape it is slept through
// only where the bytes would be decided as Esc: a look between pages then
// decides an Esc that has come during the page at once (the wait is at
// most sequenceWaitNs, once per ESC, and a transfer that finds an Esc ends
// anyway), while an unfinished sequence, which can never be an Esc, is
// left undecided for a later call and costs the page loop nothing. A cursor
// key arrives in one piece, so its rest is there before the wait is over.
static void decidePending(SequenceWait wait) {
    while (keyboard.pendingCount > 0 && keyboard.queueCount < keyQueueSize) {
        KeyPress key;
        uint32_t used;
        if (decodeKey(keyboard.pending, keyboard.pendingCount, keyboard.inputEnded, &key, &used) ==
            KeyDecode::needMore) {
            if (readInput(0)) {
                continue;
            }
            int leftMs = keyboard.inputEnded ? 0 : sequenceWaitLeftMs();
            if (leftMs > 0) {
                decodeKey(keyboard.pending, keyboard.pendingCount, true, &key, &used);
                if (wait == SequenceWait::loneEscape && key.scanCode != scanEscape) {
                    return;
                }
                if (readInput(leftMs)) {
                    continue;
                }
            }
            decodeKey(keyboard.pending, keyboard.pendingCount, true, &key, &used);
        }
        queueKey(key);
        keyboard.pendingCount -= used;
        memmove(keyboard.pending, keyboard.pending + used, keyboard.pendingCount);
    }
}

Result keyboardWait(KeyPress* key) {
    terminalStartInput();
    for (;;) {
        decidePending(SequenceWait::any);
        if (keyboard.queueCount > 0) {
            *key = keyboard.queue[keyboard.queueHead];
            keyboard.queueHead = (keyboard.queueHead + 1) % keyQueueSize;
            --keyboard.queueCount;
            return resultOk;
        }
        if (keyboard.inputEnded) {
            return resultFailed;
        }
        readInput(-1);
    }
}

Result keyboardPeek(KeyPress* key) {
    terminalStartInput();
    decidePending(SequenceWait::loneEscape);
    if (keyboard.queueCount == 0 && !keyboard.inputEnded && readInput(0)) {
        decidePending(SequenceWait::loneEscape);
    }
    if (keyboard.queueCount == 0) {
        return resultFailed;
    }
    *key = keyboard.queue[keyboard.queueHead];
    return resultOk;
}

// Ctrl-C on a terminal is a signal (SIGINT): nothing to look for here, and
// standard input stays unread.
void keyboardLookForBreak() {}
