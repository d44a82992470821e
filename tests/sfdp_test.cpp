// The SFDP reader on tables that are cut short or wrong: it refuses them
// with the reason, never reads past the copy, and gives no half-read result.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bench_driver.h"
#include "chip/sfdp.h"
#include "platform/result.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The W25Q256JV's SFDP space as the bench answers it.
Bytes benchSpace(const char* model) {
    EXPECT_EQ(driver::start(model), resultOk) << benchError();
    driver::power(true);
    Bytes space = driver::command({0x5A, 0, 0, 0, 0}, 256);
    benchStop();
    return space;
}

void putDword(Bytes& space, uint32_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        space[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

SfdpFault parse(const Bytes& space, uint32_t size, SfdpInfo* info) {
    SfdpFault fault = sfdpFine;
    Result result = parseSfdp(space.data(), size, info, &fault);
    EXPECT_EQ(result == resultOk, fault == sfdpFine);
    return fault;
}

struct BadCase {
    const char* what;
    void (*spoil)(Bytes& space, uint32_t* size);
    SfdpFault fault;
};

// The bench's basic table lies at 30h, its 4-byte table at 80h.
const BadCase badCases[] = {
    {"empty copy", [](Bytes&, uint32_t* size) { *size = 0; }, sfdpTooShort},
    {"header only", [](Bytes&, uint32_t* size) { *size = 12; }, sfdpTooShort},
    {"basic table cut", [](Bytes&, uint32_t* size) { *size = 0x30 + 40; }, sfdpTooShort},
    {"4-byte table cut", [](Bytes&, uint32_t* size) { *size = 0x84; }, sfdpTooShort},
    {"no signature (all FFh)", [](Bytes& s, uint32_t*) { memset(s.data(), 0xFF, s.size()); }, sfdpNoSignature},
    {"signature in lower case", [](Bytes& s, uint32_t*) { memcpy(s.data(), "sfdp", 4); }, sfdpNoSignature},
    {"first table not the basic one", [](Bytes& s, uint32_t*) { s[8] = 0x84; }, sfdpNoBasicTable},
    {"basic table of 8 DWORDs", [](Bytes& s, uint32_t*) { s[11] = 8; }, sfdpBasicTooShort},
    {"basic table past the space", [](Bytes& s, uint32_t*) { s[12] = 0xF0; }, sfdpTooShort},
    {"basic table pointer past 16 MiB", [](Bytes& s, uint32_t*) { s[14] = 0xFF; }, sfdpTooShort},
    {"4-byte table past the space", [](Bytes& s, uint32_t*) { s[20] = 0xFC; }, sfdpTooShort},
    {"density field all ones", [](Bytes& s, uint32_t*) { putDword(s, 0x34, 0xFFFFFFFF); },
     sfdpBadDensity},
    {"density not whole bytes", [](Bytes& s, uint32_t*) { putDword(s, 0x34, 0x0FFFFFFE); }, sfdpBadDensity},
    {"density 2^40 bits", [](Bytes& s, uint32_t*) { putDword(s, 0x34, 0x80000028); }, sfdpBadDensity},
    {"density below a page", [](Bytes& s, uint32_t*) { putDword(s, 0x34, 0x000000FF); }, sfdpBadDensity},
    {"erase of 2 bytes", [](Bytes& s, uint32_t*) { s[0x30 + 28] = 1; }, sfdpBadErase},
    {"erase larger than the chip", [](Bytes& s, uint32_t*) { s[0x30 + 30] = 26; }, sfdpBadErase},
};

TEST(SfdpReader, MalformedTablesRefused) {
    const Bytes good = benchSpace("W25Q256JV");
    SfdpInfo info;
    ASSERT_EQ(parse(good, 256, &info), sfdpFine);
    for (const BadCase& c : badCases) {
        SCOPED_TRACE(c.what);
        Bytes space = good;
        uint32_t size = 256;
        c.spoil(space, &size);
        memset(&info, 0x5A, sizeof info);
        EXPECT_EQ(parse(space, size, &info), c.fault);
        EXPECT_EQ(info.sizeBytes, 0u) << "nothing half read";
        EXPECT_EQ(info.erases[0].opcode, 0);
    }
}

// The density's other form, 2^N bits, and the largest sizes it may give.
TEST(SfdpReader, DensityAsPowerOfTwo) {
    Bytes space = benchSpace("W25Q512JV");
    SfdpInfo info;
    putDword(space, 0x34, 0x80000000u | 29);  // 2^29 bits: 64 MiB
    ASSERT_EQ(parse(space, 256, &info), sfdpFine);
    EXPECT_EQ(info.sizeBytes, 64u << 20);
    putDword(space, 0x34, 0x80000000u | 34);  // 2 GiB
    ASSERT_EQ(parse(space, 256, &info), sfdpFine);
    EXPECT_EQ(info.sizeBytes, 2048u << 20);
}

// A JESD216 table (9 DWORDs) gives no times and no page size; a header that
// is not the 4-byte table's is passed over; unknown reserved address bits
// read as 3-byte addressing.
TEST(SfdpReader, OlderAndUnknownParts) {
    Bytes space = benchSpace("W25Q128");
    SfdpInfo info;
    ASSERT_EQ(parse(space, 256, &info), sfdpFine);
    EXPECT_EQ(info.major, 1);
    EXPECT_EQ(info.minor, 0);
    EXPECT_FALSE(info.pageSizeGiven);
    EXPECT_EQ(info.erases[0].typicalMs, 0u);

    space = benchSpace("W25Q256JV");
    space[16] = 0x81;  // a table this reader does not know, where the 4-byte one was
    ASSERT_EQ(parse(space, 256, &info), sfdpFine);
    EXPECT_FALSE(info.hasFourByteTable);
    EXPECT_EQ(info.erases[2].opcode4, 0);
    // An erase type with a size but opcode 00h is no erase.
    space[0x30 + 29] = 0x00;
    ASSERT_EQ(parse(space, 256, &info), sfdpFine);
    EXPECT_EQ(info.erases[0].opcode, 0);
    EXPECT_EQ(info.erases[0].size, 0u);
    putDword(space, 0x30, (space[0x30] | space[0x31] << 8 | space[0x32] << 16 | space[0x33] << 24) | 3u << 17);
    ASSERT_EQ(parse(space, 256, &info), sfdpFine);
    EXPECT_EQ(info.addressBytes, sfdpThreeBytes);
}

}  // namespace
