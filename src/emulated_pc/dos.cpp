// DOS, interrupt 21h: the console, files in the working folder (the current
// drive's root), DOS's character devices, vectors and the end of the
// program. Errors come back as DOS gives them: carry set and the error code
// in AX. A device error (the bench's read, write, commit and seek faults, or
// an I/O error of the host) goes to the program's critical-error handler
// first, as DOS does.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "emulated_pc/dos_state.h"
#include "emulated_pc/pc.h"

namespace dosemu {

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

}  // namespace dosemu

using namespace dosemu;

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

// Function 4Ah on the program's own block, the only one it has (ES the
// PSP): it may hold up to the memory DOS gave the program; asked for more
// it fails with 08h and BX the most it can have.
void resizeBlock() {
    const uint16_t most = static_cast<uint16_t>(pc.memoryTop - pcProgramSegment);
    if (bx() > most) {
        setReg(UC_X86_REG_BX, most);
        fail(0x08);
        return;
    }
    succeed();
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
            succeed();
            break;
        case 0x4A:
            resizeBlock();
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
