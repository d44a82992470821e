#include "ops/run_state.h"

#include "chip/commands.h"
#include "config/config.h"
#include "link/delay.h"
#include "link/port_lines.h"
#include "link/spi.h"
#include "ops/chip_session.h"
#include "ops/identify.h"
#include "ops/kept_sector.h"
#include "ops/transfer_files.h"
#include "ops/transfers.h"

void resetRunState() {
    resetConfig();
    outputLatch = 0;
    delayUnit = 0;
    useClockDelay(0);
    resetLines();
    resetChipRecords();
    resetTransferState();
    transferReport = TransferReport{};
    changeRuns = ChangeRuns{};
    keptSector = KeptSector{};
    resetChipSession();
    catalogueFiles = CatalogueFiles{};
}
