#include "platform/linux/terminal/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cstdlib>

// The settings of standard input and output as found at start, taken before
// either is changed: when both are the same terminal, both copies hold its
// original settings, so restoring them in any order puts it back as it was.
struct TerminalState {
    bool looked;              // standard input and output have been looked at
    bool inputIsTerminal;     // standard input is a terminal
    bool outputIsTerminal;    // standard output is a terminal
    bool inputStarted;        // terminalStartInput has run
    bool outputStarted;       // terminalStartOutput has run
    bool inputChanged;        // input settings were changed: restore savedInput
    bool outputChanged;       // output settings were changed: restore savedOutput
    struct termios savedInput;   // standard input's settings at start
    struct termios savedOutput;  // standard output's settings at start
};

static TerminalState terminal;

static void restoreAtExit() {
    terminalRestore();
}

static void lookAtTerminal() {
    if (terminal.looked) {
        return;
    }
    terminal.looked = true;
    terminal.inputIsTerminal = tcgetattr(STDIN_FILENO, &terminal.savedInput) == 0;
    terminal.outputIsTerminal = tcgetattr(STDOUT_FILENO, &terminal.savedOutput) == 0;
    // Every way out passes here: exit() from anywhere, the end of main, and
    // the termination signals, whose handling ends in exit().
    atexit(restoreAtExit);
    processInstallSignalHandlers();
}

// Every byte as typed, without echo and without waiting for a line. ISIG
// stays on, so Ctrl-C still asks the program to end through SIGINT, and
// Ctrl-Z to stop through SIGTSTP.
static void makeInputRaw() {
    struct termios settings;
    if (!terminal.inputIsTerminal || tcgetattr(STDIN_FILENO, &settings) != 0) {
        return;
    }
    settings.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
    settings.c_iflag &= ~(ICRNL | INLCR | IGNCR | ISTRIP | IXON | BRKINT | PARMRK | INPCK);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0) {
        terminal.inputChanged = true;
    }
}

// Bytes reach the screen exactly as written: the program writes its own
// LF-then-CR line breaks.
static void makeOutputRaw() {
    struct termios settings;
    if (!terminal.outputIsTerminal || tcgetattr(STDOUT_FILENO, &settings) != 0) {
        return;
    }
    settings.c_oflag &= ~OPOST;
    if (tcsetattr(STDOUT_FILENO, TCSANOW, &settings) == 0) {
        terminal.outputChanged = true;
    }
}

void terminalStartInput() {
    if (terminal.inputStarted) {
        return;
    }
    lookAtTerminal();
    terminal.inputStarted = true;
    makeInputRaw();
}

void terminalStartOutput() {
    if (terminal.outputStarted) {
        return;
    }
    lookAtTerminal();
    terminal.outputStarted = true;
    makeOutputRaw();
}

bool terminalOutputIsTerminal() {
    lookAtTerminal();
    return terminal.outputIsTerminal;
}

// Once restored, the terminal stays as it was found: the started flags stay
// set, so output written on the way out does not make it raw again. Only
// terminalResume, after a stop, sets it up again.
void terminalRestore() {
    if (terminal.outputChanged) {
        tcsetattr(STDOUT_FILENO, TCSANOW, &terminal.savedOutput);
        terminal.outputChanged = false;
    }
    if (terminal.inputChanged) {
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal.savedInput);
        terminal.inputChanged = false;
    }
}

// The output side first, as at start: the keyboard is read only after it.
void terminalResume() {
    if (terminal.outputStarted) {
        makeOutputRaw();
    }
    if (terminal.inputStarted) {
        makeInputRaw();
    }
}
