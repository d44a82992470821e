#include "platform/linux/posix/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/result.h"

// Only a regular file is a chip image: a folder opens for reading too, but
// has no bytes to give.
uint8_t posixFileOpenForReading(const char* name, FileHandle* handle) {
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
        close(fd);
        fd = -1;
    }
    *handle = fd;
    return fd >= 0 ? resultOk : resultFailed;
}

uint8_t posixFileCreate(const char* name, FileHandle* handle) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    *handle = fd;
    return fd >= 0 ? resultOk : resultFailed;
}

// The name is "<folder>/.<base>.<pid>.<n>.tmp": hidden, next to the target
// so that the rename stays on one file system, and unique through O_EXCL.
// open() with 0666 gives it the same permissions fileCreate would.
uint8_t posixFileCreateTemporary(const char* targetName, char* tempName, uint32_t tempNameSize,
                                 FileHandle* handle) {
    *handle = noFile;
    struct stat target;
    if (stat(targetName, &target) == 0 && S_ISDIR(target.st_mode)) {
        return resultFailed;
    }
    const char* slash = strrchr(targetName, '/');
    const char* base = slash != nullptr ? slash + 1 : targetName;
    if (*base == '\0') {
        return resultFailed;  // "folder/": names a folder, not a file
    }
    // The folder part with its slash ("" for a name without a folder, which
    // puts the file in the current directory).
    int folderLength = static_cast<int>(base - targetName);
    for (uint32_t attempt = 0; attempt < 1000; ++attempt) {
        int length = snprintf(tempName, tempNameSize, "%.*s.%s.%ld.%u.tmp", folderLength,
                              targetName, base, static_cast<long>(getpid()), attempt);
        if (length < 0 || static_cast<uint32_t>(length) >= tempNameSize) {
            return resultFailed;
        }
        int fd = open(tempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *handle = fd;
            return resultOk;
        }
        if (errno != EEXIST) {
            return resultFailed;
        }
    }
    return resultFailed;
}

uint8_t posixFileRead(FileHandle handle, uint8_t* buffer, uint32_t count, uint32_t* bytesRead) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t got = read(handle, buffer + done, count - done);
        if (got > 0) {
            done += static_cast<uint32_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            *bytesRead = done;
            return resultFailed;
        }
    }
    *bytesRead = done;
    return resultOk;
}

uint8_t posixFileWrite(FileHandle handle, const uint8_t* buffer, uint32_t count,
                       uint32_t* bytesWritten) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t put = write(handle, buffer + done, count - done);
        if (put > 0) {
            done += static_cast<uint32_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            *bytesWritten = done;
            return resultFailed;
        }
    }
    *bytesWritten = done;
    return resultOk;
}

uint8_t posixFileSeek(FileHandle handle, int64_t offset, uint8_t origin, uint64_t* position) {
    int whence;
    switch (origin) {
        case seekFromStart:
            whence = SEEK_SET;
            break;
        case seekFromEnd:
            whence = SEEK_END;
            break;
        default:
            return resultFailed;
    }
    static_assert(sizeof(off_t) == 8, "positions past 4 GiB need a 64-bit off_t");
    off_t reached = lseek(handle, static_cast<off_t>(offset), whence);
    if (reached < 0) {
        return resultFailed;
    }
    *position = static_cast<uint64_t>(reached);
    return resultOk;
}

uint8_t posixFileSync(FileHandle handle) {
    return fsync(handle) == 0 ? resultOk : resultFailed;
}

void posixFileClose(FileHandle handle) {
    if (handle >= 0) {
        close(handle);
    }
}

// Makes the new name durable too: the folder's entry is synced after the
// rename. Some file systems cannot sync a folder; the rename stands anyway.
static void syncFolderOf(const char* name) {
    char folder[4096];
    const char* slash = strrchr(name, '/');
    if (slash == nullptr) {
        strcpy(folder, ".");
    } else if (slash == name) {
        strcpy(folder, "/");
    } else {
        size_t length = static_cast<size_t>(slash - name);
        if (length >= sizeof folder) {
            return;
        }
        memcpy(folder, name, length);
        folder[length] = '\0';
    }
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

uint8_t posixFileRename(const char* from, const char* to) {
    if (rename(from, to) != 0) {
        return resultFailed;
    }
    syncFolderOf(to);
    return resultOk;
}

uint8_t posixFileRemove(const char* name) {
    return unlink(name) == 0 ? resultOk : resultFailed;
}
