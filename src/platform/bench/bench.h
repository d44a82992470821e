#pragma once
#include <cstdint>

#include "platform/ports.h"
#include "platform/result.h"

// The emulated bench: a parallel-port adapter and a 25-series chip at pin
// level, with the port, timing, interrupt and file services of the bench
// build. pagewright-sim and the tests start it, run the program on it and
// inspect it through the calls below.

// The file that file faults spare: the program's configuration, which has
// to be read for the program to reach the chip at all.
constexpr const char* benchSparedFileName = "spicfg.txt";

// Faults, any combination. Chip faults act from the moment they are armed;
// file faults act on the next file call, on every file but spicfg.txt.
// Each fault from programFail on, and each file fault but faultDiskFull,
// may instead be armed to act once, at the Nth call or operation it covers
// (benchArmFaultAt, --fault NAME=N), as "the second erase fails".
enum BenchFault : uint32_t {
    faultAbsent = 1u << 0,        // no chip in the socket: MISO reads the pull-up level, 1
    faultNoWel = 1u << 1,         // the chip ignores WREN
    faultStuckBusy = 1u << 2,     // after a write or erase WIP never clears
    faultSlow = 1u << 3,          // internal write and erase times at the datasheet maximum
    faultPoweredDown = 1u << 4,   // the chip was left in deep power-down: it is at every
                                  // power-up until a release (ABh) wakes it
    faultCreateFail = 1u << 5,    // fileCreate and fileCreateTemporary fail
    faultOpenFail = 1u << 6,      // fileOpenForReading fails
    faultReadFail = 1u << 7,      // fileRead fails
    faultWriteFail = 1u << 8,     // fileWrite fails
    faultDiskFull = 1u << 9,      // fileWrite fails once the disk limit would be passed
    faultRenameFail = 1u << 10,   // fileRename fails
    faultSyncFail = 1u << 11,     // fileSync fails
    faultSeekFail = 1u << 12,     // fileSeek fails
    faultRemoveFail = 1u << 13,   // fileRemove fails
    // Faults of the lines between the adapter and the chip, as on a test clip
    // in circuit. The random ones draw from one generator, seeded by
    // BenchSettings.seed, so a run repeats exactly.
    faultFlips = 1u << 14,        // a MISO sample reads the wrong level: one in flipOneIn at a
                                  // clock phase of flipBelowNs or longer, more the shorter the
                                  // phase below it, up to half at no phase at all
    faultMisoLate = 1u << 15,     // MISO is sampled one bit late: the level before the last
                                  // falling edge of SCK (slow edges, long wires)
    faultMisoHigh = 1u << 16,     // MISO reads 1 whatever the chip drives
    faultMisoLow = 1u << 17,      // MISO reads 0 whatever the chip drives
    faultBursts = 1u << 18,       // now and then a few bytes' worth of samples read at random,
                                  // as when another master drives the bus
    faultLoose = 1u << 19,        // the chip's answers vanish for a while and come back: MISO
                                  // reads the pull-up level, 1, in the gaps
    faultBoardPower = 1u << 20,   // the board powers the chip: it is powered whatever ENABLE says
    faultProgramFail = 1u << 21,  // a page program is taken and takes its time, but
                                  // programs nothing (cells that no longer take a charge)
    faultEraseFail = 1u << 22,    // a sector, block or chip erase likewise erases nothing
    faultStatusWriteFail = 1u << 23,  // a status write likewise changes no bit
    faultFileFail = 1u << 24,     // every file call that can fail fails, of any kind
};
constexpr uint32_t benchFaultBits = 25;
// The file faults, which faultFileFail stands in for as a whole.
constexpr uint32_t benchFileFaults = faultCreateFail | faultOpenFail | faultReadFail | faultWriteFail |
                                     faultRenameFail | faultSyncFail | faultSeekFail | faultRemoveFail;

// The faults above that act on the level the program reads from MISO.
constexpr uint32_t benchMisoFaults =
    faultFlips | faultMisoLate | faultMisoHigh | faultMisoLow | faultBursts | faultLoose;
constexpr uint32_t benchDefaultFlipBelowNs = 2000;

// The five lines of the adapter, in this order wherever they are indexed.
enum BenchLine : uint8_t { lineSck, lineMosi, lineCs, lineEnable, lineMiso, benchLineCount };

// Which register bit carries each line and whether it is inverted on its
// way, indexed by BenchLine: the wiring the port service is opened with.
typedef PortWiring BenchWiring;
static_assert(benchLineCount == portLineCount, "the bench's lines are the port's, in the same order");

struct BenchSettings {
    const char* chipModel;  // a model name of the table (benchDescribeChip)
    const char* imagePath;  // the chip's memory as a file; nullptr: memory only
    const char* tracePath;  // VCD trace of the lines; nullptr: none
    uint32_t traceUnitNs;   // the trace's time scale: 1, 10, 100 or 1000 ns; 0: the default
    uint64_t traceLimit;    // bytes the trace may reach; 0: the default, benchNoTraceLimit: none
    uint32_t faults;        // BenchFault bits armed at the start
    uint32_t faultNth[benchFaultBits];  // per BenchFault bit of faults: 0 acts every time,
                                        // N acts once, at the Nth call or operation it covers
    uint64_t diskLimit;     // bytes fileWrite may write in all under faultDiskFull
    uint32_t flipOneIn;     // faultFlips: one sample in this many flips at long phases; 0: none there
    uint32_t flipBelowNs;   // faultFlips: phases shorter than this flip more, ns; 0: the default
    uint32_t seed;          // the random faults' generator starts here; 0 counts as 1
    bool wiringGiven;       // false: wired as the loaded configuration says, at portsOpen
    BenchWiring wiring;     // used when wiringGiven
    bool realTime;          // delays take their real length on the monotonic clock
    bool hostTime;          // a host hands over the time of every access (benchPortAccess)
    bool showHelp;          // --help was given
    bool showVersion;       // --version was given
    bool listChips;         // --list-chips was given
    bool fourByteMode;      // the chip is found in 4-byte mode (benchLeaveInFourByteMode)
};

constexpr uint32_t benchDefaultTraceUnitNs = 1000;
constexpr uint64_t benchDefaultTraceLimit = 64ull << 20;
constexpr uint64_t benchNoTraceLimit = ~0ull;

void benchDefaultSettings(BenchSettings* settings);
// The options of pagewright-sim. resultFailed on a bad option, with the
// reason in benchError(). Pointers into argv are kept in settings.
Result benchParseOptions(int argc, char** argv, BenchSettings* settings);
// The same for the bench's options at the front of argv only: *used gives
// the index of the first word that is none (argc when all are).
Result benchParseLeadingOptions(int argc, char** argv, BenchSettings* settings, int* used);
const char* benchUsage();
// Whether the word (up to an '=') is the name of one of the bench's options.
bool benchOptionName(const char* word);
// After benchParseOptions failed: whether the usage should follow the error
// (a misspelt option, a missing value) or the error says all (an unknown
// chip, which it answers with the models' names).
bool benchUsageHelps();
// One line of --list-chips for model number index (name, capacity, RES,
// REMS and RDID answers), without line end; false past the last model.
bool benchDescribeChip(uint32_t index, char* text, uint32_t size);
// --list-chips: every model's line on standard output.
void benchListChips();

// Starts a session: allocates the chip, maps and locks the image, opens the
// trace. resultFailed with benchError() when the model, image or trace is
// wrong, the trace and the image are one file (benchCheckOutputFiles), or
// another bench holds the image; nothing is then running. A running session
// is stopped first.
//
// The image is the chip's alone for the session: the bench build's file
// service refuses it by any name as a file to read into or from. Cut short
// from outside, it makes the bench say so on standard error and raise
// SIGTERM (benchImageLost then holds), at the first access to its lost part
// or at the next power-up of the chip, whichever comes first.
//
// Beside an image, a status file (its name with benchStatusFileSuffix) keeps
// the status register's non-volatile bits, as the chip keeps them without
// power. A new image starts with the factory's status, and so does an
// existing one without a status file, which the bench then says on
// standard error: it takes a file as the chip's memory for the first time.
Result benchStart(const BenchSettings* settings);
constexpr char benchStatusFileSuffix[] = ".status";
const char* benchError();

// The files a session writes, each with what it is for messages ("image",
// "trace", "log"); a null path is none. resultFailed with benchError() when
// two of them are one file by any name (the same name, a hard or symbolic
// link, a path through ".."), or would be once created. benchStart checks
// its image and trace so; a host that writes files of its own checks them
// with these before it starts the bench.
struct BenchOutputFile {
    const char* role;
    const char* path;
};
constexpr uint32_t benchOutputFilesAtMost = 4;
Result benchCheckOutputFiles(const BenchOutputFile* files, uint32_t count);
// Ends the session: flushes the trace, unmaps the image. Idempotent; a new
// benchStart may follow. Does not report violations.
void benchStop();
bool benchRunning();
// The session's image was cut short from outside: found so by the session,
// or by its size now, which is then told on standard error.
bool benchImageLost();
// Writes the violations of the session to standard error, and that the
// trace was cut at its limit (pagewright-sim does so at exit).
void benchReportViolations();

// A trace whose reader does not take it waits for the reader, but not past a
// signal, which the program may have to act on: descriptor gives the one
// that a signal handler makes readable (-1 while there is none). Without
// it the wait still ends at a signal that interrupts it.
void benchSetSignalWake(int (*descriptor)());

// Raises SIGTERM once the chip has taken byte atByte (from 1) of the nth
// select cycle (from 1) that begins with opcode: a termination request at a
// chosen point of a command, as a signal from outside would bring it. A
// second request follows secondAfterBytes bytes later on the wire, when
// that is not 0. benchStart and benchStop disarm it.
void benchArmTermination(uint8_t opcode, uint32_t nth, uint32_t atByte, uint32_t secondAfterBytes = 0);

void benchArmFault(uint32_t faults);
// Arms one fault to act once, at the nth call or operation it covers from
// now on (n from 1); it is disarmed once it has acted.
void benchArmFaultAt(uint32_t fault, uint32_t nth);
void benchDisarmFaults();
bool benchFaultArmed(uint32_t fault);
// faultFlips' rates and the random faults' seed, as in the settings; the
// generator restarts from the seed.
void benchSetLineFaults(uint32_t flipOneIn, uint32_t flipBelowNs, uint32_t seed);
// At a call or operation that fault covers: whether it fails. A countdown
// fault counts it; a file fault acts also when faultFileFail does.
bool benchFaultActs(uint32_t fault);
// The total fileWrite may write under faultDiskFull; also restarts the count.
void benchSetDiskLimit(uint64_t bytes);

// The bench's clock in timer input clocks (1/1,193,182 s) since the start.
uint64_t benchNow();
// Advances the virtual clock without the program (time passing at a prompt).
void benchAdvance(uint64_t inputClocks);
// Real time: how long the waits have slept since the start rather than
// spin, ns (waits of a millisecond or more, the chip's long work).
uint64_t benchSleptNs();

// The chip's memory, byte i at chip address i; tests may fill and inspect it.
uint8_t* benchMemory();
uint32_t benchMemorySize();
uint8_t benchStatusRegister();  // WIP and WEL included, as RDSR would answer now
void benchSetStatusRegister(uint8_t value);
bool benchDeepPowerDown();
bool benchFourByteMode();  // EN4B given since power-up, and no EX4B since
// The chip's SFDP space as 5Ah reads it (sfdpSpaceSize bytes), for a test
// to make a chip whose tables say something else; nullptr: the part has none.
uint8_t* benchSfdpSpace();
// The chip as a board's own firmware may leave it: in 4-byte mode now, if
// powered, and at every power-up until an EX4B (E9h). false: the model has
// no 4-byte mode. benchStart does this for BenchSettings.fourByteMode.
bool benchLeaveInFourByteMode(bool on);

// Timing-rule violations of the session, oldest first. Only the first
// benchViolationsKept keep their text; the count goes on.
constexpr uint32_t benchViolationsKept = 64;
uint32_t benchViolationCount();
const char* benchViolation(uint32_t index);  // nullptr past those kept

// ENABLE fell while the chip was busy with a page program, an erase or a
// status write: the work is left partly done (a prefix of the page
// programmed, of the sector, block or chip erased), as much as a generator
// seeded anew at benchStart chooses. Each such power cut is counted, and the
// first few keep a description (the model, command, address, how far in).
uint32_t benchPowerCutCount();
const char* benchPowerCut(uint32_t index);  // nullptr past those kept
void benchSetPowerCutSeed(uint64_t seed);   // for the cuts from now on

// Logical levels the adapter sees now.
bool benchChipSelected();  // CS 0
bool benchPowered();       // ENABLE 1
uint8_t benchLineLevel(BenchLine line);  // MISO: the level the program reads

// A host that runs the program itself (an emulated PC, an emulated
// parallel-port device) meets the adapter and chip through these two calls
// alone. It starts the bench with hostTime set, attaches the port at the
// data register the program uses, with the wiring to use unless the
// settings give one, and hands over every access of the program with its
// time on the host's clock, in nanoseconds since benchStart, never going
// back. A read gives the byte the register shows; a write gives value back.
void benchAttachPort(uint16_t dataRegister, const BenchWiring* wiring);
uint8_t benchPortAccess(uint16_t address, uint8_t value, bool isWrite, uint64_t timeNs);

// Every port access, written into a buffer of the test's own; recording
// stops when the buffer is full. nullptr stops recording and keeps the count;
// benchStart and benchStop forget the buffer.
struct PortAccess {
    uint64_t time;              // benchNow() of the access, input clocks
    uint16_t address;           // I/O address
    uint8_t value;              // byte written or read
    uint8_t isWrite;            // 1 write, 0 read
    uint8_t inCriticalSection;  // 1 between disableInterrupts and enableInterrupts
};
void benchRecordAccesses(PortAccess* log, uint32_t capacity);
uint32_t benchRecordedCount();
uint64_t benchAccessCount();  // port accesses of the session, recorded or not

uint32_t benchSelectCycles();                // CS falls while powered
uint32_t benchCommandCount(uint8_t opcode);  // first bytes of select cycles
bool benchInCriticalSection();

enum BenchFileCall : uint8_t {
    fileCallCreate,           // fileCreate
    fileCallCreateTemporary,  // fileCreateTemporary
    fileCallOpen,             // fileOpenForReading
    fileCallRead,
    fileCallWrite,
    fileCallSeek,
    fileCallSync,
    fileCallClose,
    fileCallRename,
    fileCallRemove,
    benchFileCallKinds
};
uint32_t benchFileCalls(BenchFileCall kind);  // since benchStart
uint64_t benchBytesWritten();                 // by fileWrite since the disk limit was set
