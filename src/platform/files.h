#pragma once
#include <cstdint>

// Files by name, relative to the current directory unless the name says
// otherwise. Every call is one file-system request for the whole count.
typedef int32_t FileHandle;
constexpr FileHandle noFile = -1;

constexpr uint8_t seekFromStart = 0;
constexpr uint8_t seekFromEnd = 2;

uint8_t fileOpenForReading(const char* name, FileHandle* handle);
// Creates the file, or truncates it, and opens it for writing.
uint8_t fileCreate(const char* name, FileHandle* handle);
// Creates a new, unique, empty file in the folder of targetName and opens it
// for writing; its name goes to tempName. Fails when targetName is an
// existing folder or the folder cannot take a new file.
uint8_t fileCreateTemporary(const char* targetName, char* tempName, uint32_t tempNameSize,
                            FileHandle* handle);
// Reads up to count bytes; fewer only at the end of the file. resultFailed on
// an error the file system reports.
uint8_t fileRead(FileHandle handle, uint8_t* buffer, uint32_t count, uint32_t* bytesRead);
uint8_t fileWrite(FileHandle handle, const uint8_t* buffer, uint32_t count, uint32_t* bytesWritten);
// Moves the position to offset from the start or the end; gives the new position.
uint8_t fileSeek(FileHandle handle, int64_t offset, uint8_t origin, uint64_t* position);
// Makes what was written durable on the disk.
uint8_t fileSync(FileHandle handle);
void fileClose(FileHandle handle);
// Replaces `to` with `from` in one step.
uint8_t fileRename(const char* from, const char* to);
uint8_t fileRemove(const char* name);
