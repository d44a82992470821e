// The BIOS's screen and keyboard: the screen's bytes go to standard output,
// keys come from standard input, decoded as pagewright-sim decodes them and
// given the scan codes of a US keyboard. The termination signals are the
// PC's Ctrl-Break.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "emulated_pc/pc.h"
#include "platform/linux/terminal/key_decode.h"

namespace {

constexpr int sequenceWaitMs = 30;  // after an ESC, for the rest of a key sequence
constexpr uint32_t pendingSize = 64;
constexpr uint32_t queueSize = 16;

struct BiosKey {
    uint8_t scanCode;
    uint8_t character;
};

struct Keyboard {
    uint8_t pending[pendingSize];  // bytes read and not yet decided
    uint32_t pendingCount;
    BiosKey queue[queueSize];      // the BIOS keyboard buffer, a ring
    uint32_t head;
    uint32_t count;
    bool inputIsTerminal;
    bool outputIsTerminal;
    bool inputChanged;
    bool outputChanged;
    termios savedInput;
    termios savedOutput;
    int wakeRead;   // written by the signal handler, so a wait for input ends
    int wakeWrite;
};

Keyboard keyboard = {};
volatile sig_atomic_t signalled = 0;  // termination signals received
sig_atomic_t signalsTaken = 0;         // of those, the ones acted on
bool endKeyGiven = false;              // the Ctrl-Break key for the end of input was given

void onSignal(int) {
    signalled = signalled + 1;
    if (keyboard.wakeWrite >= 0) {
        char byte = 0;
        ssize_t ignored = write(keyboard.wakeWrite, &byte, 1);
        (void)ignored;
    }
}

// Scan codes of the US layout by character (set 1, as the BIOS reports them).
uint8_t scanCodeOf(uint8_t c) {
    static const char rowDigits[] = "1234567890-=";
    static const char rowQ[] = "qwertyuiop[]";
    static const char rowA[] = "asdfghjkl;'`";
    static const char rowZ[] = "zxcvbnm,./";
    static const char shiftedDigits[] = "!@#$%^&*()_+";
    static const char shiftedQ[] = "QWERTYUIOP{}";
    static const char shiftedA[] = "ASDFGHJKL:\"~";
    static const char shiftedZ[] = "ZXCVBNM<>?";
    auto is = [c](char key) { return c == static_cast<uint8_t>(key); };
    if (c == ' ') {
        return 0x39;
    }
    if (c == '\t') {
        return 0x0F;
    }
    if (c == '\\' || c == '|') {
        return 0x2B;
    }
    if (c >= 1 && c <= 26) {
        return scanCodeOf(static_cast<uint8_t>('a' + c - 1));  // Ctrl and a letter
    }
    for (int i = 0; rowDigits[i]; ++i) {
        if (is(rowDigits[i]) || is(shiftedDigits[i])) {
            return static_cast<uint8_t>(0x02 + i);
        }
    }
    for (int i = 0; rowQ[i]; ++i) {
        if (is(rowQ[i]) || is(shiftedQ[i])) {
            return static_cast<uint8_t>(0x10 + i);
        }
    }
    for (int i = 0; rowA[i]; ++i) {
        if (is(rowA[i]) || is(shiftedA[i])) {
            return static_cast<uint8_t>(0x1E + i);
        }
    }
    for (int i = 0; rowZ[i]; ++i) {
        if (is(rowZ[i]) || is(shiftedZ[i])) {
            return static_cast<uint8_t>(0x2C + i);
        }
    }
    return 0;  // no key of its own (a character typed by its code)
}

// The scan code of a key sequence: cursor, editing and function keys, and
// Alt with a key.
uint8_t sequenceScanCode(const uint8_t* bytes, uint32_t used) {
    if (used == 2 && bytes[0] == 0x1B && bytes[1] != '[' && bytes[1] != 'O') {
        return scanCodeOf(bytes[1]);  // Alt with a key: its scan code, no character
    }
    if (used < 3) {
        return 0;
    }
    uint8_t last = bytes[used - 1];
    switch (last) {
        case 'A': return bytes[1] == '[' && used == 4 && bytes[2] == '[' ? 0x3B : 0x48;
        case 'B': return bytes[1] == '[' && used == 4 && bytes[2] == '[' ? 0x3C : 0x50;
        case 'C': return bytes[1] == '[' && used == 4 && bytes[2] == '[' ? 0x3D : 0x4D;
        case 'D': return bytes[1] == '[' && used == 4 && bytes[2] == '[' ? 0x3E : 0x4B;
        case 'E': return bytes[2] == '[' ? 0x3F : 0x4C;
        case 'H': return 0x47;
        case 'F': return 0x4F;
        case 'P': return 0x3B;
        case 'Q': return 0x3C;
        case 'R': return 0x3D;
        case 'S': return 0x3E;
        default: break;
    }
    if (last != '~') {
        return 0;
    }
    int number = atoi(reinterpret_cast<const char*>(bytes + 2));
    switch (number) {
        case 1: case 7: return 0x47;   // Home
        case 2: return 0x52;           // Insert
        case 3: return 0x53;           // Delete
        case 4: case 8: return 0x4F;   // End
        case 5: return 0x49;           // Page Up
        case 6: return 0x51;           // Page Down
        case 11: case 12: case 13: case 14: case 15: return static_cast<uint8_t>(0x3B + number - 11);
        case 17: case 18: case 19: case 20: case 21: return static_cast<uint8_t>(0x40 + number - 17);
        case 23: return 0x85;          // F11
        case 24: return 0x86;          // F12
        default: return 0;
    }
}

// Waits up to timeoutMs (-1: as long as it takes) for input; false when no
// byte came (also at the end of input and on a signal).
bool readInput(int timeoutMs) {
    if (keyboard.pendingCount == pendingSize || pc.inputEnded) {
        return false;
    }
    for (;;) {
        if (signalled) {
            return false;
        }
        struct pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {keyboard.wakeRead, POLLIN, 0}};
        int count = poll(ready, keyboard.wakeRead >= 0 ? 2 : 1, timeoutMs);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        if (keyboard.wakeRead >= 0 && ready[1].revents != 0 && ready[0].revents == 0) {
            return false;
        }
        ssize_t got = read(STDIN_FILENO, keyboard.pending + keyboard.pendingCount,
                           pendingSize - keyboard.pendingCount);
        if (got > 0) {
            keyboard.pendingCount += static_cast<uint32_t>(got);
            return true;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (timeoutMs == 0) {
                return false;
            }
            continue;
        }
        pc.inputEnded = true;
        return false;
    }
}

void decidePending() {
    while (keyboard.pendingCount > 0 && keyboard.count < queueSize) {
        KeyPress key;
        uint32_t used;
        if (decodeKey(keyboard.pending, keyboard.pendingCount, pc.inputEnded, &key, &used) ==
            KeyDecode::needMore) {
            if (readInput(sequenceWaitMs)) {
                continue;
            }
            decodeKey(keyboard.pending, keyboard.pendingCount, true, &key, &used);
        }
        BiosKey bios = {key.scanCode, key.character};
        if (key.scanCode == scanOther && key.character == 0x03) {
            // Ctrl-C as a byte (from a pipe; a terminal sends SIGINT): no
            // scan code, so that the program takes it as the character
            // alone, as pagewright-sim does, and not as the PC's Ctrl-C.
            bios.scanCode = 0x00;
        } else if (key.scanCode == scanOther) {
            bios.scanCode = key.character != 0 ? scanCodeOf(key.character)
                                               : sequenceScanCode(keyboard.pending, used);
        }
        keyboard.queue[(keyboard.head + keyboard.count) % queueSize] = bios;
        ++keyboard.count;
        keyboard.pendingCount -= used;
        memmove(keyboard.pending, keyboard.pending + used, keyboard.pendingCount);
    }
}

void queueKey(BiosKey key) {
    if (keyboard.count < queueSize) {
        keyboard.queue[(keyboard.head + keyboard.count) % queueSize] = key;
        ++keyboard.count;
    }
}

// A termination signal is the PC's Ctrl-Break: the BIOS puts the key 0000h
// into the buffer and DOS calls the program's Ctrl-Break handler at its next
// call. The second one is a Ctrl-Break too, as a user's second press is (a
// program may wait for something after the first); a third ends the run, so
// that a program that never looks at its keyboard can still be stopped.
// Keys typed before the signal came are in the buffer before its Ctrl-Break.
void takeTypedAhead() {
    struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
    if (keyboard.pendingCount < pendingSize && !pc.inputEnded && poll(&ready, 1, 0) == 1 &&
        (ready.revents & POLLIN) != 0) {
        ssize_t got = read(STDIN_FILENO, keyboard.pending + keyboard.pendingCount,
                           pendingSize - keyboard.pendingCount);
        if (got > 0) {
            keyboard.pendingCount += static_cast<uint32_t>(got);
        }
    }
    decidePending();
}

void noteSignal() {
    if (signalled > signalsTaken) {
        takeTypedAhead();
        ++signalsTaken;
        if (signalsTaken > 2) {
            dosTerminate(0);
            return;
        }
        queueKey({0x00, 0x00});
        pc.breakRequested = true;
    }
}

void setKeyRegisters(const BiosKey& key) {
    setReg(UC_X86_REG_AX, static_cast<uint32_t>(key.scanCode) << 8 | key.character);
}

void setZero(bool set) {
    uint32_t flags = reg(UC_X86_REG_EFLAGS);
    setReg(UC_X86_REG_EFLAGS, set ? flags | 0x40u : flags & ~0x40u);
}

// Waits for a key and takes it from the buffer; false when the run ended
// meanwhile.
bool waitForKey(BiosKey* key) {
    for (;;) {
        noteSignal();
        if (pc.ended) {
            return false;
        }
        decidePending();
        if (keyboard.count > 0) {
            *key = keyboard.queue[keyboard.head];
            keyboard.head = (keyboard.head + 1) % queueSize;
            --keyboard.count;
            return true;
        }
        if (pc.inputEnded) {
            // No key will ever come: the program is given Ctrl-Break
            // (0000h) to end on, once; a program that waits on after
            // it is switched off.
            if (endKeyGiven) {
                dosTerminate(0);
                return false;
            }
            endKeyGiven = true;
            *key = {0x00, 0x00};
            return true;
        }
        readInput(-1);
    }
}

// The oldest key in the buffer, left there; nullptr when none waits.
const BiosKey* oldestKey() {
    decidePending();
    if (keyboard.count == 0 && readInput(0)) {
        decidePending();
    }
    noteSignal();
    return keyboard.count > 0 ? &keyboard.queue[keyboard.head] : nullptr;
}

}  // namespace

void keyboardStart() {
    keyboard.wakeRead = keyboard.wakeWrite = -1;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        keyboard.wakeRead = ends[0];
        keyboard.wakeWrite = ends[1];
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaction(number, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    keyboard.inputIsTerminal = tcgetattr(STDIN_FILENO, &keyboard.savedInput) == 0;
    keyboard.outputIsTerminal = tcgetattr(STDOUT_FILENO, &keyboard.savedOutput) == 0;
    atexit(keyboardRestore);
    if (keyboard.inputIsTerminal) {
        termios settings = keyboard.savedInput;
        // Every byte as typed, without echo; ISIG stays on, so Ctrl-C is the
        // PC's Ctrl-Break.
        settings.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
        settings.c_iflag &= ~(ICRNL | INLCR | IGNCR | ISTRIP | IXON | BRKINT | PARMRK | INPCK);
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        keyboard.inputChanged = tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0;
    }
    if (keyboard.outputIsTerminal) {
        termios settings;
        tcgetattr(STDOUT_FILENO, &settings);
        settings.c_oflag &= ~OPOST;  // the program writes its own line breaks
        keyboard.outputChanged = tcsetattr(STDOUT_FILENO, TCSANOW, &settings) == 0;
    }
}

void keyboardRestore() {
    if (keyboard.outputChanged) {
        tcsetattr(STDOUT_FILENO, TCSANOW, &keyboard.savedOutput);
        keyboard.outputChanged = false;
    }
    if (keyboard.inputChanged) {
        tcsetattr(STDIN_FILENO, TCSANOW, &keyboard.savedInput);
        keyboard.inputChanged = false;
    }
}

// Between slices of the run: a signal becomes a Ctrl-Break.
void keyboardPoll() {
    noteSignal();
}

void screenWrite(const uint8_t* bytes, uint32_t count) {
    while (count > 0) {
        ssize_t written = write(STDOUT_FILENO, bytes, count);
        if (written > 0) {
            bytes += written;
            count -= static_cast<uint32_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            struct pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
            poll(&ready, 1, -1);
        } else {
            return;  // the screen is gone
        }
    }
}

// Interrupt 10h: mode set clears the screen (on a terminal: erase and home,
// the bytes pagewright-sim writes; into a pipe or file nothing); teletype
// output writes a character; the mode and cursor are reported as 80 x 25.
void biosVideo() {
    uint32_t ax = reg(UC_X86_REG_AX);
    switch (ax >> 8 & 0xFF) {
        case 0x00:
            if (keyboard.outputIsTerminal) {
                static const uint8_t clearAndHome[] = {0x1B, '[', '2', 'J', 0x1B, '[', 'H'};
                screenWrite(clearAndHome, sizeof clearAndHome);
            }
            writeByte(0x449, static_cast<uint8_t>(ax & 0x7F));
            break;
        case 0x0E: {
            uint8_t character = static_cast<uint8_t>(ax);
            screenWrite(&character, 1);
            break;
        }
        case 0x0F:
            setReg(UC_X86_REG_AX, 80u << 8 | readByte(0x449));
            setReg(UC_X86_REG_BX, reg(UC_X86_REG_BX) & 0xFF);
            break;
        case 0x03:
            setReg(UC_X86_REG_CX, 0x0607);
            setReg(UC_X86_REG_DX, 0);
            break;
        default:
            break;
    }
}

// Interrupt 16h, functions 00h/10h (wait for a key) and 01h/11h (report a
// waiting key, ZF set when none), 02h (shift state: none).
void biosKeyboard() {
    uint8_t function = static_cast<uint8_t>(reg(UC_X86_REG_AX) >> 8);
    switch (function) {
        case 0x00:
        case 0x10: {
            BiosKey key;
            if (waitForKey(&key)) {
                setKeyRegisters(key);
            }
            return;
        }
        case 0x01:
        case 0x11: {
            const BiosKey* key = oldestKey();
            if (key == nullptr) {
                setZero(true);
                return;
            }
            setKeyRegisters(*key);
            setZero(false);
            return;
        }
        case 0x02:
        case 0x12:
            setReg(UC_X86_REG_AX, reg(UC_X86_REG_AX) & 0xFF00);
            return;
        default:
            return;
    }
}

// DOS, acting on a Ctrl-Break at a console call, reads it from the
// keyboard as its console driver's ^C: the oldest Ctrl-Break key (0000h)
// leaves the buffer, so that the program does not find the same press there.
void biosTakeBreakKey() {
    for (uint32_t i = 0; i < keyboard.count; ++i) {
        const BiosKey& key = keyboard.queue[(keyboard.head + i) % queueSize];
        if (key.scanCode == 0 && key.character == 0) {
            for (uint32_t j = i; j + 1 < keyboard.count; ++j) {
                keyboard.queue[(keyboard.head + j) % queueSize] = keyboard.queue[(keyboard.head + j + 1) % queueSize];
            }
            --keyboard.count;
            return;
        }
    }
}

// DOS's console driver reads the keyboard through the BIOS too.
bool biosKeyWaiting(uint8_t* character) {
    const BiosKey* key = oldestKey();
    if (key == nullptr) {
        return false;
    }
    *character = key->character;
    return true;
}

uint8_t biosTakeKey() {
    BiosKey key = {0, 0};
    waitForKey(&key);
    return key.character;
}
