// The emulated adapter on the parallel port: the data register's bits drive
// the chip's lines through the wiring, MISO comes back on one status bit.
// This is the path of every port access the program makes, so it is kept to
// a table look-up and a compare; the chip model runs only when a line
// actually changes. The bench build's port service and the hosts that run
// the program themselves reach it through the same few calls.

#include "platform/bench/bench_internal.h"

uint32_t benchFaults;
uint32_t faultCountdown[benchFaultBits];  // per fault bit: calls left until it acts; 0: every time

namespace {

// The level the status bits without MISO read: the port's inputs have
// pull-ups, so an unconnected input reads 1.
constexpr uint8_t unusedStatusBits = 0xFF;
constexpr uint32_t notOpen = 0x10000;  // no 16-bit address equals it

struct Adapter {
    uint32_t base;          // data register address once the port is open, else notOpen
    uint8_t data;           // the data register as last written, 00h before
    uint8_t pins;           // the logical output levels, pin* bits; released until the first write
    bool wiringGiven;       // the wiring was fixed by the settings
    bool wired;             // pinsOf reflects a wiring (else every byte gives released lines)
    BenchWiring wiring;
    uint8_t pinsOf[256];    // data-register byte -> logical output levels
    uint8_t statusOf[2];    // MISO level -> status-register byte
    PortAccess* log;        // the test's buffer, nullptr when not recording
    uint32_t logCapacity;   // entries of log
    uint32_t logCount;      // entries written
    uint64_t accesses;      // port accesses since the session began
};

Adapter adapter;

void buildTables() {
    const BenchWiring& w = adapter.wiring;
    static const uint8_t pinOfLine[4] = {pinSck, pinMosi, pinCs, pinEnable};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint8_t pins = 0;
        for (uint32_t line = 0; line < 4; ++line) {
            uint8_t level = static_cast<uint8_t>(((byte >> (w.bit[line] & 7)) & 1) ^ (w.inverted[line] & 1));
            if (level) {
                pins |= pinOfLine[line];
            }
        }
        adapter.pinsOf[byte] = adapter.wired ? pins : pinsReleased;
    }
    uint8_t mask = static_cast<uint8_t>(1u << (w.bit[lineMiso] & 7));
    for (uint8_t level = 0; level < 2; ++level) {
        uint8_t bit = static_cast<uint8_t>(level ^ (w.inverted[lineMiso] & 1));
        adapter.statusOf[level] = bit ? unusedStatusBits : static_cast<uint8_t>(unusedStatusBits & ~mask);
    }
}

void record(uint16_t address, uint8_t value, uint8_t isWrite) {
    if (adapter.logCount < adapter.logCapacity) {
        adapter.log[adapter.logCount++] = PortAccess{benchNow(), address, value, isWrite,
                                                     static_cast<uint8_t>(benchInCriticalSection())};
    }
}

void changeLines(uint8_t pins) {
    if ((pins ^ adapter.pins) & (pinCs | pinEnable)) {
        clockRefresh();
    }
    if (pins & ~adapter.pins & pinEnable) {
        checkImageAtPowerUp();
    }
    if (benchFaults & (faultMisoLate | faultFlips)) {
        linesChanging(adapter.pins, pins);
    }
    adapter.pins = pins;
    chipLines(linesToChip(pins));
    if (traceActive) {
        traceChange(pins, chipMiso);
    }
}

}  // namespace

void adapterReset(const BenchSettings* settings) {
    adapter.base = notOpen;
    adapter.data = 0x00;
    adapter.pins = pinsReleased;
    adapter.wiringGiven = settings->wiringGiven;
    adapter.wired = settings->wiringGiven;
    adapter.wiring = settings->wiring;
    adapter.accesses = 0;
    adapter.log = nullptr;
    adapter.logCapacity = 0;
    adapter.logCount = 0;
    buildTables();
    linesReset(settings);
    if (benchFaults & faultBoardPower) {
        chipLines(linesToChip(adapter.pins));  // the board's supply is on from the start
    }
}

uint8_t adapterPins() {
    return adapter.pins;
}

void adapterAttach(uint16_t dataRegister, const BenchWiring* wiring) {
    adapter.base = dataRegister;
    if (!adapter.wiringGiven && wiring) {
        adapter.wiring = *wiring;
    }
    adapter.wired = true;
    // The lines keep their levels until the program writes the data register.
    buildTables();
}

bool adapterWiringGiven() {
    return adapter.wiringGiven;
}

void adapterWrite(uint16_t address, uint8_t value) {
    ++adapter.accesses;
    if (adapter.log) {
        record(address, value, 1);
    }
    if (address != adapter.base) {
        return;  // the status register and every other address take no writes
    }
    adapter.data = value;
    uint8_t pins = adapter.pinsOf[value];
    if (pins != adapter.pins) {
        changeLines(pins);
    }
}

uint8_t adapterRead(uint16_t address) {
    ++adapter.accesses;
    uint8_t value = 0xFF;
    if (address == adapter.base + 1) {
        value = adapter.statusOf[(benchFaults & benchMisoFaults) ? linesMiso(adapter.pins) : chipMiso];
    } else if (address == adapter.base) {
        value = adapter.data;
    }
    if (adapter.log) {
        record(address, value, 0);
    }
    return value;
}

void benchAttachPort(uint16_t dataRegister, const BenchWiring* wiring) {
    adapterAttach(dataRegister, wiring);
}

uint8_t benchPortAccess(uint16_t address, uint8_t value, bool isWrite, uint64_t timeNs) {
    if (benchClock.hostTime && timeNs > benchClock.now) {
        benchClock.now = timeNs;  // the host's clock never goes back
    }
    if (isWrite) {
        adapterWrite(address, value);
        return value;
    }
    return adapterRead(address);
}

void benchRecordAccesses(PortAccess* log, uint32_t capacity) {
    adapter.log = log;
    adapter.logCapacity = log ? capacity : 0;
    if (log) {
        adapter.logCount = 0;  // stopping keeps the count for inspection
    }
}

uint32_t benchRecordedCount() {
    return adapter.logCount;
}

uint64_t benchAccessCount() {
    return adapter.accesses;
}

bool benchChipSelected() {
    return !(adapter.pins & pinCs);
}

bool benchPowered() {
    return (adapter.pins & pinEnable) != 0;
}

uint8_t benchLineLevel(BenchLine line) {
    switch (line) {
        case lineSck:
            return adapter.pins & pinSck ? 1 : 0;
        case lineMosi:
            return adapter.pins & pinMosi ? 1 : 0;
        case lineCs:
            return adapter.pins & pinCs ? 1 : 0;
        case lineEnable:
            return adapter.pins & pinEnable ? 1 : 0;
        default:
            // The stuck levels show here; the random faults would have to
            // draw, which only a sample of the program's may do.
            return (benchFaults & faultMisoHigh) ? 1 : (benchFaults & faultMisoLow) ? 0 : chipMiso;
    }
}

void benchArmFault(uint32_t faults) {
    benchFaults |= faults;
    for (uint32_t bit = 0; bit < benchFaultBits; ++bit) {
        if (faults & (1u << bit)) {
            faultCountdown[bit] = 0;
        }
    }
    if (faults & faultAbsent) {
        chipMiso = 1;
    }
    if (faults & faultBoardPower) {
        chipLines(linesToChip(adapter.pins));
    }
}

void benchArmFaultAt(uint32_t fault, uint32_t nth) {
    uint32_t bit = static_cast<uint32_t>(__builtin_ctz(fault));
    if (fault == 0 || bit >= benchFaultBits || nth == 0) {
        return;
    }
    benchFaults |= 1u << bit;
    faultCountdown[bit] = nth;
}

void benchDisarmFaults() {
    benchFaults = 0;
    for (uint32_t& left : faultCountdown) {
        left = 0;
    }
}

namespace {

bool countedFaultActs(uint32_t fault) {
    if (!(benchFaults & fault)) {
        return false;
    }
    uint32_t bit = static_cast<uint32_t>(__builtin_ctz(fault));
    if (faultCountdown[bit] == 0) {
        return true;
    }
    if (--faultCountdown[bit] != 0) {
        return false;
    }
    benchFaults &= ~fault;  // acted once, as armed
    return true;
}

}  // namespace

bool benchFaultActs(uint32_t fault) {
    bool acts = countedFaultActs(fault);
    if (fault & benchFileFaults) {
        acts = countedFaultActs(faultFileFail) || acts;  // counts every file call
    }
    return acts;
}

bool benchFaultArmed(uint32_t fault) {
    return (benchFaults & fault) != 0;
}
