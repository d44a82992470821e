// The file service of the bench build: the POSIX file calls, counted per
// kind, with the file faults the tests arm. A disk-full write writes what
// still fits, as a full disk does, and then fails. The faults spare the
// configuration file, so that a program with a file fault still starts and
// meets the fault in the operation under test.
//
// The chip's image and its status file are the chip's alone: a name that
// reaches one (itself, a hard link, a symbolic link) is refused as a file to
// read the chip into or to write or verify it from, and the program meets
// that as a file error. Reading into the image would replace the file under
// the chip's mapping, and the chip's later changes would be lost; reading
// into the status file would leave one the next session cannot read.

#include <sys/stat.h>

#include <cerrno>

#include <cstring>

#include "platform/bench/bench_internal.h"
#include "platform/files.h"
#include "platform/linux/posix/posix_files.h"
#include "platform/linux/posix/standard_descriptors.h"
#include "platform/result.h"

namespace {

// An armed fault fails the call as a failing disk does, with EIO. Calls on
// the configuration file are spared, and not counted by a countdown fault.
bool failing(uint32_t fault, BenchFileCall kind, FileHandle handle = noFile, bool spared = false) {
    ++fileCounters.calls[kind];
    spared = spared || (handle != noFile && handle == fileCounters.configHandle);
    bool fails = !spared && benchFaultActs(fault);
    if (fails) {
        posixSetFileError(EIO);
    }
    return fails;
}

bool sameAsImage(const struct stat& info) {
    return isImageFile(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino));
}

void tellChipFile(const char* name, const struct stat& info) {
    if (isStatusFile(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino))) {
        benchNotice("%s is the emulated chip's status file (%s); it cannot be a data file", name,
                    statusFileName());
    } else {
        benchNotice("%s is the emulated chip's image (%s); it cannot be a data file", name, imageName());
    }
}

// True, with a word on standard error, when name reaches the image.
bool namesImage(const char* name) {
    struct stat info;
    if (stat(name, &info) != 0 || !sameAsImage(info)) {
        return false;
    }
    posixSetFileError(EBUSY);
    tellChipFile(name, info);
    return true;
}

bool isConfigFile(const char* name) {
    const char* slash = strrchr(name, '/');
    return strcmp(slash ? slash + 1 : name, benchSparedFileName) == 0;
}

}  // namespace

OpenResult fileOpenForReading(const char* name, FileHandle* handle) {
    bool config = isConfigFile(name);
    if (failing(faultOpenFail, fileCallOpen, noFile, config)) {
        *handle = noFile;
        return OpenResult::failed;
    }
    OpenResult result = posixNoteResult(posixFileOpenForReading(name, handle));
    struct stat info;
    if (result == OpenResult::ok && fstat(*handle, &info) == 0 && sameAsImage(info)) {
        tellChipFile(name, info);
        posixFileClose(*handle);
        *handle = noFile;
        posixSetFileError(EBUSY);
        return OpenResult::failed;
    }
    if (result == OpenResult::ok && config) {
        fileCounters.configHandle = *handle;
    }
    return result;
}

Result fileCreate(const char* name, FileHandle* handle) {
    if (failing(faultCreateFail, fileCallCreate) || namesImage(name)) {
        *handle = noFile;
        return resultFailed;
    }
    return posixNoteResult(posixFileCreate(name, handle));
}

Result fileCreateTemporary(const char* targetName, char* tempName, uint32_t tempNameSize,
                           FileHandle* handle) {
    if (failing(faultCreateFail, fileCallCreateTemporary) || namesImage(targetName)) {
        *handle = noFile;
        return resultFailed;
    }
    return posixNoteResult(posixFileCreateTemporary(targetName, tempName, tempNameSize, handle));
}

Result fileRead(FileHandle handle, uint8_t* buffer, uint32_t count, uint32_t* bytesRead) {
    if (failing(faultReadFail, fileCallRead, handle)) {
        *bytesRead = 0;
        return resultFailed;
    }
    return posixNoteResult(posixFileRead(handle, buffer, count, bytesRead));
}

Result fileWrite(FileHandle handle, const uint8_t* buffer, uint32_t count, uint32_t* bytesWritten) {
    if (failing(faultWriteFail, fileCallWrite)) {
        *bytesWritten = 0;
        return resultFailed;
    }
    if ((benchFaults & faultDiskFull) && fileCounters.written + count > fileCounters.diskLimit) {
        uint32_t room = static_cast<uint32_t>(fileCounters.diskLimit - fileCounters.written);
        uint32_t done = 0;
        if (room > 0) {
            posixFileWrite(handle, buffer, room, &done);
        }
        fileCounters.written += done;
        *bytesWritten = done;
        posixSetFileError(ENOSPC);
        return resultFailed;
    }
    uint32_t done = 0;
    Result result = posixNoteResult(posixFileWrite(handle, buffer, count, &done));
    fileCounters.written += done;
    *bytesWritten = done;
    return result;
}

Result fileSeek(FileHandle handle, int64_t offset, uint8_t origin, uint64_t* position) {
    if (failing(faultSeekFail, fileCallSeek, handle)) {
        return resultFailed;
    }
    return posixNoteResult(posixFileSeek(handle, offset, origin, position));
}

Result fileSync(FileHandle handle) {
    if (failing(faultSyncFail, fileCallSync, handle)) {
        return resultFailed;
    }
    return posixNoteResult(posixFileSync(handle));
}

void fileClose(FileHandle handle) {
    ++fileCounters.calls[fileCallClose];
    if (handle == fileCounters.configHandle) {
        fileCounters.configHandle = noFile;
    }
    posixFileClose(handle);
}

RenameResult fileRename(const char* from, const char* to) {
    if (failing(faultRenameFail, fileCallRename) || namesImage(to)) {
        return RenameResult::failed;
    }
    return posixNoteResult(posixFileRename(from, to));
}

Result fileRemove(const char* name) {
    if (failing(faultRemoveFail, fileCallRemove)) {
        return resultFailed;
    }
    return posixNoteResult(posixFileRemove(name));
}

Result fileOpenStandardOutput(FileHandle* handle) {
    if (failing(faultCreateFail, fileCallCreate)) {
        *handle = noFile;
        return resultFailed;
    }
    return posixNoteResult(posixOpenStandardOutputAsFound(handle));
}

const char* fileErrorReason() {
    return posixFileError();
}
