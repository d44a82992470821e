#include "ops/port_loss.h"

#include "app/console_text.h"
#include "ops/transfer_files.h"
#include "platform/ports.h"

void reportPortLoss() {
    if (portsFailed()) {
        printText("\n\r\n\r");
        printText(portsError());
    }
}

bool transferLostPort() {
    if (!portsFailed()) {
        return false;
    }
    closeDataFile();
    return true;
}
