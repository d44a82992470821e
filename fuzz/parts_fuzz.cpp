// Fuzz target for the two readers of what a chip or a user says about a
// part: the SFDP reader and the catalogue's line reader, and the merge of
// the two. The first input byte gives the length of the SFDP copy that
// follows it; the rest is one catalogue line. Stops on any broken
// invariant; AddressSanitizer catches a read past either.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chip/description.h"
#include "chip/sfdp.h"
#include "config/parts.h"
#include "platform/result.h"

namespace {

[[noreturn]] void broken(const char* what) {
    fprintf(stderr, "parts_fuzz: %s\n", what);
    abort();
}

bool powerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

void checkSfdp(Result result, const SfdpInfo& info, SfdpFault fault) {
    if ((result == resultOk) != (fault == sfdpFine)) {
        broken("result and fault disagree");
    }
    if (result != resultOk) {
        static const SfdpInfo cleared{};
        if (memcmp(&info, &cleared, sizeof info) != 0) {
            broken("a refused table left values behind");
        }
        return;
    }
    if (info.sizeBytes < 256) {
        broken("a size below a page taken");
    }
    if (!powerOfTwo(info.pageSize)) {
        broken("page size not a power of two");
    }
    for (const SfdpErase& e : info.erases) {
        if (e.opcode != 0 && (!powerOfTwo(e.size) || e.size > info.sizeBytes || e.size < 256)) {
            broken("an erase size taken that cannot be");
        }
        if (e.opcode == 0 && (e.size != 0 || e.opcode4 != 0)) {
            broken("an unused erase type with values");
        }
    }
}

void checkPart(PartLine kind, const PartRecord& part) {
    if (kind != partLinePart) {
        return;
    }
    if (memchr(part.name, 0, sizeof part.name) == nullptr || memchr(part.source, 0, sizeof part.source) == nullptr ||
        memchr(part.maker, 0, sizeof part.maker) == nullptr) {
        broken("a text field without its end");
    }
    if (!powerOfTwo(part.size) || !powerOfTwo(part.pageSize) || part.pageSize > part.size) {
        broken("size or page size taken that cannot be");
    }
    if (part.eraseCount > partEraseSlots) {
        broken("too many erases");
    }
    for (uint8_t i = 0; i < part.eraseCount; ++i) {
        if (part.erases[i].size > part.size || part.erases[i].typicalMs > part.erases[i].maximumMs) {
            broken("an erase taken that cannot be");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    size_t sfdpSize = data[0];
    if (sfdpSize > size - 1) {
        sfdpSize = size - 1;
    }
    // Copies of exactly the given lengths, so that a read past either shows.
    std::vector<uint8_t> space(data + 1, data + 1 + sfdpSize);
    std::vector<char> line(data + 1 + sfdpSize, data + size);

    SfdpInfo info;
    SfdpFault fault;
    Result result = parseSfdp(space.data(), static_cast<uint32_t>(space.size()), &info, &fault);
    checkSfdp(result, info, fault);

    PartRecord part;
    PartLineFault lineFault;
    PartLine kind = parsePartLine(line.data(), static_cast<uint32_t>(line.size()), &part, &lineFault);
    checkPart(kind, part);

    if (result == resultOk) {
        ChipDescription d;
        Disagreements list;
        describeFromSfdp(&info, kind == partLinePart ? &part : nullptr, &d, &list);
        if (d.size != info.sizeBytes || d.eraseCount > partEraseSlots) {
            broken("the merge did not take SFDP's geometry");
        }
        if (kind != partLinePart && list.count != 0) {
            broken("disagreements without a row");
        }
    }
    return 0;
}
