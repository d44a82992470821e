// The port service of the bench build: the program's port accesses go to
// the emulated adapter, wired as the program opens the port unless the
// bench's settings fix the wiring.

#include <cstdio>

#include "platform/bench/bench_internal.h"
#include "platform/ports.h"
#include "platform/result.h"

namespace {

char portError[160];

}  // namespace

Result portsOpen(uint16_t dataRegister, const PortWiring& wiring) {
    if (!benchRunning()) {
        BenchSettings settings;
        benchDefaultSettings(&settings);
        if (benchStart(&settings) != resultOk) {
            snprintf(portError, sizeof portError, "the emulated bench does not start: %s", benchError());
            return resultFailed;
        }
    }
    // Wired as the program drives the lines, unless the settings fixed it.
    adapterAttach(dataRegister, &wiring);
    return resultOk;
}

const char* portsError() {
    return portError;
}

void writePort(uint16_t address, uint8_t value) {
    adapterWrite(address, value);
}

uint8_t readPort(uint16_t address) {
    return adapterRead(address);
}

bool portsFailed() {
    return false;  // the emulated adapter never goes away
}
