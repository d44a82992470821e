// The I/O ports: the 8259 interrupt controller (20h, 21h), channel 0 of the
// 8253/8254 timer (40h, 43h) and the parallel port, which is the bench's.
// Every other port takes writes without effect and reads FFh.

#include "emulated_pc/pc.h"
#include "platform/bench/bench.h"

namespace {

constexpr uint8_t picCommand = 0x20;
constexpr uint8_t picMask = 0x21;
constexpr uint8_t timerChannel0 = 0x40;
constexpr uint8_t timerControl = 0x43;
constexpr uint8_t nonSpecificEoi = 0x20;

// The count the channel shows at inputClock. In mode 3 the count steps by
// two and runs down twice in a period.
uint16_t currentCount(uint64_t inputClock) {
    TimerChannel& t = pc.timer;
    if (!t.counting) {
        return static_cast<uint16_t>(t.count);
    }
    uint64_t elapsed = (inputClock - t.periodStart) % t.count;
    uint64_t value;
    if (t.mode == 3) {
        uint64_t half = t.count / 2;
        value = t.count - 2 * (half == 0 ? 0 : elapsed % half);
    } else {
        value = t.count - elapsed;
    }
    return static_cast<uint16_t>(value);  // 65536 reads as 0, as on the chip
}

bool outputHigh(uint64_t inputClock) {
    TimerChannel& t = pc.timer;
    if (!t.counting) {
        return true;
    }
    uint64_t elapsed = (inputClock - t.periodStart) % t.count;
    if (t.mode == 3) {
        return elapsed < (t.count + 1) / 2;
    }
    return elapsed != t.count - 1;  // mode 2: low for the last clock of a period
}

void loadCount(uint32_t value, uint64_t inputClock) {
    TimerChannel& t = pc.timer;
    t.count = value == 0 ? 65536 : value;
    t.counting = true;
    t.periodStart = inputClock;
    t.nextEdge = inputClock + t.count;
    // A slice that began while the channel stood still ends at the new
    // count's first edge, so that its IRQ 0 comes in time.
    const uint64_t edge = pcInstructionsForClock(t.nextEdge);
    if (pc.block != nullptr && edge < pc.sliceEnd) {
        pc.sliceEnd = edge;
    }
}

void timerControlWrite(uint8_t value, uint64_t inputClock) {
    TimerChannel& t = pc.timer;
    uint8_t channel = value >> 6;
    if (channel == 3) {
        // Read-back: bit 1 selects channel 0; bit 5 clear latches the count,
        // bit 4 clear latches the status.
        if ((value & 0x02) != 0) {
            if ((value & 0x10) == 0 && !t.statusLatched) {
                t.statusLatched = true;
                t.statusValue = static_cast<uint8_t>((outputHigh(inputClock) ? 0x80 : 0) |
                                                     (t.counting ? 0 : 0x40) | t.access << 4 | t.mode << 1);
            }
            if ((value & 0x20) == 0 && !t.latched) {
                t.latched = true;
                t.latchValue = currentCount(inputClock);
                t.latchHighNext = false;
            }
        }
        return;
    }
    if (channel != 0) {
        return;  // channels 1 and 2 are not emulated
    }
    uint8_t access = (value >> 4) & 3;
    if (access == 0) {
        if (!t.latched) {
            t.latched = true;
            t.latchValue = currentCount(inputClock);
            t.latchHighNext = false;
        }
        return;
    }
    t.access = access;
    uint8_t mode = (value >> 1) & 7;
    t.mode = mode >= 6 ? static_cast<uint8_t>(mode - 4) : mode;  // 6 and 7 are 2 and 3
    t.highNext = false;
    t.latched = false;
    // A control word stops the channel until its new count is loaded.
    t.counting = false;
}

void timerDataWrite(uint8_t value, uint64_t inputClock) {
    TimerChannel& t = pc.timer;
    switch (t.access) {
        case 1:
            loadCount(value, inputClock);
            break;
        case 2:
            loadCount(static_cast<uint32_t>(value) << 8, inputClock);
            break;
        default:
            if (!t.highNext) {
                t.lowWritten = value;
                t.highNext = true;
            } else {
                t.highNext = false;
                loadCount(static_cast<uint32_t>(value) << 8 | t.lowWritten, inputClock);
            }
            break;
    }
}

uint8_t timerDataRead(uint64_t inputClock) {
    TimerChannel& t = pc.timer;
    if (t.statusLatched) {
        t.statusLatched = false;
        return t.statusValue;
    }
    uint16_t value = t.latched ? t.latchValue : currentCount(inputClock);
    uint8_t byte;
    if (t.access == 1) {
        byte = static_cast<uint8_t>(value);
        t.latched = false;
    } else if (t.access == 2) {
        byte = static_cast<uint8_t>(value >> 8);
        t.latched = false;
    } else if (!t.latchHighNext) {
        byte = static_cast<uint8_t>(value);
        t.latchHighNext = true;
    } else {
        byte = static_cast<uint8_t>(value >> 8);
        t.latchHighNext = false;
        t.latched = false;
    }
    return byte;
}

bool isParallelPort(uint16_t port) {
    return pc.portBase != 0 && port >= pc.portBase && port <= pc.portBase + 2;
}

}  // namespace

// As the BIOS leaves them: channel 0 in mode 3 with a count of 65536, low
// then high byte; IRQ 0, 1, 2 and 6 unmasked.
void timerReset() {
    pc.timer = TimerChannel{};
    pc.timer.mode = 3;
    pc.timer.access = 3;
    loadCount(pc.timerCountAtStart == 65536 ? 0 : pc.timerCountAtStart, 0);
    pc.pic = InterruptController{};
    pc.pic.mask = 0xB8;
}

void timerAdvance(uint64_t inputClock) {
    TimerChannel& t = pc.timer;
    if (!t.counting || inputClock < t.nextEdge) {
        return;
    }
    pc.pic.irq0Requested = true;
    uint64_t periods = (inputClock - t.nextEdge) / t.count + 1;
    t.nextEdge += periods * t.count;
}

bool irq0Deliverable() {
    return pc.pic.irq0Requested && !pc.pic.irq0InService && (pc.pic.mask & 1) == 0 &&
           (reg(UC_X86_REG_EFLAGS) & 0x200) != 0;
}

// An access to the parallel port that takes time (--access-ns, as on an
// ISA bus) holds the processor up for it: every later instruction runs that
// much later. The line changes, or the status is sampled, as it ends.
static uint64_t parallelPortAccess(uint64_t instruction) {
    pc.instructions += pc.portAccessInstructions;
    return instruction + pc.portAccessInstructions;
}

uint8_t portRead(uint16_t port, uint64_t instruction) {
    ++pc.portAccesses;
    if (isParallelPort(port)) {
        return benchPortAccess(port, 0, false, pcNanoseconds(parallelPortAccess(instruction)));
    }
    const uint64_t inputClock = pcInputClocks(instruction);
    switch (port) {
        case picCommand:
            timerAdvance(inputClock);
            return pc.pic.irq0Requested ? 1 : 0;  // the request register
        case picMask:
            return pc.pic.mask;
        case timerChannel0:
            return timerDataRead(inputClock);
        default:
            return 0xFF;
    }
}

void portWrite(uint16_t port, uint8_t value, uint64_t instruction) {
    ++pc.portAccesses;
    if (isParallelPort(port)) {
        benchPortAccess(port, value, true, pcNanoseconds(parallelPortAccess(instruction)));
        return;
    }
    const uint64_t inputClock = pcInputClocks(instruction);
    switch (port) {
        case picCommand:
            // A non-specific or a specific end-of-interrupt for IRQ 0 ends
            // it; the initialisation words are not emulated.
            if (value == nonSpecificEoi || value == 0x60) {
                pc.pic.irq0InService = false;
                pc.sliceEnd = instruction + 1;  // a waiting request goes out now
            }
            break;
        case picMask:
            pc.pic.mask = value;
            pc.sliceEnd = instruction + 1;
            break;
        case timerControl:
            timerAdvance(inputClock);
            timerControlWrite(value, inputClock);
            break;
        case timerChannel0:
            timerAdvance(inputClock);
            timerDataWrite(value, inputClock);
            break;
        default:
            break;
    }
}
