#pragma once
// A scratch folder holding the example spicfg.txt, for a test that runs
// PAGEWRIGHT.COM on the emulated PC; skipped where either is not built.

#include <gtest/gtest.h>

#include <string>

#include "emulated_pc/programs.h"
#include "system/run_program.h"

class DosImageFolder : public systemtest::ScratchFolder {
protected:
    void SetUp() override {
        systemtest::ScratchFolder::SetUp();
        const std::string why = programs::missing(programs::Build::dosImage);
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        copyExampleConfiguration();
    }
};
