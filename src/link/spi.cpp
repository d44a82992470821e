#include "link/spi.h"

#include "config/config.h"
#include "link/delay.h"
#include "link/port_lines.h"
#include "platform/interrupts.h"
#include "platform/ports.h"
#include "platform/result.h"
#include "platform/timing.h"

static bool portReached;
static bool parkedPowered;  // parkLines switched ENABLE off for a pause
static bool pairedWrites;   // pairBitWrites: MOSI changes in the write that takes SCK low
static bool readCycle;      // markReadCycle: the open select cycle is a read a pause may end

// The bit loops keep the latch, the byte and the clock delay in registers:
// each line change is two operations on the latch and one port write (the
// changes are worked out once, by prepareLines at start-up), each clock
// delay goes straight to the platform's delay loop, and the termination
// request that the bracket defers is looked at between bytes. The delays
// of a run of bytes are counted into the platform's time once, after it.

// The least work of each clock phase beside its wait, for the command line's
// shortened waits (clockPhasePasses, clockPhaseSteps): the port accesses,
// the write that ends the phase among them, and the other instructions,
// the wait's own loading of its count (and the delay pass's jump over its
// alignment) among them, as the DOS build compiles the loops. The emulated
// PC's traces check that no phase comes out short.
constexpr uint32_t sendPhaseAccesses = 1, sendPhaseInstructions = 5;
constexpr uint32_t dataPhaseAccesses = 2, dataPhaseInstructions = 9;  // receiving, SCK low: the sample too
constexpr uint32_t holdPhaseAccesses = 1, holdPhaseInstructions = 6;  // receiving, SCK high
// Receiving with the sample in the high phase (the command line), whose
// waits are in steps.
constexpr uint32_t sampledHighDataAccesses = 1, sampledHighDataInstructions = 3;  // SCK low
constexpr uint32_t sampledHighHoldAccesses = 2, sampledHighHoldInstructions = 10;  // SCK high, the sample too
// A byte's last high phase: the next byte's start, the poll for a
// termination request (its shortest way) and the byte's store too.
constexpr uint32_t sampledHighLastHoldInstructions = 20;

// The timing points of a bit: the data phase (SCK low, the bit on MOSI)
// lasts one clock delay up to the rising edge, the hold phase (SCK high)
// one clock delay after it. MOSI changes while the clock is still high,
// in a write of its own, unless the writes are paired.
void sendBytes(const uint8_t* bytes, uint16_t count) {
    const uint16_t data = programmerConfig.port.portBase;
    const uint32_t passes = clockPhasePasses(sendPhaseAccesses, sendPhaseInstructions);
    const bool mosiAlone = !pairedWrites;
    for (uint16_t i = 0; i < count; ++i) {
        disableInterrupts();
        uint8_t latch = outputLatch;
        unsigned value = bytes[i];
        for (unsigned bit = 0; bit < 8; ++bit) {
            latch = latchWith(latch, OutputLine::mosi, static_cast<uint8_t>((value >> 7) & 1));
            value <<= 1;
            if (mosiAlone) {
                writePort(data, latch);
            }
            latch = latchWith(latch, OutputLine::sck, 0);
            writePort(data, latch);  // clock low: the data phase starts
            timingWaitPasses(passes);
            latch = latchWith(latch, OutputLine::sck, 1);
            writePort(data, latch);  // clock high: the chip takes the bit
            timingWaitPasses(passes);
        }
        outputLatch = latch;
        enableInterrupts();
    }
    timingCountWaits(uint64_t{16} * count * clockDelayClocks());
}

void sendByte(uint8_t value) {
    sendBytes(&value, 1);
}

// What the receiving bit loop reads from memory rather than keep in a
// register: on the 386 the loop has too few registers for everything.
struct ReceiveLoop {
    uint32_t dataPasses;  // delay passes of the data phase (SCK low); steps where sampled high
    uint32_t holdPasses;  // delay passes of the hold phase (SCK high); steps where sampled high
    uint32_t lastHoldSteps;  // steps of a byte's last hold phase, sampled high
    uint16_t status;    // the status register's address
    uint8_t clockLow;   // the latch with SCK low
    uint8_t clockHigh;  // the latch with SCK high
};
static ReceiveLoop receiveLoop;

// The command line's receiving loop: the sample is taken in the high
// phase, right after the rising edge, inside that phase's wait. The chip
// changes MISO only after a falling edge, so the bit stands there the whole
// high phase, a whole clock delay after the falling edge that put it out;
// taken in the low phase, the sample's access lengthened every low phase by
// its own time. Out of line, so that each bit loop keeps its own two waits.
__attribute__((noinline)) static void receiveSampledHigh(uint8_t* buffer, uint16_t count) {
    const uint16_t data = programmerConfig.port.portBase;
    const ReceiveLoop& loop = receiveLoop;
    for (uint16_t i = 0; i < count; ++i) {
        disableInterrupts();
        unsigned r = 1;  // a marker bit in front of the bits taken: the byte is in when it reaches bit 8
        do {
            writePort(data, loop.clockLow);  // clock low: the chip puts its bit on MISO
            timingWaitSteps(loop.dataPasses);
            writePort(data, loop.clockHigh);  // clock high: the high phase starts
            timingPhaseBegins();
            r = r + r + ((readPort(loop.status) & lineChanges.misoMask) == 0);  // sample
            timingWaitPhase(loop.holdPasses);
        } while (r < 0x80);
        // The byte's last bit: its high phase lasts until the next byte's
        // first falling edge, and takes in the work between the bytes.
        writePort(data, loop.clockLow);  // clock low
        timingWaitSteps(loop.dataPasses);
        writePort(data, loop.clockHigh);  // clock high
        timingPhaseBegins();
        r = r + r + ((readPort(loop.status) & lineChanges.misoMask) == 0);  // sample
        timingWaitPhase(loop.lastHoldSteps);
        enableInterrupts();
        buffer[i] = static_cast<uint8_t>(r ^ lineChanges.misoFlip);
    }
}

void receiveBytes(uint8_t* buffer, uint16_t count) {
    const uint16_t data = programmerConfig.port.portBase;
    ReceiveLoop& loop = receiveLoop;
    loop.dataPasses = pairedWrites ? clockPhaseSteps(sampledHighDataAccesses, sampledHighDataInstructions)
                                   : clockPhasePasses(dataPhaseAccesses, dataPhaseInstructions);
    loop.holdPasses = pairedWrites ? clockPhaseSteps(sampledHighHoldAccesses, sampledHighHoldInstructions)
                                   : clockPhasePasses(holdPhaseAccesses, holdPhaseInstructions);
    loop.lastHoldSteps = clockPhaseSteps(sampledHighHoldAccesses, sampledHighLastHoldInstructions);
    loop.status = static_cast<uint16_t>(data + 1);
    // Only SCK changes while bytes come in.
    loop.clockLow = latchWith(outputLatch, OutputLine::sck, 0);
    loop.clockHigh = latchWith(outputLatch, OutputLine::sck, 1);
    outputLatch = loop.clockHigh;  // as every byte leaves it
    if (pairedWrites) {
        receiveSampledHigh(buffer, count);
        timingCountWaits(uint64_t{16} * count * clockDelayClocks());
        return;
    }
    for (uint16_t i = 0; i < count; ++i) {
        disableInterrupts();
        unsigned r = 1;  // a marker bit in front of the bits taken: the byte is in when it reaches bit 8
        do {
            writePort(data, loop.clockLow);  // clock low: the chip puts its bit on MISO
            timingWaitPasses(loop.dataPasses);
            // Sample, clock still low: taken as a 1 where the status bit is
            // clear, and turned the right way round with the whole byte.
            r = r + r + ((readPort(loop.status) & lineChanges.misoMask) == 0);
            writePort(data, loop.clockHigh);  // clock high
            timingWaitPasses(loop.holdPasses);
        } while (r < 0x100);
        enableInterrupts();
        buffer[i] = static_cast<uint8_t>(r ^ lineChanges.misoFlip);
    }
    timingCountWaits(uint64_t{16} * count * clockDelayClocks());
}

uint8_t receiveByte() {
    uint8_t value;
    receiveBytes(&value, 1);
    return value;
}

// Two clock delays on each side of the change, each pair waited at once.
static void changeChipSelect(uint8_t level) {
    disableInterrupts();
    const uint32_t passes = clockDelayPasses();
    timingWaitPasses(2 * passes);
    setLine(OutputLine::cs, level);
    timingWaitPasses(2 * passes);
    timingCountWaits(uint64_t{4} * clockDelayClocks());
    enableInterrupts();
}

void selectChip() {
    changeChipSelect(0);
}

void deselectChip() {
    readCycle = false;
    changeChipSelect(1);
}

void markReadCycle() {
    readCycle = true;
}

bool readCycleOpen() {
    return readCycle && portReached && lineLevel(OutputLine::cs) == 0;
}

void enableOn() {
    setLine(OutputLine::enable, 1);
    settleDelay();
}

void enableOff() {
    setLine(OutputLine::enable, 0);
    settleDelay();
}

Result startLines() {
    const PortSettings& port = programmerConfig.port;
    PortWiring wiring;
    portWiringOf(port, &wiring);
    if (portsOpen(port.portBase, wiring) != resultOk) {
        return resultFailed;
    }
    portReached = true;
    // The idle state is built on the configured start-up byte: the data
    // register's bits that carry no line keep its levels.
    outputLatch = port.initialByte;
    prepareLines();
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

void endCutCycle() {
    if (portReached && lineLevel(OutputLine::cs) == 0) {
        deselectChip();
    }
}

bool parkLines(bool idle) {
    if (!portReached) {
        return true;
    }
    if (lineLevel(OutputLine::cs) == 0) {
        if (!idle || !readCycle) {
            return false;  // a command is on the wire (the erase wait polls in one select cycle)
        }
        deselectChip();  // a read between two bytes: the reader starts it again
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

bool resumeLines() {
    if (!parkedPowered) {
        return false;
    }
    parkedPowered = false;
    enableOn();
    return true;
}

void resetLines() {
    portReached = false;
    parkedPowered = false;
    pairedWrites = false;
    readCycle = false;
}

void pairBitWrites() {
    pairedWrites = true;
}
