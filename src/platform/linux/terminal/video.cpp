#include "platform/video.h"

#include "platform/console.h"
#include "platform/linux/terminal/terminal.h"

// On a terminal: erase the whole screen, then the cursor to the top left.
// Into a pipe or a file nothing is written, so that a recorded session holds
// only the program's own texts.
void videoClearScreen() {
    static const uint8_t clearAndHome[] = {0x1B, '[', '2', 'J', 0x1B, '[', 'H'};
    if (terminalOutputIsTerminal()) {
        consoleWrite(clearAndHome, sizeof clearAndHome);
    }
}
