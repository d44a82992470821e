// DOS, interrupt 21h: the console, files in the working folder (the current
// drive's root), DOS's character devices, vectors and the end of the
// program. Errors come back as DOS gives them: carry set and the error code
// in AX. A device error (the bench's read, write, commit and seek faults, or
// an I/O error of the host) goes to the program's critical-error handler
// first, as DOS does.

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "emulated_pc/pc.h"
#include "platform/bench/bench.h"

namespace {

constexpr uint16_t errorInvalidFunction = 0x01;
constexpr uint16_t errorFileNotFound = 0x02;
constexpr uint16_t errorPathNotFound = 0x03;
constexpr uint16_t errorTooManyOpenFiles = 0x04;
constexpr uint16_t errorAccessDenied = 0x05;
constexpr uint16_t errorInvalidHandle = 0x06;
constexpr uint16_t errorInvalidAccess = 0x0C;
constexpr uint16_t errorNoMoreFiles = 0x12;
constexpr uint16_t errorFileExists = 0x50;
constexpr uint16_t errorFailOnCritical = 0x53;  // the critical-error handler answered Fail

// Critical-error codes in DI, as DOS passes them to interrupt 24h.
constexpr uint8_t criticalSeek = 0x06;
constexpr uint8_t criticalWriteFault = 0x0A;
constexpr uint8_t criticalReadFault = 0x0B;

constexpr uint32_t handleCount = 20;  // FILES=20

// DOS's character devices. Their names stand for the device in every
// folder, with any extension, and before any file of that name.
enum class Device : uint8_t { none, console, nul, printer, otherPrinter, serial, clock };

struct DeviceName {
    const char* name;
    Device device;
};

// The devices of DOS 5 on a PC with one parallel port: PRN and LPT1 are
// that port; LPT2 and LPT3 name ports that are not there.
constexpr DeviceName deviceNames[] = {
    {"CON", Device::console}, {"NUL", Device::nul},           {"PRN", Device::printer},
    {"LPT1", Device::printer}, {"LPT2", Device::otherPrinter}, {"LPT3", Device::otherPrinter},
    {"AUX", Device::serial},  {"COM1", Device::serial},       {"COM2", Device::serial},
    {"COM3", Device::serial}, {"COM4", Device::serial},       {"CLOCK$", Device::clock},
};

struct DosFile {
    bool inUse;       // the handle is open
    int fd;           // the host file; -1 for a device
    Device device;    // the device the handle is open on; none for a file
    bool spared;      // spicfg.txt: the bench's file faults pass it by
};

struct PendingCall {
    bool active;           // a DOS call waits for the critical-error handler
    uint16_t ax, bx, cx, dx, si, di, bp, ds, es;  // its registers at the call
    uint16_t returnCs, returnIp;  // where the call returns to
    uint16_t frameSp;             // SP with the call's frame pushed
    uint32_t retries;             // Retry answers so far
};

struct BreakCall {
    bool active;          // the program's Ctrl-Break handler is running
    uint16_t frameSp;     // SP with the interrupted call's frame pushed
};

struct Dos {
    DosFile files[handleCount];
    uint16_t lastError;
    uint32_t dta;               // segment:offset of the disk transfer area
    uint64_t bytesWritten;      // by function 40h to files, for the disk-full fault
    PendingCall pending;
    BreakCall breakCall;
    uint8_t consoleCount;       // characters of console output, for the keyboard check every 64th
    bool printerEcho;           // Ctrl-P has switched the printer echo on
    bool unknownReported[256];  // functions that were asked for and are not here
};

Dos dos = {};

void succeed() {
    setCarry(false);
}

void fail(uint16_t code) {
    dos.lastError = code;
    setReg(UC_X86_REG_AX, code);
    setCarry(true);
}

uint16_t ax() { return static_cast<uint16_t>(reg(UC_X86_REG_AX)); }
uint8_t al() { return static_cast<uint8_t>(reg(UC_X86_REG_AX)); }
uint16_t bx() { return static_cast<uint16_t>(reg(UC_X86_REG_BX)); }
uint16_t cx() { return static_cast<uint16_t>(reg(UC_X86_REG_CX)); }
uint16_t dx() { return static_cast<uint16_t>(reg(UC_X86_REG_DX)); }
uint16_t ds() { return static_cast<uint16_t>(reg(UC_X86_REG_DS)); }

std::string readAsciiz(uint16_t segment, uint16_t offset) {
    std::string text;
    for (uint32_t i = 0; i < 128; ++i) {
        uint8_t c = readByte(linear(segment, static_cast<uint16_t>(offset + i)));
        if (c == 0) {
            break;
        }
        text += static_cast<char>(c);
    }
    return text;
}

bool validNameCharacter(uint8_t c) {
    return c > 0x20 && strchr("\"*+,/:;<=>?[\\]|", c) == nullptr;
}

// One component of a DOS name made 8.3 as DOS makes it: the name cut to 8
// characters, the extension to 3. False for a name DOS refuses.
bool shortName(const std::string& component, std::string* result) {
    size_t dot = component.find('.');
    std::string base = component.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : component.substr(dot + 1);
    if (base.empty() || extension.find('.') != std::string::npos) {
        return false;
    }
    for (char c : base + extension) {
        if (!validNameCharacter(static_cast<uint8_t>(c))) {
            return false;
        }
    }
    // Appended piece by piece: "." + extension.substr(0, 3) makes g++ 12's
    // optimiser warn of an overlapping copy that cannot happen.
    result->assign(base, 0, 8);
    if (!extension.empty()) {
        result->push_back('.');
        result->append(extension, 0, 3);
    }
    return true;
}

// The host name in folder that matches name without regard to case, or
// name itself when none does.
std::string matchInFolder(const std::string& folder, const std::string& name) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return name;
    }
    std::string found = name;
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, name.c_str()) == 0) {
            found = name;
            break;
        }
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = entry->d_name;
        }
    }
    closedir(dir);
    return found;
}

// The device a name's last component stands for: its name without the
// extension, in any case; none when it names no device.
Device deviceNamed(const std::string& component) {
    std::string base = component.substr(0, component.find('.'));
    for (const DeviceName& entry : deviceNames) {
        if (strcasecmp(base.c_str(), entry.name) == 0) {
            return entry.device;
        }
    }
    return Device::none;
}

// A DOS path to a host path inside the working folder, which is the root of
// the current drive, or to a device (in a folder that is there, as DOS
// finds it). On a bad name gives the DOS error.
bool hostPath(const std::string& dosName, std::string* path, uint16_t* error, Device* device = nullptr) {
    if (device != nullptr) {
        *device = Device::none;
    }
    std::string name = dosName;
    if (name.size() >= 2 && name[1] == ':') {
        name = name.substr(2);
    }
    std::string folder;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        std::string component = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        bool last = end == std::string::npos;
        if (component.empty() || component == ".") {
            if (last && component.empty()) {
                *error = errorPathNotFound;  // ends in a separator
                return false;
            }
        } else if (component == "..") {
            size_t slash = folder.rfind('/', folder.size() >= 2 ? folder.size() - 2 : 0);
            folder = slash == std::string::npos ? "" : folder.substr(0, slash + 1);
        } else {
            std::string shortened;
            if (!shortName(component, &shortened)) {
                *error = last ? errorFileNotFound : errorPathNotFound;
                return false;
            }
            if (last && device != nullptr && deviceNamed(shortened) != Device::none) {
                *device = deviceNamed(shortened);
                *path = "";
                return true;
            }
            std::string host = matchInFolder(folder, shortened);
            if (last) {
                *path = folder + host;
                return true;
            }
            struct stat info;
            if (stat((folder + host).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                *error = errorPathNotFound;
                return false;
            }
            folder += host + "/";
        }
        if (last) {
            break;
        }
        start = end + 1;
    }
    *error = errorFileNotFound;
    return false;
}

bool isConfigurationFile(const std::string& path) {
    return strcasecmp(path.c_str(), "spicfg.txt") == 0;
}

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

void deleteFile() {
    std::string path;
    uint16_t error;
    Device device;
    if (!hostPath(readAsciiz(ds(), dx()), &path, &error, &device)) {
        fail(error);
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
    uint16_t error;
    Device device;
    if (!hostPath(readAsciiz(ds(), dx()), &path, &error, &device)) {
        fail(error);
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

void display(const std::string& text) {
    screenWrite(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

constexpr uint8_t ctrlN = 0x0E;
constexpr uint8_t ctrlP = 0x10;
constexpr uint8_t ctrlS = 0x13;

// DOS's look at the keyboard during console output: Ctrl-S is taken and
// output pauses until the next key, which is taken too; Ctrl-P (and, in
// MS-DOS, Ctrl-N) is taken and switches the echo of console output to the
// standard printer on or off. Other keys stay in the buffer. (Ctrl-C is
// the PC's Ctrl-Break here, which the call's start has looked for.)
void checkKeyboard() {
    uint8_t key;
    if (!biosKeyWaiting(&key)) {
        return;
    }
    if (key == ctrlS) {
        biosTakeKey();
        key = biosTakeKey();
        if (key == ctrlP || key == ctrlN) {
            dos.printerEcho = !dos.printerEcho;
        }
    } else if (key == ctrlP || key == ctrlN) {
        biosTakeKey();
        dos.printerEcho = !dos.printerEcho;
    }
}

// Console output as functions 02h and 09h make it, a character at a time:
// the keyboard looked at before every 64th, the character shown, and with
// the printer echo on (while standard output is a device) written to the
// standard printer, handle 4, too.
void consoleOutput(const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (++dos.consoleCount % 64 == 0) {
            display(shown);
            shown.clear();
            checkKeyboard();
            if (pc.ended) {
                return;
            }
        }
        shown += c;
        const DosFile& output = dos.files[1];
        const DosFile& printer = dos.files[4];
        if (dos.printerEcho && output.inUse && output.device != Device::none && printer.inUse) {
            display(shown);
            shown.clear();
            uint8_t byte = static_cast<uint8_t>(c);
            if (printer.device == Device::none) {
                ssize_t ignored = write(printer.fd, &byte, 1);  // a file in handle 4's place takes it
                (void)ignored;
            } else {
                print(printer.device, &byte, 1);
            }
        }
    }
    display(shown);
}

void reportUnknown(uint8_t function) {
    if (!dos.unknownReported[function]) {
        dos.unknownReported[function] = true;
        fprintf(stderr, "pagewright-dos-sim: DOS function %02Xh is not emulated\n", function);
    }
    fail(errorInvalidFunction);
}

void pushFrame(uint16_t flags, uint16_t cs, uint16_t ip) {
    uint16_t ss = static_cast<uint16_t>(reg(UC_X86_REG_SS));
    uint16_t sp = static_cast<uint16_t>(reg(UC_X86_REG_SP) - 6);
    writeWord(linear(ss, static_cast<uint16_t>(sp + 4)), flags);
    writeWord(linear(ss, static_cast<uint16_t>(sp + 2)), cs);
    writeWord(linear(ss, sp), ip);
    setReg(UC_X86_REG_SP, sp);
}

// Returns through the frame at SS:SP as an IRET would.
void popFrame() {
    uint16_t ss = static_cast<uint16_t>(reg(UC_X86_REG_SS));
    uint16_t sp = static_cast<uint16_t>(reg(UC_X86_REG_SP));
    uint16_t ip = readWord(linear(ss, sp));
    uint16_t cs = readWord(linear(ss, static_cast<uint16_t>(sp + 2)));
    uint16_t flags = readWord(linear(ss, static_cast<uint16_t>(sp + 4)));
    setReg(UC_X86_REG_SP, static_cast<uint16_t>(sp + 6));
    setReg(UC_X86_REG_EFLAGS, (reg(UC_X86_REG_EFLAGS) & 0xFFFF0000u) | flags | 0x2u);
    setReg(UC_X86_REG_CS, cs);
    setReg(UC_X86_REG_IP, ip);
}

}  // namespace

bool takeBreak(uint16_t returnCs, uint16_t callIp) {
    pc.breakRequested = false;
    if (vectorOf(0x23) == stubAddress(0x23) || dos.breakCall.active) {
        return false;
    }
    // The interrupted call's frame, returning to the call itself, so that a
    // handler that returns makes the program call again.
    pushFrame(static_cast<uint16_t>(reg(UC_X86_REG_EFLAGS)), returnCs, callIp);
    dos.breakCall.active = true;
    dos.breakCall.frameSp = static_cast<uint16_t>(reg(UC_X86_REG_SP));
    setReg(UC_X86_REG_CS, pcBiosSegment);
    setReg(UC_X86_REG_IP, pcResumeOffset + 5);
    return true;
}

// The Ctrl-Break handler has returned: by IRET (or RETF with carry clear)
// the interrupted call is made again; by RETF with carry set the program
// is ended, as DOS does.
void dosResumeBreak() {
    dos.breakCall.active = false;
    uint16_t sp = static_cast<uint16_t>(reg(UC_X86_REG_SP));
    bool carry = (reg(UC_X86_REG_EFLAGS) & 1) != 0;
    if (sp == static_cast<uint16_t>(dos.breakCall.frameSp - 2)) {
        setReg(UC_X86_REG_SP, dos.breakCall.frameSp);  // RETF left the flags
        if (carry) {
            dosTerminate(0);
            return;
        }
    }
    popFrame();
}

// The critical-error handler has answered in AL: 0 Ignore, 1 Retry,
// 2 Abort, 3 Fail. An answer that was not allowed becomes another, as DOS
// makes it: Ignore and Retry become Fail, Fail (and anything else) Abort.
void dosResumeCritical() {
    static const char* const names[] = {"Ignore", "Retry", "Abort", "Fail"};
    static const uint8_t allowedBit[] = {0x20, 0x10, 0x00, 0x08};
    uint8_t answer = al();
    if (answer > 3 || (answer != 2 && (pc.criticalAllowed & allowedBit[answer]) == 0)) {
        fprintf(stderr, "pagewright-dos-sim: the critical-error handler answered %s, which DOS did not allow\n",
                answer > 3 ? "an unknown answer" : names[answer]);
        answer = answer == 0 || answer == 1 ? 3 : 2;  // DOS fails the call then even without Fail allowed
    }
    PendingCall& p = dos.pending;
    p.active = false;
    setReg(UC_X86_REG_SP, p.frameSp);
    popFrame();
    setReg(UC_X86_REG_AX, p.ax);
    setReg(UC_X86_REG_BX, p.bx);
    setReg(UC_X86_REG_CX, p.cx);
    setReg(UC_X86_REG_DX, p.dx);
    setReg(UC_X86_REG_SI, p.si);
    setReg(UC_X86_REG_DI, p.di);
    setReg(UC_X86_REG_BP, p.bp);
    setReg(UC_X86_REG_DS, p.ds);
    setReg(UC_X86_REG_ES, p.es);
    switch (answer) {
        case 0:
            p.retries = 0;
            setReg(UC_X86_REG_AX, 0);
            succeed();
            break;
        case 1:
            ++p.retries;
            dosCall(p.returnCs, p.returnIp);
            break;
        case 2:
            p.retries = 0;
            dosTerminate(0);
            break;
        default:
            p.retries = 0;
            fail(errorFailOnCritical);
            break;
    }
}

void dosTerminate(int code) {
    pc.ended = true;
    pc.exitCode = code;
    dosCloseAll();
    uc_emu_stop(pc.cpu);
}

void dosCloseAll() {
    for (DosFile& file : dos.files) {
        if (file.fd >= 0) {
            close(file.fd);
        }
        file = {false, -1, Device::none, false};
    }
    if (pc.printedBytes > 0) {
        fprintf(stderr, "pagewright-dos-sim: %llu bytes were printed on PRN, the parallel port at %04Xh\n",
                static_cast<unsigned long long>(pc.printedBytes), pc.portBase);
        pc.printedBytes = 0;  // said once
    }
}

void dosStart() {
    for (DosFile& file : dos.files) {
        file = {false, -1, Device::none, false};
    }
    // The handles a program is given: standard input, output and error on
    // CON, standard auxiliary on AUX, standard printer on PRN.
    static const Device standard[] = {Device::console, Device::console, Device::console, Device::serial,
                                      Device::printer};
    for (uint32_t handle = 0; handle < 5; ++handle) {
        dos.files[handle] = {true, -1, standard[handle], false};
    }
    // --standard-output: handle 1 on a device, as COMMAND.COM's "> PRN" makes it.
    if (pc.standardOutput[0] != '\0') {
        Device output = deviceNamed(pc.standardOutput);
        if (output == Device::none) {
            pcFatal("--standard-output: %s is no DOS device", pc.standardOutput);
        }
        dos.files[1].device = output;
    }
    dos.dta = static_cast<uint32_t>(pcProgramSegment) << 16 | 0x80;
}

void dosCall(uint16_t returnCs, uint16_t returnIp) {
    uint8_t function = static_cast<uint8_t>(ax() >> 8);
    // With BREAK OFF, as DOS starts, Ctrl-Break is looked for by the
    // character functions and by reads and writes on the console: DOS shows
    // ^C, then calls the program's handler.
    if (dos.pending.active && function > 0x0C && function != 0x30 && function != 0x59) {
        // The critical-error handler went back to the program by the
        // registers on its stack, never answering: DOS is itself again at
        // the first call above 0Ch (30h and 59h the handler may make).
        dos.pending.active = false;
        dos.pending.retries = 0;
    }
    bool consoleCall = (function >= 0x01 && function <= 0x0C) ||
                       ((function == 0x3F || function == 0x40) && bx() <= 2);
    if (pc.breakRequested && consoleCall) {
        biosTakeBreakKey();
        display("^C\r\n");
        if (takeBreak(returnCs, static_cast<uint16_t>(returnIp - 2))) {
            return;
        }
        dosTerminate(0);
        return;
    }
    switch (function) {
        case 0x00:
            dosTerminate(0);
            break;
        case 0x02: {
            std::string text(1, static_cast<char>(dx()));
            consoleOutput(text);
            setReg(UC_X86_REG_AX, (ax() & 0xFF00) | (dx() & 0xFF));
            break;
        }
        case 0x06:
            if ((dx() & 0xFF) != 0xFF) {
                display(std::string(1, static_cast<char>(dx())));
            } else {
                setReg(UC_X86_REG_AX, ax() & 0xFF00);
                setReg(UC_X86_REG_EFLAGS, reg(UC_X86_REG_EFLAGS) | 0x40);  // no character
            }
            break;
        case 0x09: {
            std::string text;
            for (uint32_t i = 0; i < 0x10000; ++i) {
                uint8_t c = readByte(linear(ds(), static_cast<uint16_t>(dx() + i)));
                if (c == '$') {
                    break;
                }
                text += static_cast<char>(c);
            }
            consoleOutput(text);
            setReg(UC_X86_REG_AX, (ax() & 0xFF00) | '$');
            break;
        }
        case 0x0B:
            setReg(UC_X86_REG_AX, ax() & 0xFF00);
            break;
        case 0x0E:
            setReg(UC_X86_REG_AX, (ax() & 0xFF00) | 26);
            break;
        case 0x19:
            setReg(UC_X86_REG_AX, (ax() & 0xFF00) | 2);  // C:
            break;
        case 0x1A:
            dos.dta = static_cast<uint32_t>(ds()) << 16 | dx();
            break;
        case 0x25:
            writeWord(4u * al(), dx());
            writeWord(4u * al() + 2, ds());
            break;
        case 0x2F:
            setReg(UC_X86_REG_ES, dos.dta >> 16);
            setReg(UC_X86_REG_BX, dos.dta & 0xFFFF);
            break;
        case 0x30:
            setReg(UC_X86_REG_AX, pc.dosVersion);
            setReg(UC_X86_REG_BX, 0);
            setReg(UC_X86_REG_CX, 0);
            break;
        case 0x33:
            if (al() == 0) {
                setReg(UC_X86_REG_DX, dx() & 0xFF00);
            } else if (al() == 5) {
                setReg(UC_X86_REG_DX, (dx() & 0xFF00) | 3);
            }
            break;
        case 0x35: {
            uint32_t vector = vectorOf(al());
            setReg(UC_X86_REG_ES, vector >> 16);
            setReg(UC_X86_REG_BX, vector & 0xFFFF);
            break;
        }
        case 0x3C:
            openFile(readAsciiz(ds(), dx()), O_RDWR | O_CREAT | O_TRUNC, true);
            break;
        case 0x3D: {
            static const int modes[] = {O_RDONLY, O_WRONLY, O_RDWR};
            if ((al() & 7) > 2) {
                fail(errorInvalidAccess);
                break;
            }
            openFile(readAsciiz(ds(), dx()), modes[al() & 7], true);
            break;
        }
        case 0x3E:
            closeFile();
            break;
        case 0x3F:
            readFile(returnCs, returnIp);
            break;
        case 0x40:
            writeFile(returnCs, returnIp);
            break;
        case 0x41:
            deleteFile();
            break;
        case 0x42:
            seekFile(returnCs, returnIp);
            break;
        case 0x43:
            if (al() == 0) {
                fileAttributes();
            } else {
                fail(errorAccessDenied);  // attributes are not changed here
            }
            break;
        case 0x44:
            if (al() == 0) {
                DosFile* file = fileOrFail(bx());
                if (file == nullptr) {
                    break;
                }
                uint16_t information = deviceInformation(*file);
                // Standard output or error that the host redirects away
                // from a terminal is a file to the program, as a
                // redirection on DOS makes it.
                if ((bx() == 1 || bx() == 2) && file->device == Device::console && isatty(bx()) != 1) {
                    information = 0x0002;
                }
                setReg(UC_X86_REG_DX, information);
                succeed();
            } else if (al() == 1) {
                succeed();
            } else {
                fail(errorInvalidFunction);
            }
            break;
        case 0x45:
        case 0x46:
            duplicateHandle(function == 0x46);
            break;
        case 0x47:
            writeByte(linear(ds(), static_cast<uint16_t>(reg(UC_X86_REG_SI))), 0);  // the root
            succeed();
            break;
        case 0x48:
            setReg(UC_X86_REG_BX, 0);
            fail(0x08);  // no memory beyond the program's
            break;
        case 0x49:
        case 0x4A:
            succeed();
            break;
        case 0x4C:
            dosTerminate(al());
            break;
        case 0x4E:
        case 0x4F:
            fail(errorNoMoreFiles);
            break;
        case 0x51:
        case 0x62:
            setReg(UC_X86_REG_BX, pcProgramSegment);
            break;
        case 0x56:
            renameFile();
            break;
        case 0x59:
            setReg(UC_X86_REG_AX, dos.lastError);
            setReg(UC_X86_REG_BX, 0x0D01);
            setReg(UC_X86_REG_CX, (reg(UC_X86_REG_CX) & 0xFF) | 0x0200);
            break;
        case 0x5A:
            createTemporary();
            break;
        case 0x5B:
            openFile(readAsciiz(ds(), dx()), O_RDWR | O_CREAT | O_EXCL, true);
            break;
        case 0x68:
        case 0x6A:
            commitFile(returnCs, returnIp);
            break;
        default:
            reportUnknown(function);
            break;
    }
}
