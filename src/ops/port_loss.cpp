#include "ops/port_loss.h"

#include "ops/transfer_files.h"
#include "platform/ports.h"

bool transferLostPort() {
    if (!portsFailed()) {
        return false;
    }
    closeDataFile();
    return true;
}
