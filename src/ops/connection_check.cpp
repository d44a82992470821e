#include "ops/connection_check.h"

#include <cstring>

#include "chip/addressed.h"
#include "chip/commands.h"
#include "chip/sfdp.h"
#include "config/config.h"
#include "link/delay.h"
#include "link/spi.h"
#include "ops/transfer_files.h"
#include "platform/result.h"

CheckFigures checkFigures;

#if PAGEWRIGHT_READ_CHECKS

namespace {

constexpr uint32_t threeByteReach = 1u << 24;  // what 03h reaches without a mode switch
constexpr uint32_t samplePieces = 8;           // the first and last pieces of the chip and six between
constexpr uint32_t samplePiece = 1024;         // bytes of a piece, at most
// Bytes of the transfer buffer for each pass of a piece: three passes and
// the SFDP space fit in it on every build.
constexpr uint32_t passRoom = transferBufferSize / 4 < 2048 ? transferBufferSize / 4 : 2048;
static_assert(passRoom >= samplePiece, "a piece of the sample fits in its pass's room");
constexpr uint32_t rangePiece = passRoom;      // bytes of a range compared at once
constexpr uint32_t blankRunBytes = 8;          // a run this long of FFh in one pass: the answer vanished
constexpr uint16_t upwardSteps = 8;            // longer delays tried when the configured one fails

uint8_t bitsIn(uint8_t value) {
    uint8_t count = 0;
    for (; value != 0; value = static_cast<uint8_t>(value & (value - 1))) {
        ++count;
    }
    return count;
}

bool allOf(const uint8_t* bytes, uint8_t count, uint8_t value) {
    for (uint8_t i = 0; i < count; ++i) {
        if (bytes[i] != value) {
            return false;
        }
    }
    return true;
}

// One select cycle: the opcode, skip zero bytes (address and dummy), then
// length bytes of the answer.
void readAnswer(uint8_t opcode, uint8_t skip, uint8_t length, uint8_t* answer) {
    selectChip();
    sendByte(opcode);
    for (uint8_t i = 0; i < skip; ++i) {
        sendByte(0);
    }
    receiveBytes(answer, length);
    deselectChip();
}

// The command checkRepeats times, its answers kept in the page buffer
// until they are compared with the first that was not all FFh.
void repeatAnswer(AnswerFigures* f, uint8_t opcode, uint8_t skip, uint8_t length) {
    memset(f, 0, sizeof *f);
    f->opcode = opcode;
    f->length = length;
    uint8_t* const answers = pageBuffer.bytes;  // checkRepeats * checkAnswerBytes = 256 bytes
    for (uint8_t i = 0; i < checkRepeats; ++i) {
        uint8_t* answer = answers + size_t{i} * checkAnswerBytes;
        readAnswer(opcode, skip, length, answer);
        f->blank = static_cast<uint8_t>(f->blank + (allOf(answer, length, 0xFF) ? 1 : 0));
        f->zero = static_cast<uint8_t>(f->zero + (allOf(answer, length, 0x00) ? 1 : 0));
    }
    // The answer is each bit as most answers read it: one bad answer,
    // even the first, does not make the others look unlike.
    for (uint8_t b = 0; b < length; ++b) {
        uint8_t value = 0;
        for (uint8_t bit = 0; bit < 8; ++bit) {
            uint8_t ones = 0;
            for (uint8_t i = 0; i < checkRepeats; ++i) {
                ones = static_cast<uint8_t>(ones + ((answers[i * checkAnswerBytes + b] >> bit) & 1));
            }
            value = static_cast<uint8_t>(value | (ones * 2 > checkRepeats ? 1u << bit : 0u));
        }
        f->first[b] = value;
    }
    for (uint8_t i = 0; i < checkRepeats; ++i) {
        const uint8_t* answer = answers + size_t{i} * checkAnswerBytes;
        bool unlike = false;
        for (uint8_t b = 0; b < length; ++b) {
            const uint8_t differs = static_cast<uint8_t>(answer[b] ^ f->first[b]);
            f->varying[b] = static_cast<uint8_t>(f->varying[b] | differs);
            unlike = unlike || differs != 0;
        }
        f->unlike = static_cast<uint8_t>(f->unlike + (unlike ? 1 : 0));
    }
}

// Answers that read all FFh beside others that did not: the chip was
// there and then not.
uint8_t vanishedAnswers(const AnswerFigures& f) {
    return f.blank < checkRepeats ? f.blank : 0;
}

// The stream one bit earlier: what the chip sent when MISO is sampled a
// bit late. The last byte lacks its final bit.
uint8_t shiftedByte(const uint8_t* bytes, uint8_t index) {
    return static_cast<uint8_t>((bytes[index] << 1) | (bytes[index + 1] >> 7));
}

bool sfdpSignature(const uint8_t* b) {
    return b[0] == 'S' && b[1] == 'F' && b[2] == 'D' && b[3] == 'P';
}

void checkIdentification(CheckFigures& c) {
    repeatAnswer(&c.res, commandRes, 3, 2);
    repeatAnswer(&c.rems, commandRems, 3, 2);
    repeatAnswer(&c.rdid, commandRdid, 0, 4);
    uint8_t header[6];
    readAnswer(commandRdsfdp, 4, sizeof header, header);
    uint8_t shifted[4];
    for (uint8_t i = 0; i < 4; ++i) {
        shifted[i] = shiftedByte(header, i);
    }
    const bool sfdpShifted = !sfdpSignature(header) && sfdpSignature(shifted);
    c.sfdpAnswers = sfdpSignature(header) || sfdpShifted;
    if (c.sfdpAnswers) {
        repeatAnswer(&c.sfdp, commandRdsfdp, 4, checkAnswerBytes);
    }
    const uint8_t signature = c.res.first[0];
    const bool resShifted = signature != 0xFF && findChipEntry(signature) == nullptr &&
                            findChipEntry(shiftedByte(c.res.first, 0)) != nullptr;
    c.shifted = sfdpShifted || resShifted;
}

// The size the sample spreads over: SFDP's density, else the chip table's
// entry for the signature, else RDID's capacity byte as a power of two.
uint32_t chipSize(const CheckFigures& c) {
    if (c.sfdpAnswers && !c.shifted) {
        uint8_t* const space = transferBuffer.bytes;
        readSfdp(0, space, pageSize);
        SfdpInfo info;
        SfdpFault fault = sfdpFine;
        if (parseSfdp(space, pageSize, &info, &fault) == resultOk) {
            return info.sizeBytes;
        }
    }
    const ChipEntry* entry = findChipEntry(c.res.first[0]);
    if (entry != nullptr) {
        return (entry->pages != 0 ? entry->pages : 65536u) * pageSize;
    }
    const uint8_t capacity = c.rdid.first[2];
    if (capacity >= 0x0C && capacity <= 0x1F) {
        return 1u << capacity;
    }
    return 4096;
}

// The passes of one piece compared byte by byte with what most of them
// read (each bit as two of three read it): a byte unlike that is counted
// for its pass, and a run of blankRunBytes such bytes that read FFh is an
// answer that vanished, which the truth of an erased chip never shows as.
void comparePasses(const uint8_t* const* passes, uint32_t count, DelayFigures* f) {
    bool inRun[checkSamplePasses] = {};
    uint32_t blankRun[checkSamplePasses] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t a = passes[0][i], b = passes[1][i], c = passes[2][i];
        const uint8_t most = static_cast<uint8_t>((a & b) | (a & c) | (b & c));
        for (uint8_t p = 0; p < checkSamplePasses; ++p) {
            const uint8_t value = passes[p][i];
            const uint8_t differs = static_cast<uint8_t>(value ^ most);
            if (differs == 0) {
                inRun[p] = false;
                blankRun[p] = 0;
                continue;
            }
            const uint8_t bits = bitsIn(differs);
            ++f->bytesUnlike;
            f->bitsUnlike += bits;
            f->singleBit += bits == 1 ? 1 : 0;
            f->runs += inRun[p] ? 0 : 1;
            inRun[p] = true;
            blankRun[p] = value == 0xFF ? blankRun[p] + 1 : 0;
            f->blankRuns += blankRun[p] == blankRunBytes ? 1 : 0;
        }
    }
}

const ChipAccess sampleRead = {commandRead, 3};

// One piece of the sample, read checkSamplePasses times into the transfer
// buffer, a pass every passRoom bytes.
void readPiece(uint32_t address, uint32_t count, DelayFigures* f) {
    const uint8_t* passes[checkSamplePasses];
    for (uint8_t p = 0; p < checkSamplePasses; ++p) {
        uint8_t* into = transferBuffer.bytes + size_t{p} * passRoom;
        readAt(sampleRead, address, into, static_cast<uint16_t>(count));
        passes[p] = into;
    }
    comparePasses(passes, count, f);
}

// The sample at one delay; true when every pass agreed.
bool sampleAt(CheckFigures& c, uint16_t delay) {
    DelayFigures scratch = {};
    DelayFigures* f = c.delaysTried < checkDelaysKept ? &c.delays[c.delaysTried++] : &scratch;
    memset(f, 0, sizeof *f);
    f->delay = delay;
    useClockDelay(delay);
    if (c.sampleRanged) {
        for (uint32_t done = 0; done < c.sampleBytes; done += rangePiece) {
            const uint32_t left = c.sampleBytes - done;
            readPiece(c.sampleStart + done, left < rangePiece ? left : rangePiece, f);
        }
    } else {
        const uint32_t reach = c.chipBytes < threeByteReach ? c.chipBytes : threeByteReach;
        const uint32_t stride = reach / samplePieces;
        const uint32_t piece = stride < samplePiece ? stride : samplePiece;
        for (uint32_t i = 0; i < samplePieces; ++i) {
            readPiece(i + 1 < samplePieces ? i * stride : reach - piece, piece, f);
        }
    }
    useClockDelay(0);
    return f->bytesUnlike == 0;
}

// The delays: the configured one, then each shorter one down to 1 until
// one disagrees; when the configured one disagrees, longer ones instead,
// until one agrees.
void checkSample(CheckFigures& c) {
    const uint16_t configured = c.configuredDelay;
    if (sampleAt(c, configured)) {
        c.fastestStable = configured;
        for (uint16_t d = static_cast<uint16_t>(configured - 1); d >= 1 && sampleAt(c, d); --d) {
            c.fastestStable = d;
        }
    } else {
        const uint32_t last = configured + upwardSteps * (configured < 8 ? 1u : configured / 8);
        const uint32_t step = configured < 8 ? 1u : configured / 8;
        for (uint32_t d = configured + step; d <= last && d <= 0xFFFF; d += step) {
            if (sampleAt(c, static_cast<uint16_t>(d))) {
                c.fastestStable = static_cast<uint16_t>(d);
                break;
            }
        }
    }
    c.recommended = c.fastestStable == 0 ? 0 : c.fastestStable == 0xFFFF ? 0xFFFF
                                                                           : static_cast<uint16_t>(c.fastestStable + 1);
}

bool answersVanish(const CheckFigures& c) {
    const AnswerFigures* all[] = {&c.res, &c.rems, &c.rdid, &c.status};
    for (const AnswerFigures* f : all) {
        if (vanishedAnswers(*f) != 0) {
            return true;
        }
        // Part of an answer gone: a byte whose varying bits are all of its
        // zero bits, so that some answer read it FFh.
        for (uint8_t b = 0; b < f->length; ++b) {
            const uint8_t zeros = static_cast<uint8_t>(~f->first[b]);
            if (zeros != 0 && bitsIn(zeros) >= 2 && f->varying[b] == zeros) {
                return true;
            }
        }
    }
    return false;
}

bool answersVary(const CheckFigures& c) {
    return c.res.unlike != 0 || c.rems.unlike != 0 || c.rdid.unlike != 0 || c.status.unlike != 0 ||
           (c.sfdpAnswers && c.sfdp.unlike != 0);
}

// Several bits of one answer byte varying: not a single flip.
bool answersVaryByBytes(const CheckFigures& c) {
    const AnswerFigures* all[] = {&c.res, &c.rems, &c.rdid, &c.status, &c.sfdp};
    for (const AnswerFigures* f : all) {
        for (uint8_t b = 0; b < f->length; ++b) {
            if (bitsIn(f->varying[b]) >= 3) {
                return true;
            }
        }
    }
    return false;
}

void judge(CheckFigures& c) {
    const bool high = c.res.blank == checkRepeats && c.rems.blank == checkRepeats &&
                      c.rdid.blank == checkRepeats && c.status.blank == checkRepeats && !c.sfdpAnswers;
    const bool low = c.res.zero == checkRepeats && c.rems.zero == checkRepeats && c.rdid.zero == checkRepeats;
    if (high || low) {
        c.pattern = high ? patternStuckHigh : patternStuckLow;
        c.verdict = verdictNoChip;
        return;
    }
    const DelayFigures* atConfigured = c.delaysTried != 0 ? &c.delays[0] : nullptr;
    const bool sampleDisagrees = atConfigured != nullptr && atConfigured->bytesUnlike != 0;
    c.verdict = c.shifted || answersVary(c) || sampleDisagrees ? verdictUnreliable : verdictSound;
    if (c.shifted) {
        c.pattern = patternShifted;
    } else if (answersVanish(c) || (atConfigured != nullptr && atConfigured->blankRuns != 0)) {
        c.pattern = patternComeAndGo;
    } else if (sampleDisagrees) {
        c.pattern = atConfigured->singleBit * 2 >= atConfigured->bytesUnlike ? patternFlips : patternBursts;
    } else if (answersVary(c)) {
        c.pattern = answersVaryByBytes(c) ? patternBursts : patternFlips;
    } else {
        c.pattern = patternNone;
    }
}

}  // namespace

void runConnectionCheck(bool ranged, uint32_t start, uint32_t length) {
    CheckFigures& c = checkFigures;
    memset(&c, 0, sizeof c);
    c.configuredDelay = programmerConfig.port.clockDelayUnits;
    // The idle lines: ENABLE off, as the lines start; a chip that answers
    // now takes its power from the board.
    readAnswer(commandRdid, 0, 3, c.unpowered);
    c.boardPowered = !allOf(c.unpowered, 3, 0xFF) && !allOf(c.unpowered, 3, 0x00);
    enableOn();
    // A byte clocked in with the chip deselected: only the pull-up drives MISO.
    receiveBytes(&c.deselected, 1);
    checkIdentification(c);
    repeatAnswer(&c.status, commandRdsr, 0, 1);
    const bool nothing = c.res.blank == checkRepeats && c.rdid.blank == checkRepeats && !c.sfdpAnswers;
    const bool zeros = c.res.zero == checkRepeats && c.rdid.zero == checkRepeats;
    if (!nothing && !zeros && !c.shifted) {
        c.chipBytes = chipSize(c);
        c.sampleRanged = ranged;
        c.sampleStart = start;
        const uint32_t reachable = c.chipBytes < threeByteReach ? c.chipBytes : threeByteReach;
        if (ranged) {
            // Within what a read without a mode switch reaches.
            c.sampleBytes = start >= reachable ? 0 : length < reachable - start ? length : reachable - start;
        } else {
            const uint32_t reach = c.chipBytes < threeByteReach ? c.chipBytes : threeByteReach;
            const uint32_t stride = reach / samplePieces;
            c.sampleBytes = samplePieces * (stride < samplePiece ? stride : samplePiece);
        }
        if (c.sampleBytes != 0) {
            checkSample(c);
        }
    }
    judge(c);
}

#else

void runConnectionCheck(bool, uint32_t, uint32_t) {}

#endif
