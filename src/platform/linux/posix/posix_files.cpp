#include "platform/linux/posix/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/process.h"
#include "platform/result.h"

// Every open is non-blocking, so that a FIFO without a writer (or reader)
// or a device waiting for a carrier never holds the program up; once open,
// the descriptor blocks again as the reads and writes expect.
static int openWithoutWaiting(const char* name, int flags, mode_t mode = 0) {
    int fd = open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0) {
        int now = fcntl(fd, F_GETFL);
        if (now == -1 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) == -1) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

// errno has no values of its own for these three; they are told apart
// only by posixFileError.
constexpr int notAFileFifo = -1;
constexpr int notAFileSocket = -2;
constexpr int notAFilePort = -3;

// The kernel's device numbers of the parallel ports (ppdev, /dev/parportN)
// and of their printer driver (lp, /dev/lpN).
constexpr unsigned parportMajor = 99;
constexpr unsigned printerMajor = 6;

// A parallel port's device or a printer on one, by what the file is, not by
// its name. Opening a printer makes its driver negotiate on the port's data
// lines, and writing one drives them; the chip's port carries ENABLE among
// them. So these are neither written nor read, and never opened.
static bool portOrPrinter(const struct stat& info) {
    return S_ISCHR(info.st_mode) &&
           (major(info.st_rdev) == parportMajor || major(info.st_rdev) == printerMajor);
}

// Only something that can be measured and read to its end is a source: a
// folder opens for reading too, but has no bytes to give, and a FIFO (or a
// socket) cannot be measured and would wait for a writer.
OpenResult posixFileOpenForReading(const char* name, FileHandle* handle) {
    struct stat info;
    *handle = noFile;
    if (stat(name, &info) == 0 && portOrPrinter(info)) {
        errno = notAFilePort;
        return OpenResult::notASource;
    }
    int fd = openWithoutWaiting(name, O_RDONLY);
    if (fd < 0) {
        return OpenResult::failed;
    }
    if (fstat(fd, &info) != 0) {
        int reason = errno;
        close(fd);
        errno = reason;
        return OpenResult::failed;
    }
    if (S_ISDIR(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
        close(fd);
        errno = S_ISDIR(info.st_mode) ? EISDIR : S_ISFIFO(info.st_mode) ? notAFileFifo : notAFileSocket;
        return OpenResult::notASource;
    }
    *handle = fd;
    return OpenResult::ok;
}

Result posixFileOpenStandardOutput(FileHandle* handle) {
    int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    *handle = fd >= 0 ? fd : noFile;
    return fd >= 0 ? resultOk : resultFailed;
}

static int lastFileError = 0;  // errno of the last failure, or one of the three above

static void noteFailure(bool failed) {
    if (failed) {
        lastFileError = errno != 0 ? errno : EIO;
    }
}

Result posixNoteResult(Result result) {
    noteFailure(result != resultOk);
    return result;
}

OpenResult posixNoteResult(OpenResult result) {
    noteFailure(result != OpenResult::ok);
    return result;
}

RenameResult posixNoteResult(RenameResult result) {
    noteFailure(result != RenameResult::ok);
    return result;
}

void posixSetFileError(int code) {
    lastFileError = code;
}

const char* posixFileError() {
    if (lastFileError == notAFileFifo) {
        return "Is a FIFO, not a file";
    }
    if (lastFileError == notAFileSocket) {
        return "Is a socket, not a file";
    }
    if (lastFileError == notAFilePort) {
        return "Is a parallel port or a printer, which is never opened";
    }
    return strerror(lastFileError != 0 ? lastFileError : EIO);
}

Result posixFileCreate(const char* name, FileHandle* handle) {
    int fd = openWithoutWaiting(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    *handle = fd;
    return fd >= 0 ? resultOk : resultFailed;
}

// Room for a path as long as Linux takes, and a little more for the
// temporary file's own name.
constexpr size_t pathRoom = PATH_MAX + 64;
constexpr int linkHopsAllowed = 40;  // as many as the system itself follows

// What a name stands for: the name itself, or the final target of the
// symbolic links it leads through (possibly not there yet). info and exists
// describe that final target.
static Result resolveTarget(const char* name, char* target, size_t targetSize,
                            struct stat* info, bool* exists) {
    size_t length = strlen(name);
    if (length == 0 || length >= targetSize) {
        return resultFailed;
    }
    memcpy(target, name, length + 1);
    for (int hop = 0; hop <= linkHopsAllowed; ++hop) {
        if (lstat(target, info) != 0) {
            *exists = false;
            return errno == ENOENT ? resultOk : resultFailed;
        }
        if (!S_ISLNK(info->st_mode)) {
            *exists = true;
            return resultOk;
        }
        char link[PATH_MAX];
        ssize_t linkLength = readlink(target, link, sizeof link - 1);
        if (linkLength <= 0) {
            return resultFailed;
        }
        link[linkLength] = '\0';
        // A relative link is taken from the folder the link itself is in.
        size_t folderLength = 0;
        if (link[0] != '/') {
            const char* slash = strrchr(target, '/');
            folderLength = slash != nullptr ? static_cast<size_t>(slash - target) + 1 : 0;
        }
        if (folderLength + static_cast<size_t>(linkLength) >= targetSize) {
            return resultFailed;
        }
        memcpy(target + folderLength, link, static_cast<size_t>(linkLength) + 1);
    }
    return resultFailed;  // a loop of links
}

// A device, a FIFO or (where no temporary file can be made) a regular file,
// written where it is, as creating or truncating it would. A FIFO that
// nobody reads fails at once (ENXIO) instead of waiting for a reader.
static Result openInPlace(const char* target, bool regular, FileHandle* handle) {
    int fd = openWithoutWaiting(target, O_WRONLY | (regular ? O_TRUNC : 0));
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || S_ISREG(info.st_mode) != regular)) {
        close(fd);  // it changed since it was looked at: leave it alone
        fd = -1;
    }
    *handle = fd;
    return fd >= 0 ? resultOk : resultFailed;
}

// The temporary file takes the old file's owner (where the process may set
// it) and then its permissions, which a change of owner may have cleared.
static void takeOwnerAndMode(int fd, const struct stat& old) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        int ignored = fchown(fd, static_cast<uid_t>(-1), old.st_gid);  // the group alone, if a member
        (void)ignored;
    }
    fchmod(fd, old.st_mode & 07777);
}

// The name is "<folder>/.<base>.<pid>.<n>.tmp": hidden, next to the final
// target so that the rename stays on one file system, and unique through
// O_EXCL. A new file gets 0666 less the umask, as a plain create would; one
// that replaces a file is made private first and then given that file's
// owner and permissions.
Result posixFileCreateTemporary(const char* targetName, char* tempName, uint32_t tempNameSize,
                                FileHandle* handle) {
    *handle = noFile;
    if (tempNameSize == 0) {
        return resultFailed;
    }
    tempName[0] = '\0';
    static char target[pathRoom];
    struct stat old;
    bool exists = false;
    if (resolveTarget(targetName, target, sizeof target, &old, &exists) != resultOk) {
        return resultFailed;
    }
    if (exists && (S_ISDIR(old.st_mode) || portOrPrinter(old))) {
        errno = S_ISDIR(old.st_mode) ? EISDIR : notAFilePort;
        return resultFailed;
    }
    if (exists && !S_ISREG(old.st_mode)) {
        return openInPlace(target, false, handle);  // never replaced by a file
    }
    if (exists) {
        // The user must be allowed to write the file itself, as truncating
        // it would require; a writable folder is not enough.
        int probe = openWithoutWaiting(target, O_WRONLY);
        if (probe < 0) {
            return resultFailed;
        }
        close(probe);
    }
    const char* slash = strrchr(target, '/');
    const char* base = slash != nullptr ? slash + 1 : target;
    if (*base == '\0') {
        return resultFailed;  // "folder/": names a folder, not a file
    }
    // The folder part with its slash ("" for a name without a folder, which
    // puts the file in the current directory).
    int folderLength = static_cast<int>(base - target);
    for (uint32_t attempt = 0; attempt < 1000; ++attempt) {
        int length = snprintf(tempName, tempNameSize, "%.*s.%s.%ld.%u.tmp", folderLength, target,
                              base, static_cast<long>(getpid()), attempt);
        if (length < 0 || static_cast<uint32_t>(length) >= tempNameSize) {
            tempName[0] = '\0';
            return resultFailed;
        }
        int fd = open(tempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
        if (fd >= 0) {
            if (exists) {
                takeOwnerAndMode(fd, old);
            }
            *handle = fd;
            return resultOk;
        }
        if (errno == EEXIST) {
            continue;
        }
        tempName[0] = '\0';
        // A file the user may write in a folder they may not: written in
        // place, as truncating it would, since no temporary file fits there.
        if (exists && (errno == EACCES || errno == EPERM)) {
            return openInPlace(target, true, handle);
        }
        return resultFailed;
    }
    tempName[0] = '\0';
    return resultFailed;
}

Result posixFileRead(FileHandle handle, uint8_t* buffer, uint32_t count, uint32_t* bytesRead) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t got = read(handle, buffer + done, count - done);
        if (got > 0) {
            done += static_cast<uint32_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno == EINTR) {
            processPollTermination();
        } else {
            *bytesRead = done;
            return resultFailed;
        }
    }
    *bytesRead = done;
    return resultOk;
}

Result posixFileWrite(FileHandle handle, const uint8_t* buffer, uint32_t count,
                      uint32_t* bytesWritten) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t put = write(handle, buffer + done, count - done);
        if (put > 0) {
            done += static_cast<uint32_t>(put);
        } else if (put < 0 && errno == EINTR) {
            processPollTermination();  // a FIFO whose reader does not read blocks here
        } else {
            *bytesWritten = done;
            return resultFailed;
        }
    }
    *bytesWritten = done;
    return resultOk;
}

Result posixFileSeek(FileHandle handle, int64_t offset, uint8_t origin, uint64_t* position) {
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

// A device such as /dev/null or a FIFO keeps nothing to make durable.
Result posixFileSync(FileHandle handle) {
    struct stat info;
    if (fstat(handle, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
        return resultOk;
    }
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

// An armed cut of the next copy into a file of several names (see
// posixArmCopyCut): the bytes it may still write, or none armed.
constexpr uint64_t noCopyCut = ~uint64_t{0};
static uint64_t copyCutAfter = noCopyCut;

void posixArmCopyCut(uint64_t bytes) {
    copyCutAfter = bytes;
}

// Makes sure that the file the descriptor stands for has room for size
// bytes, so that a copy of that many bytes into it cannot run out of space
// part-way. Its length and its content stay as they are. Where the file
// system cannot reserve, its free space must cover what the file would grow
// by.
static bool reserveRoom(int fd, uint64_t size) {
    if (size == 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) {
        return true;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        return false;  // ENOSPC, EDQUOT, EFBIG: it does not fit
    }
    struct stat info;
    struct statvfs space;
    if (fstat(fd, &info) != 0 || fstatvfs(fd, &space) != 0) {
        return false;
    }
    uint64_t held = static_cast<uint64_t>(info.st_blocks) * 512;
    uint64_t growth = size > held ? size - held : 0;
    return growth <= static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
}

// A line on standard error: on a terminal in raw mode it needs CR LF.
static void tellOnStandardError(const char* text) {
    char line[2 * pathRoom + 512];
    bool terminal = isatty(STDERR_FILENO) != 0;
    int length = snprintf(line, sizeof line, "%s%s: %s%s", terminal ? "\r\n" : "",
                          program_invocation_short_name, text, terminal ? "\r\n" : "\n");
    if (length > 0) {
        size_t count = static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length)
                                                                 : sizeof line - 1;
        ssize_t ignored = write(STDERR_FILENO, line, count);
        (void)ignored;  // nobody is left to tell
    }
}

// Copies the whole of the file `from` over the file `to`, in place: every
// name of `to` then shows the new bytes. The room is made sure of before the
// first byte is written, so that a full disk leaves the file as it was;
// then the bytes are written, the file cut to length, and made durable.
// failed when nothing was changed; partlyCopied when the copy
// stopped part-way, with `from` kept whole and named on standard error.
static RenameResult copyInto(const char* from, const char* to) {
    static uint8_t chunk[65536];
    int source = openWithoutWaiting(from, O_RDONLY);
    int target = openWithoutWaiting(to, O_WRONLY);
    struct stat sourceInfo;
    if (source < 0 || target < 0 || fstat(source, &sourceInfo) != 0 ||
        !reserveRoom(target, static_cast<uint64_t>(sourceInfo.st_size))) {
        posixFileClose(source);
        posixFileClose(target);
        return RenameResult::failed;
    }
    Result result = resultOk;
    uint64_t total = 0;
    int error = 0;
    while (result == resultOk) {
        uint32_t got = 0;
        if (posixFileRead(source, chunk, sizeof chunk, &got) != resultOk) {
            error = errno;
            result = resultFailed;
        } else if (got == 0) {
            break;
        } else {
            uint32_t count = got;
            if (copyCutAfter != noCopyCut && total + count > copyCutAfter) {
                count = static_cast<uint32_t>(copyCutAfter - total);
            }
            uint32_t put = 0;
            result = posixFileWrite(target, chunk, count, &put);
            if (result != resultOk) {
                error = errno;
            } else if (count < got) {
                error = EIO;  // the armed cut
                result = resultFailed;
            }
            total += put;
        }
    }
    if (result == resultOk && (ftruncate(target, static_cast<off_t>(total)) != 0 ||
                               fsync(target) != 0)) {
        error = errno;
        result = resultFailed;
    }
    copyCutAfter = noCopyCut;
    posixFileClose(source);
    posixFileClose(target);
    if (result == resultOk) {
        return RenameResult::ok;
    }
    char text[2 * pathRoom + 256];
    snprintf(text, sizeof text,
             "%s could not be written in full (%s): it and its other names may show part of"
             " the new content, all of which is kept in %s",
             to, strerror(error), from);
    tellOnStandardError(text);
    return RenameResult::partlyCopied;
}

// What `to` stands for takes the content of `from`. A file of one name is
// replaced by the rename; a file with further names (hard links) gets the
// content copied into it, so that all its names still stand for one file.
// Such a file is never renamed apart from its other names: one that has no
// room for the copy is left as it was. A device, a FIFO or a folder is
// never replaced.
RenameResult posixFileRename(const char* from, const char* to) {
    static char target[pathRoom];
    struct stat info;
    bool exists = false;
    if (resolveTarget(to, target, sizeof target, &info, &exists) != resultOk ||
        (exists && !S_ISREG(info.st_mode))) {
        return RenameResult::failed;
    }
    if (exists && info.st_nlink > 1) {
        RenameResult result = copyInto(from, target);
        if (result == RenameResult::ok) {
            unlink(from);
        }
        return result;
    }
    if (rename(from, target) != 0) {
        return RenameResult::failed;
    }
    syncFolderOf(target);
    return RenameResult::ok;
}

Result posixFileRemove(const char* name) {
    return unlink(name) == 0 ? resultOk : resultFailed;
}
