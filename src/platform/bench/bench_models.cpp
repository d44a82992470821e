// The parts the bench can emulate: identification bytes, sizes and internal
// times from their datasheets. The minimum times are those of the parts' AC
// characteristics at their slowest supply range; every delay the program
// makes (at least one input clock, 838 ns) is longer than any of them, so in
// virtual time they catch exactly the line changes made with no delay between.

#include <cstring>

#include "platform/bench/bench_internal.h"

namespace {

constexpr uint32_t kib = 1024;
constexpr uint32_t mib = 1024 * 1024;

}  // namespace

const ChipModel chipModels[] = {
    // name, capacity, RES, REMS, RDID, eeprom, 60h, PP µs, CE ms, WRSR µs,
    // writable status, BP bits, units, TB, SEC, SCK high/low, CS setup/hold,
    // CS high, data setup/hold, power-up µs, write inhibit µs, release ns
    {"W25X40", 512 * kib, 0x12, true, {0xEF, 0x12}, true, {0xEF, 0x30, 0x13}, false, true,
     {1500, 3000}, {1000, 2000}, {10000, 15000}, 0xBC, 3, 8, 0x20, 0x00,
     8, 8, 5, 5, 100, 2, 5, 10, 10000, 3000},
    {"W25Q80", 1 * mib, 0x13, true, {0xEF, 0x13}, true, {0xEF, 0x40, 0x14}, false, true,
     {800, 3000}, {2000, 6000}, {10000, 15000}, 0xFC, 3, 16, 0x20, 0x40,
     6, 6, 5, 5, 50, 2, 5, 10, 10000, 3000},
    {"MX25L1605", 2 * mib, 0x14, true, {0xC2, 0x14}, true, {0xC2, 0x20, 0x15}, false, true,
     {1400, 5000}, {15000, 32000}, {40000, 100000}, 0xBC, 4, 32, 0x00, 0x00,
     11, 11, 8, 8, 100, 2, 5, 10, 10000, 8800},
    {"M25P80", 1 * mib, 0x13, false, {0, 0}, true, {0x20, 0x20, 0x14}, false, false,
     {1400, 5000}, {10000, 20000}, {5000, 15000}, 0x9C, 3, 16, 0x00, 0x00,
     11, 11, 5, 5, 100, 5, 5, 10, 10000, 3000},
    {"W25Q32", 4 * mib, 0x15, true, {0xEF, 0x15}, true, {0xEF, 0x40, 0x16}, false, true,
     {700, 3000}, {10000, 50000}, {10000, 15000}, 0xFC, 3, 64, 0x20, 0x40,
     6, 6, 5, 5, 50, 2, 5, 10, 10000, 3000},
    {"MX25L6436", 8 * mib, 0x16, true, {0xC2, 0x16}, true, {0xC2, 0x20, 0x17}, false, true,
     {330, 1200}, {20000, 50000}, {40000, 100000}, 0xBC, 4, 128, 0x00, 0x00,
     9, 9, 7, 7, 100, 3, 3, 10, 10000, 8800},
    {"W25Q128", 16 * mib, 0x17, true, {0xEF, 0x17}, true, {0xEF, 0x40, 0x18}, false, true,
     {700, 3000}, {40000, 200000}, {10000, 15000}, 0xFC, 3, 64, 0x20, 0x40,
     6, 6, 5, 5, 50, 2, 5, 10, 10000, 3000},
    {"25LC1024", 128 * kib, 0x29, false, {0, 0}, false, {0, 0, 0}, true, false,
     {5000, 6000}, {10, 10}, {5000, 6000}, 0x8C, 2, 4, 0x00, 0x00,
     50, 50, 50, 100, 50, 10, 20, 0, 0, 0},
};

const uint32_t chipModelCount = sizeof chipModels / sizeof chipModels[0];

const ChipModel* findChipModel(const char* name) {
    for (const ChipModel& model : chipModels) {
        if (strcmp(model.name, name) == 0) {
            return &model;
        }
    }
    return nullptr;
}
