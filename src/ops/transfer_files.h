#pragma once
#include <cstdint>

#include "chip/commands.h"
#include "config/config.h"
#include "platform/files.h"
#include "platform/result.h"

// Chip recognition through the configuration's table, and the one data file
// that the read, write and verify commands move through the transfer buffer
// in whole blocks of transferBufferSize bytes.

// Capacity in 256-byte pages of the chip the table recognised; 0 stands for
// 65,536 pages.
typedef uint16_t ChipCapacity;
extern ChipCapacity chipCapacity;

extern TransferBuffer transferBuffer;

// The counters of the whole-chip commands; each command sets the ones it
// uses before its first page.
struct TransferCounters {
    PageIndex pageCounter;    // page being worked on; after its increment, pages done (wraps at 65,536)
    uint16_t blockOffset;     // byte offset of the current page in transferBuffer, 0..32,512
    uint32_t addressCounter;  // chip address of the byte under comparison
    uint32_t remainingCount;  // file bytes not yet compared
};
extern TransferCounters transferCounters;

// The one data file, open only inside the read, write and verify commands.
// A chip read goes into a temporary file beside the file the typed name
// stands for, which takes its place only once the whole image is safely on
// disk; a device or a FIFO is written in place.
struct DataFile {
    FileHandle handle;     // noFile when closed
    bool temporary;        // handle is the temporary file of a chip read
    char tempName[fileNameRoom];  // its name, zero-terminated: beside a link's target, which may lie far
    uint32_t size;         // bytes of a source file, as measured
    uint32_t blockStart;   // file offset of the next block to read
    const char* name;      // the file's name, zero-terminated: the command line's or the one typed in the menu
    bool toOutput;         // a chip read goes to standard output instead of a named file
};
extern DataFile dataFile;

void resetTransferState();

// The table entry of a chip signature, or nullptr.
const ChipEntry* findChipEntry(uint8_t signature);
// The pages of the recognised chip, 1 to 65,536.
uint32_t chipPages();
// The name of the data file, as the command gave it in dataFile.name.
const char* dataFileName();
Result createDataFile();
// OpenResult::notASource when the name is a folder, a FIFO or a socket.
OpenResult openDataFile();
// The source file's size; the position is left at its first byte.
Result measureDataFile(uint32_t* size);
void fillTransferBuffer();
Result readFileBlock();
Result writeFileBlock(uint32_t count);
// Closes the data file, if one is open; a chip read's temporary file that
// did not complete is removed with it. Also the way out for an end from
// outside.
void closeDataFile();
// Ends a completed chip read: the temporary file is made durable, closed
// and renamed over the typed name. On a failure the file of the typed name
// is as it was and the temporary file is removed, unless the copy into a
// file of several names stopped part-way: the temporary file then keeps the
// whole image, and the file service has named it on standard error.
Result completeDataFile();
// The source of a write or verify, opened and measured; on anything but
// sourceOk it is closed again.
enum SourceCheck : uint8_t {
    sourceOk,
    sourceFileError,  // it could not be opened or measured (fileErrorReason says why)
    sourceNotAFile,   // a folder, a FIFO or a socket
    sourceEmpty,
    sourceTooLarge,   // more pages than the chip holds
};
SourceCheck openSourceFile(uint32_t* fileSize, uint16_t* pagesNeeded);
