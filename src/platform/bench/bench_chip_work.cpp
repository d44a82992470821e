// The internal work of a busy chip and what a power cut leaves of it.
//
// A page program cut short has programmed a prefix of the page's bytes in
// address order; an erase cut short has erased a prefix of its sector, block
// or chip, and the byte where the cut fell holds some of its bits erased;
// a status write cut short has changed some of the bits it was to change.
// How much is done is drawn by a seeded generator, so a test that cuts
// power at the same moment sees the same bytes every run: a length from 0 up
// to the share of the work's time that had passed when power went, so that
// a cut soon after the command leaves little done and one near its end may
// leave nearly all. A cut after the work's time, on a chip that still shows
// busy (one that never clears WIP), finds the work done.

#include "platform/bench/bench_chip_work.h"

#include <cstdio>
#include <cstring>

#include "platform/bench/bench_internal.h"

namespace {

enum WorkKind : uint8_t { workNone, workProgramPage, workEraseBytes, workWriteStatus };

struct ChipWork {
    WorkKind kind;
    uint8_t* target;        // the first byte the work changes (a status write: the register)
    uint32_t size;          // bytes it changes: 256 for a page, the erase's size
    uint8_t data[256];      // a page program's data by position within the page
    uint8_t touched[256];   // 1 where a page program's data was sent
    bool eeprom;            // a page program sets the bytes rather than clearing bits
    uint8_t statusMask;     // a status write: the bits it writes
    uint8_t statusValue;    //   and what they become
    uint8_t opcode;         // the command that started it
    uint32_t address;       // its first chip address
    uint64_t startedAt;     // units
    uint64_t duration;      // units
};

constexpr uint64_t defaultSeed = 0x5EED0F5EC70125ull;
ChipWork work;
uint64_t generator = defaultSeed;  // splitmix64 state

uint64_t nextRandom() {
    uint64_t z = (generator += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A length from 0 to size * elapsed / duration, inclusive; elapsed < duration.
uint32_t doneLength(uint32_t size, uint64_t elapsed, uint64_t duration) {
    uint64_t bound = static_cast<uint64_t>(static_cast<double>(size) * static_cast<double>(elapsed) /
                                           static_cast<double>(duration));
    return static_cast<uint32_t>(nextRandom() % (bound + 1));
}

void programBytes(uint32_t count) {
    for (uint32_t i = 0; i < count && i < 256; ++i) {
        if (work.touched[i]) {
            work.target[i] = work.eeprom ? work.data[i] : static_cast<uint8_t>(work.target[i] & work.data[i]);
        }
    }
}

void writeStatusBits(uint8_t mask) {
    *work.target = static_cast<uint8_t>((*work.target & ~mask) | (work.statusValue & mask));
    keepStatus(*work.target & work.statusMask);
}

}  // namespace

void workProgram(uint8_t* target, const uint8_t* data, const uint8_t* touched, bool eeprom) {
    work.kind = workProgramPage;
    work.target = target;
    work.size = 256;
    memcpy(work.data, data, sizeof work.data);
    memcpy(work.touched, touched, sizeof work.touched);
    work.eeprom = eeprom;
}

void workErase(uint8_t* target, uint32_t size) {
    work.kind = workEraseBytes;
    work.target = target;
    work.size = size;
}

void workStatus(uint8_t* status, uint8_t mask, uint8_t value) {
    work.kind = workWriteStatus;
    work.target = status;
    work.size = 1;
    work.statusMask = mask;
    work.statusValue = value;
}

void workTimed(uint8_t opcode, uint32_t address, uint64_t now, uint64_t duration) {
    work.opcode = opcode;
    work.address = address;
    work.startedAt = now;
    work.duration = duration;
}

bool workPending() {
    return work.kind != workNone;
}

void workFinish() {
    switch (work.kind) {
        case workProgramPage:
            programBytes(256);
            break;
        case workEraseBytes:
            memset(work.target, 0xFF, work.size);
            break;
        case workWriteStatus:
            writeStatusBits(work.statusMask);
            break;
        case workNone:
            break;
    }
    work.kind = workNone;
}

void workCut(uint64_t now, const char* model) {
    if (work.kind == workNone) {
        return;
    }
    uint64_t elapsed = now - work.startedAt;
    unsigned long long microseconds = unitsToNs(elapsed) / 1000;
    if (elapsed >= work.duration) {
        // Its time had passed and the chip still showed busy (a chip that
        // never clears WIP): the work itself was done.
        powerCut("%s: command %02Xh at %06Xh cut %llu us in, after its time: all done", model,
                 work.opcode, work.address, microseconds);
        workFinish();
        return;
    }
    switch (work.kind) {
        case workProgramPage: {
            uint32_t touched = 0;
            for (uint8_t t : work.touched) {
                touched += t;
            }
            uint32_t done = doneLength(256, elapsed, work.duration);
            programBytes(done);
            powerCut("%s: page program %02Xh at %06Xh cut %llu us in: %u of its 256 positions done "
                   "(%u bytes sent)",
                   model, work.opcode, work.address & ~0xFFu, microseconds, done, touched);
            break;
        }
        case workEraseBytes: {
            uint32_t done = doneLength(work.size, elapsed, work.duration);
            memset(work.target, 0xFF, done);
            if (done < work.size) {
                work.target[done] = static_cast<uint8_t>(work.target[done] | nextRandom());
            }
            powerCut("%s: erase %02Xh of %u bytes at %06Xh cut %llu us in: %u bytes erased", model,
                   work.opcode, work.size, work.address, microseconds, done);
            break;
        }
        case workWriteStatus: {
            uint8_t changing = static_cast<uint8_t>((*work.target ^ work.statusValue) & work.statusMask);
            uint8_t written = static_cast<uint8_t>(changing & nextRandom());
            uint8_t before = *work.target;
            writeStatusBits(written);
            powerCut("%s: status write %02Xh cut %llu us in: %02Xh became %02Xh on the way to %02Xh",
                   model, work.statusValue, microseconds, before, *work.target,
                   static_cast<uint8_t>((before & ~work.statusMask) | (work.statusValue & work.statusMask)));
            break;
        }
        case workNone:
            break;
    }
    work.kind = workNone;
}

void workReset() {
    memset(&work, 0, sizeof work);
    generator = defaultSeed;
}

void benchSetPowerCutSeed(uint64_t seed) {
    generator = seed;
}
