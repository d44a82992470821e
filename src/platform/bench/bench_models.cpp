// The parts the bench can emulate: identification bytes, sizes and internal
// times from their datasheets. The minimum times are those of the parts' AC
// characteristics at their slowest supply range; every delay the program
// makes (at least one input clock, 838 ns) is longer than any of them, so in
// virtual time they catch exactly the line changes made with no delay between.
//
// Chip erase is C7h on every part, and 60h as well where the datasheet's
// instruction table gives it: not on the W25X40 (its table has C7h alone),
// the M25P80 or the 25LC1024. The M25P80's bulk erase takes 8 s typically
// (Micron datasheet rev I 06/18; ST's of 2004 said 10 s), the 20 s maximum
// not checked. Sector and block erases are in bench_features.cpp.
//
// Status register and block protection, as the datasheets give them:
// - The writable bits are the protection bits and SRWD/SRP/WPEN (with /WP
//   tied high SRWD protects nothing), and on the MX25L6436 QE; every one of
//   them is non-volatile. WIP and WEL are volatile: power loss clears them
//   and ends an internal write.
// - The protected area doubles with each BP value from the part's first step
//   until it is the whole chip: one 64 KiB block on the W25X40 (1/8),
//   W25Q80, M25P80 (1/16) and MX25L1605 (1/32), 1/64 of the W25Q32 and
//   W25Q128, two blocks (1/64) on the MX25L6436, whose BP = 0111 protects
//   all; a quarter on the 25LC1024. With BP3 set the MX25L6436 protects
//   from the bottom (listedAreas below): all for 1000 and 1111, and the
//   lower 64 KiB blocks 0-63, 0-95, 0-111, 0-119, 0-123 and 0-125 for 1001
//   to 1110. The source of those rows is the maker's own behavioural model
//   of the MX25L6436F, which cites datasheet revision 1.2; the datasheet's
//   table itself could not be reached here. The Winbond SEC
//   bit counts 4 KiB sectors instead (4, 8, 16, then 32 KiB); with BP2 and
//   BP1 both set the W25Q80's table gives the whole chip whatever SEC is, and
//   the W25Q32's and W25Q128's tables give no row for SEC with BP = 110,
//   which is modelled as the block row.
// - Chip erase is not executed while any area is protected, on every part.
// - A protected page program or chip erase never sets WIP. On the Macronix
//   parts it resets WEL: "the program/erase command will be ignored and will
//   reset WEL bit if it is applied to a protected memory area", and for chip
//   erase "will not be executed, but WEL will be reset". The Winbond and ST
//   datasheets only say that the instruction "will not be executed" and
//   clear WEL when a program or erase completes; Microchip resets the latch
//   when a WRITE or CHIP ERASE is "successfully executed". Those parts are
//   modelled as keeping WEL.
// - The W25Q256JV, MX25L25645G and W25Q512JV have four BP bits; their first
//   step is 1/512 of the chip (one 64 KiB block on the 32 MiB parts), and
//   BP = 1010 and above protect all. TB is bit 6 of the Winbond parts'
//   status register; the Macronix part keeps it in its configuration
//   register (one-time programmable), which the bench leaves at top.
// - The W25Q256JV's WRSR writes TB and BP3-BP0 only: its datasheet names no
//   other writable bit of status register 1 (the lock bit is in register 2).
//   The W25Q512JV keeps the bits of its smaller siblings (not checked).
// - Checked in the W25Q256JV datasheet, revision B of 2016-09-20, and found
//   as modelled: BP3-BP0 are status bits 5 to 2, 0 from the factory, which
//   protects nothing (section 7.1.3); TB = 0 protects from the top, TB = 1
//   from the bottom, 0 from the factory (7.1.4); a top 64 KB block can be
//   protected alone (7.1.5); WRSR writes TB and BP3-BP0 of register 1, only
//   after WREN, and is busy for tW (8.2.5); 9Fh answers EFh first (8.2.41).
//   Not checked there: TB's own bit (6, the writable one left above BP3),
//   which BP value protects which area past that first block, the times,
//   the ID bytes after EFh (40h 19h) and the ABh/90h device ID (18h). None
//   of the MX25L25645G's and W25Q512JV's facts are checked.

#include <strings.h>

#include "platform/bench/bench_internal.h"

namespace {

constexpr uint32_t kib = 1024;
constexpr uint32_t mib = 1024 * 1024;

}  // namespace

const ChipModel chipModels[] = {
    // name, capacity, RES, REMS, RDID, eeprom, 60h, PP µs, CE ms, WRSR µs,
    // writable status, BP bits, units, TB, SEC, refused PP/CE resets WEL,
    // SCK high/low, CS setup/hold, CS high, data setup/hold, power-up µs,
    // write inhibit µs, release ns
    {"W25X40", 512 * kib, 0x12, true, {0xEF, 0x12}, true, {0xEF, 0x30, 0x13}, false, false,
     {1500, 3000}, {1000, 2000}, {10000, 15000}, 0xBC, 3, 8, 0x20, 0x00, false,
     8, 8, 5, 5, 100, 2, 5, 10, 10000, 3000},
    {"W25Q80", 1 * mib, 0x13, true, {0xEF, 0x13}, true, {0xEF, 0x40, 0x14}, false, true,
     {800, 3000}, {2000, 6000}, {10000, 15000}, 0xFC, 3, 16, 0x20, 0x40, false,
     6, 6, 5, 5, 50, 2, 5, 10, 10000, 3000},
    {"MX25L1605", 2 * mib, 0x14, true, {0xC2, 0x14}, true, {0xC2, 0x20, 0x15}, false, true,
     {1400, 5000}, {15000, 32000}, {40000, 100000}, 0xBC, 4, 32, 0x00, 0x00, true,
     11, 11, 8, 8, 100, 2, 5, 10, 10000, 8800},
    {"M25P80", 1 * mib, 0x13, false, {0, 0}, true, {0x20, 0x20, 0x14}, false, false,
     {1400, 5000}, {8000, 20000}, {5000, 15000}, 0x9C, 3, 16, 0x00, 0x00, false,
     11, 11, 5, 5, 100, 5, 5, 10, 10000, 3000},
    {"W25Q32", 4 * mib, 0x15, true, {0xEF, 0x15}, true, {0xEF, 0x40, 0x16}, false, true,
     {700, 3000}, {10000, 50000}, {10000, 15000}, 0xFC, 3, 64, 0x20, 0x40, false,
     6, 6, 5, 5, 50, 2, 5, 10, 10000, 3000},
    {"MX25L6436", 8 * mib, 0x16, true, {0xC2, 0x16}, true, {0xC2, 0x20, 0x17}, false, true,
     {330, 1200}, {20000, 50000}, {40000, 100000}, 0xFC, 4, 64, 0x00, 0x00, true,
     9, 9, 7, 7, 100, 3, 3, 10, 10000, 8800},
    {"W25Q128", 16 * mib, 0x17, true, {0xEF, 0x17}, true, {0xEF, 0x40, 0x18}, false, true,
     {700, 3000}, {40000, 200000}, {10000, 15000}, 0xFC, 3, 64, 0x20, 0x40, false,
     6, 6, 5, 5, 50, 2, 5, 10, 10000, 3000},
    {"25LC1024", 128 * kib, 0x29, false, {0, 0}, false, {0, 0, 0}, true, false,
     {5000, 6000}, {10, 10}, {5000, 6000}, 0x8C, 2, 4, 0x00, 0x00, false,
     50, 50, 50, 100, 50, 10, 20, 0, 0, 0},
    // The parts above 16 MiB (their erases, SFDP and 4-byte addresses are in
    // bench_features.cpp). Their AC minimum times are taken as their smaller
    // siblings' (W25Q128, MX25L6436), which are the longer ones. Their page
    // program, chip erase and status write times are not checked against
    // their datasheets; of the W25Q256JV row the status bits, TB and the
    // JEDEC ID's first byte are (see above).
    {"W25Q256JV", 32 * mib, 0x18, true, {0xEF, 0x18}, true, {0xEF, 0x40, 0x19}, false, true,
     {700, 3000}, {80000, 400000}, {10000, 15000}, 0x7C, 4, 512, 0x40, 0x00, false,
     6, 6, 5, 5, 50, 2, 5, 10, 10000, 3000},
    {"MX25L25645G", 32 * mib, 0x18, true, {0xC2, 0x18}, true, {0xC2, 0x20, 0x19}, false, true,
     {150, 750}, {150000, 300000}, {40000, 100000}, 0xFC, 4, 512, 0x00, 0x00, true,
     9, 9, 7, 7, 100, 3, 3, 10, 10000, 8800},
    {"W25Q512JV", 64 * mib, 0x19, true, {0xEF, 0x19}, true, {0xEF, 0x40, 0x20}, false, true,
     {700, 3000}, {150000, 400000}, {10000, 15000}, 0xFC, 4, 512, 0x40, 0x00, false,
     6, 6, 5, 5, 50, 2, 5, 10, 10000, 3000},
};

const uint32_t chipModelCount = sizeof chipModels / sizeof chipModels[0];

namespace {

// Protected areas that do not follow a part's doubling rule, by BP value.
struct ListedArea {
    const char* model;
    uint8_t bp;           // the BP bits' value, BP0 at bit 0
    uint32_t first, end;  // chip addresses [first, end)
};

// The MX25L6436 with BP3 set, after the maker's behavioural model of the
// MX25L6436F (64 KiB blocks from 0).
const ListedArea listedAreas[] = {
    {"MX25L6436", 0x8, 0, 128 * 64 * kib}, {"MX25L6436", 0x9, 0, 64 * 64 * kib},
    {"MX25L6436", 0xA, 0, 96 * 64 * kib},  {"MX25L6436", 0xB, 0, 112 * 64 * kib},
    {"MX25L6436", 0xC, 0, 120 * 64 * kib}, {"MX25L6436", 0xD, 0, 124 * 64 * kib},
    {"MX25L6436", 0xE, 0, 126 * 64 * kib}, {"MX25L6436", 0xF, 0, 128 * 64 * kib},
};

}  // namespace

bool listedProtectedArea(const ChipModel* model, uint8_t bp, uint32_t* first, uint32_t* end) {
    for (const ListedArea& area : listedAreas) {
        if (area.bp == bp && strcasecmp(area.model, model->name) == 0) {
            *first = area.first;
            *end = area.end;
            return true;
        }
    }
    return false;
}

const ChipModel* findChipModel(const char* name) {
    for (const ChipModel& model : chipModels) {
        if (strcasecmp(model.name, name) == 0) {  // the makers' markings mix letters and digits
            return &model;
        }
    }
    return nullptr;
}
