#include "ops/port_loss.h"

#include "app/console_text.h"
#include "ops/transfer_files.h"
#include "platform/ports.h"

void reportPortLoss(bool lostEarlier) {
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

bool transferLostPort() {
    if (!portsFailed()) {
        return false;
    }
    closeDataFile();
    return true;
}
