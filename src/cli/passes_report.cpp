#include "cli/passes_report.h"

#include "cli/report_line.h"
#include "ops/agreed_reads.h"
#include "ops/connection_check.h"
#include "platform/output.h"

void passesResultFields(uint8_t passes, bool json) {
    const uint32_t reread = agreedReads.stepsReread;
    if (json) {
        lineText(",\"passes\":");
        lineDecimal(passes);
        lineText(",\"pages_reread\":");
        lineDecimal(reread);
        return;
    }
    lineText(", ");
    lineDecimal(passes);
    lineText(" passes, ");
    lineDecimal(reread);
    lineText(reread == 1 ? " page read again" : " pages read again");
}

void reportUnstable(const char* program, uint8_t passes) {
    if (!readChecksBuilt) {
        return;
    }
    const AgreedReads& found = agreedReads;
    lineStart(outputErrors);
    lineText(program);
    // A step whose reads never agreed has seen flipped bits, so three alike were needed.
    lineText(": the 256 bytes at ");
    lineHex(found.unstableStep, 8);
    lineText("h never read alike three times in ");
    lineDecimal(passes + extraReadsAtMost);
    lineText(" reads; nothing written. ");
    lineDecimal(found.unstableCount);
    lineText(found.unstableCount == 1 ? " byte differed" : " bytes differed");
    lineText(" in the last two that disagreed (address: bits):");
    const uint16_t listed = found.unstableCount < unstableBytesKept ? found.unstableCount : unstableBytesKept;
    for (uint16_t i = 0; i < listed; ++i) {
        lineText(i == 0 ? " " : ", ");
        lineHex(found.unstable[i].address, 8);
        lineText(": ");
        lineHex(found.unstable[i].bits, 2);
    }
    if (found.unstableCount > listed) {
        lineText(", ...");
    }
    lineText("; run check to see why\n");
    lineSend();
}
