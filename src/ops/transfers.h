#pragma once
#include <cstdint>

#include "chip/addressed.h"
#include "ops/checksums.h"
#include "platform/result.h"

// The page loops of the whole-chip commands, shared by the menu (keys 4 to
// 8) and the command line. The engine never reports anything itself: a front
// end starts a transfer, then calls transferStep until it gives anything but
// stepPage, and between the pages shows its own progress, looks for Esc or a
// lost port, and at the end reads the outcome from transferReport. So the
// calls go downward only, and each front end words everything its own way.

enum TransferKind : uint8_t {
    transferRead,      // the chip into the data file
    transferWrite,     // the data file into the chip, page by page
    transferVerify,    // the chip compared with the data file
    transferBlank,     // the chip compared with FFh
    transferErasable,  // the chip compared with the data file, up to the first bit a program cannot set
};

enum TransferStep : uint8_t {
    stepPage,       // one more page done; call again for the next
    stepDone,       // complete; for a comparison, nothing differed
    stepDiffers,    // a comparison found a byte that differs (the first, unless it went on)
    stepFileError,  // the data file failed: a block could not be read, written or completed
    stepTimedOut,   // the chip did not finish a page program in time
    stepPortLost,   // a comparison's page came from a port that had stopped answering
    stepUnstable,   // with passes: no two reads of a page agreed (agreedReads says where)
};

// The bytes a long read keeps one READ command going over, a 64 KiB block:
// the chip is deselected at each boundary of them. A stop is carried out
// between any two pages (the read is ended for it and started again after
// it), so the length only bounds how far a bit slipped on the wire can
// carry; the command and chip-select changes of a block cost about 1/900
// of the block's own bits.
constexpr uint32_t longReadBytes = 65536;

// Filled by the engine, read by the front ends. The options are set by the
// front end between transferBegin and the first step.
struct TransferReport {
    uint8_t kind;                 // TransferKind
    bool goOnPastDifference;      // a comparison counts every difference instead of stopping
    bool skipErasedPages;         // a write leaves out pages whose bytes are all FFh
    bool longReads;               // reads keep one READ command going over the pages of a 64 KiB block
    bool exactLastPage;           // a write programs only the file's bytes of a last page it ends inside
                                  // (an EEPROM sets every byte it is sent, FFh included)
    bool checksums;               // CRC-32 and SHA-256 of the chip's bytes (read) or the file's
    // Addressed transfers (the command line, for parts the page numbers of
    // the menu do not reach): each 256-byte step reads with readWith and
    // programs with programWith at startAddress plus the bytes done, in
    // pieces of programPiece bytes. Off: the menu's 16-bit page numbers.
    bool addressed;
    ChipAccess readWith, programWith;
    uint32_t startAddress;        // chip address of the transfer's first byte
    uint16_t programPiece;        // bytes one page program takes, 1 to 256, a divisor of 256
    uint32_t pages;               // pages of the transfer, 1 to 65,536 (addressed: to 16,777,216)
    uint32_t bytes;               // bytes that count: the chip's for a read or blank check, else the file's
    uint32_t pagesDone;           // pages done so far, 0 to pages
    uint32_t pagesProgrammed;     // pages a write sent to the chip
    uint32_t differences;         // bytes found different so far
    uint32_t firstDifference;     // chip address of the first of them
    uint8_t chipByte;             // the chip's byte there
    uint8_t expectedByte;         // the file's byte there (FFh for a blank check)
    bool needsErase;              // transferErasable: some byte needs a bit to go from 0 to 1
    bool onlyChanges;             // transferWrite, transferVerify: only pages within changeRuns are programmed, compared
    uint32_t bytesCompared;       // transferVerify: the file's bytes compared with the chip
    uint8_t passes;               // read, verify, blank: reads of each page that must agree; 0 or 1: one read
    uint8_t changeRunAt;          // onlyChanges: the first run the write has not passed
    Crc32 crc;                    // over the bytes that count so far
    Sha256 sha;
};
extern TransferReport transferReport;

// What a transferErasable pass by units found, for the write after it: the
// stretches of the chip whose bytes differ from the file, in units of the
// part's smallest erase, each marked whether it needs an erase. Without
// units the pass ends at the first byte that needs an erase. By units it
// goes on to the file's end (not reading the rest of a unit found to need
// one), or until the units to erase reach eraseLimit. Apart from the
// report, since the write's transferBegin clears that.
struct ChangeRun {
    uint32_t first;  // the first unit, counted from chip address 0
    uint32_t count;  // units, 1 or more
    bool erase;      // some byte in it needs a bit to go from 0 to 1
};
// Runs kept at most: past this the two with the smallest gap between them
// are joined, gap and all, so the gap is programmed (and erased) again too.
constexpr uint8_t changeRunSlots = 16;
struct ChangeRuns {
    uint32_t unit;          // bytes of a unit; 0: the pass is not by units
    uint32_t eraseLimit;    // units to erase at which the pass ends; 0: no limit
    uint32_t unitsToErase;  // units of the runs marked erase, joined gaps included
    bool limitReached;      // the pass ended at eraseLimit: the runs are incomplete
    uint8_t count;          // runs, 0 to changeRunSlots
    ChangeRun runs[changeRunSlots];  // in address order
};
extern ChangeRuns changeRuns;

// Clears the runs for a pass by units of unit bytes (0: not by units).
void changeRunsStart(uint32_t unit, uint32_t eraseLimit);

// Starts a transfer of the given kind over pages pages (1 to 65,536) and
// bytes bytes. The data file, where the kind needs one, is already open.
void transferBegin(uint8_t kind, uint32_t pages, uint32_t bytes);
// Ends a long read still under way (the chip deselected); a front end
// calls it once a pass is over, whatever ended it.
void transferEnd();
TransferStep transferStep();

// Before a program or an erase: what the status register says.
enum ChipGuard : uint8_t {
    guardClear,      // no protection bit set
    guardNoAnswer,   // no chip drives MISO: the status register reads FFh
    guardProtected,  // a protection bit is set; the value is in idBytes
};
ChipGuard chipWriteGuard();
