#include "platform/ports.h"

#include "platform/dos/dos.h"
#include "platform/result.h"

// Real-mode DOS gives the program every I/O port: IN and OUT reach the
// parallel port directly, and there is nothing to open.

Result portsOpen(uint16_t, const PortWiring&) {
    return resultOk;
}

const char* portsError() {
    return "";
}

bool portsFailed() {
    return false;  // IN and OUT cannot fail; a missing port reads as floating inputs
}

void writePort(uint16_t address, uint8_t value) {
    dosOut(address, value);
}

uint8_t readPort(uint16_t address) {
    return dosIn(address);
}
