#pragma once
#include <cstdint>

// The bytes of a sector that a write must keep (those outside its file)
// are never only in memory while the sector is erased: they go to a
// recovery file in the working folder first, made durable, and the file is
// removed only once the sector reads back with them. A write that fails in
// between (a time-out, a lost port, a second termination request), or a
// process killed outright, leaves the file, and the next command run in the
// folder finds it. The names are 8.3, so that every build uses the same.
constexpr char keptFileName[] = "PWKEPT.BIN";  // the sector's bytes, as the chip held them
constexpr char keptNoteName[] = "PWKEPT.TXT";  // the words that put them back

// The recovery file of this run, while it holds bytes not yet put back.
struct KeptSector {
    bool live;         // the file holds a sector that is being erased and written back
    uint32_t address;  // the sector's first chip address, bytes
    uint32_t bytes;    // its size, bytes
};
extern KeptSector keptSector;

enum class KeptOutcome : uint8_t {
    saved,
    alreadyThere,  // a recovery file of an earlier run is in the folder: never overwritten
    fileFailed,    // it could not be written (fileErrorReason says why); nothing was erased
};

// Saves count bytes of the sector at address before it is erased: the note
// first, then the bytes through a temporary file renamed into place once
// durable, so that the recovery file is never seen half written.
KeptOutcome keptSectorSave(uint32_t address, const uint8_t* bytes, uint32_t count);
// The same in pieces, for a block larger than the memory at hand: Begin
// (the checks and the note), Add as often as needed, End (durable, renamed
// into place, live). A failure leaves no recovery file; Abandon ends a
// Begin whose content will not come.
KeptOutcome keptSectorBegin(uint32_t address);
KeptOutcome keptSectorAdd(const uint8_t* bytes, uint32_t count);
KeptOutcome keptSectorEnd();
void keptSectorAbandon();
// The sector holds its kept bytes again: the files go.
void keptSectorDone();
// A recovery file of an earlier run: true when there is one; note gets the
// first line of its note (the command that puts it back), empty when none
// could be read.
bool keptSectorLeft(char* note, uint32_t room);
// The note's text for a sector at address: "write PWKEPT.BIN --start 0x00001000".
void keptSectorNote(uint32_t address, char* text, uint32_t room);
