#pragma once
#include <cstdint>

#include "platform/files.h"

// The file service on POSIX calls. The file-service backends forward to
// these; the bench's backend also counts the calls and injects faults.
OpenResult posixFileOpenForReading(const char* name, FileHandle* handle);
Result posixFileCreate(const char* name, FileHandle* handle);
Result posixFileCreateTemporary(const char* targetName, char* tempName, uint32_t tempNameSize,
                                FileHandle* handle);
Result posixFileRead(FileHandle handle, uint8_t* buffer, uint32_t count, uint32_t* bytesRead);
Result posixFileWrite(FileHandle handle, const uint8_t* buffer, uint32_t count,
                      uint32_t* bytesWritten);
Result posixFileSeek(FileHandle handle, int64_t offset, uint8_t origin, uint64_t* position);
Result posixFileSync(FileHandle handle);
void posixFileClose(FileHandle handle);
RenameResult posixFileRename(const char* from, const char* to);
Result posixFileRemove(const char* name);
Result posixFileOpenStandardOutput(FileHandle* handle);

// The reason of the last failure: a result other than resultOk notes errno
// (the calls leave it as the failing system call set it); a backend that
// fails a call itself sets the reason.
Result posixNoteResult(Result result);
OpenResult posixNoteResult(OpenResult result);
RenameResult posixNoteResult(RenameResult result);
void posixSetFileError(int code);
const char* posixFileError();

// A fault for tests: the next copy that posixFileRename makes into a file of
// several names stops, as if the disk had failed (EIO), once it has written
// bytes bytes.
void posixArmCopyCut(uint64_t bytes);
