#include "app/identify_keys.h"

#include "app/console_text.h"
#include "app/program.h"
#include "chip/commands.h"
#include "config/config.h"
#include "link/spi.h"
#include "platform/ports.h"
#include "platform/result.h"

// Bytes read through a port that stopped answering are not the chip's: they
// are not shown, and the end frame says why (ports.h).
static void showIdBytes(void (*read)(), uint8_t count) {
    printText("EEPROM ID byte(s): ");
    enableOn();
    read();
    if (!portsFailed()) {
        printIdBytes(count);
    }
    endCommand();
}

void showSignature() {
    showIdBytes(readSignature, 1);
}

void showManufacturerDevice() {
    showIdBytes(readManufacturerDevice, 2);
}

void showJedecId() {
    showIdBytes(readJedecId, 3);
}

void showStatus() {
    enableOn();
    printText("Status register: ");
    readStatus();
    if (!portsFailed()) {
        printIdBytes(1);
    }
    endCommand();
}

static bool isHexDigit(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The typed value must be one or two hexadecimal digits: a stray Enter or
// a typing slip must never reach the status register, where it could set
// protection bits and lock the chip.
static bool typedStatusValue(uint8_t* value) {
    const uint8_t* text = textEntry.bytes;
    if (!isHexDigit(text[0])) {
        return false;
    }
    if (text[1] == 0) {
        *value = hexDigitValue(text[0]);
        return true;
    }
    if (!isHexDigit(text[1]) || text[2] != 0) {
        return false;
    }
    *value = static_cast<uint8_t>(hexDigitValue(text[0]) * 16 + hexDigitValue(text[1]));
    return true;
}

void enterStatus() {
    printText("\n\rEnter hex value for Status Register: 0x");
    readTextEntry();
    uint8_t value;
    if (!typedStatusValue(&value)) {
        printText("\n\r\n\rERROR: Enter one or two hex digits!\n\r");
        endCommand();
        return;
    }
    enableOn();
    // Through a lost port the status reads what no chip sent: a time-out
    // then is the port's, which the end frame reports.
    if (writeStatus(value) != resultOk && !portsFailed()) {
        printText("\n\r\n\rERROR! Timed out waiting for EEPROM\n\r\n\r");
    }
    endCommand();
}
