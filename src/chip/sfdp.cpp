#include "chip/sfdp.h"

#include <cstring>

#include "platform/result.h"

namespace {

constexpr uint32_t headerBytes = 8;
constexpr uint32_t basicMinimumDwords = 9;
constexpr uint32_t basicLongDwords = 16;  // JESD216A and later
constexpr uint8_t fourByteTableId = 0x84;

uint32_t dwordAt(const uint8_t* at) {
    return at[0] | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

uint32_t pointerAt(const uint8_t* header) {
    return header[4] | uint32_t{header[5]} << 8 | uint32_t{header[6]} << 16;
}

// A time field of DWORD 10 or 11: a count less one in the low bits, then a
// unit index; units[] in milliseconds or microseconds.
uint32_t fieldTime(uint32_t field, uint32_t countBits, const uint32_t* units) {
    uint32_t count = (field & ((1u << countBits) - 1)) + 1;
    return count * units[field >> countBits];
}

Result fail(SfdpInfo* info, SfdpFault* fault, SfdpFault why) {
    memset(info, 0, sizeof *info);
    *fault = why;
    return resultFailed;
}

}  // namespace

Result parseSfdp(const uint8_t* space, uint32_t size, SfdpInfo* info, SfdpFault* fault) {
    memset(info, 0, sizeof *info);
    *fault = sfdpFine;
    if (size < 2 * headerBytes) {
        return fail(info, fault, sfdpTooShort);
    }
    if (space[0] != 'S' || space[1] != 'F' || space[2] != 'D' || space[3] != 'P') {
        return fail(info, fault, sfdpNoSignature);
    }
    uint32_t headers = uint32_t{space[6]} + 1;
    const uint8_t* basicHeader = space + headerBytes;
    // The basic table's ID: 00h in the first byte, FFh in the last (JESD216
    // revision 1.0 left the last byte FFh too).
    if (basicHeader[0] != 0x00 || basicHeader[7] != 0xFF) {
        return fail(info, fault, sfdpNoBasicTable);
    }
    uint32_t dwords = basicHeader[3];
    if (dwords < basicMinimumDwords) {
        return fail(info, fault, sfdpBasicTooShort);
    }
    uint32_t basicAt = pointerAt(basicHeader);
    if (basicAt > size || dwords * 4 > size - basicAt) {
        return fail(info, fault, sfdpTooShort);
    }
    const uint8_t* basic = space + basicAt;
    info->major = basicHeader[2];
    info->minor = basicHeader[1];

    uint32_t dword1 = dwordAt(basic);
    info->addressBytes = static_cast<SfdpAddressBytes>((dword1 >> 17) & 3);
    if (info->addressBytes > sfdpFourBytes) {
        info->addressBytes = sfdpThreeBytes;  // 11b is reserved
    }
    uint32_t density = dwordAt(basic + 4);
    uint64_t bits = 0;
    if (density & 0x80000000u) {
        uint32_t exponent = density & 0x7FFFFFFFu;
        if (exponent >= 35) {
            return fail(info, fault, sfdpBadDensity);
        }
        bits = uint64_t{1} << exponent;
    } else {
        bits = uint64_t{density} + 1;
    }
    if (bits % 8 != 0 || bits / 8 < 256 || bits / 8 > 0xFFFFFFFFu) {
        return fail(info, fault, sfdpBadDensity);
    }
    info->sizeBytes = static_cast<uint32_t>(bits / 8);
    info->pageSize = 256;

    // DWORDs 8 and 9: erase type n's size as a power of two, then its opcode.
    for (uint32_t i = 0; i < sfdpEraseTypes; ++i) {
        uint8_t exponent = basic[28 + 2 * i];
        uint8_t opcode = basic[29 + 2 * i];
        if (exponent == 0 || opcode == 0) {
            continue;  // no such type (opcode 00h stands for none here too)
        }
        if (exponent < 8 || exponent > 31 || (uint32_t{1} << exponent) > info->sizeBytes) {
            return fail(info, fault, sfdpBadErase);
        }
        info->erases[i].opcode = opcode;
        info->erases[i].size = uint32_t{1} << exponent;
    }

    if (dwords >= basicLongDwords) {
        // DWORD 10: typical erase times, each 5 bits of count and 2 of unit,
        // and the multiplier to the maximum: 2 * (M + 1) * typical.
        static const uint32_t eraseUnitsMs[4] = {1, 16, 128, 1000};
        uint32_t dword10 = dwordAt(basic + 36);
        uint32_t multiplier = 2 * ((dword10 & 15) + 1);
        for (uint32_t i = 0; i < sfdpEraseTypes; ++i) {
            if (info->erases[i].opcode != 0) {
                uint32_t typical = fieldTime((dword10 >> (4 + 7 * i)) & 0x7F, 5, eraseUnitsMs);
                info->erases[i].typicalMs = typical;
                info->erases[i].maximumMs = typical * multiplier;
            }
        }
        // DWORD 11 bits 7:4: the page size as a power of two.
        uint32_t pageExponent = (dwordAt(basic + 40) >> 4) & 15;
        info->pageSize = uint32_t{1} << pageExponent;
        info->pageSizeGiven = true;
        // DWORD 16 bits 31:24 the ways into 4-byte addressing, bits 23:14
        // the ways out.
        uint32_t dword16 = dwordAt(basic + 60);
        info->enterWithB7 = (dword16 >> 24) & 1;
        info->enterWithWrenB7 = (dword16 >> 25) & 1;
        info->exitWithE9 = (dword16 >> 14) & 1;
    }

    // The further parameter headers: the 4-byte address instruction table,
    // ID 84h (last byte FFh).
    for (uint32_t h = 1; h < headers; ++h) {
        uint32_t at = headerBytes * (h + 1);
        if (at + headerBytes > size) {
            break;  // headers past the copy: their tables are not read
        }
        const uint8_t* header = space + at;
        if (header[0] != fourByteTableId || header[7] != 0xFF || header[3] < 2) {
            continue;
        }
        uint32_t tableAt = pointerAt(header);
        if (tableAt > size || size - tableAt < 8) {
            return fail(info, fault, sfdpTooShort);
        }
        uint32_t support = dwordAt(space + tableAt);
        info->hasFourByteTable = true;
        info->read4 = support & 1;
        info->program4 = (support >> 6) & 1;
        for (uint32_t i = 0; i < sfdpEraseTypes; ++i) {
            uint8_t opcode4 = space[tableAt + 4 + i];
            if (((support >> (9 + i)) & 1) && info->erases[i].opcode != 0 && opcode4 != 0xFF) {
                info->erases[i].opcode4 = opcode4;
            }
        }
        break;
    }
    return resultOk;
}
