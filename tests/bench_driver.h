#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/bench/bench.h"
#include "platform/ports.h"
#include "platform/timing.h"

// A pin-level test driver for the emulated chip: it drives the adapter's
// data register through a fixed wiring (SCK bit 0, MOSI 1, CS 2, ENABLE 3,
// MISO status bit 6, none inverted) in SPI mode 0 or 3, with its own delay.

namespace driver {

constexpr uint16_t base = 0x378;
constexpr uint8_t sck = 1u << 0, mosi = 1u << 1, cs = 1u << 2, enable = 1u << 3;
constexpr uint32_t settle = 596658;  // input clocks, the program's settle delay

struct Driver {
    uint8_t data;    // the data register as written
    uint8_t mode;    // SPI mode, 0 or 3
    uint32_t delay;  // input clocks per half bit and around CS
};
inline Driver state;

inline void put(uint8_t data) {
    state.data = data;
    writePort(base, data);
}
inline void set(uint8_t line, bool level) {
    put(level ? static_cast<uint8_t>(state.data | line) : static_cast<uint8_t>(state.data & ~line));
}
inline void wait(uint32_t inputClocks) {
    timingWait(inputClocks);
}
inline uint8_t miso() {
    return (readPort(base + 1) >> 6) & 1;
}

// A fresh bench with the driver's wiring; the chip unpowered, deselected.
inline Result start(const char* model, uint32_t faults = 0, uint8_t mode = 3, const char* image = nullptr,
                    const char* trace = nullptr) {
    BenchSettings settings;
    benchDefaultSettings(&settings);
    settings.chipModel = model;
    settings.faults = faults;
    settings.imagePath = image;
    settings.tracePath = trace;
    settings.wiringGiven = true;
    settings.wiring = BenchWiring{{0, 1, 2, 3, 6}, {0, 0, 0, 0, 0}};
    Result result = benchStart(&settings);
    if (result != resultOk) {
        return result;
    }
    portsOpen(base, settings.wiring);
    state = Driver{0, mode, 1};
    put(static_cast<uint8_t>(cs | mosi | (mode == 3 ? sck : 0)));
    return resultOk;
}

inline void power(bool on, uint32_t after = settle) {
    set(enable, on);
    wait(after);
}

inline void select() {
    wait(2 * state.delay);
    set(cs, false);
    wait(2 * state.delay);
}
inline void deselect() {
    wait(2 * state.delay);
    set(cs, true);
    wait(2 * state.delay);
}

// Clocks count bits of value out, MSB first, and gives the bits read back.
inline uint8_t bits(uint8_t value, int count) {
    uint8_t r = 0;
    for (int i = 7; i > 7 - count; --i) {
        bool bit = (value >> i) & 1;
        if (state.mode == 3) {
            set(mosi, bit);
            set(sck, false);
            wait(state.delay);
            r = static_cast<uint8_t>(r << 1 | miso());
            set(sck, true);
            wait(state.delay);
        } else {
            set(mosi, bit);
            wait(state.delay);
            r = static_cast<uint8_t>(r << 1 | miso());
            set(sck, true);
            wait(state.delay);
            set(sck, false);
        }
    }
    return r;
}
inline uint8_t byte(uint8_t value = 0) {
    return bits(value, 8);
}

// One select cycle: the bytes sent, then count bytes received.
inline std::vector<uint8_t> command(const std::vector<uint8_t>& sent, uint32_t count = 0) {
    select();
    for (uint8_t value : sent) {
        byte(value);
    }
    std::vector<uint8_t> received;
    for (uint32_t i = 0; i < count; ++i) {
        received.push_back(byte());
    }
    deselect();
    return received;
}
inline std::vector<uint8_t> command(std::initializer_list<uint8_t> sent, uint32_t count = 0) {
    return command(std::vector<uint8_t>(sent), count);
}

inline uint8_t status() {
    return command({0x05}, 1)[0];
}
inline std::vector<uint8_t> read(uint32_t address, uint32_t count) {
    return command({0x03, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                    static_cast<uint8_t>(address)},
                   count);
}
inline void program(uint32_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> sent = {0x02, static_cast<uint8_t>(address >> 16),
                                 static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    sent.insert(sent.end(), data.begin(), data.end());
    command(sent);
}
// Waits, by the bench's clock, until WIP clears or the time runs out.
inline bool waitReady(uint64_t inputClocks = 300ull * timerInputClockHz) {
    uint64_t end = benchNow() + inputClocks;
    while (status() & 0x01) {
        if (benchNow() > end) {
            return false;
        }
        wait(1000);
    }
    return true;
}

}  // namespace driver
