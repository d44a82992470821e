// DOS's file services: handles, opening, reading and writing (a device
// error going to the program's critical-error handler first, as DOS does),
// seeking, closing, duplicating, deleting, attributes, renaming and the
// temporary file.

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "emulated_pc/dos_state.h"
#include "emulated_pc/pc.h"
#include "platform/bench/bench.h"

namespace dosemu {

uint16_t errorOf(int number) {
    switch (number) {
        case ENOENT:
            return errorFileNotFound;
        case ENOTDIR:
            return errorPathNotFound;
        case EMFILE:
        case ENFILE:
            return errorTooManyOpenFiles;
        default:
            return errorAccessDenied;
    }
}

DosFile* fileOf(uint16_t handle) {
    if (handle >= handleCount || !dos.files[handle].inUse) {
        return nullptr;
    }
    return &dos.files[handle];
}

// The lowest free handle, as DOS hands them out; handleCount when none is.
uint32_t freeHandle() {
    uint32_t handle = 0;
    while (handle < handleCount && dos.files[handle].inUse) {
        ++handle;
    }
    return handle;
}

// What DOS's printer driver does with each byte, through the BIOS: the byte
// on the port's data lines, then a pulse on STROBE. Here the port is the
// chip's: the bytes reach the adapter as they would on a PC. LPT2 and LPT3,
// which this PC does not have, take the bytes and drop them.
// Handle 2 on the console goes to the host's standard error, so that a
// script tells the program's errors and progress from its results.
void writeStandardError(const uint8_t* bytes, uint32_t count) {
    while (count > 0) {
        ssize_t written = write(STDERR_FILENO, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        bytes += written;
        count -= static_cast<uint32_t>(written);
    }
}

void print(Device device, const uint8_t* bytes, uint32_t count) {
    if (device != Device::printer || pc.portBase == 0) {
        return;
    }
    const uint16_t control = static_cast<uint16_t>(pc.portBase + 2);
    for (uint32_t i = 0; i < count; ++i) {
        portWrite(pc.portBase, bytes[i], pcInstructionsNow());
        portWrite(control, 0x0D, pcInstructionsNow());  // STROBE on (the bit is inverted on the pin)
        portWrite(control, 0x0C, pcInstructionsNow());
    }
    pc.printedBytes += count;
}

// The open file of a handle; otherwise the call fails with "invalid handle"
// and nullptr comes back.
DosFile* fileOrFail(uint16_t handle) {
    DosFile* file = fileOf(handle);
    if (file == nullptr) {
        fail(errorInvalidHandle);
    }
    return file;
}

bool faulted(uint32_t fault, const DosFile* file) {
    return benchRunning() && (file == nullptr || !file->spared) && benchFaultActs(fault);
}

void openFile(const std::string& dosName, int flags, bool spareWithName) {
    std::string path;
    uint16_t error;
    Device device;
    if (!hostPath(dosName, &path, &error, &device)) {
        fail(error);
        return;
    }
    bool spared = spareWithName && isConfigurationFile(path);
    uint32_t handle = freeHandle();
    if (handle == handleCount) {
        fail(errorTooManyOpenFiles);
        return;
    }
    if (device != Device::none) {
        // Opening or creating a device's name opens the device: no file is
        // made, and nothing is sent to the device.
        dos.files[handle] = {true, -1, device, false};
        setReg(UC_X86_REG_AX, handle);
        succeed();
        return;
    }
    bool creating = (flags & O_CREAT) != 0;
    if (!spared && faulted(creating ? faultCreateFail : faultOpenFail, nullptr)) {
        fail(errorAccessDenied);
        return;
    }
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail(errno == EEXIST ? errorFileExists : errorOf(errno));
        return;
    }
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        fail(errorAccessDenied);
        return;
    }
    dos.files[handle] = {true, fd, Device::none, spared};
    setReg(UC_X86_REG_AX, handle);
    succeed();
}

// Hands the call to the program's critical-error handler, or fails it when
// the program has none (DOS's own handler would ask Abort, Retry, Fail? on
// the screen; here it answers Fail).
void criticalError(uint8_t code, bool writing, uint16_t returnCs, uint16_t returnIp) {
    if (vectorOf(0x24) == stubAddress(0x24) || dos.pending.retries >= 64) {
        dos.pending.retries = 0;
        fail(errorFailOnCritical);
        return;
    }
    dos.lastError = static_cast<uint16_t>(0x13 + code);  // function 59h's code of the critical error
    PendingCall& p = dos.pending;
    p.active = true;
    p.ax = ax();
    p.bx = bx();
    p.cx = cx();
    p.dx = dx();
    p.si = static_cast<uint16_t>(reg(UC_X86_REG_SI));
    p.di = static_cast<uint16_t>(reg(UC_X86_REG_DI));
    p.bp = static_cast<uint16_t>(reg(UC_X86_REG_BP));
    p.ds = ds();
    p.es = static_cast<uint16_t>(reg(UC_X86_REG_ES));
    p.returnCs = returnCs;
    p.returnIp = returnIp;
    // Into DOS as the INT 21h went: its frame on the stack, and below it the
    // program's registers at the call, AX lowest, as DOS leaves them for the
    // handler. A handler may return to the program through them.
    uint16_t ss = static_cast<uint16_t>(reg(UC_X86_REG_SS));
    uint16_t sp = static_cast<uint16_t>(reg(UC_X86_REG_SP) - 6);
    writeWord(linear(ss, static_cast<uint16_t>(sp + 4)), static_cast<uint16_t>(reg(UC_X86_REG_EFLAGS)));
    writeWord(linear(ss, static_cast<uint16_t>(sp + 2)), returnCs);
    writeWord(linear(ss, sp), returnIp);
    p.frameSp = sp;
    const uint16_t saved[] = {p.ax, p.bx, p.cx, p.dx, p.si, p.di, p.bp, p.ds, p.es};
    sp = static_cast<uint16_t>(sp - sizeof saved);
    for (uint32_t i = 0; i < 9; ++i) {
        writeWord(linear(ss, static_cast<uint16_t>(sp + 2 * i)), saved[i]);
    }
    setReg(UC_X86_REG_SP, sp);
    // AH: a disk error, bit 0 a write, the answers allowed; AL: drive C;
    // DI: the error; BP:SI: a device header.
    setReg(UC_X86_REG_AX, (static_cast<uint32_t>(pc.criticalAllowed) | (writing ? 1u : 0u)) << 8 | 0x02);
    setReg(UC_X86_REG_DI, code);
    setReg(UC_X86_REG_BP, pcBiosSegment);
    setReg(UC_X86_REG_SI, 0);
    setReg(UC_X86_REG_CS, pcBiosSegment);
    setReg(UC_X86_REG_IP, pcResumeOffset);
}

// The open file of a read or a write, or nullptr when the call has been
// answered already: a handle that is not open, or the armed fault, which a
// disk reports as a critical error.
DosFile* fileForTransfer(uint16_t handle, uint32_t fault, bool writing, uint16_t returnCs, uint16_t returnIp) {
    DosFile* file = fileOrFail(handle);
    if (file == nullptr) {
        return nullptr;
    }
    if (file->device == Device::none && faulted(fault, file)) {
        criticalError(writing ? criticalWriteFault : criticalReadFault, writing, returnCs, returnIp);
        return nullptr;
    }
    return file;
}

void readFile(uint16_t returnCs, uint16_t returnIp) {
    uint16_t handle = bx();
    uint16_t count = cx();
    DosFile* file = fileForTransfer(handle, faultReadFail, false, returnCs, returnIp);
    if (file == nullptr) {
        return;
    }
    if (file->device != Device::none) {
        // The console's input is the keyboard's, which nothing here reads
        // through DOS; the other devices have nothing to give.
        setReg(UC_X86_REG_AX, 0);
        succeed();
        return;
    }
    std::string bytes(count, '\0');
    ssize_t got = read(file->fd, bytes.data(), count);
    if (got < 0) {
        if (errno == EIO) {
            criticalError(criticalReadFault, false, returnCs, returnIp);
        } else {
            fail(errorAccessDenied);
        }
        return;
    }
    uint32_t at = linear(ds(), dx());
    uc_mem_write(pc.cpu, at, bytes.data(), static_cast<size_t>(got));
    setReg(UC_X86_REG_AX, static_cast<uint32_t>(got));
    succeed();
}

void writeFile(uint16_t returnCs, uint16_t returnIp) {
    uint16_t handle = bx();
    uint16_t count = cx();
    std::string bytes(count, '\0');
    uc_mem_read(pc.cpu, linear(ds(), dx()), bytes.data(), count);
    DosFile* file = fileForTransfer(handle, faultWriteFail, true, returnCs, returnIp);
    if (file == nullptr) {
        return;
    }
    if (file->device != Device::none) {
        const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
        if (file->device == Device::console && handle == 2) {
            writeStandardError(data, count);
        } else if (file->device == Device::console) {
            screenWrite(data, count);
        }
        print(file->device, data, count);
        setReg(UC_X86_REG_AX, count);
        succeed();
        return;
    }
    if (count == 0) {  // a write of no bytes sets the file's end here
        off_t here = lseek(file->fd, 0, SEEK_CUR);
        if (here < 0 || ftruncate(file->fd, here) != 0) {
            fail(errorAccessDenied);
            return;
        }
        setReg(UC_X86_REG_AX, 0);
        succeed();
        return;
    }
    uint32_t allowed = count;
    if (faulted(faultDiskFull, file)) {
        uint64_t room = pc.diskLimit > dos.bytesWritten ? pc.diskLimit - dos.bytesWritten : 0;
        allowed = room < count ? static_cast<uint32_t>(room) : count;
    }
    uint32_t done = 0;
    while (done < allowed) {
        ssize_t written = write(file->fd, bytes.data() + done, allowed - done);
        if (written > 0) {
            done += static_cast<uint32_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EIO) {
            criticalError(criticalWriteFault, true, returnCs, returnIp);
            return;
        }
        break;  // a full disk: DOS writes what fits and reports the count
    }
    dos.bytesWritten += done;
    setReg(UC_X86_REG_AX, done);
    succeed();
}

void seekFile(uint16_t returnCs, uint16_t returnIp) {
    DosFile* file = fileOf(bx());
    if (file == nullptr) {
        fail(errorInvalidHandle);
        return;
    }
    if (al() > 2) {
        fail(errorInvalidFunction);
        return;
    }
    if (file->device != Device::none) {
        setReg(UC_X86_REG_AX, 0);  // a device has no position
        setReg(UC_X86_REG_DX, 0);
        succeed();
        return;
    }
    if (faulted(faultSeekFail, file)) {
        criticalError(criticalSeek, false, returnCs, returnIp);
        return;
    }
    int32_t offset = static_cast<int32_t>(static_cast<uint32_t>(cx()) << 16 | dx());
    static const int origins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t position = lseek(file->fd, offset, origins[al()]);
    if (position < 0) {
        fail(errorAccessDenied);
        return;
    }
    setReg(UC_X86_REG_AX, static_cast<uint32_t>(position) & 0xFFFF);
    setReg(UC_X86_REG_DX, static_cast<uint32_t>(position >> 16) & 0xFFFF);
    succeed();
}

void commitFile(uint16_t returnCs, uint16_t returnIp) {
    DosFile* file = fileOrFail(bx());
    if (file == nullptr) {
        return;
    }
    if (file->device != Device::none) {
        succeed();  // nothing kept to commit
        return;
    }
    if (faulted(faultSyncFail, file) || fsync(file->fd) != 0) {
        criticalError(criticalWriteFault, true, returnCs, returnIp);
        return;
    }
    succeed();
}

void closeFile() {
    DosFile* file = fileOrFail(bx());
    if (file == nullptr) {
        return;
    }
    if (file->fd >= 0) {
        close(file->fd);
    }
    *file = {false, -1, Device::none, false};
    succeed();
}

// 45h (AH) gives a new handle for the file of BX; 46h makes handle CX one
// for it, closing what CX had. A file's handles share its position.
void duplicateHandle(bool force) {
    DosFile* file = fileOrFail(bx());
    if (file == nullptr) {
        return;
    }
    uint32_t target = force ? cx() : freeHandle();
    if (target >= handleCount) {
        fail(force ? errorInvalidHandle : errorTooManyOpenFiles);
        return;
    }
    if (target == bx()) {
        setReg(UC_X86_REG_AX, target);
        succeed();
        return;
    }
    int fd = -1;
    if (file->fd >= 0 && (fd = dup(file->fd)) < 0) {
        fail(errorTooManyOpenFiles);
        return;
    }
    DosFile& slot = dos.files[target];
    if (slot.inUse && slot.fd >= 0) {
        close(slot.fd);
    }
    slot = {true, fd, file->device, file->spared};
    setReg(UC_X86_REG_AX, target);
    succeed();
}

// IOCTL 4400h: the device information word of a handle. A device has bit 7
// set, and bits 0 to 3 for standard input, standard output, NUL and the
// clock; a file has the drive in bits 0 to 5 (C: is 2).
uint16_t deviceInformation(const DosFile& file) {
    switch (file.device) {
        case Device::none:
            return 0x0002;
        case Device::console:
            return 0x80D3;
        case Device::nul:
            return 0x8084;
        case Device::clock:
            return 0x8088;
        default:
            return 0x80C0;
    }
}

// The host path of the name at DS:DX, and the device it names; false, the
// call failed with DOS's error, when it names nothing this DOS can reach.
static bool namedAtDsDx(std::string* path, Device* device) {
    uint16_t error;
    if (!hostPath(readAsciiz(ds(), dx()), path, &error, device)) {
        fail(error);
        return false;
    }
    return true;
}

void deleteFile() {
    std::string path;
    Device device;
    if (!namedAtDsDx(&path, &device)) {
        return;
    }
    if (device != Device::none) {
        fail(errorAccessDenied);  // a device is no file to delete
        return;
    }
    if (faulted(faultRemoveFail, nullptr) && !isConfigurationFile(path)) {
        fail(errorAccessDenied);
        return;
    }
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        fail(errorAccessDenied);
        return;
    }
    if (unlink(path.c_str()) != 0) {
        fail(errorOf(errno));
        return;
    }
    succeed();
}

// 4300h: a name's attributes in CX: 10h a folder, 20h a file (archive), 01h
// read-only; a device's name gives 40h, as DOS's look into its device list.
void fileAttributes() {
    std::string path;
    Device device;
    if (!namedAtDsDx(&path, &device)) {
        return;
    }
    if (device != Device::none) {
        setReg(UC_X86_REG_CX, 0x40);
        succeed();
        return;
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        fail(errorOf(errno));
        return;
    }
    uint16_t attributes = S_ISDIR(info.st_mode) ? 0x10 : 0x20;
    if (!S_ISDIR(info.st_mode) && access(path.c_str(), W_OK) != 0) {
        attributes |= 0x01;
    }
    setReg(UC_X86_REG_CX, attributes);
    succeed();
}

// DOS's rename never replaces a file: a target that exists is refused.
void renameFile() {
    std::string from, to;
    uint16_t error;
    Device fromDevice, toDevice;
    if (!hostPath(readAsciiz(ds(), dx()), &from, &error, &fromDevice) ||
        !hostPath(readAsciiz(static_cast<uint16_t>(reg(UC_X86_REG_ES)), static_cast<uint16_t>(reg(UC_X86_REG_DI))),
                  &to, &error, &toDevice)) {
        fail(error);
        return;
    }
    if (fromDevice != Device::none || toDevice != Device::none) {
        fail(errorAccessDenied);  // a device is neither renamed nor a file's new name
        return;
    }
    if (faulted(faultRenameFail, nullptr)) {
        fail(errorAccessDenied);
        return;
    }
    struct stat info;
    if (stat(from.c_str(), &info) != 0) {
        fail(errorFileNotFound);
        return;
    }
    if (strcasecmp(from.c_str(), to.c_str()) != 0 && lstat(to.c_str(), &info) == 0) {
        fail(errorAccessDenied);
        return;
    }
    if (rename(from.c_str(), to.c_str()) != 0) {
        fail(errorOf(errno));
        return;
    }
    succeed();
}

// 5Ah: a new file of a unique name in the folder that DS:DX names (ending
// in a backslash or empty); the name is appended there.
void createTemporary() {
    std::string folder = readAsciiz(ds(), dx());
    static uint32_t serial = 0;
    for (uint32_t attempt = 0; attempt < 1000; ++attempt) {
        char name[16];
        snprintf(name, sizeof name, "%08X", static_cast<uint32_t>(time(nullptr)) * 7u + serial++);
        std::string dosName = folder + name;
        openFile(dosName, O_RDWR | O_CREAT | O_EXCL, false);
        if ((reg(UC_X86_REG_EFLAGS) & 1) == 0) {
            uint32_t at = linear(ds(), static_cast<uint16_t>(dx() + folder.size()));
            for (uint32_t i = 0; i <= 8; ++i) {
                writeByte(at + i, i < 8 ? static_cast<uint8_t>(name[i]) : 0);
            }
            return;
        }
        if (ax() != errorFileExists) {
            return;
        }
    }
}

}  // namespace dosemu
