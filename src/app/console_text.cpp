#include "app/console_text.h"

#include <cstring>

#include "app/program.h"
#include "chip/commands.h"
#include "platform/console.h"
#include "platform/result.h"
#include "platform/keyboard.h"

TextEntry textEntry;

static const char hexDigits[] = "0123456789ABCDEF";

void printText(const char* text) {
    uint32_t length = 0;
    while (text[length] != '$' && text[length] != '\0') {
        ++length;
    }
    if (length > 0) {
        consoleWrite(reinterpret_cast<const uint8_t*>(text), length);
    }
}

KeyPress waitKey() {
    KeyPress key;
    if (keyboardWait(&key) != resultOk) {
        // Input has ended: no key will ever come, so the program ends as
        // quitting does, with the lines left safe.
        endOfInput();
    }
    return key;
}

void hexByte(uint8_t value, char* place) {
    place[0] = hexDigits[value >> 4];
    place[1] = hexDigits[value & 0x0F];
}

void printIdBytes(uint8_t count) {
    for (uint8_t i = 0; i < count; ++i) {
        char text[] = "xx $";
        hexByte(idBytes.bytes[i], text);
        printText(text);
    }
}

void showProgress(PageIndex pagesDone) {
    // "\rAddr: 00000000h": the digits that move are the third to sixth.
    static char progressText[] = "\rAddr: 00000000h$";
    hexByte(static_cast<uint8_t>(pagesDone >> 8), &progressText[9]);
    hexByte(static_cast<uint8_t>(pagesDone & 0xFF), &progressText[11]);
    printText(progressText);
}

// The first run of eight 0 digits in text, or nullptr.
static char* templateDigits(char* text) {
    uint32_t zeros = 0;
    for (char* place = text; *place != '\0'; ++place) {
        zeros = *place == '0' ? zeros + 1 : 0;
        if (zeros == 8) {
            return place - 7;
        }
    }
    return nullptr;
}

void printAddressText(const char* templateText, uint32_t value) {
    char text[64];
    uint32_t length = 0;
    while (length < sizeof text - 1 && templateText[length] != '\0') {
        text[length] = templateText[length];
        ++length;
    }
    text[length] = '\0';
    char* digits = templateDigits(text);
    if (digits != nullptr) {
        hexByte(static_cast<uint8_t>(value >> 24), digits);
        hexByte(static_cast<uint8_t>(value >> 16), digits + 2);
        hexByte(static_cast<uint8_t>(value >> 8), digits + 4);
        hexByte(static_cast<uint8_t>(value), digits + 6);
    }
    printText(text);
}

void promptFilename() {
    printText("\n\r\n\rFilename:");
    readTextEntry();
}

static void echoCharacter(uint8_t character) {
    char text[2] = {static_cast<char>(character), '\0'};
    printText(text);
}

void readTextEntry() {
    memset(textEntry.bytes, 0, sizeof textEntry.bytes);
    uint8_t held = 0;
    for (;;) {
        KeyPress key = waitKey();
        if (key.scanCode == scanEnter) {
            return;
        }
        if (key.scanCode == scanBackspace) {
            if (held > 0) {
                --held;
                textEntry.bytes[held] = 0;
                printText("\b \b");
            }
            continue;
        }
        if (key.character < 0x20) {
            continue;
        }
        if (held < textEntryLimit) {
            textEntry.bytes[held] = key.character;
            ++held;
            echoCharacter(key.character);
        } else {
            textEntry.bytes[textEntryLimit - 1] = key.character;
            printText("\b \b");
            echoCharacter(key.character);
        }
    }
}
