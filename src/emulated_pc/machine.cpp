// The processor and its clock: Unicorn runs the program in blocks; a block
// hook counts the instructions of every block that has run, so that the
// virtual clock costs one call per block instead of one per instruction.
// Where an instruction inside a block needs its exact time (a port access),
// the block's own decoding gives its position. A delay loop or a string
// copy, whose passes would each be a block, has its passes counted at its
// first.

#include <capstone/capstone.h>
#include <initializer_list>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "emulated_pc/pc.h"

PcState pc;

namespace {

constexpr uint32_t recentBlocks = 4096;  // a direct-mapped table in front of the map

struct RecentBlock {
    uint64_t key;    // start << 32 | size; ~0: empty
    uint32_t index;  // into blocks
};

// Blocks by start address and size, decoded once.
struct BlockCache {
    csh decoder;
    std::unordered_map<uint64_t, uint32_t> index;  // (start << 32 | size) -> blocks
    std::vector<BlockInfo> blocks;
    std::vector<uint32_t> ioPositions;  // instruction index of each port instruction
    RecentBlock recent[recentBlocks];   // by start address: the loops of the moment
};

BlockCache cache;

bool isPortInstruction(unsigned int id) {
    switch (id) {
        case X86_INS_IN:
        case X86_INS_OUT:
        case X86_INS_INSB:
        case X86_INS_INSW:
        case X86_INS_INSD:
        case X86_INS_OUTSB:
        case X86_INS_OUTSW:
        case X86_INS_OUTSD:
            return true;
        default:
            return false;
    }
}

// A block that is a loop on itself of the form
//     (CMP | TEST | NOP)...; DEC CX or ECX; JNZ to the block's start
// or of one LOOP to its own start is a delay loop: its passes change
// nothing but the counter and the flags, and every pass but the last
// leaves them as the next pass finds them. A block of one REP MOVSB with
// DS as its source repeats its one move, each pass a block. Gives the kind
// of the block.
BlockKind repeatingKind(const cs_insn* instructions, size_t count, const uint8_t* bytes, uint32_t size) {
    if (count == 1) {
        const cs_x86& x86 = instructions[0].detail->x86;
        if (instructions[0].id == X86_INS_LOOP) {
            if (static_cast<int8_t>(bytes[size - 1]) != -static_cast<int32_t>(size)) {
                return BlockKind::plain;
            }
            return x86.addr_size == 4 ? BlockKind::delayLoopEcx : BlockKind::delayLoopCx;
        }
        if (instructions[0].id != X86_INS_MOVSB || x86.prefix[0] != X86_PREFIX_REP || x86.prefix[1] != 0) {
            return BlockKind::plain;
        }
        return x86.addr_size == 4 ? BlockKind::copyEsi : BlockKind::copySi;
    }
    // The short JNZ back to the first byte of the block: 75h, -size.
    if (bytes[size - 2] != 0x75 || static_cast<int8_t>(bytes[size - 1]) != -static_cast<int32_t>(size)) {
        return BlockKind::plain;
    }
    const cs_x86& step = instructions[count - 2].detail->x86;
    if (instructions[count - 2].id != X86_INS_DEC || step.op_count != 1 || step.operands[0].type != X86_OP_REG) {
        return BlockKind::plain;
    }
    BlockKind kind;
    switch (step.operands[0].reg) {
        case X86_REG_CX:
            kind = BlockKind::delayLoopCx;
            break;
        case X86_REG_ECX:
            kind = BlockKind::delayLoopEcx;
            break;
        default:
            return BlockKind::plain;
    }
    for (size_t i = 0; i + 2 < count; ++i) {
        switch (instructions[i].id) {
            case X86_INS_CMP:
            case X86_INS_TEST:
            case X86_INS_NOP:
                break;
            default:
                return BlockKind::plain;
        }
    }
    return kind;
}

const BlockInfo* decodeBlock(uint64_t address, uint32_t size) {
    uint64_t key = address << 32 | size;
    RecentBlock& recent = cache.recent[address % recentBlocks];
    if (recent.key == key) {
        return &cache.blocks[recent.index];
    }
    auto found = cache.index.find(key);
    if (found != cache.index.end()) {
        recent = {key, found->second};
        return &cache.blocks[found->second];
    }
    std::vector<uint8_t> bytes(size);
    if (uc_mem_read(pc.cpu, address, bytes.data(), size) != UC_ERR_OK) {
        pcFatal("cannot read the code at %05llXh", static_cast<unsigned long long>(address));
    }
    BlockInfo info = {static_cast<uint32_t>(address), size, 0, static_cast<uint32_t>(cache.ioPositions.size()), 0,
                      BlockKind::plain};
    cs_insn* instructions = nullptr;
    size_t count = cs_disasm(cache.decoder, bytes.data(), size, address, 0, &instructions);
    uint32_t decodedBytes = 0;
    for (size_t i = 0; i < count; ++i) {
        decodedBytes += instructions[i].size;
        if (isPortInstruction(instructions[i].id)) {
            cache.ioPositions.push_back(static_cast<uint32_t>(i));
            ++info.ioCount;
        }
    }
    if (decodedBytes != size) {
        // The decoder stopped early (an instruction it does not know): count
        // the rest as one instruction rather than lose time.
        cs_free(instructions, count);
        ++count;
    } else {
        info.kind = repeatingKind(instructions, count, bytes.data(), size);
        cs_free(instructions, count);
    }
    info.count = static_cast<uint32_t>(count);
    cache.blocks.push_back(info);
    uint32_t index = static_cast<uint32_t>(cache.blocks.size() - 1);
    cache.index.emplace(key, index);
    recent = {key, index};
    return &cache.blocks[index];
}

// The passes of a repeating block that start before the slice's end, this
// one included, and of them the ones counted here: all but the last, which
// runs as the block's one pass.
uint64_t passesToSkip(uint64_t passes, const BlockInfo* block) {
    const uint64_t starting = (pc.sliceEnd - pc.instructions + block->count - 1) / block->count;
    return (starting < passes ? starting : passes) - (passes != 0 ? 1 : 0);
}

// At the first pass of a delay loop: the passes counted here leave nothing
// but the counter changed, and the pass that runs finds it as it would
// have. When that pass is the loop's last, the loop then ends; otherwise
// the next pass starts at or past the slice's end and the run stops before
// it, as it did when each pass was a block of its own. Either way
// registers, flags, memory and time are what the passes one by one give,
// for one call of onBlock instead of one a pass.
void skipDelayPasses(const BlockInfo* loop) {
    const uint32_t ecx = reg(UC_X86_REG_ECX);
    uint64_t passes;
    uint32_t kept;  // the bits of ECX above the counter
    if (loop->kind == BlockKind::delayLoopCx) {
        passes = (ecx & 0xFFFF) != 0 ? ecx & 0xFFFF : 0x10000;
        kept = ecx & 0xFFFF0000u;
    } else {
        passes = ecx != 0 ? ecx : 0x100000000ull;
        kept = 0;
    }
    const uint64_t skipped = passesToSkip(passes, loop);
    if (skipped == 0) {
        return;
    }
    pc.instructions += skipped * loop->count;
    setReg(UC_X86_REG_ECX, kept | static_cast<uint32_t>(passes - skipped));
}

uint8_t copyBuffer[0x10000];  // a copy's bytes on their way

// At the first pass of a REP MOVSB: the moves counted here are made at
// once, the counter and the offsets stepped past them, and the pass that
// runs makes the next move, as for a delay loop (a move changes no flags).
// Only a forward copy within the segments, between ranges that do not
// overlap nor hold the block itself, is made so; any other runs move by
// move.
void skipCopyPasses(const BlockInfo* copy) {
    if ((reg(UC_X86_REG_EFLAGS) & 0x400) != 0) {
        return;  // DF: a copy downwards
    }
    const bool wide = copy->kind == BlockKind::copyEsi;
    const uint32_t mask = wide ? 0xFFFFFFFFu : 0xFFFFu;
    uint64_t ecx = 0, esi = 0, edi = 0;
    uc_reg_read(pc.cpu, UC_X86_REG_ECX, &ecx);
    uc_reg_read(pc.cpu, UC_X86_REG_ESI, &esi);
    uc_reg_read(pc.cpu, UC_X86_REG_EDI, &edi);
    const uint32_t from = static_cast<uint32_t>(esi) & mask;
    const uint32_t to = static_cast<uint32_t>(edi) & mask;
    const uint64_t skipped = passesToSkip(static_cast<uint32_t>(ecx) & mask, copy);
    if (skipped == 0 || from + skipped > 0x10000 || to + skipped > 0x10000) {
        return;
    }
    const uint32_t source = linear(static_cast<uint16_t>(reg(UC_X86_REG_DS)), static_cast<uint16_t>(from));
    const uint32_t target = linear(static_cast<uint16_t>(reg(UC_X86_REG_ES)), static_cast<uint16_t>(to));
    const uint32_t length = static_cast<uint32_t>(skipped);
    if ((source < target + length && target < source + length) ||
        (copy->start < target + length && target < copy->start + copy->size) || target + length > pcMemorySize ||
        source + length > pcMemorySize) {
        return;
    }
    // Unicorn's own write leaves code translated from the bytes it
    // replaces; the program's moves would have had it translated again.
    if (uc_mem_read(pc.cpu, source, copyBuffer, length) != UC_ERR_OK ||
        uc_mem_write(pc.cpu, target, copyBuffer, length) != UC_ERR_OK ||
        uc_ctl_remove_cache(pc.cpu, static_cast<uint64_t>(target), static_cast<uint64_t>(target) + length) !=
            UC_ERR_OK) {
        pcFatal("cannot copy %u bytes from %05Xh to %05Xh", length, source, target);
    }
    setReg(UC_X86_REG_ECX, static_cast<uint32_t>((ecx & ~mask) | ((ecx - skipped) & mask)));
    setReg(UC_X86_REG_ESI, static_cast<uint32_t>((esi & ~mask) | ((esi + skipped) & mask)));
    setReg(UC_X86_REG_EDI, static_cast<uint32_t>((edi & ~mask) | ((edi + skipped) & mask)));
    pc.instructions += skipped * copy->count;
}

// At the start of every block: the one before it has run. A block that
// starts at or past the end of the slice does not run (the stop takes effect
// before its first instruction).
void onBlock(uc_engine* uc, uint64_t address, uint32_t size, void*) {
    if (pc.block != nullptr) {
        pc.instructions += pc.block->count;
        pc.block = nullptr;
    }
    if (pc.instructions >= pc.sliceEnd) {
        uc_emu_stop(uc);
        return;
    }
    pc.block = decodeBlock(address, size);
    pc.ioDone = 0;
    switch (pc.block->kind) {
        case BlockKind::plain:
            break;
        case BlockKind::delayLoopCx:
        case BlockKind::delayLoopEcx:
            skipDelayPasses(pc.block);
            break;
        case BlockKind::copySi:
        case BlockKind::copyEsi:
            skipCopyPasses(pc.block);
            break;
    }
}

// The instruction count at the port instruction being run.
uint64_t portInstructionTime() {
    if (pc.block == nullptr || pc.ioDone >= pc.block->ioCount) {
        return pc.instructions;
    }
    return pc.instructions + cache.ioPositions[pc.block->ioFirst + pc.ioDone++];
}

uint32_t onIn(uc_engine*, uint32_t port, int size, void*) {
    uint64_t when = portInstructionTime();
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        value |= static_cast<uint32_t>(portRead(static_cast<uint16_t>(port + i), when)) << (8 * i);
    }
    return value;
}

void onOut(uc_engine*, uint32_t port, int size, uint32_t value, void*) {
    uint64_t when = portInstructionTime();
    for (int i = 0; i < size; ++i) {
        portWrite(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)), when);
    }
}

// The default timer handler of the BIOS: counts the tick in the BIOS data
// area and ends the interrupt.
void biosTimerTick() {
    uint32_t ticks = readWord(0x46C) | static_cast<uint32_t>(readWord(0x46E)) << 16;
    ++ticks;
    if (ticks >= 0x1800B0) {  // a day
        ticks = 0;
        writeByte(0x470, 1);
    }
    writeWord(0x46C, static_cast<uint16_t>(ticks));
    writeWord(0x46E, static_cast<uint16_t>(ticks >> 16));
    pc.pic.irq0InService = false;
}

void onInterrupt(uc_engine*, uint32_t number, void*) {
    uint16_t cs = static_cast<uint16_t>(reg(UC_X86_REG_CS));
    uint16_t ip = static_cast<uint16_t>(reg(UC_X86_REG_IP));
    uint8_t vector = static_cast<uint8_t>(number);
    bool software = number < 256 && readByte(linear(cs, static_cast<uint16_t>(ip - 2))) == 0xCD &&
                    readByte(linear(cs, static_cast<uint16_t>(ip - 1))) == vector;
    if (!software && number == 3 && readByte(linear(cs, static_cast<uint16_t>(ip - 1))) == 0xCC) {
        software = true;
    }
    bool ownVector = vectorOf(vector) == stubAddress(vector);
    if (!software) {
        if (ownVector || number >= 256) {
            pcFatal("processor exception %02Xh at %04X:%04X", number, cs, ip);
        }
        enterHandler(vector, cs, ip);
        return;
    }
    // The stub's own INT n is the BIOS's service even when the vector has
    // been taken since: a handler that chains to the stub it found gets it.
    const bool fromStub = cs == pcBiosSegment && ip == pcStubOffset + 4 * vector + 2;
    if (!ownVector && !fromStub) {
        enterHandler(vector, cs, ip);
        return;
    }
    switch (vector) {
        case 0x08:
            biosTimerTick();
            break;
        case 0x10:
            biosVideo();
            break;
        case 0x16:
            biosKeyboard();
            break;
        case 0x1A:
            if ((reg(UC_X86_REG_AX) >> 8) == 0) {  // ticks since midnight
                setReg(UC_X86_REG_CX, readWord(0x46E));
                setReg(UC_X86_REG_DX, readWord(0x46C));
                setReg(UC_X86_REG_AX, readByte(0x470));
                writeByte(0x470, 0);
            }
            break;
        case 0x20:
            dosTerminate(0);
            break;
        case 0x21:
            dosCall(cs, ip);
            break;
        case 0x23:
            dosTerminate(0);  // DOS's own Ctrl-Break handler ends the program
            break;
        case resumeCriticalVector:
            dosResumeCritical();
            break;
        case resumeBreakVector:
            dosResumeBreak();
            break;
        default:
            break;  // nothing behind it: returns at once, as an IRET would
    }
}

void writeStubs() {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t at = linear(pcBiosSegment, static_cast<uint16_t>(pcStubOffset + 4 * n));
        // INT n; IRET: a program that chains to the vector it found reaches
        // the service through its own INT.
        writeByte(at, 0xCD);
        writeByte(at + 1, static_cast<uint8_t>(n));
        writeByte(at + 2, 0xCF);
        writeByte(at + 3, 0x90);
        writeWord(4 * n, static_cast<uint16_t>(pcStubOffset + 4 * n));
        writeWord(4 * n + 2, pcBiosSegment);
    }
    // The resume code: the critical-error handler, then the end of the DOS
    // call; the Ctrl-Break handler, then the end of the DOS call.
    const uint8_t resume[] = {0xCD, 0x24, 0xCD, resumeCriticalVector, 0xCF,
                              0xCD, 0x23, 0xCD, resumeBreakVector, 0xCF};
    uint32_t at = linear(pcBiosSegment, pcResumeOffset);
    for (uint32_t i = 0; i < sizeof resume; ++i) {
        writeByte(at + i, resume[i]);
    }
}

}  // namespace

void pcFatal(const char* format, ...) {
    keyboardRestore();
    fputs("pagewright-dos-sim: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fputc('\n', stderr);
    exit(3);
}

uint64_t pcInstructionsNow() {
    return pc.instructions + (pc.block != nullptr ? pc.block->count : 0);
}

// The instructions' cycles times numerator over pc.cpuHz, rounded down:
// in 64 bits while the product fits (every port access asks), in 128
// beyond.
static uint64_t cyclesScaled(uint64_t instructions, uint64_t numerator) {
    const uint64_t cycles = instructions * cyclesPerInstruction;
    if (instructions <= UINT64_MAX / cyclesPerInstruction / numerator) {
        return cycles * numerator / pc.cpuHz;
    }
    return static_cast<uint64_t>(static_cast<unsigned __int128>(instructions) * cyclesPerInstruction * numerator /
                                 pc.cpuHz);
}

uint64_t pcInputClocks(uint64_t instructions) {
    return cyclesScaled(instructions, timerInputClockHz);
}

uint64_t pcInstructionsForClock(uint64_t inputClock) {
    unsigned __int128 cycles = static_cast<unsigned __int128>(inputClock) * pc.cpuHz;
    unsigned __int128 perInstruction = static_cast<unsigned __int128>(cyclesPerInstruction) * timerInputClockHz;
    uint64_t instructions = static_cast<uint64_t>((cycles + perInstruction - 1) / perInstruction);
    while (pcInputClocks(instructions) < inputClock) {
        ++instructions;
    }
    return instructions;
}

uint64_t pcNanoseconds(uint64_t instructions) {
    return cyclesScaled(instructions, 1000000000u);
}

uint32_t linear(uint16_t segment, uint16_t offset) {
    return static_cast<uint32_t>(segment) * 16 + offset;
}

uint8_t readByte(uint32_t address) {
    uint8_t value = 0;
    uc_mem_read(pc.cpu, address, &value, 1);
    return value;
}

uint16_t readWord(uint32_t address) {
    return static_cast<uint16_t>(readByte(address) | readByte(address + 1) << 8);
}

void writeByte(uint32_t address, uint8_t value) {
    uc_mem_write(pc.cpu, address, &value, 1);
}

void writeWord(uint32_t address, uint16_t value) {
    writeByte(address, static_cast<uint8_t>(value));
    writeByte(address + 1, static_cast<uint8_t>(value >> 8));
}

uint32_t reg(int id) {
    uint64_t value = 0;
    uc_reg_read(pc.cpu, id, &value);
    switch (id) {
        case UC_X86_REG_EAX:
        case UC_X86_REG_EBX:
        case UC_X86_REG_ECX:
        case UC_X86_REG_EDX:
        case UC_X86_REG_EFLAGS:
            return static_cast<uint32_t>(value);
        default:
            return static_cast<uint32_t>(value & 0xFFFF);
    }
}

void setReg(int id, uint32_t value) {
    uint64_t wide = value;
    uc_reg_write(pc.cpu, id, &wide);
}

void setCarry(bool set) {
    uint32_t flags = reg(UC_X86_REG_EFLAGS);
    setReg(UC_X86_REG_EFLAGS, set ? flags | 1u : flags & ~1u);
}

uint32_t stubAddress(uint8_t vector) {
    return static_cast<uint32_t>(pcBiosSegment) << 16 | static_cast<uint16_t>(pcStubOffset + 4 * vector);
}

uint32_t vectorOf(uint8_t vector) {
    return static_cast<uint32_t>(readWord(4u * vector + 2)) << 16 | readWord(4u * vector);
}

void enterHandler(uint8_t vector, uint16_t returnCs, uint16_t returnIp) {
    uint32_t flags = reg(UC_X86_REG_EFLAGS);
    uint16_t ss = static_cast<uint16_t>(reg(UC_X86_REG_SS));
    uint16_t sp = static_cast<uint16_t>(reg(UC_X86_REG_SP) - 6);
    writeWord(linear(ss, static_cast<uint16_t>(sp + 4)), static_cast<uint16_t>(flags));
    writeWord(linear(ss, static_cast<uint16_t>(sp + 2)), returnCs);
    writeWord(linear(ss, sp), returnIp);
    setReg(UC_X86_REG_SP, sp);
    setReg(UC_X86_REG_EFLAGS, flags & ~0x300u);  // IF and TF cleared
    uint32_t handler = vectorOf(vector);
    setReg(UC_X86_REG_CS, handler >> 16);
    setReg(UC_X86_REG_IP, handler & 0xFFFF);
}

bool pcExeHeader(const uint8_t* image, uint32_t size, PcExeHeader* header, bool* valid) {
    *valid = false;
    if (size < 2 || image[0] != 'M' || image[1] != 'Z') {
        return false;
    }
    if (size < 0x1C) {
        return true;
    }
    auto word = [image](uint32_t at) { return static_cast<uint16_t>(image[at] | image[at + 1] << 8); };
    const uint32_t pages = word(0x04);
    const uint32_t lastBytes = word(0x02);
    const uint32_t fileBytes = lastBytes == 0 ? pages * 512 : (pages - 1) * 512 + lastBytes;
    header->moduleStart = static_cast<uint32_t>(word(0x08)) * 16;
    if (pages == 0 || fileBytes > size || header->moduleStart > fileBytes || word(0x06) != 0) {
        return true;
    }
    header->moduleSize = fileBytes - header->moduleStart;
    header->minimumExtra = word(0x0A);
    header->ss = word(0x0E);
    header->sp = word(0x10);
    header->ip = word(0x14);
    header->cs = word(0x16);
    *valid = true;
    return true;
}

// Loads the program and makes the machine as DOS leaves it for a .COM: the
// PSP at its segment, the image behind it at 100h, every segment register on
// the PSP, the stack at the top of the segment with a return address of 0.
void pcStart(const uint8_t* image, uint32_t size) {
    PcExeHeader exe = {};
    bool exeValid = false;
    const bool isExe = pcExeHeader(image, size, &exe, &exeValid) && exeValid;
    if (isExe) {
        image += exe.moduleStart;
        size = exe.moduleSize;
    }
    // All of memory is one region of plain RAM. Unicorn 2.0 sends every
    // write to its RAM down a slow path (it keeps no note of pages written
    // since their code was translated), about 55 ns a write; a page served
    // by callbacks costs about 20 ns a read and 25 a write instead. The
    // program's busiest page, its stack, is read about twice as often as
    // written, so as plain memory, its reads on the fast path, it costs no
    // more, and it needs no callbacks wherever the program puts its stack.
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &pc.cpu) != UC_ERR_OK ||
        uc_mem_map(pc.cpu, 0, pcMemorySize, UC_PROT_ALL) != UC_ERR_OK) {
        pcFatal("the processor emulator does not start");
    }
    if (cs_open(CS_ARCH_X86, CS_MODE_16, &cache.decoder) != CS_ERR_OK ||
        cs_option(cache.decoder, CS_OPT_DETAIL, CS_OPT_ON) != CS_ERR_OK) {
        pcFatal("the instruction decoder does not start");
    }
    for (RecentBlock& recent : cache.recent) {
        recent.key = ~0ull;
    }
    writeStubs();
    // The BIOS data area: the first printer port, the keyboard buffer's
    // bounds, the video mode and columns.
    writeWord(0x408, pc.portBase != 0 ? pc.portBase : 0x378);
    writeWord(0x41A, 0x1E);
    writeWord(0x41C, 0x1E);
    writeWord(0x480, 0x1E);
    writeWord(0x482, 0x3E);
    writeByte(0x449, 0x03);
    writeWord(0x44A, 80);
    writeWord(0x413, 640);  // KiB of conventional memory

    uint32_t psp = linear(pcProgramSegment, 0);
    writeByte(psp, 0xCD);  // INT 20h
    writeByte(psp + 1, 0x20);
    writeWord(psp + 2, pc.memoryTop);  // the first segment past the program's memory
    writeWord(psp + 0x2C, 0);    // no environment
    if (pc.programName[0] != '\0') {
        // As DOS 3 and later leave it: the strings, an empty one, a count
        // of 1 and the program's name.
        uint32_t at = linear(pcEnvironmentSegment, 0);
        const char comspec[] = "COMSPEC=C:\\COMMAND.COM";
        for (const char* c = comspec; *c != '\0'; ++c) {
            writeByte(at++, static_cast<uint8_t>(*c));
        }
        writeByte(at++, 0);
        writeByte(at++, 0);
        writeWord(at, 1);
        at += 2;
        for (const char* c = pc.programName; *c != '\0'; ++c) {
            writeByte(at++, static_cast<uint8_t>(*c));
        }
        writeByte(at, 0);
        writeWord(psp + 0x2C, pcEnvironmentSegment);
    }
    writeByte(psp + 0x50, 0xCD);  // INT 21h; RETF: the far call into DOS
    writeByte(psp + 0x51, 0x21);
    writeByte(psp + 0x52, 0xCB);
    for (uint32_t i = 0; i < 11; ++i) {  // the two blank FCBs
        writeByte(psp + 0x5D + i, ' ');
        writeByte(psp + 0x6D + i, ' ');
    }
    // The command tail: its length, a blank ahead of the words as DOS
    // leaves it, the words, CR.
    uint32_t tailLength = static_cast<uint32_t>(strlen(pc.commandTail));
    writeByte(psp + 0x80, static_cast<uint8_t>(tailLength));
    for (uint32_t i = 0; i < tailLength; ++i) {
        writeByte(psp + 0x81 + i, static_cast<uint8_t>(pc.commandTail[i]));
    }
    writeByte(psp + 0x81 + tailLength, 0x0D);
    uc_mem_write(pc.cpu, linear(pcProgramSegment, 0x100), image, size);

    for (int segment : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) {
        setReg(segment, pcProgramSegment);
    }
    if (isExe) {
        // The load module is where a .COM image goes, at PSP:0100h.
        setReg(UC_X86_REG_CS, static_cast<uint16_t>(pcLoadSegment + exe.cs));
        setReg(UC_X86_REG_IP, exe.ip);
        setReg(UC_X86_REG_SS, static_cast<uint16_t>(pcLoadSegment + exe.ss));
        setReg(UC_X86_REG_SP, exe.sp);
    } else {
        setReg(UC_X86_REG_SP, 0xFFFE);
        writeWord(linear(pcProgramSegment, 0xFFFE), 0);
        setReg(UC_X86_REG_IP, 0x100);
    }
    setReg(UC_X86_REG_EFLAGS, 0x202);  // interrupts enabled
    setReg(UC_X86_REG_AX, 0);
    setReg(UC_X86_REG_BX, 0);
    setReg(UC_X86_REG_CX, 0xFF);
    setReg(UC_X86_REG_DX, pcProgramSegment);
    setReg(UC_X86_REG_SI, 0x100);
    setReg(UC_X86_REG_DI, 0xFFFE);
    setReg(UC_X86_REG_BP, 0x91C);

    timerReset();
    pc.vector08AtStart = vectorOf(0x08);
    pc.maskAtStart = pc.pic.mask;

    uc_hook hook;
    uc_hook_add(pc.cpu, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(onBlock), nullptr, 1, 0);
    uc_hook_add(pc.cpu, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(onInterrupt), nullptr, 1, 0);
    uc_hook_add(pc.cpu, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(onIn), nullptr, 1, 0, UC_X86_INS_IN);
    uc_hook_add(pc.cpu, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(onOut), nullptr, 1, 0, UC_X86_INS_OUT);
}

// A slice ends at the next edge of the timer's output at the latest, so
// IRQ 0 comes within a block of its time; without a running timer, slices
// are long.
constexpr uint64_t longestSlice = 1u << 22;  // instructions
constexpr uint64_t shortSlice = 64;          // instructions, while a request waits for STI

void pcRun(bool (*betweenSlices)()) {
    while (!pc.ended) {
        timerAdvance(pcInputClocks(pc.instructions));
        if (irq0Deliverable()) {
            pc.pic.irq0Requested = false;
            pc.pic.irq0InService = true;
            uint16_t cs = static_cast<uint16_t>(reg(UC_X86_REG_CS));
            uint16_t ip = static_cast<uint16_t>(reg(UC_X86_REG_IP));
            if (vectorOf(0x08) == stubAddress(0x08)) {
                biosTimerTick();
            } else {
                enterHandler(0x08, cs, ip);
            }
        }
        pc.sliceEnd = pc.instructions + longestSlice;
        if (pc.pic.irq0Requested && !pc.pic.irq0InService && (pc.pic.mask & 1) == 0) {
            // Waiting for STI: looked at again soon.
            pc.sliceEnd = pc.instructions + shortSlice;
        } else if (pc.timer.counting) {
            uint64_t edge = pcInstructionsForClock(pc.timer.nextEdge);
            if (edge < pc.sliceEnd) {
                pc.sliceEnd = edge > pc.instructions ? edge : pc.instructions + 1;
            }
        }
        uint16_t cs = static_cast<uint16_t>(reg(UC_X86_REG_CS));
        uint16_t ip = static_cast<uint16_t>(reg(UC_X86_REG_IP));
        uc_err error = uc_emu_start(pc.cpu, linear(cs, ip), 0xFFFFFFFFull, 0, 0);
        if (pc.block != nullptr) {
            // Stopped inside the block's last instruction (the program ended).
            pc.instructions += pc.block->count;
            pc.block = nullptr;
        }
        if (error != UC_ERR_OK && !pc.ended) {
            pcFatal("the processor stopped at %04X:%04X: %s", reg(UC_X86_REG_CS), reg(UC_X86_REG_IP),
                    uc_strerror(error));
        }
        if (!pc.ended && !betweenSlices()) {
            break;
        }
    }
}
