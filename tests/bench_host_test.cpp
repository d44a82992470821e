// A host that runs the program itself hands the bench each port access with
// its time on the host's own clock: the chip must see exactly those times.

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/bench/bench.h"
#include "platform/result.h"

namespace {

constexpr uint16_t base = 0x278;
constexpr uint8_t sck = 1u << 0, mosi = 1u << 1, cs = 1u << 2, enable = 1u << 3;

struct Host {
    uint64_t ns = 0;    // the host's clock
    uint8_t data = 0;   // the data register as last written
    uint64_t halfBit;   // ns per clock phase

    void put(uint8_t value) {
        data = value;
        benchPortAccess(base, value, true, ns);
    }
    void set(uint8_t line, bool level) {
        put(level ? static_cast<uint8_t>(data | line) : static_cast<uint8_t>(data & ~line));
    }
    uint8_t byte(uint8_t value) {
        uint8_t r = 0;
        for (int i = 7; i >= 0; --i) {
            set(mosi, (value >> i) & 1);
            set(sck, false);  // clock low
            ns += halfBit;
            r = static_cast<uint8_t>(r << 1 | ((benchPortAccess(base + 1, 0, false, ns) >> 6) & 1));  // sample
            set(sck, true);  // clock high
            ns += halfBit;
        }
        return r;
    }
};

class BenchHost : public testing::Test {
protected:
    void TearDown() override { benchStop(); }
    void start() {
        BenchSettings settings;
        benchDefaultSettings(&settings);
        settings.chipModel = "W25X40";
        settings.hostTime = true;
        ASSERT_EQ(benchStart(&settings), resultOk) << benchError();
        BenchWiring wiring{{0, 1, 2, 3, 6}, {0, 0, 0, 0, 0}};
        benchAttachPort(base, &wiring);
    }
    uint8_t signature(Host& host) {
        host.put(cs | mosi | sck);
        host.set(enable, true);
        host.ns += 10'000'000;  // past the power-up time
        host.ns += 2 * host.halfBit;
        host.set(cs, false);
        host.ns += 2 * host.halfBit;
        for (uint8_t b : {0xAB, 0x00, 0x00, 0x00}) {
            host.byte(b);
        }
        uint8_t id = host.byte(0x00);
        host.ns += 2 * host.halfBit;
        host.set(cs, true);
        return id;
    }
};

TEST_F(BenchHost, ClockFollowsTheHostsTimesOnly) {
    start();
    Host host{0, 0, 1000};
    EXPECT_EQ(signature(host), 0x12);
    EXPECT_EQ(benchViolationCount(), 0u) << benchViolation(0);
    // 1,193,182 input clocks a second: the bench's clock is the host's.
    EXPECT_EQ(benchNow(), host.ns * 1193182 / 1000000000);
}

// A clock phase shorter than the chip's minimum, on the host's clock, is a
// violation even though no time passed on the machine that runs the test.
TEST_F(BenchHost, ShortPhaseOnTheHostsClockIsAViolation) {
    start();
    Host host{0, 0, 2};
    signature(host);
    EXPECT_GT(benchViolationCount(), 0u);
}

}  // namespace
