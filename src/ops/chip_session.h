#pragma once
#include <cstdint>

#include "chip/description.h"
#include "chip/sfdp.h"
#include "config/parts.h"

// What the command line's engine knows of the chip it works on for one
// command, and how its work on the chip ends. The engine never prints and
// never ends the process: each routine returns a ChipResult, and the front
// end chooses the message and the exit status.

// What the chip answered and what the command takes it for.
struct ChipIdentity {
    uint8_t signature;             // ABh
    uint8_t jedecId[3];            // 9Fh: JEP106 maker, memory type, capacity
    bool sfdpAnswered;             // 5Ah gave the "SFDP" signature
    bool sfdpUsable;               // and its tables were read
    SfdpInfo sfdp;
    bool catalogueRead;            // some catalogue file could be read
    bool namedFound;               // row is the one --chip names
    bool byIdFound;                // row is the one for the JEDEC ID (without --chip)
    PartRecord row;
    const ChipEntry* tableEntry;   // the chip table's entry for the signature; nullptr: none
    uint8_t choice;                // DescriptionChoice
    ChipDescription description;
    Disagreements disagreements;
    SfdpContradiction contradiction;  // what the chip's SFDP contradicts
    bool settledByRow;                // the contradiction was settled by the row for the JEDEC ID
    bool untrusted;                   // the description stands on that SFDP: no changes, no ranges
    bool foundInFourByteMode;         // its mode register showed 4-byte mode before anything was sent
};
extern ChipIdentity identity;

// How the engine reaches the identified chip, and the state it leaves.
struct ChipSession {
    bool powered;            // ENABLE was switched on for the command
    uint32_t chipBytes;      // the described chip's size, bytes
    bool addressed;          // reached by byte address (ChipAccess), not by 16-bit page
    ChipAccess readWith, programWith;
    uint16_t programPiece;   // bytes one page program takes, a divisor of 256
    bool modeSwitched;       // EN4B was sent: EX4B is owed on the way out
    bool fourByteMode;       // in 4-byte address mode for the command (entered, or found so)
    uint32_t keptPrograms;   // page programs that put kept bytes back after their sector's erase
};
extern ChipSession chipSession;

enum class ChipOutcome : uint8_t {
    done,
    portLost,        // the port stopped answering: nothing since reached the chip
    timedOut,        // the chip did not finish in time
    givenUp,         // a second termination request gave up an erase's wait, the chip still busy
    unreachable,     // no erase of the part reaches address with its addressing (nothing was sent)
    keptExists,      // a recovery file of an earlier run is in the folder (nothing was erased)
    keptFileFailed,  // the recovery file could not be written (nothing was erased)
    keptNotTaken,    // the chip did not take back its kept byte at address
    modeNotEntered,  // EN4B did not take: the upper bytes cannot be reached
};

struct ChipResult {
    ChipOutcome outcome;
    uint32_t address;  // where, for unreachable and keptNotTaken
};

// Called by the engine's long work so that a front end can show progress;
// nullptr: none.
struct EngineHooks {
    void (*progress)(uint32_t done);  // after each erase: the bytes erased so far
    void (*tick)();                   // about ten times a second while the chip erase lasts
};
extern EngineHooks engineHooks;

void resetChipSession();

// ENABLE on with its settle delay, before the first chip access.
void chipPowerOn();
// Before the first read or program of a part that reaches its upper bytes
// only in 4-byte mode (EN4B): the switch, undone by leaveAddressMode.
ChipResult enterAddressMode();
// A chip switched into 4-byte mode goes back as it was found (EX4B, a
// command of its own), while it is still powered: a board that keeps it
// powered boots in the mode it expects. A select cycle that a termination
// request cut is ended first.
void leaveAddressMode();
// After a pause that powered the chip off: back into 4-byte mode where the
// command works in it. resumed: the lines powered the chip again.
void resumeAddressMode(bool resumed);
// ENABLE off with its settle delay, where it is on.
void chipPowerOff();

// The status register read (and written with value first, where write):
// *now gets what it reads at the end. noAnswer: it reads FFh, no chip.
enum class StatusOutcome : uint8_t { read, noAnswer, timedOut, portLost };
StatusOutcome statusRun(bool write, uint8_t value, uint8_t* now);
