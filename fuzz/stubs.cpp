// The platform services that the configuration reader's neighbours in the
// core refer to. Parsing a configuration text needs none of them: each one
// stops the fuzz run if it is reached, since the reader must print nothing,
// read no key and leave the port untouched.
#include <cstdio>
#include <cstdlib>

#include "app/program.h"
#include "chip/commands.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/ports.h"
#include "platform/process.h"

IdBytes idBytes;

[[noreturn]] static void notWhileParsing(const char* service) {
    fprintf(stderr, "config_fuzz: %s reached while parsing\n", service);
    abort();
}

void consoleWrite(const uint8_t*, uint32_t) { notWhileParsing("consoleWrite"); }
Result keyboardWait(KeyPress*) { notWhileParsing("keyboardWait"); }
Result keyboardPeek(KeyPress*) { notWhileParsing("keyboardPeek"); }
void endOfInput() { notWhileParsing("endOfInput"); }
void writePort(uint16_t, uint8_t) { notWhileParsing("writePort"); }
uint8_t readPort(uint16_t) { notWhileParsing("readPort"); }
OpenResult fileOpenForReading(const char*, FileHandle*) { notWhileParsing("fileOpenForReading"); }
Result fileRead(FileHandle, uint8_t*, uint32_t, uint32_t*) { notWhileParsing("fileRead"); }
void fileClose(FileHandle) { notWhileParsing("fileClose"); }
Result fileSeek(FileHandle, int64_t, uint8_t, uint64_t*) { notWhileParsing("fileSeek"); }
void processPollTermination() { notWhileParsing("processPollTermination"); }
