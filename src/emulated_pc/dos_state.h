#pragma once
// The emulated DOS's own state and the routines its parts share: the file
// services (dos_files.cpp), DOS names and devices (dos_names.cpp), and the
// console, the call switch and the program's end (dos.cpp).

#include <cstdint>
#include <string>

#include "emulated_pc/pc.h"

namespace dosemu {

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

extern Dos dos;

// The call's registers, results and frames (dos.cpp).
void succeed();
void fail(uint16_t code);
uint16_t ax();
uint8_t al();
uint16_t bx();
uint16_t cx();
uint16_t dx();
uint16_t ds();
std::string readAsciiz(uint16_t segment, uint16_t offset);
void display(const std::string& text);
void checkKeyboard();
void consoleOutput(const std::string& text);
void reportUnknown(uint8_t function);
void pushFrame(uint16_t flags, uint16_t cs, uint16_t ip);
void popFrame();

// DOS names: 8.3 components, devices, the host path of a DOS name (dos_names.cpp).
bool validNameCharacter(uint8_t c);
bool shortName(const std::string& component, std::string* result);
std::string matchInFolder(const std::string& folder, const std::string& name);
Device deviceNamed(const std::string& component);
bool hostPath(const std::string& dosName, std::string* path, uint16_t* error, Device* device = nullptr);
bool isConfigurationFile(const std::string& path);

// Files and handles (dos_files.cpp).
uint16_t errorOf(int number);
DosFile* fileOf(uint16_t handle);
uint32_t freeHandle();
void writeStandardError(const uint8_t* bytes, uint32_t count);
void print(Device device, const uint8_t* bytes, uint32_t count);
DosFile* fileOrFail(uint16_t handle);
bool faulted(uint32_t fault, const DosFile* file);
void openFile(const std::string& dosName, int flags, bool spareWithName);
void criticalError(uint8_t code, bool writing, uint16_t returnCs, uint16_t returnIp);
DosFile* fileForTransfer(uint16_t handle, uint32_t fault, bool writing, uint16_t returnCs, uint16_t returnIp);
void readFile(uint16_t returnCs, uint16_t returnIp);
void writeFile(uint16_t returnCs, uint16_t returnIp);
void seekFile(uint16_t returnCs, uint16_t returnIp);
void commitFile(uint16_t returnCs, uint16_t returnIp);
void closeFile();
void duplicateHandle(bool force);
uint16_t deviceInformation(const DosFile& file);
void deleteFile();
void fileAttributes();
void renameFile();
void createTemporary();

}  // namespace dosemu
