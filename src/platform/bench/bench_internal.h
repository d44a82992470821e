#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/bench/bench.h"
#include "platform/result.h"

// The records the parts of the bench share: clock, chip, adapter, trace.

// Packed logical levels of the four output lines, as the chip model takes them.
constexpr uint8_t pinSck = 1u << 0;
constexpr uint8_t pinMosi = 1u << 1;
constexpr uint8_t pinCs = 1u << 2;
constexpr uint8_t pinEnable = 1u << 3;
// What the lines are before any wiring is known: clock high, MOSI high,
// chip deselected, no power.
constexpr uint8_t pinsReleased = pinSck | pinMosi | pinCs;

// Time inside the bench is counted in units: in virtual time one timer input
// clock, in real time one nanosecond since the session started. Rules and
// internal times are converted into units once, at benchStart.
// In host time a unit is one nanosecond of the host's clock.
struct BenchClock {
    uint64_t now;       // the time of the present port access, in units
    bool realTime;      // the clock is CLOCK_MONOTONIC
    bool hostTime;      // the clock is the host's, moved by benchPortAccess
    bool nsUnits;       // units are nanoseconds (real or host time), else input clocks
    uint64_t originNs;  // CLOCK_MONOTONIC at benchStart, ns (real time only)
    uint64_t readingBoundNs;  // real time: two readings of the clock take at most this, ns
    uint64_t sleptNs;         // real time: slept through waits since the start, ns
};
extern BenchClock benchClock;
extern int benchCriticalDepth;  // open disableInterrupts brackets

uint64_t monotonicNs();
uint64_t unitsToNs(uint64_t units);
uint64_t unitsFromNs(uint64_t ns);  // rounded up: a rule is never made shorter
uint64_t unitsToInputClocks(uint64_t units);
// Real time: reads the monotonic clock into benchClock.now.
void clockRefresh();
void clockStart(bool realTime, bool hostTime);

// A part of the table.
struct ChipModel {
    const char* name;
    uint32_t capacity;       // bytes, a power of two
    uint8_t signature;       // RES answer
    bool hasRems;            // answers 90h
    uint8_t remsId[2];       // manufacturer, device
    bool hasRdid;            // answers 9Fh
    uint8_t jedecId[3];      // manufacturer, memory type, capacity
    bool eeprom;             // page write sets bytes; no power-up waits
    bool hasCe60;            // takes 60h as chip erase besides C7h
    uint32_t pageProgramUs[2];  // internal time, typical and maximum, µs
    uint32_t chipEraseMs[2];    // typical and maximum, ms
    uint32_t statusWriteUs[2];  // typical and maximum, µs
    uint8_t writableStatus;     // status bits WRSR can change; all non-volatile, kept without power
    uint8_t protectBits;        // block-protect bits from bit 2 up
    uint16_t protectUnits;      // the smallest protected area is capacity / protectUnits
    uint8_t topBottomBit;       // mask of TB (lower area instead of upper); 0: none
    uint8_t sectorBit;          // mask of SEC (4 KiB units while BP2:BP1 is not 11); 0: none
    bool refusedResetsWel;      // a PP or CE refused for protection resets WEL at CS high
    // Minimum times of the AC characteristics, ns.
    uint16_t sckHighNs, sckLowNs;      // SCK high and low while selected
    uint16_t csSetupNs, csHoldNs;      // CS low to first rising edge, last rising edge to CS high
    uint16_t csHighNs;                 // CS high between two commands
    uint16_t dataSetupNs, dataHoldNs;  // MOSI around the rising edge
    uint32_t powerUpUs;                // power to the first command
    uint32_t writeInhibitUs;           // power to the first write command
    uint32_t releaseNs;                // deep power-down release to the next command: the
                                       // longer of tRES1 (ABh alone) and tRES2 (ABh reading
                                       // the signature), as ABh releases either way
};

extern const ChipModel chipModels[];
extern const uint32_t chipModelCount;
const ChipModel* findChipModel(const char* name);
// The protected area [first, end) of a BP value for which the part's table
// does not follow the doubling from its first step; false: it does.
bool listedProtectedArea(const ChipModel* model, uint8_t bp, uint32_t* first, uint32_t* end);

// The chip model's entry points.
// keptStatus: the non-volatile status bits the chip holds from before.
void chipReset(const ChipModel* model, uint8_t* memory, uint8_t keptStatus);
void chipRelease();
void chipLines(uint8_t pins);  // the output lines changed; at benchClock.now
extern uint8_t chipMiso;       // the level on MISO, 1 while released
// When the chip's internal write (program, erase, status write) ends, in
// units; 0 while none runs, chipBusyForEver when it never ends.
uint64_t chipBusyUntil();
constexpr uint64_t chipBusyForEver = ~0ull;

void violation(const char* format, ...) __attribute__((format(printf, 1, 2)));
void violationsReset();
// ENABLE fell while the chip was busy; the text says what was cut.
void powerCut(const char* format, ...) __attribute__((format(printf, 1, 2)));
void powerCutsReset();

// The adapter.
void adapterReset(const BenchSettings* settings);
uint8_t adapterPins();  // the logical output levels now, pin* bits
// The port's data register is at dataRegister; wiring is the one to use
// unless the settings gave one.
void adapterAttach(uint16_t dataRegister, const BenchWiring* wiring);
bool adapterWiringGiven();
void adapterWrite(uint16_t address, uint8_t value);
uint8_t adapterRead(uint16_t address);
extern uint32_t benchFaults;

// The lines between adapter and chip, with their faults (bench_lines.cpp).
void linesReset(const BenchSettings* settings);
// The output lines as the chip gets them: board power keeps ENABLE on.
uint8_t linesToChip(uint8_t pins);
// The adapter's output lines go from one set of levels to another; called
// before the chip model sees the change.
void linesChanging(uint8_t from, uint8_t to);
// The MISO level the program samples now, with the adapter's output lines
// at pins, under the MISO faults armed.
uint8_t linesMiso(uint8_t pins);

// The trace.
// unitNs: the time scale, 1, 10, 100 or 1000 ns; limit: the file's largest
// size in bytes, 0 for none.
Result traceOpen(const char* path, uint8_t pins, uint8_t miso, uint32_t unitNs, uint64_t limit);
void traceChange(uint8_t pins, uint8_t miso);
void traceClose();
// The open trace reached its limit and was cut; limit gets the limit.
bool traceWasCut(uint64_t* limit);
extern bool traceActive;

// What the bench's file service has done since benchStart, which resets it.
struct FileCounters {
    uint32_t calls[benchFileCallKinds];  // calls per BenchFileCall
    uint64_t diskLimit;                  // bytes fileWrite may write under faultDiskFull
    uint64_t written;                    // bytes fileWrite wrote since the limit was set
    int32_t configHandle;                // the configuration file while open, else noFile (-1)
};
extern FileCounters fileCounters;

// Option values of the bench (bench_session.cpp, bench_fault_names.cpp).
bool parseUnsigned(const char* text, uint64_t* value);
// One --fault NAME[=VALUE] into the settings; resultFailed with benchError().
Result parseFault(const char* text, BenchSettings* settings);

void benchSetError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line on standard error at once, "<program>: <text>", ended with CR LF on
// a terminal so that it shows right while the terminal is raw.
void benchNotice(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for a text of length bytes, in one write: safe in a signal handler.
void writeNotice(const char* text, size_t length);

// The chip's memory of capacity bytes (bench_image.cpp): in the image file at
// path, or without one (nullptr) in memory only. resultFailed with
// benchSetError; nothing is then held.
Result memoryOpen(const char* path, uint32_t capacity, const char* model);
uint8_t* memoryBytes();
// The non-volatile status bits the image's status file kept (0: none, or
// the factory's), and the chip's call whenever they change.
uint8_t memoryKeptStatus();
void keepStatus(uint8_t nonVolatile);
void memoryClose();  // unmaps, and unlocks and closes the image

// The session's image file or its status file, by file system and inode:
// whatever name reaches it, hard link or symbolic link. False without an image.
bool isImageFile(uint64_t device, uint64_t inode);
bool isStatusFile(uint64_t device, uint64_t inode);  // the status file alone
const char* statusFileName();  // "" without an image
const char* imageName();  // as given in the settings; "" without an image
// At each power-up of the chip, that is at each command of the program: an
// image cut short since then ends the session as at an access to its lost
// part (benchStart).
void checkImageAtPowerUp();
