#pragma once
#include <cstdint>

#include "platform/result.h"

// Finding and opening the parallel port. Every path is taken under a root
// folder ("" on a running system) so that tests can point the lookup at a
// tree of their own.

constexpr uint32_t ppdevPortLimit = 16;  // parport0 to parport15, as many as the kernel has

// The N of the parportN whose <root>/proc/sys/dev/parport/parportN/base-addr
// starts with base (in decimal), or -1 when none does. An entry that cannot
// be read is passed over. seen gets the entries looked at, for a message:
// "parport0 at 0278h, parport1 unreadable", or "" when there are none.
int32_t ppdevFindPort(const char* root, uint16_t base, char* seen, uint32_t seenSize);

// True when a USB printer adapter, <root>/dev/usb/lpN, is there; path gets
// the first one's name.
bool usbPrinterPresent(const char* root, char* path, uint32_t pathSize);

// Opens <root>/dev/parportN of the port at base, claims it and sets its data
// lines to output. The descriptor, with the device's path in reason, or -1
// with the reason in one line.
int ppdevOpen(const char* root, uint16_t base, char* reason, uint32_t reasonSize);

// portsOpen with the lookup under root.
Result portsOpenUnder(const char* root, uint16_t base);
