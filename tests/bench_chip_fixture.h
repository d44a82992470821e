#pragma once
// The emulated chip driven at pin level by the test driver: the fixture
// the chip's tests share.

#include <gtest/gtest.h>

#include "bench_driver.h"

namespace benchchiptest {

class BenchChip : public testing::Test {
protected:
    void TearDown() override {
        benchStop();
        benchDisarmFaults();
    }
    // A powered chip, past every power-up wait.
    void startPowered(const char* model, uint32_t faults = 0, uint8_t mode = 3) {
        ASSERT_EQ(driver::start(model, faults, mode), resultOk) << benchError();
        driver::power(true);
    }
    void expectNoViolation() {
        EXPECT_EQ(benchViolationCount(), 0u) << benchViolation(0);
    }
};

}  // namespace benchchiptest
