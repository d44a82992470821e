#include "ops/transfers.h"

#include <cstring>

#include "app/console_text.h"
#include "app/program.h"
#include "chip/commands.h"
#include "link/spi.h"
#include "ops/port_loss.h"
#include "ops/transfer_files.h"
#include "platform/ports.h"
#include "platform/result.h"

static const char fileErrorText[] = "\n\r\n\rFILE ERROR!\n\r";
static const char timedOutText[] = "\n\r\n\rERROR! Timed out waiting for EEPROM\n\r\n\r";

// A chip with protection bits set would ignore the programs or the erase
// and still look as if it had done them; it is refused before either is
// sent, with the status register shown. The chip stays untouched.
static bool refusedAsProtected() {
    bool isProtected = writeProtected();
    if (portsFailed()) {
        endCommand();  // no status came; the frame says why
        return true;
    }
    if (!isProtected) {
        return false;
    }
    // No chip drives MISO (none in the socket, no power, or one in deep
    // power-down, which the erase does not wake): the line's pull-up reads
    // FFh, which no chip shows freshly powered (WEL and WIP set).
    if (idBytes.bytes[0] == 0xFF) {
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
    if (transferLostPort()) {
        return;
    }
    closeDataFile();
    printText(text);
    endCommand();
}

// After every page: the page counts as done, the progress line shows it,
// a port that stopped answering ends the transfer, and a waiting Esc ends
// it through the abort frame, the data file (if any) closed first.
static bool pageDoneAndEscaped() {
    ++transferCounters.pageCounter;
    showProgress(transferCounters.pageCounter);
    if (transferLostPort()) {
        return true;
    }
    if (!escapePending()) {
        return false;
    }
    closeDataFile();
    abortCommand();
    return true;
}

void readChipToFile() {
    TransferCounters& counters = transferCounters;
    printText("\n\rRead EEPROM data..\n\r\n\r");
    if (!recognizeChip()) {
        endCommand();
        return;
    }
    promptFilename();
    printText("\n\r\n\rReading..\n\r\n\r");
    if (createDataFile() != resultOk) {
        finishTransfer(fileErrorText);
        return;
    }
    counters.pageCounter = 0;
    for (;;) {
        counters.blockOffset = 0;
        for (;;) {
            readPage(counters.pageCounter);
            memcpy(&transferBuffer.bytes[counters.blockOffset], pageBuffer.bytes, pageSize);
            if (pageDoneAndEscaped()) {
                return;
            }
            if (counters.pageCounter == chipCapacity) {
                // The pages placed since the last full block: 1 to 128.
                uint32_t count = ((static_cast<uint32_t>(counters.pageCounter - 1) & 0x7F) + 1) *
                                 pageSize;
                if (writeFileBlock(count) != resultOk) {
                    finishTransfer(fileErrorText);
                    return;
                }
                finishTransfer(completeDataFile() == resultOk ? "\rRead complete. Data saved."
                                                              : fileErrorText);
                return;
            }
            counters.blockOffset = static_cast<uint16_t>(counters.blockOffset + pageSize);
            if (counters.blockOffset >= transferBufferSize) {
                break;
            }
        }
        if (writeFileBlock(transferBufferSize) != resultOk) {
            finishTransfer(fileErrorText);
            return;
        }
    }
}

// Fills the buffer with FFh and reads the next block over it, so that the
// bytes behind the end of the file are FFh.
static uint8_t loadNextBlock() {
    transferCounters.blockOffset = 0;
    fillTransferBuffer();
    return readFileBlock();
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
    promptFilename();
    if (openSourceFile(fileSize, pagesNeeded) != resultOk) {
        endCommand();
        return false;
    }
    return true;
}

void writeFileToChip() {
    TransferCounters& counters = transferCounters;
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
    counters.pageCounter = 0;
    for (;;) {
        if (loadNextBlock() != resultOk) {
            finishTransfer(fileErrorText);
            return;
        }
        do {
            if (programPage(counters.pageCounter, transferBuffer, counters.blockOffset) !=
                resultOk) {
                finishTransfer(timedOutText);
                return;
            }
            if (pageDoneAndEscaped()) {
                return;
            }
            if (counters.pageCounter == pagesNeeded) {
                finishTransfer("\rWrite complete.        ");
                return;
            }
            counters.blockOffset = static_cast<uint16_t>(counters.blockOffset + pageSize);
        } while (counters.blockOffset < transferBufferSize);
    }
}

void verifyChipAgainstFile() {
    TransferCounters& counters = transferCounters;
    printText("\n\rVerify EEPROM data..\n\r\n\r");
    uint32_t fileSize;
    uint16_t pagesNeeded;
    if (!openSourceForTransfer(false, &fileSize, &pagesNeeded)) {
        return;
    }
    counters.remainingCount = fileSize;
    printText("\n\r\n\rVerifying....\n\r\n\r");
    counters.addressCounter = 0;
    counters.pageCounter = 0;
    for (;;) {
        if (loadNextBlock() != resultOk) {
            finishTransfer(fileErrorText);
            return;
        }
        do {
            readPage(counters.pageCounter);
            if (transferLostPort()) {
                return;  // a difference now would be the lost port's
            }
            const uint8_t* expected = &transferBuffer.bytes[counters.blockOffset];
            for (uint16_t i = 0; i < pageSize; ++i) {
                if (expected[i] != pageBuffer.bytes[i]) {
                    closeDataFile();
                    printAddressText("Verify failed at address:00000000h", counters.addressCounter);
                    endCommand();
                    return;
                }
                ++counters.addressCounter;
                --counters.remainingCount;
                if (counters.remainingCount == 0) {
                    finishTransfer("\rVerified OK            ");
                    return;
                }
            }
            if (pageDoneAndEscaped()) {
                return;
            }
            counters.blockOffset = static_cast<uint16_t>(counters.blockOffset + pageSize);
        } while (counters.blockOffset < transferBufferSize);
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
    uint8_t result = eraseChip();
    if (portsFailed()) {
        endCommand();  // neither done nor timed out: out of reach, as the frame says
        return;
    }
    if (result == resultOk) {
        printText("\n\r\n\rErase operation complete.");
    } else if (result == resultEscaped) {
        // The wait was given up, not the erase: the chip goes on until the
        // end frame switches ENABLE off, so it may be left half erased.
        printText("\n\r\n\rErase interrupted by Esc - the EEPROM may be only partly erased!\n\r");
    } else {
        printText(timedOutText);
    }
    endCommand();
}

void checkChipErased() {
    TransferCounters& counters = transferCounters;
    if (!recognizeChip()) {
        endCommand();
        return;
    }
    printText("\n\r\n\rChecking that EEPROM is fully erased (all bytes = 0FFh)\n\r\n\r");
    counters.addressCounter = 0;
    counters.pageCounter = 0;
    for (;;) {
        readPage(counters.pageCounter);
        if (transferLostPort()) {
            return;  // a byte that is not FFh now would be the lost port's
        }
        for (uint16_t i = 0; i < pageSize; ++i) {
            if (pageBuffer.bytes[i] != 0xFF) {
                printAddressText("\rFailed! Address:00000000h is not FFh", counters.addressCounter);
                endCommand();
                return;
            }
            ++counters.addressCounter;
        }
        if (pageDoneAndEscaped()) {
            return;
        }
        if (counters.pageCounter == chipCapacity) {
            printText("\rConfirmed: EEPROM is erased");
            endCommand();
            return;
        }
    }
}
