#include "app/transfer_keys.h"

#include "app/console_text.h"
#include "app/program.h"
#include "chip/commands.h"
#include "link/spi.h"
#include "ops/port_loss.h"
#include "ops/transfer_files.h"
#include "ops/transfers.h"
#include "platform/ports.h"
#include "platform/result.h"

static const char fileErrorText[] = "\n\r\n\rFILE ERROR!\n\r";
static const char timedOutText[] = "\n\r\n\rERROR! Timed out waiting for EEPROM\n\r\n\r";

// ENABLE on, the signature read and looked up in the configuration's table,
// with the menu's recognition line.
static bool recognizeChip() {
    enableOn();
    printText("EEPROM ID byte(s): ");
    readSignature();
    if (portsFailed()) {
        return false;  // no signature came; the end frame says why
    }
    printIdBytes(1);
    const ChipEntry* entry = findChipEntry(idBytes.bytes[0]);
    if (entry == nullptr) {
        printText("- Not recognized by config file\n\r");
        return false;
    }
    chipCapacity = entry->pages;
    printText("- Recognized by config file as EEPROM size: ");
    printText(entry->label);
    return true;
}

// A chip with protection bits set would ignore the programs or the erase
// and still look as if it had done them; it is refused before either is
// sent, with the status register shown. The chip stays untouched.
static bool refusedAsProtected() {
    uint8_t guard = chipWriteGuard();
    if (portsFailed()) {
        endCommand();  // no status came; the frame says why
        return true;
    }
    if (guard == guardClear) {
        return false;
    }
    if (guard == guardNoAnswer) {
        printText("\n\r\n\rERROR! No answer from the EEPROM (status register reads FF)."
                  "\n\rCheck the chip in its socket and the adapter's cable and power.\n\r");
        endCommand();
        return true;
    }
    char value[3] = {0, 0, 0};
    hexByte(idBytes.bytes[0], value);
    printText("\n\r\n\rERROR! EEPROM is write-protected, status register: ");
    printText(value);
    printText("\n\rClear the protection bits with key 0 (value 00), then try again.\n\r");
    endCommand();
    return true;
}

static bool confirmed() {
    return waitKey().character == 'y';
}

// Ends a transfer with its last text; the data file, if one is still open,
// is closed first (closing is a no-op when none is). After a lost port the
// text cannot be trusted: the end frame says what happened instead.
static void finishTransfer(const char* text) {
    if (!transferLostPort()) {
        closeDataFile();
        printText(text);
    }
    endCommand();
}

// The menu's page loop: after every page the progress line shows it, a
// port that stopped answering ends the transfer, and a waiting Esc ends it
// through the abort frame, the data file (if any) closed first. Gives the
// step that ended the transfer, or stepPage when the loop itself ended it.
static TransferStep runTransfer() {
    for (;;) {
        const TransferStep step = transferStep();
        if (step == stepPortLost) {
            transferLostPort();
            endCommand();
            return stepPage;
        }
        if (step != stepPage) {
            return step;
        }
        showProgress(transferCounters.pageCounter);
        if (transferLostPort()) {
            endCommand();
            return stepPage;
        }
        if (keyboardEscapePending()) {
            closeDataFile();
            abortCommand();
            return stepPage;
        }
    }
}

// Asks for the name of the file the command moves data through.
static void promptDataFile() {
    promptFilename();
    dataFile.name = reinterpret_cast<const char*>(textEntry.bytes);
}

void readChipToFile() {
    printText("\n\rRead EEPROM data..\n\r\n\r");
    if (!recognizeChip()) {
        endCommand();
        return;
    }
    promptDataFile();
    printText("\n\r\n\rReading..\n\r\n\r");
    if (createDataFile() != resultOk) {
        finishTransfer(fileErrorText);
        return;
    }
    transferBegin(transferRead, chipPages(), chipPages() * pageSize);
    uint8_t step = runTransfer();
    if (step == stepDone) {
        finishTransfer("\rRead complete. Data saved.");
    } else if (step == stepFileError) {
        finishTransfer(fileErrorText);
    }
}

// The front part that write and verify share: recognition, for the write a
// chip that is not protected, the file name, and the source file opened and
// checked. On a failure the command has already ended through its frame.
static bool openSourceForTransfer(bool programming, uint32_t* fileSize, uint16_t* pagesNeeded) {
    if (!recognizeChip()) {
        endCommand();
        return false;
    }
    if (programming && refusedAsProtected()) {
        return false;
    }
    promptDataFile();
    uint8_t source = openSourceFile(fileSize, pagesNeeded);
    if (source == sourceOk) {
        return true;
    }
    if (source == sourceEmpty) {
        printText("\n\r\n\rERROR: Source file is empty!\n\r");
    } else if (source == sourceTooLarge) {
        printText("\n\r\n\rERROR: Source file is larger than EEPROM's capacity!\n\r");
    } else {
        printText(fileErrorText);
    }
    endCommand();
    return false;
}

// A whole page count: 0 stands for 65,536 pages.
static uint32_t wholePages(uint16_t pages) {
    return pages == 0 ? 65536u : pages;
}

void writeFileToChip() {
    printText("Write file to EEPROM? Press Y to confirm..\n\r\n\r");
    if (!confirmed()) {
        return;
    }
    uint32_t fileSize;
    uint16_t pagesNeeded;
    if (!openSourceForTransfer(true, &fileSize, &pagesNeeded)) {
        return;
    }
    printText("\n\r\n\rWriting..\n\r\n\r");
    transferBegin(transferWrite, wholePages(pagesNeeded), fileSize);
    uint8_t step = runTransfer();
    if (step == stepDone) {
        finishTransfer("\rWrite complete.        ");
    } else if (step == stepFileError) {
        finishTransfer(fileErrorText);
    } else if (step == stepTimedOut) {
        finishTransfer(timedOutText);
    }
}

void verifyChipAgainstFile() {
    printText("\n\rVerify EEPROM data..\n\r\n\r");
    uint32_t fileSize;
    uint16_t pagesNeeded;
    if (!openSourceForTransfer(false, &fileSize, &pagesNeeded)) {
        return;
    }
    printText("\n\r\n\rVerifying....\n\r\n\r");
    transferBegin(transferVerify, wholePages(pagesNeeded), fileSize);
    uint8_t step = runTransfer();
    if (step == stepDone) {
        finishTransfer("\rVerified OK            ");
    } else if (step == stepDiffers) {
        // Continues the progress line, as the address of the page it names.
        closeDataFile();
        printAddressText("Verify failed at address:00000000h", transferReport.firstDifference);
        endCommand();
    } else if (step == stepFileError) {
        finishTransfer(fileErrorText);
    }
}

void eraseWholeChip() {
    printText("Erase entire EEPROM? Press Y to confirm..\n\r\n\r");
    if (!confirmed()) {
        return;
    }
    enableOn();
    if (refusedAsProtected()) {
        return;
    }
    printText("Erasing entire EEPROM - Please wait, may take a while!");
    EraseResult result = eraseChip();
    if (portsFailed()) {
        endCommand();  // neither done nor timed out: out of reach, as the frame says
        return;
    }
    if (result == EraseResult::ok) {
        printText("\n\r\n\rErase operation complete.");
    } else if (result == EraseResult::escaped) {
        // The wait was given up, not the erase: the chip goes on until the
        // end frame switches ENABLE off, so it may be left half erased.
        printText("\n\r\n\rErase interrupted by Esc - the EEPROM may be only partly erased!\n\r");
    } else {
        printText(timedOutText);
    }
    endCommand();
}

void checkChipErased() {
    if (!recognizeChip()) {
        endCommand();
        return;
    }
    printText("\n\r\n\rChecking that EEPROM is fully erased (all bytes = 0FFh)\n\r\n\r");
    transferBegin(transferBlank, chipPages(), chipPages() * pageSize);
    uint8_t step = runTransfer();
    if (step == stepDone) {
        printText("\rConfirmed: EEPROM is erased");
        endCommand();
    } else if (step == stepDiffers) {
        printAddressText("\rFailed! Address:00000000h is not FFh", transferReport.firstDifference);
        endCommand();
    }
}
