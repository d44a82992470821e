#include "platform/files.h"

#include "platform/linux/posix/posix_files.h"
#include "platform/linux/posix/standard_descriptors.h"

// The real program's files are plain POSIX files.

OpenResult fileOpenForReading(const char* name, FileHandle* handle) {
    return posixNoteResult(posixFileOpenForReading(name, handle));
}

Result fileCreate(const char* name, FileHandle* handle) {
    return posixNoteResult(posixFileCreate(name, handle));
}

Result fileCreateTemporary(const char* targetName, char* tempName, uint32_t tempNameSize,
                           FileHandle* handle) {
    return posixNoteResult(posixFileCreateTemporary(targetName, tempName, tempNameSize, handle));
}

Result fileRead(FileHandle handle, uint8_t* buffer, uint32_t count, uint32_t* bytesRead) {
    return posixNoteResult(posixFileRead(handle, buffer, count, bytesRead));
}

Result fileWrite(FileHandle handle, const uint8_t* buffer, uint32_t count, uint32_t* bytesWritten) {
    return posixNoteResult(posixFileWrite(handle, buffer, count, bytesWritten));
}

Result fileSeek(FileHandle handle, int64_t offset, uint8_t origin, uint64_t* position) {
    return posixNoteResult(posixFileSeek(handle, offset, origin, position));
}

Result fileSync(FileHandle handle) {
    return posixNoteResult(posixFileSync(handle));
}

void fileClose(FileHandle handle) {
    posixFileClose(handle);
}

RenameResult fileRename(const char* from, const char* to) {
    return posixNoteResult(posixFileRename(from, to));
}

Result fileRemove(const char* name) {
    return posixNoteResult(posixFileRemove(name));
}

Result fileOpenStandardOutput(FileHandle* handle) {
    return posixNoteResult(posixOpenStandardOutputAsFound(handle));
}

const char* fileErrorReason() {
    return posixFileError();
}
