#pragma once
#include <cstdint>

// The program's two segments (pagewright.ld): the code in CS, and the
// data, the transfer buffer and the stack in one 64 KiB data segment with
// DS = ES = SS. A pointer to data is the offset DOS and the BIOS are given
// in DX, SI or DI, with DS or ES as it stands; a routine's address is an
// offset in CS.
inline uint16_t dosOffset(const void* pointer) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

// One call of DOS interrupt 21h: AX, BX, CX and DX in, AX out (DX too for
// the functions that return a 32-bit value in DX:AX), with the carry flag
// that tells a failure; AX then holds the DOS error code.
struct DosCall {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
    bool failed;  // carry set on return
};

inline void dosCall(DosCall& call) {
    uint8_t carry;
    asm volatile("int $0x21\n\tsetc %b4"
                 : "+a"(call.ax), "+b"(call.bx), "+c"(call.cx), "+d"(call.dx), "=qm"(carry)
                 :
                 : "memory", "cc");
    call.failed = carry != 0;
}

// DOS error codes the program tells apart.
constexpr uint16_t dosErrorFileNotFound = 0x02;
constexpr uint16_t dosErrorAccessDenied = 0x05;

// A far address: segment and offset, as interrupt vectors hold them.
struct FarAddress {
    uint16_t offset;
    uint16_t segment;
};

// DOS functions 35h and 25h for one interrupt vector.
inline FarAddress dosGetVector(uint8_t vector) {
    FarAddress address;
    uint16_t ax = static_cast<uint16_t>(0x3500 | vector);
    asm volatile("pushw %%es\n\t"
                 "int $0x21\n\t"
                 "mov %%es, %%cx\n\t"
                 "popw %%es"
                 : "+a"(ax), "=b"(address.offset), "=c"(address.segment)
                 :
                 : "memory", "cc");
    return address;
}

inline void dosSetVector(uint8_t vector, FarAddress address) {
    uint16_t ax = static_cast<uint16_t>(0x2500 | vector);
    asm volatile("pushw %%ds\n\t"
                 "mov %%cx, %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds"
                 : "+a"(ax)
                 : "c"(address.segment), "d"(address.offset)
                 : "memory", "cc");
}

// A routine of this program as a far address, for a vector.
inline FarAddress dosOwnRoutine(void (*routine)()) {
    uint16_t segment;
    asm("mov %%cs, %0" : "=r"(segment));
    return FarAddress{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(routine)), segment};
}

// The I/O recovery pause between two accesses to the same timer port: two
// short jumps, which flush the 386's prefetch queue, and no port access.
__attribute__((always_inline)) inline void dosIoPause() {
    asm volatile("jmp 1f\n1:\n\tjmp 2f\n2:" ::: "memory");
}

__attribute__((always_inline)) inline void dosOut(uint16_t port, uint8_t value) {
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

__attribute__((always_inline)) inline uint8_t dosIn(uint16_t port) {
    uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

__attribute__((always_inline)) inline void dosCli() {
    asm volatile("cli" ::: "memory");
}

__attribute__((always_inline)) inline void dosSti() {
    asm volatile("sti" ::: "memory");
}

// Routines in assembly (start.S, timer.S). The interrupt handlers are never
// called from C++; they are named here for their addresses.
extern "C" {
void dosTickHandler();
void dosBreakHandler();
void dosCriticalErrorHandler();
// Waits for the next timer tick, clears the tick flag and counts passes of
// the counting loop until the tick after it.
uint32_t dosCountTickPasses();
// The same, each pass with a read of port, or with eight register moves.
uint32_t dosCountReadPasses(uint16_t port);
uint32_t dosCountMovePasses();
// The same, each pass with sixteen steps of the fine wait and the move that
// loads their count.
uint32_t dosCountStepPasses();
// units times passesPerUnit delay passes; nothing for 0 units.
void dosDelayPasses(uint32_t units, uint32_t passesPerUnit);

extern volatile uint8_t dosTickFlag;        // set to 1 by the tick handler
extern FarAddress dosPreviousTick;          // the vector 08h handler the tick handler passes ticks on to
// Ctrl-C and Ctrl-Break requests not yet acted on: 0, 1 or 2 (more). The
// Ctrl-C handler counts them, and so does dosNoteBreak.
extern volatile uint8_t dosBreakRequested;
extern volatile uint8_t dosCriticalRetries; // Retry answers of the critical-error handler so far
// PSP:0080h-00FFh as DOS left it, copied by the start-up: the command
// tail's length in bytes, then its characters, ended by CR.
extern char dosCommandTail[128];
// PSP:002Ch as DOS left it: the segment of the program's environment, 0 for none.
extern uint16_t dosEnvironment;
}

// Counts one more Ctrl-C or Ctrl-Break request.
void dosNoteBreak();

// The start-up's second half, in C++: installs the break and critical-error
// handlers, then runs the program.
extern "C" [[noreturn]] void dosMain();
