#pragma once
#include <cstdint>

#include "platform/files.h"

// The file service on POSIX calls. The file-service backends forward to
// these; the bench's backend also counts the calls and injects faults.
uint8_t posixFileOpenForReading(const char* name, FileHandle* handle);
uint8_t posixFileCreate(const char* name, FileHandle* handle);
uint8_t posixFileCreateTemporary(const char* targetName, char* tempName, uint32_t tempNameSize,
                                 FileHandle* handle);
uint8_t posixFileRead(FileHandle handle, uint8_t* buffer, uint32_t count, uint32_t* bytesRead);
uint8_t posixFileWrite(FileHandle handle, const uint8_t* buffer, uint32_t count,
                       uint32_t* bytesWritten);
uint8_t posixFileSeek(FileHandle handle, int64_t offset, uint8_t origin, uint64_t* position);
uint8_t posixFileSync(FileHandle handle);
void posixFileClose(FileHandle handle);
uint8_t posixFileRename(const char* from, const char* to);
uint8_t posixFileRemove(const char* name);
uint8_t posixFileOpenStandardOutput(FileHandle* handle);

// The reason of the last failure: a result other than resultOk notes errno
// (the calls leave it as the failing system call set it); a backend that
// fails a call itself sets the reason.
uint8_t posixNoteResult(uint8_t result);
void posixSetFileError(int code);
const char* posixFileError();

// A fault for tests: the next copy that posixFileRename makes into a file of
// several names stops, as if the disk had failed (EIO), once it has written
// bytes bytes.
void posixArmCopyCut(uint64_t bytes);
