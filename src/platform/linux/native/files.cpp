#include "platform/files.h"

#include "platform/linux/posix/posix_files.h"

// The real program's files are plain POSIX files.

uint8_t fileOpenForReading(const char* name, FileHandle* handle) {
    return posixNoteResult(posixFileOpenForReading(name, handle));
}

uint8_t fileCreate(const char* name, FileHandle* handle) {
    return posixNoteResult(posixFileCreate(name, handle));
}

uint8_t fileCreateTemporary(const char* targetName, char* tempName, uint32_t tempNameSize,
                            FileHandle* handle) {
    return posixNoteResult(posixFileCreateTemporary(targetName, tempName, tempNameSize, handle));
}

uint8_t fileRead(FileHandle handle, uint8_t* buffer, uint32_t count, uint32_t* bytesRead) {
    return posixNoteResult(posixFileRead(handle, buffer, count, bytesRead));
}

uint8_t fileWrite(FileHandle handle, const uint8_t* buffer, uint32_t count, uint32_t* bytesWritten) {
    return posixNoteResult(posixFileWrite(handle, buffer, count, bytesWritten));
}

uint8_t fileSeek(FileHandle handle, int64_t offset, uint8_t origin, uint64_t* position) {
    return posixNoteResult(posixFileSeek(handle, offset, origin, position));
}

uint8_t fileSync(FileHandle handle) {
    return posixNoteResult(posixFileSync(handle));
}

void fileClose(FileHandle handle) {
    posixFileClose(handle);
}

uint8_t fileRename(const char* from, const char* to) {
    return posixNoteResult(posixFileRename(from, to));
}

uint8_t fileRemove(const char* name) {
    return posixNoteResult(posixFileRemove(name));
}

uint8_t fileOpenStandardOutput(FileHandle* handle) {
    return posixNoteResult(posixFileOpenStandardOutput(handle));
}

const char* fileErrorReason() {
    return posixFileError();
}
