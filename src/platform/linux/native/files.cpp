#include "platform/files.h"

#include "platform/linux/posix/posix_files.h"

// The real program's files are plain POSIX files.

uint8_t fileOpenForReading(const char* name, FileHandle* handle) {
    return posixFileOpenForReading(name, handle);
}

uint8_t fileCreate(const char* name, FileHandle* handle) {
    return posixFileCreate(name, handle);
}

uint8_t fileCreateTemporary(const char* targetName, char* tempName, uint32_t tempNameSize,
                            FileHandle* handle) {
    return posixFileCreateTemporary(targetName, tempName, tempNameSize, handle);
}

uint8_t fileRead(FileHandle handle, uint8_t* buffer, uint32_t count, uint32_t* bytesRead) {
    return posixFileRead(handle, buffer, count, bytesRead);
}

uint8_t fileWrite(FileHandle handle, const uint8_t* buffer, uint32_t count, uint32_t* bytesWritten) {
    return posixFileWrite(handle, buffer, count, bytesWritten);
}

uint8_t fileSeek(FileHandle handle, int64_t offset, uint8_t origin, uint64_t* position) {
    return posixFileSeek(handle, offset, origin, position);
}

uint8_t fileSync(FileHandle handle) {
    return posixFileSync(handle);
}

void fileClose(FileHandle handle) {
    posixFileClose(handle);
}

uint8_t fileRename(const char* from, const char* to) {
    return posixFileRename(from, to);
}

uint8_t fileRemove(const char* name) {
    return posixFileRemove(name);
}
