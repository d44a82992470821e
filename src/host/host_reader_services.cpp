// The program's own configuration reader runs inside the hosts that run the
// program themselves (the emulated ppdev, the emulated PC), so that the port
// they emulate has exactly the base and wiring the program reads. The
// reader and the link's wiring refer to these services; reading a
// configuration reaches only the three file calls, and any other stops the
// process, as it would be a fault of the reader.

#include <cstdio>
#include <cstdlib>

#include "platform/files.h"
#include "platform/linux/posix/posix_files.h"
#include "platform/ports.h"
#include "platform/process.h"

[[noreturn]] static void notWhileReading(const char* service) {
    fprintf(stderr, "%s reached while reading the configuration\n", service);
    abort();
}

void writePort(uint16_t, uint8_t) { notWhileReading("writePort"); }
uint8_t readPort(uint16_t) { notWhileReading("readPort"); }

OpenResult fileOpenForReading(const char* name, FileHandle* handle) {
    return posixFileOpenForReading(name, handle);
}

Result fileRead(FileHandle handle, uint8_t* buffer, uint32_t count, uint32_t* bytesRead) {
    return posixFileRead(handle, buffer, count, bytesRead);
}

void fileClose(FileHandle handle) {
    posixFileClose(handle);
}

// An interrupted read of the configuration is simply retried: a host has no
// termination requests of the program's kind, and the program's signal
// handling is the program's.
void processPollTermination() {}
void processPollIdle() {}
