#pragma once
#include <cstdint>

#include "platform/result.h"

// Files by name, relative to the current directory unless the name says
// otherwise. Every call is one file-system request for the whole count. No
// open waits: not for a FIFO's other end, not for a device.
typedef int32_t FileHandle;
constexpr FileHandle noFile = -1;

// Room for a file name and its terminating zero: on Linux a path as long as
// the system takes and a temporary file's own name behind it; a platform
// with short names (DOS: a 64-byte path and an 8.3 name) sets its own room
// in its build, which spares the DOS program's data segment 4 KiB.
#ifndef PAGEWRIGHT_FILE_NAME_ROOM
#define PAGEWRIGHT_FILE_NAME_ROOM 4160
#endif
constexpr uint32_t fileNameRoom = PAGEWRIGHT_FILE_NAME_ROOM;

constexpr uint8_t seekFromStart = 0;
constexpr uint8_t seekFromEnd = 2;

// fileOpenForReading's outcome; notASource: the name is there but is no file.
enum class OpenResult : uint8_t { ok, failed, notASource };

// Opens a file to read from its start. A folder, a FIFO or a socket is no
// source file and fails with OpenResult::notASource.
OpenResult fileOpenForReading(const char* name, FileHandle* handle);
// Opens the program's standard output for writing a whole image into.
Result fileOpenStandardOutput(FileHandle* handle);
// The system's reason for the last file call that failed, as a short text.
const char* fileErrorReason();
// Creates the file, or truncates it, and opens it for writing.
Result fileCreate(const char* name, FileHandle* handle);
// Opens what a whole new content of targetName goes into, so that the file
// the name stands for keeps its old content until the new one is complete.
// When the name is, or leads through symbolic links to, a regular file or
// nothing yet, that is a new, unique, empty file beside the final target,
// with the old file's permissions (and owner, where the process may set
// them); its name goes to tempName, and fileRename(tempName, targetName)
// puts it in place. A device or a FIFO is opened for writing in place, as
// creating it would, and so is a regular file in a folder that cannot take
// a new one; tempName is then empty. Fails when the name is a folder, when
// the user may not write the file it stands for, and when nobody reads a
// FIFO of that name.
Result fileCreateTemporary(const char* targetName, char* tempName, uint32_t tempNameSize,
                           FileHandle* handle);
// Reads up to count bytes; fewer only at the end of the file. resultFailed on
// an error the file system reports.
Result fileRead(FileHandle handle, uint8_t* buffer, uint32_t count, uint32_t* bytesRead);
Result fileWrite(FileHandle handle, const uint8_t* buffer, uint32_t count, uint32_t* bytesWritten);
// Moves the position to offset from the start or the end; gives the new position.
Result fileSeek(FileHandle handle, int64_t offset, uint8_t origin, uint64_t* position);
// Makes what was written durable on the disk.
Result fileSync(FileHandle handle);
void fileClose(FileHandle handle);
// Puts the complete file `from` in the place of the file `to` stands for
// (the final target of its symbolic links): in one step, or, when that file
// has further names (hard links), by copying the content into it, so that
// all its names show it. Never replaces a device, a FIFO or a folder, and
// never gives the name a file of its own apart from its other names.
// failed: nothing changed, `from` is still there; so when a file of several
// names has no room for the copy, which is made sure of before it begins.
// partlyCopied: the copy stopped part-way anyway (a disk error), so the
// file's names may show part of the new content; `from` is kept, whole,
// and its name has been given on standard error.
enum class RenameResult : uint8_t { ok, failed, partlyCopied };
RenameResult fileRename(const char* from, const char* to);
Result fileRemove(const char* name);
