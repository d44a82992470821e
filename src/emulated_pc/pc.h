#pragma once
#include <unicorn/unicorn.h>

#include <cstdint>

// The emulated PC: a processor in real mode on Unicorn, 1 MiB of memory and
// the 64 KiB above it, a DOS and a BIOS whose services are answered here, the
// timer's channel 0, the interrupt controller, and the parallel port wired
// to the bench's adapter and chip. Time is virtual: it is counted in
// executed instructions, each taking cyclesPerInstruction cycles of the
// emulated processor's clock.

constexpr uint32_t pcMemorySize = 0x110000;          // bytes: 1 MiB and the high memory area
constexpr uint16_t pcProgramSegment = 0x1000;        // the PSP; the program starts at offset 100h
constexpr uint16_t pcEnvironmentSegment = 0x0FE0;    // the program's environment, 512 bytes below the PSP
constexpr uint16_t pcBiosSegment = 0xF000;           // the stubs of the vectors live here
constexpr uint16_t pcStubOffset = 0xE000;            // stub of vector n at F000:E000 + 4n
constexpr uint16_t pcResumeOffset = 0xE400;          // code that resumes a DOS call after a handler
constexpr uint32_t cyclesPerInstruction = 2;         // a 486's average; a 386 takes about twice as many
constexpr uint64_t timerInputClockHz = 1193182;      // the timer's input clock

// The private interrupts of the resume code: a DOS call that handed control
// to the program's critical-error or Ctrl-Break handler ends through them.
constexpr uint8_t resumeCriticalVector = 0xF1;
constexpr uint8_t resumeBreakVector = 0xF2;

struct TimerChannel {
    uint8_t mode;          // 0 to 5, from the last control word
    uint8_t access;        // 1 low byte only, 2 high byte only, 3 low then high
    bool highNext;         // with access 3: the next data byte is the high one
    uint8_t lowWritten;    // the low byte of a count being loaded
    uint32_t count;        // the loaded count in input clocks, 1 to 65536 (0 loads 65536)
    bool counting;         // a count is loaded and running
    uint64_t periodStart;  // input clock at which the running count was loaded
    uint64_t nextEdge;     // input clock of the next rising edge of the output (IRQ 0)
    bool latched;          // a counter-latch command holds latchValue
    uint16_t latchValue;   // the latched count
    bool latchHighNext;    // with access 3: the next read gives the high byte
    bool statusLatched;    // a read-back command holds statusValue
    uint8_t statusValue;   // the status byte of the read-back command
};

struct InterruptController {
    uint8_t mask;         // the mask register at port 21h: bit set = IRQ masked
    bool irq0Requested;   // IRQ 0 has risen and waits to be delivered
    bool irq0InService;   // IRQ 0 was delivered and no end-of-interrupt came yet
};

// The blocks that run again and again in place, each pass a block of its
// own, and whose passes the block hook counts at the first instead.
enum class BlockKind : uint8_t {
    plain,
    delayLoopCx,   // (CMP | TEST | NOP)...; DEC CX; JNZ to its start
    delayLoopEcx,  // the same on ECX
    copySi,        // REP MOVSB on CX, SI and DI
    copyEsi,       // REP MOVSB on ECX, ESI and EDI (an address-size prefix)
};

// The instructions of one translated block, as Unicorn runs it.
struct BlockInfo {
    uint32_t start;      // linear address
    uint32_t size;       // bytes
    uint32_t count;      // instructions
    uint32_t ioFirst;    // index into the port-instruction positions
    uint32_t ioCount;    // in and out instructions in the block
    BlockKind kind;      // a delay loop or a copy, or plain
};

struct PcState {
    uc_engine* cpu;
    uint64_t cpuHz;              // the emulated processor's clock, cycles a second
    uint64_t instructions;       // executed instructions before the running block
    uint64_t sliceEnd;           // the run stops at the first block at or past this count
    const BlockInfo* block;      // the block running now; nullptr between runs
    uint32_t ioDone;             // port instructions of the running block done
    bool ended;                  // the program has ended
    int exitCode;                // its return code
    char commandTail[127];       // the words after the program's name, blank-separated, zero-ended
    uint16_t portBase;           // the parallel port's data register; 0: none attached
    TimerChannel timer;
    InterruptController pic;
    uint32_t vector08AtStart;    // segment:offset of vector 08h when the program started
    uint8_t maskAtStart;         // the interrupt mask when the program started
    uint64_t portAccesses;       // in and out bytes of the run
    uint64_t portAccessNs;       // --access-ns: what one access to the parallel port takes, ns
    uint64_t portAccessInstructions;  // the same in instructions of the emulated clock, rounded up
    bool breakRequested;         // Ctrl-Break was pressed: DOS calls interrupt 23h next
    bool inputEnded;             // standard input has ended
    bool reportState;            // --report-pc-state: the state to standard error at exit
    uint64_t diskLimit;          // bytes function 40h may write in all under the disk-full fault
    uint64_t printedBytes;       // bytes DOS sent to PRN (LPT1), the parallel port
    uint16_t dosVersion;         // as function 30h gives it: the major number in the low byte,
                                 // the minor (in hundredths) in the high byte
    uint16_t memoryTop;          // the first segment past the program's memory (PSP:0002h)
    uint32_t timerCountAtStart;  // --timer-count: channel 0's count as the program finds it, 1 to 65536
    const char* standardOutput;  // --standard-output: the DOS device handle 1 is on; "" the console
    const char* programName;     // --program-name: the program's DOS name behind its environment;
                                 // "": no environment (PSP:2Ch 0)
    uint8_t criticalAllowed;     // the answers a critical error allows, AH's bits: 08h Fail,
                                 // 10h Retry, 20h Ignore
};

extern PcState pc;

// The clock.
uint64_t pcInstructionsNow();     // exact, also in the middle of a block
uint64_t pcInputClocks(uint64_t instructions);
uint64_t pcInstructionsForClock(uint64_t inputClock);  // the first instruction at or after it
uint64_t pcNanoseconds(uint64_t instructions);

// Memory and registers.
uint32_t linear(uint16_t segment, uint16_t offset);
uint8_t readByte(uint32_t address);
uint16_t readWord(uint32_t address);
void writeByte(uint32_t address, uint8_t value);
void writeWord(uint32_t address, uint16_t value);
uint32_t reg(int id);
void setReg(int id, uint32_t value);
void setCarry(bool set);
uint32_t stubAddress(uint8_t vector);  // segment:offset, as stored in the vector table
uint32_t vectorOf(uint8_t vector);     // segment:offset from the vector table

// Transfers control to the handler of vector as the processor does for an
// interrupt whose return address is returnIp in segment returnCs: flags, CS
// and IP pushed, IF and TF cleared.
void enterHandler(uint8_t vector, uint16_t returnCs, uint16_t returnIp);

// The ports.
uint8_t portRead(uint16_t port, uint64_t instruction);
void portWrite(uint16_t port, uint8_t value, uint64_t instruction);
void timerReset();
void timerAdvance(uint64_t inputClock);  // raises IRQ 0 at the edges up to inputClock
bool irq0Deliverable();

// The services: each returns after setting the registers as the call returns.
void dosCall(uint16_t returnCs, uint16_t returnIp);
void dosResumeCritical();
void dosResumeBreak();
void dosTerminate(int code);
void dosCloseAll();
void biosVideo();
void biosKeyboard();
void dosStart();
void keyboardStart();
void keyboardPoll();  // between slices: a termination signal becomes a Ctrl-Break
void keyboardRestore();
// Enters the program's Ctrl-Break handler for the DOS call at callIp; false
// when the program has none.
bool takeBreak(uint16_t returnCs, uint16_t callIp);

// The BIOS keyboard buffer as DOS's console driver reads it: the oldest
// key's character, left in the buffer (false when none waits); and the
// oldest key taken, waiting for one if need be (0 when the run ended).
bool biosKeyWaiting(uint8_t* character);
void biosTakeBreakKey();  // the oldest Ctrl-Break key taken, as DOS takes the break
uint8_t biosTakeKey();

// The screen: standard output.
void screenWrite(const uint8_t* bytes, uint32_t count);

void pcFatal(const char* format, ...);
// A program file with an EXE header ("MZ"), as DOS takes it whatever its
// name's extension: the load module behind the header is loaded 10h
// paragraphs past the PSP, and CS:IP and SS:SP are the header's, from that
// segment. The emulated DOS relocates nothing: a header with relocations is
// refused.
struct PcExeHeader {
    uint32_t moduleStart;     // bytes of the file ahead of the load module
    uint32_t moduleSize;      // bytes of the load module
    uint16_t minimumExtra;    // paragraphs the program needs beyond the module
    uint16_t ss, sp, ip, cs;  // segments from the load segment
};
constexpr uint16_t pcLoadSegment = 0x1010;  // where an EXE program's load module goes: behind the PSP
// True for a file with an EXE header, which *header then describes; false
// for a .COM image. *valid is false for a header DOS would refuse.
bool pcExeHeader(const uint8_t* image, uint32_t size, PcExeHeader* header, bool* valid);
// Loads a .COM image, or the load module of a file with an EXE header.
void pcStart(const uint8_t* image, uint32_t size);
// Runs until the program ends, or betweenSlices (called now and then) says stop.
void pcRun(bool (*betweenSlices)());
