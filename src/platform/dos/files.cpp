#include "platform/files.h"

#include "platform/dos/dos.h"
#include "platform/result.h"

// DOS interrupt 21h: create 3Ch, open 3Dh, close 3Eh, read 3Fh, write 40h,
// delete 41h, move the position 42h, attributes 4300h, device information
// 4400h, rename 56h, commit 68h. Names are handed over as given; a name without a folder is in
// the current one.

static constexpr uint16_t largestTransfer = 0xFF00;  // bytes in one read or write call
static constexpr uint16_t nameCandidates = 4096;    // names tried for a temporary file

// The cause of the last failure where the program found it itself (a full
// disk, a printer, a name DOS cannot give a file); nullptr: DOS's own
// error, which function 59h gives.
static const char* foundCause;

// One DOS call of the file service: the critical-error handler's retries
// (where DOS allows no Fail) are counted for this call alone.
static void fileCall(DosCall& call) {
    foundCause = nullptr;
    dosCriticalRetries = 0;
    dosCall(call);
}

static Result failedFor(const char* cause) {
    foundCause = cause;
    return resultFailed;
}

static const char printerCause[] = "Is a printer";
static constexpr uint16_t directoryAttribute = 0x10;  // function 4300h, in CX

static uint16_t handleOf(FileHandle handle) {
    return static_cast<uint16_t>(handle);
}

static constexpr uint8_t accessRead = 0x00;   // function 3Dh access modes
static constexpr uint8_t accessWrite = 0x01;

// Function 3Dh: opens an existing file with the access mode given. The DOS
// error code goes to *error when the open fails.
static bool openWithAccess(const char* name, uint8_t access, uint16_t* handle, uint16_t* error) {
    DosCall call = {static_cast<uint16_t>(0x3D00 | access), 0, 0, dosOffset(name), false};
    fileCall(call);
    if (call.failed) {
        *error = call.ax;
        return false;
    }
    *handle = call.ax;
    return true;
}

static bool openForReading(const char* name, uint16_t* handle, uint16_t* error) {
    return openWithAccess(name, accessRead, handle, error);
}

static void closeHandle(uint16_t handle) {
    DosCall call = {0x3E00, handle, 0, 0, false};
    fileCall(call);
}

// A file (not a folder or anything else DOS refuses to open) by that name.
static bool fileExists(const char* name) {
    uint16_t handle;
    uint16_t error;
    if (!openForReading(name, &handle, &error)) {
        return false;
    }
    closeHandle(handle);
    return true;
}

static constexpr uint16_t deviceBit = 0x0080;  // IOCTL 4400h, in DX: the handle is a device

// IOCTL 4400h: whether an open handle is a character device (NUL, CON,
// PRN, ...) rather than a file.
static bool isDevice(uint16_t handle) {
    DosCall call = {0x4400, handle, 0, 0, false};
    fileCall(call);
    return !call.failed && (call.dx & deviceBit) != 0;
}

static Result renameOnce(const char* from, const char* to) {
    // ES:DI names the new name; ES is DS throughout the program.
    uint16_t ax = 0x5600;
    uint8_t carry;
    dosCriticalRetries = 0;
    asm volatile("int $0x21\n\tsetc %b1"
                 : "+a"(ax), "=q"(carry)
                 : "d"(dosOffset(from)), "D"(dosOffset(to))
                 : "memory", "cc");
    return carry != 0 ? resultFailed : resultOk;
}

// Length of the folder part of name: up to and including its last '\',
// '/' or drive colon; 0 for a name in the current folder.
static uint32_t folderLength(const char* name) {
    uint32_t length = 0;
    for (uint32_t i = 0; name[i] != '\0'; ++i) {
        if (name[i] == '\\' || name[i] == '/' || name[i] == ':') {
            length = i + 1;
        }
    }
    return length;
}

static char upperCase(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A name DOS can give a file: its last part is not empty, does not start
// with a dot, has at most one, and holds no blank, control character or
// character DOS refuses in a name. Anything else would fail only at the
// rename, after the whole chip was read.
static bool validFileName(const char* name) {
    static const char refused[] = "\"*+,;<=>?[]|";
    const char* base = name + folderLength(name);
    if (base[0] == '\0' || base[0] == '.') {
        return false;
    }
    uint32_t dots = 0;
    for (const char* c = base; *c != '\0'; ++c) {
        if (static_cast<uint8_t>(*c) <= ' ' || (*c == '.' && ++dots > 1)) {
            return false;
        }
        for (const char* r = refused; *r != '\0'; ++r) {
            if (*c == *r) {
                return false;
            }
        }
    }
    return true;
}

// The printer devices, PRN and LPT1 to LPT4, by the name as DOS finds a
// device: the last part without its extension, in any case. Writing to one
// drives a parallel port, perhaps the one the chip is wired to, whose data
// lines carry ENABLE; reading one may make the printer driver set them.
static bool namesPrinter(const char* name) {
    const char* base = name + folderLength(name);
    char word[4];
    uint32_t length = 0;
    for (; base[length] != '\0' && base[length] != '.'; ++length) {
        if (length == 4) {
            return false;
        }
        word[length] = upperCase(base[length]);
    }
    if (length == 3) {
        return word[0] == 'P' && word[1] == 'R' && word[2] == 'N';
    }
    return length == 4 && word[0] == 'L' && word[1] == 'P' && word[2] == 'T' && word[3] >= '1' &&
           word[3] <= '4';
}

// A printer device opened by that name: it is closed again, untouched.
static bool refusedAsPrinter(const char* name, uint16_t handle) {
    if (!isDevice(handle) || !namesPrinter(name)) {
        return false;
    }
    closeHandle(handle);
    failedFor(printerCause);
    return true;
}

// Function 4300h: whether the name DOS refused to open is a folder.
static bool namesFolder(const char* name) {
    DosCall call = {0x4300, 0, 0, dosOffset(name), false};
    fileCall(call);
    return !call.failed && (call.cx & directoryAttribute) != 0;
}

// An 8.3 name beside target that no file holds: the folder of target, then
// PAGEWnnn.<extension> with nnn three hexadecimal digits. Fails when none is
// free or the folder cannot be looked into.
static Result freeNameBeside(const char* target, const char* extension, char* name,
                             uint32_t nameSize) {
    static const char digits[] = "0123456789ABCDEF";
    const uint32_t folder = folderLength(target);
    const uint32_t needed = folder + 8 + 1 + 3 + 1;
    if (needed > nameSize) {
        return resultFailed;
    }
    for (uint32_t i = 0; i < folder; ++i) {
        name[i] = target[i];
    }
    char* base = name + folder;
    const char stem[] = "PAGEW";
    for (uint32_t i = 0; i < 5; ++i) {
        base[i] = stem[i];
    }
    base[8] = '.';
    for (uint32_t i = 0; i < 3; ++i) {
        base[9 + i] = extension[i];
    }
    base[12] = '\0';
    for (uint16_t n = 0; n < nameCandidates; ++n) {
        base[5] = digits[(n >> 8) & 0x0F];
        base[6] = digits[(n >> 4) & 0x0F];
        base[7] = digits[n & 0x0F];
        uint16_t handle;
        uint16_t error;
        if (openForReading(name, &handle, &error)) {
            closeHandle(handle);
            continue;  // taken
        }
        if (error == dosErrorFileNotFound) {
            return resultOk;
        }
        if (error != dosErrorAccessDenied) {
            return resultFailed;  // no such folder, a disk error, ...
        }
    }
    return resultFailed;
}

OpenResult fileOpenForReading(const char* name, FileHandle* handle) {
    uint16_t opened;
    uint16_t error;
    if (!openForReading(name, &opened, &error)) {
        if (error == dosErrorAccessDenied && namesFolder(name)) {
            failedFor("Is a directory");
            return OpenResult::notASource;
        }
        return OpenResult::failed;
    }
    if (refusedAsPrinter(name, opened)) {
        return OpenResult::failed;
    }
    *handle = opened;
    return OpenResult::ok;
}

Result fileCreate(const char* name, FileHandle* handle) {
    DosCall call = {0x3C00, 0, 0x0000, dosOffset(name), false};  // attribute word 0: a normal file
    fileCall(call);
    if (call.failed) {
        return resultFailed;
    }
    *handle = call.ax;
    return resultOk;
}

// What the target is, is decided before the chip is read. A name DOS
// cannot give a file fails. A target that DOS refuses to open for writing
// although it is there (a read-only file, a folder) would refuse the create
// too, so it is not replaced: renaming would get round the read-only
// attribute, and the old file, moved aside, could then not even be deleted.
// A device (NUL, CON, ...; in any folder, with any extension) is written in
// place, as creating it would, apart from the printers, which are refused.
// Opening a file for writing and closing it again changes nothing.
Result fileCreateTemporary(const char* targetName, char* tempName, uint32_t tempNameSize,
                           FileHandle* handle) {
    if (tempNameSize == 0 || !validFileName(targetName)) {
        return failedFor("Not a valid file name");
    }
    tempName[0] = '\0';
    uint16_t probe;
    uint16_t error;
    if (openWithAccess(targetName, accessWrite, &probe, &error)) {
        if (refusedAsPrinter(targetName, probe)) {
            return resultFailed;
        }
        if (isDevice(probe)) {
            *handle = probe;
            return resultOk;
        }
        closeHandle(probe);
    } else if (error != dosErrorFileNotFound) {
        return resultFailed;  // read-only, a folder, no such folder, a disk error, ...
    }
    if (freeNameBeside(targetName, "TMP", tempName, tempNameSize) != resultOk) {
        return resultFailed;
    }
    return fileCreate(tempName, handle);
}

Result fileRead(FileHandle handle, uint8_t* buffer, uint32_t count, uint32_t* bytesRead) {
    *bytesRead = 0;
    while (count > 0) {
        uint16_t piece = count > largestTransfer ? largestTransfer : static_cast<uint16_t>(count);
        DosCall call = {0x3F00, handleOf(handle), piece, dosOffset(buffer), false};
        fileCall(call);
        if (call.failed) {
            return resultFailed;
        }
        *bytesRead += call.ax;
        if (call.ax < piece) {
            break;  // the end of the file
        }
        buffer += piece;
        count -= piece;
    }
    return resultOk;
}

// Never a write of 0 bytes: to DOS that means "truncate the file here".
Result fileWrite(FileHandle handle, const uint8_t* buffer, uint32_t count,
                 uint32_t* bytesWritten) {
    *bytesWritten = 0;
    while (count > 0) {
        uint16_t piece = count > largestTransfer ? largestTransfer : static_cast<uint16_t>(count);
        DosCall call = {0x4000, handleOf(handle), piece, dosOffset(buffer), false};
        fileCall(call);
        if (call.failed) {
            return resultFailed;
        }
        *bytesWritten += call.ax;
        if (call.ax < piece) {
            foundCause = "Disk full";  // the caller sees the short count
            break;
        }
        buffer += piece;
        count -= piece;
    }
    return resultOk;
}

Result fileSeek(FileHandle handle, int64_t offset, uint8_t origin, uint64_t* position) {
    if (offset < -0x80000000LL || offset > 0x7FFFFFFFLL) {
        return resultFailed;  // DOS takes a 32-bit offset
    }
    const uint32_t distance = static_cast<uint32_t>(offset);
    DosCall call = {static_cast<uint16_t>(0x4200 | origin), handleOf(handle),
                    static_cast<uint16_t>(distance >> 16), static_cast<uint16_t>(distance & 0xFFFF),
                    false};
    fileCall(call);
    if (call.failed) {
        return resultFailed;
    }
    *position = (static_cast<uint32_t>(call.dx) << 16) | call.ax;
    return resultOk;
}

// A device keeps nothing to commit.
Result fileSync(FileHandle handle) {
    if (isDevice(handleOf(handle))) {
        return resultOk;
    }
    DosCall call = {0x6800, handleOf(handle), 0, 0, false};
    fileCall(call);
    return call.failed ? resultFailed : resultOk;
}

void fileClose(FileHandle handle) {
    closeHandle(handleOf(handle));
}

// DOS renames only onto a free name. An existing target is first moved
// aside to a free name beside it and removed only once `from` has taken its
// place; if that fails, it is put back. So the name always holds either the
// old file or the new one, apart from the instant between the two renames.
RenameResult fileRename(const char* from, const char* to) {
    if (renameOnce(from, to) == resultOk) {
        return RenameResult::ok;
    }
    if (!fileExists(to)) {
        return RenameResult::failed;
    }
    char aside[64];
    if (freeNameBeside(to, "OLD", aside, sizeof aside) != resultOk ||
        renameOnce(to, aside) != resultOk) {
        return RenameResult::failed;
    }
    if (renameOnce(from, to) != resultOk) {
        renameOnce(aside, to);
        return RenameResult::failed;
    }
    fileRemove(aside);
    return RenameResult::ok;
}

Result fileRemove(const char* name) {
    DosCall call = {0x4100, 0, 0, dosOffset(name), false};
    fileCall(call);
    return call.failed ? resultFailed : resultOk;
}

// Handle 1 itself: the program ends right after the image. A device is
// put into raw mode first (function 4401h), so that DOS passes every byte
// of the image as it is. Only the console and NUL are taken: a printer (or
// a serial port, which 4400h does not tell from one) may be the chip's own
// port, whose data lines carry ENABLE.
Result fileOpenStandardOutput(FileHandle* handle) {
    constexpr uint16_t standardOutput = 1;
    constexpr uint16_t consoleOrNul = 0x0007;  // 4400h: standard input, standard output, NUL
    DosCall info = {0x4400, standardOutput, 0, 0, false};
    fileCall(info);
    if (info.failed) {
        return resultFailed;
    }
    if ((info.dx & deviceBit) != 0 && (info.dx & consoleOrNul) == 0) {
        return failedFor("Is a printer or serial port");
    }
    if ((info.dx & deviceBit) != 0) {
        DosCall raw = {0x4401, standardOutput, 0, static_cast<uint16_t>((info.dx & 0xFF) | 0x20), false};
        dosCall(raw);
    }
    *handle = standardOutput;
    return resultOk;
}

// The extended error of the last DOS call that failed (function 59h).
const char* fileErrorReason() {
    if (foundCause != nullptr) {
        return foundCause;
    }
    uint16_t ax = 0x5900;
    uint16_t bx = 0;
    // DOS may leave DS, ES and BP changed after function 59h: kept by hand.
    asm volatile("pushw %%ds\n\tpushw %%es\n\tpushw %%bp\n\tint $0x21\n\tpopw %%bp\n\tpopw %%es\n\tpopw %%ds"
                 : "+a"(ax), "+b"(bx)
                 :
                 : "cx", "dx", "si", "di", "memory", "cc");
    switch (ax) {
        case 0x02:
            return "File not found";
        case 0x03:
            return "Path not found";
        case 0x04:
            return "Too many open files";
        case 0x05:
            return "Access denied";
        case 0x13:
            return "Disk is write-protected";
        case 0x15:
            return "Drive not ready";
        case 0x1D:
            return "Write fault";
        case 0x1E:
            return "Read fault";
        default:
            return "DOS error";
    }
}
