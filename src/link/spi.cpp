#include "link/spi.h"

#include "config/config.h"
#include "link/delay.h"
#include "link/port_lines.h"
#include "platform/interrupts.h"
#include "platform/ports.h"
#include "platform/result.h"

static bool portReached;
static bool parkedPowered;  // parkLines switched ENABLE off for a pause

void sendByte(uint8_t value) {
    disableInterrupts();
    for (int bit = 7; bit >= 0; --bit) {
        setLine(OutputLine::mosi, static_cast<uint8_t>((value >> bit) & 1));
        setLine(OutputLine::sck, 0);  // clock low
        clockDelay();
        setLine(OutputLine::sck, 1);  // clock high: the chip takes the bit
        clockDelay();
    }
    enableInterrupts();
}

uint8_t receiveByte() {
    disableInterrupts();
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) {
        r = static_cast<uint8_t>(r << 1);
        setLine(OutputLine::sck, 0);  // clock low: the chip puts its bit on MISO
        clockDelay();
        r = static_cast<uint8_t>(r | readMiso());  // sample, clock still low
        setLine(OutputLine::sck, 1);  // clock high
        clockDelay();
    }
    enableInterrupts();
    return r;
}

void receiveBytes(uint8_t* buffer, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
        buffer[i] = receiveByte();
    }
}

static void changeChipSelect(uint8_t level) {
    disableInterrupts();
    clockDelay();
    clockDelay();
    setLine(OutputLine::cs, level);
    clockDelay();
    clockDelay();
    enableInterrupts();
}

void selectChip() {
    changeChipSelect(0);
}

void deselectChip() {
    changeChipSelect(1);
}

void enableOn() {
    setLine(OutputLine::enable, 1);
    settleDelay();
}

void enableOff() {
    setLine(OutputLine::enable, 0);
    settleDelay();
}

uint8_t startLines() {
    if (portsOpen(programmerConfig.port.portBase) != resultOk) {
        return resultFailed;
    }
    portReached = true;
    deselectChip();
    enableOff();
    setLine(OutputLine::sck, 1);
    return resultOk;
}

void makeLinesSafe() {
    if (!portReached) {
        return;
    }
    setLine(OutputLine::cs, 1);
    setLine(OutputLine::enable, 0);
}

bool parkLines(bool idle) {
    if (!portReached) {
        return true;
    }
    if (lineLevel(OutputLine::cs) == 0) {
        return false;  // a command is on the wire (the erase wait polls in one select cycle)
    }
    if (lineLevel(OutputLine::enable) == 1) {
        if (!idle) {
            return false;  // a page program or an erase may be running in the chip
        }
        enableOff();
        parkedPowered = true;
    }
    return true;
}

void resumeLines() {
    if (parkedPowered) {
        parkedPowered = false;
        enableOn();
    }
}

void resetLines() {
    portReached = false;
    parkedPowered = false;
}
