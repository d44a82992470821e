#include "app/program.h"

#include "app/console_text.h"
#include "app/identify_keys.h"
#include "app/transfer_keys.h"
#include "chip/commands.h"
#include "config/config.h"
#include "link/delay.h"
#include "link/port_lines.h"
#include "link/spi.h"
#include "ops/port_loss.h"
#include "ops/run_state.h"
#include "ops/transfer_files.h"
#include "platform/ports.h"
#include "platform/process.h"
#include "platform/result.h"
#include "platform/video.h"

static const char menuText[] =
    "\n\r"
    "**************************************************\n\r"
    "*   Pagewright (X25XXX series) V1.01             *\n\r"
    "*       >>> RUN FROM REAL MODE DOS ONLY! <<<     *\n\r"
    "**************************************************\n\r"
    "\n\rPress:\n\r\n\r"
    "1 - Get ID code (release from power down) (Cmd ABh)\n\r"
    "2 - Get Manufacturer / Device ID codes (Cmd 90h)\n\r"
    "3 - Jedec Standard Get Manufacturer / Memory Type / Capacity codes (Cmd 9Fh)\n\r"
    "4 - Read entire contents of EEPROM and save to a file\n\r"
    "5 - Write a file to EEPROM\n\r"
    "6 - Verify that the EEPROM contents match a file\n\r"
    "7 - Erase entire EEPROM (command C7h)\n\r"
    "8 - Check that EEPROM is completely erased\n\r"
    "9 - Read Status Register\n\r"
    "0 - Write Status Register (protection bits)\n\r"
    "Q - Quit.\n\r"
    "\n\r";

// Every record starts the run in its initial state; the menu looks at keys.
static void initProgramState() {
    resetRunState();
    keysIgnored = false;
}

// Ended from outside (a termination signal): the chip is left deselected
// with ENABLE off, and no half-made file is left behind.
[[noreturn]] static void terminateProgram() {
    makeLinesSafe();
    closeDataFile();
    processExit(0);
}

void showMenu() {
    videoClearScreen();
    printText(menuText);
}

// Part of the end frames, right after they switch ENABLE off: says why, when
// the port has stopped answering. lostEarlier: it had stopped before that
// switch, so the command was cut off and showed no outcome of its own;
// otherwise it stopped at the switch itself, after the command had ended
// with its outcome, and all that is not known is whether ENABLE went off.
static void reportPortLoss(bool lostEarlier) {
    if (!portsFailed()) {
        return;
    }
    printText("\n\r\n\r");
    printText(portsError());
    printText(lostEarlier ? "\n\rThe command was stopped and its result is not to be trusted."
                          : "\n\rThe command had ended before that, but ENABLE may have been"
                            " left on.");
    printText(" Check that the port's card or dock is in place, then start the program again.");
}

// Whether the port was lost before ENABLE is switched off or by that switch
// decides what the frame says of it.
void endCommand() {
    bool lostEarlier = portsFailed();
    enableOff();
    reportPortLoss(lostEarlier);
    printText("\n\r\n\rPress a key.\n\r");
    waitKey();
}

void abortCommand() {
    bool lostEarlier = portsFailed();
    enableOff();
    reportPortLoss(lostEarlier);
    printText("\n\r\n\rAborted... Press a key");
    waitKey();  // the Esc that stopped the transfer
    waitKey();
}

void quitProgram() {
    processExit(0);
}

void endOfInput() {
    terminateProgram();
}

static bool runCommand(uint8_t character) {
    switch (character) {
        case '1':
            showSignature();
            return true;
        case '2':
            showManufacturerDevice();
            return true;
        case '3':
            showJedecId();
            return true;
        case '4':
            readChipToFile();
            return true;
        case '5':
            writeFileToChip();
            return true;
        case '6':
            verifyChipAgainstFile();
            return true;
        case '7':
            eraseWholeChip();
            return true;
        case '8':
            checkChipErased();
            return true;
        case '9':
            showStatus();
            return true;
        case '0':
            enterStatus();
            return true;
        case 'q':
            quitProgram();
        default:
            return false;
    }
}

void runProgram() {
    initProgramState();
    processSetTerminationHandler(terminateProgram);
    processSetStopHandlers(parkLines, [] { resumeLines(); });
    calibrateDelay();
    printText("Loading config file... ");
    if (loadConfig(configFileName, configText, configTextSize) != resultOk) {
        printText("\n\rCant find file: spiconf.txt\n\r");
        processExit(0);
    }
    if (parseConfig() != resultOk) {
        printText("\n\rspiconf.txt structure is bad!\n\r");
        processExit(0);
    }
    printText("OK ");
    if (startLines() != resultOk) {
        printText("\n\r");
        printText(portsError());
        printText("\n\r");
        processExit(0);
    }
    for (;;) {
        showMenu();
        while (!runCommand(waitKey().character)) {
        }
    }
}
