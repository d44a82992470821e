#pragma once
#include <cstdint>

#include "platform/result.h"

// Where the adapter's lines sit on the port: SCK, MOSI, CS and ENABLE are
// data-register bits, MISO a status-register bit, in this order.
constexpr uint8_t portLineCount = 5;
struct PortWiring {
    uint8_t bit[portLineCount];       // bit number in its register, 0 to 7
    uint8_t inverted[portLineCount];  // 1: the register bit set stands for logical 0
};

// Reaches the parallel port whose data register is at dataRegister (status
// register at dataRegister + 1). Called once, right before the first access.
// A real port carries the bits whatever they mean; a service that emulates
// the adapter wires it as wiring says. On resultFailed, portsError() says
// what was tried and why it failed.
Result portsOpen(uint16_t dataRegister, const PortWiring& wiring);
const char* portsError();

// One byte-wide port access each, in the order of the calls, never cached.
void writePort(uint16_t address, uint8_t value);
uint8_t readPort(uint16_t address);

// True once a port access has failed since portsOpen (the port's card or
// dock gone): the accesses since then did not reach the chip, and
// portsError() says, on one line, which access failed and why.
bool portsFailed();
