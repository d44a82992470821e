#pragma once
#include <cstdint>

// Reaches the parallel port whose data register is at dataRegister (status
// register at dataRegister + 1). Called once, right before the first access.
// On resultFailed, portsError() says what was tried and why it failed.
uint8_t portsOpen(uint16_t dataRegister);
const char* portsError();

// One byte-wide port access each, in the order of the calls, never cached.
void writePort(uint16_t address, uint8_t value);
uint8_t readPort(uint16_t address);

// True once a port access has failed since portsOpen (the port's card or
// dock gone): the accesses since then did not reach the chip, and
// portsError() says, on one line, which access failed and why.
bool portsFailed();
