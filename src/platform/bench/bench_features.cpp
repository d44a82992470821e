// Sector and block erase, SFDP and 4-byte addresses of each part, from
// their datasheets; where a fact could not be checked against one here, the
// row says "not checked".
// - The erases are the datasheets' instruction tables, no more:
//   W25X40: 20h (4 KiB), D8h (64 KiB) and C7h, no 60h (the W25X10/20/40/80
//     instruction set: "Sector Erase (4KB) 20h", "Block Erase (64KB) D8h",
//     "Chip Erase C7h"; the later W25X40A added 60h). Times not checked.
//   M25P80: D8h sector erase of 64 KiB and C7h bulk erase (Micron M25P80
//     datasheet rev I 06/18: "Sector erase: 512Kb in 0.6 s (TYP)", "Bulk
//     erase: 8Mb in 8 s (TYP)"; Numonyx rev 23 of 2010 gives the same).
//     The maxima, 3 s and 20 s, not checked.
//   MX25L1605: D8h of 64 KiB and C7h as the catalogue's row, and 60h as
//     the model took it before; its datasheet could not be reached here, so
//     none of these, nor the times, is checked.
//   25LC1024: 42h page erase (256 bytes), D8h sector erase (32 KiB), C7h
//     chip erase, at most 6, 10 and 10 ms (Microchip DS22064B, as the
//     catalogue's row; no typical time given, the maximum stands for both).
//   W25Q80 and W25Q32: 4 KiB sectors, 32 KiB and 64 KiB blocks and the
//     whole chip (the W25Q80/16/32 datasheet: pages "erased in groups of 16
//     (sector erase), groups of 128 (32KB block erase), groups of 256 (64KB
//     block erase) or the entire chip"), as 20h, 52h, D8h and C7h/60h of
//     the rows. W25Q128, MX25L6436 and the parts above 16 MiB: 20h, 52h,
//     D8h and C7h/60h as the catalogue's rows. None of their times checked.
// - W25Q80 as the W25Q80BV (whose datasheet has "Read SFDP Register (5Ah)"
//   and refers to Winbond's application note for the values), W25Q32 and
//   W25Q128 as the W25Q32FV and W25Q128FV, MX25L6436 as the MX25L6436F: SFDP
//   after JESD216 (a basic table of 9 DWORDs), erases 20h (4 KiB), 52h
//   (32 KiB) and D8h (64 KiB), 3-byte addresses only. The tables are made
//   from the parts' own parameters by JESD216's field definitions; the
//   header's layout (signature, revision, header count, the basic table's
//   header with its length and pointer 30h) is the one Microchip's SST26VF032B
//   datasheet (DS20005218E, table 11-1) lists byte by byte.
// - The MX25L6436's SFDP bytes as the maker's own behavioural model of the
//   MX25L6436F answers them (it cites datasheet revision 1.2): a second
//   parameter header at 10h-17h, Macronix's (ID C2h, revision 1.0, 4
//   DWORDs at 60h); 04h at 3Eh (1-2-2 read BBh: 4 wait states, no mode
//   clocks); FFh at 47h and 4Bh (no 2-2-2 or 4-4-4 read) and at 53h (no
//   fourth erase type); a space of 128 bytes that repeats from 80h. The
//   Macronix table's own 16 bytes at 60h-6Fh (supply voltages, reset, hold
//   and suspend, and at 68h-69h the block lock and OTP bits, which differ
//   between product variants) are not in that model's answer as reported
//   here and the datasheet's SFDP table could not be reached: they read FFh,
//   what a reader takes as "nothing said". The program reads only the JEDEC
//   tables.
// - W25Q256JV, W25Q512JV and MX25L25645G: SFDP after JESD216B with the
//   4-byte address instruction table; 13h, 12h, 21h and DCh (and 5Ch on the
//   Macronix part) with four address bytes in either mode; EN4B (B7h) and
//   EX4B (E9h) switch the mode of 03h, 02h, 20h, 52h and D8h. They power up
//   in 3-byte mode. The mode shows in bit 0 (ADS) of status register 3 on
//   the Winbond parts and bit 5 (4BYTE) of the configuration register on the
//   Macronix part, both read with 15h; the bench models that bit alone of
//   those registers, the others read 0. None of these three parts' facts
//   here (erase opcodes and times, 4-byte instructions, EN4B/EX4B, the mode
//   bit, SFDP revision and tables) is checked against their datasheets yet.
// - The MX25L25645G in 4-byte mode answers as the maker's behavioural model
//   of its 256 Mbit part does: ABh gives no signature (it still wakes the
//   chip from deep power-down), 90h is taken as a bad command and 5Ah is
//   refused; only 9Fh identifies it.
// - The older W25X40, MX25L1605, M25P80 and 25LC1024 datasheets describe no
//   SFDP.
// RDSFDP (5Ah) takes three address bytes in either address mode (as the
// W25Q256FV datasheet, of the W25Q256JV's forerunner, says: "Only 24-Bit
// Address is required when the device is operating in either 3-Byte or
// 4-Byte Address Mode") and one dummy byte; the table lies in the first 256
// bytes, FFh beyond it, unless the part's space repeats sooner.

#include <cstring>

#include "platform/bench/bench_features.h"

namespace {

constexpr uint32_t kib = 1024;

const ChipFeatures chipFeatures[] = {
    // name, erases {opcode, 4-byte opcode, size, typical and maximum ms},
    // SFDP, 4-byte instructions, EN4B/EX4B, mode register opcode and bit,
    // quiet in 4-byte mode, SFDP repeat, the maker's SFDP bytes
    {"W25X40", {{0x20, 0, 4 * kib, {30, 200}}, {0xD8, 0, 64 * kib, {150, 1000}}, {0, 0, 0, {0, 0}}},
     sfdpNone, false, false, 0, 0, false, 0, 0, {}},
    {"W25Q80", {{0x20, 0, 4 * kib, {30, 400}}, {0x52, 0, 32 * kib, {120, 800}}, {0xD8, 0, 64 * kib, {150, 1000}}},
     sfdpJesd216, false, false, 0, 0, false, 0, 0, {}},
    {"MX25L1605", {{0xD8, 0, 64 * kib, {1000, 3000}}, {0, 0, 0, {0, 0}}, {0, 0, 0, {0, 0}}},
     sfdpNone, false, false, 0, 0, false, 0, 0, {}},
    {"M25P80", {{0xD8, 0, 64 * kib, {600, 3000}}, {0, 0, 0, {0, 0}}, {0, 0, 0, {0, 0}}},
     sfdpNone, false, false, 0, 0, false, 0, 0, {}},
    {"W25Q32", {{0x20, 0, 4 * kib, {45, 400}}, {0x52, 0, 32 * kib, {120, 1600}}, {0xD8, 0, 64 * kib, {150, 2000}}},
     sfdpJesd216, false, false, 0, 0, false, 0, 0, {}},
    {"MX25L6436", {{0x20, 0, 4 * kib, {40, 200}}, {0x52, 0, 32 * kib, {200, 1000}}, {0xD8, 0, 64 * kib, {400, 2000}}},
     sfdpJesd216, false, false, 0, 0, false, 128, 12,
     {{0x06, 0x01},
      {0x10, 0xC2}, {0x11, 0x00}, {0x12, 0x01}, {0x13, 0x04}, {0x14, 0x60}, {0x15, 0x00}, {0x16, 0x00},
      {0x3E, 0x04}, {0x47, 0xFF}, {0x4B, 0xFF}, {0x53, 0xFF}}},
    {"W25Q128", {{0x20, 0, 4 * kib, {45, 400}}, {0x52, 0, 32 * kib, {120, 1600}}, {0xD8, 0, 64 * kib, {150, 2000}}},
     sfdpJesd216, false, false, 0, 0, false, 0, 0, {}},
    {"25LC1024", {{0x42, 0, 256, {6, 6}}, {0xD8, 0, 32 * kib, {10, 10}}, {0, 0, 0, {0, 0}}},
     sfdpNone, false, false, 0, 0, false, 0, 0, {}},
    {"W25Q256JV", {{0x20, 0x21, 4 * kib, {45, 400}}, {0x52, 0, 32 * kib, {120, 1600}},
                   {0xD8, 0xDC, 64 * kib, {150, 2000}}},
     sfdpJesd216B, true, true, 0x15, 0x01, false, 0, 0, {}},
    {"MX25L25645G", {{0x20, 0x21, 4 * kib, {30, 400}}, {0x52, 0x5C, 32 * kib, {150, 1000}},
                     {0xD8, 0xDC, 64 * kib, {280, 2000}}},
     sfdpJesd216B, true, true, 0x15, 0x20, true, 0, 0, {}},
    {"W25Q512JV", {{0x20, 0x21, 4 * kib, {45, 400}}, {0x52, 0, 32 * kib, {120, 1600}},
                   {0xD8, 0xDC, 64 * kib, {150, 2000}}},
     sfdpJesd216B, true, true, 0x15, 0x01, false, 0, 0, {}},
};

void putDword(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint8_t log2Of(uint32_t value) {
    uint8_t n = 0;
    while ((1u << n) < value) {
        ++n;
    }
    return n;
}

// A time as SFDP gives it: a count of 1 to 32 of the smallest unit of
// units[] (in the caller's time unit) that reaches it, rounded up; the
// code is (count - 1) | unit index << 5.
uint32_t timeCode(uint32_t time, const uint32_t* units, uint32_t unitCount) {
    for (uint32_t u = 0; u < unitCount; ++u) {
        uint32_t count = (time + units[u] - 1) / units[u];
        if (count == 0) {
            count = 1;
        }
        if (count <= 32 || u + 1 == unitCount) {
            return (count > 32 ? 31 : count - 1) | u << 5;
        }
    }
    return 0;
}

uint32_t codedTime(uint32_t code, const uint32_t* units) {
    return ((code & 31) + 1) * units[code >> 5];
}

// The multiplier M of "maximum = 2 * (M + 1) * typical", the least that
// covers every maximum.
uint32_t maximumMultiplier(const uint32_t* typical, const uint32_t* maximum, uint32_t count) {
    uint32_t m = 0;
    for (uint32_t i = 0; i < count; ++i) {
        while (m < 15 && uint64_t{2} * (m + 1) * typical[i] < maximum[i]) {
            ++m;
        }
    }
    return m;
}

}  // namespace

const ChipFeatures* findChipFeatures(const ChipModel* model) {
    for (const ChipFeatures& features : chipFeatures) {
        if (strcmp(features.name, model->name) == 0) {
            return &features;
        }
    }
    return nullptr;
}

bool buildSfdp(const ChipModel* model, const ChipFeatures* features, uint8_t* space) {
    memset(space, 0xFF, sfdpSpaceSize);
    if (features == nullptr || features->sfdp == sfdpNone) {
        return false;
    }
    bool revisionB = features->sfdp == sfdpJesd216B;
    bool table4 = revisionB && features->fourByteInstructions;
    constexpr uint32_t basicAt = 0x30, table4At = 0x80;
    uint32_t basicDwords = revisionB ? 16 : 9;

    // The header: signature, revision, headers - 1, access protocol.
    space[0] = 'S';
    space[1] = 'F';
    space[2] = 'D';
    space[3] = 'P';
    space[4] = revisionB ? 0x06 : 0x00;
    space[5] = 0x01;
    space[6] = table4 ? 1 : 0;
    space[7] = 0xFF;
    const uint8_t basicHeader[8] = {0x00, space[4], 0x01, static_cast<uint8_t>(basicDwords), basicAt, 0, 0, 0xFF};
    memcpy(space + 8, basicHeader, 8);
    if (table4) {
        const uint8_t header4[8] = {0x84, 0x00, 0x01, 2, table4At, 0, 0, 0xFF};
        memcpy(space + 16, header4, 8);
    }

    uint8_t* basic = space + basicAt;
    memset(basic, 0, size_t{basicDwords} * 4);
    uint8_t erase4k = 0xFF;
    for (const EraseOperation& erase : features->erases) {
        if (erase.size == 4 * kib) {
            erase4k = erase.opcode;
        }
    }
    // DWORD 1: 4 KiB erase and its opcode, write granularity of 64 bytes or
    // more, non-volatile status bits, 1-1-2, 1-2-2, 1-4-4 and 1-1-4 reads,
    // and the address bytes: 3 only, or 3 or 4.
    uint32_t dword1 = (erase4k == 0xFF ? 0x3u : 0x1u) | 0x4u | 0xE0u | uint32_t{erase4k} << 8 | 1u << 16 |
                      1u << 20 | 1u << 21 | 1u << 22 | 0xFF800000u;
    if (features->fourByteMode || features->fourByteInstructions) {
        dword1 |= 1u << 17;
    }
    putDword(basic, dword1);
    putDword(basic + 4, model->capacity * 8 - 1);  // density in bits, minus 1
    // DWORDs 3 and 4: 1-4-4 EBh (4 dummy, 2 mode clocks), 1-1-4 6Bh (8
    // dummy), 1-1-2 3Bh (8 dummy), 1-2-2 BBh (4 mode clocks).
    putDword(basic + 8, 0x6B08EB44u);
    putDword(basic + 12, 0xBB803B08u);
    putDword(basic + 16, 0xFFFFFFEEu);  // no 2-2-2, no 4-4-4
    putDword(basic + 20, 0x0000FFFFu);
    putDword(basic + 24, 0x0000FFFFu);
    // DWORDs 8 and 9: the erase types, size as a power of two and opcode.
    uint8_t* types = basic + 28;
    for (size_t i = 0; i < eraseOperationSlots; ++i) {
        const EraseOperation& erase = features->erases[i];
        if (erase.opcode != 0) {
            types[2 * i] = log2Of(erase.size);
            types[2 * i + 1] = erase.opcode;
        }
    }
    if (revisionB) {
        // DWORD 10: typical erase times and the multiplier to the maximum.
        static const uint32_t eraseUnitsMs[4] = {1, 16, 128, 1000};
        uint32_t typical[eraseOperationSlots], maximum[eraseOperationSlots], n = 0;
        uint32_t dword10 = 0;
        for (uint32_t i = 0; i < eraseOperationSlots; ++i) {
            const EraseOperation& erase = features->erases[i];
            if (erase.opcode == 0) {
                continue;
            }
            uint32_t code = timeCode(erase.eraseMs[0], eraseUnitsMs, 4);
            dword10 |= code << (4 + 7 * i);
            typical[n] = codedTime(code, eraseUnitsMs);
            maximum[n] = erase.eraseMs[1];
            ++n;
        }
        dword10 |= maximumMultiplier(typical, maximum, n);
        putDword(basic + 36, dword10);
        // DWORD 11: page program, page size, byte program and chip erase times.
        static const uint32_t programUnitsUs[2] = {8, 64};
        static const uint32_t chipUnitsMs[4] = {16, 256, 4000, 64000};
        uint32_t programCode = timeCode(model->pageProgramUs[0], programUnitsUs, 2);
        uint32_t programTypical = codedTime(programCode, programUnitsUs);
        uint32_t programMultiplier = maximumMultiplier(&programTypical, &model->pageProgramUs[1], 1);
        uint32_t chipCode = timeCode(model->chipEraseMs[0], chipUnitsMs, 4);
        putDword(basic + 40, programMultiplier | log2Of(256) << 4 | programCode << 8 | chipCode << 24);
        putDword(basic + 44, 0xFFFFFFFFu);  // no suspend
        putDword(basic + 48, 0xFFFFFFFFu);
        putDword(basic + 52, 0x00000000u);
        putDword(basic + 56, 0x00000000u);
        // DWORD 16: enter 4-byte mode with B7h, and with the dedicated
        // instructions; leave it with E9h; bit 7 reserved.
        uint32_t dword16 = 0x80;
        if (features->fourByteMode) {
            dword16 |= 1u << 24 | 1u << 14;
        }
        if (features->fourByteInstructions) {
            dword16 |= 1u << 29;
        }
        putDword(basic + 60, dword16);
    }
    if (table4) {
        // The 4-byte address instruction table: 13h, 12h and each erase type
        // with its 4-byte opcode, FFh where the type has none.
        uint8_t* table = space + table4At;
        uint32_t support = 1u << 0 | 1u << 6;
        uint8_t opcodes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        for (uint32_t i = 0; i < eraseOperationSlots; ++i) {
            if (features->erases[i].opcode4 != 0) {
                support |= 1u << (9 + i);
                opcodes[i] = features->erases[i].opcode4;
            }
        }
        putDword(table, support);
        memcpy(table + 4, opcodes, 4);
    }
    for (uint32_t i = 0; i < features->sfdpByteCount; ++i) {
        space[features->sfdpBytes[i].address] = features->sfdpBytes[i].value;
    }
    return true;
}
