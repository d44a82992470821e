// The names of the bench's faults as --fault takes them, with the values
// some of them carry.

#include <cstring>

#include "platform/bench/bench_internal.h"
#include "platform/result.h"

namespace {

struct FaultName {
    const char* name;
    uint32_t fault;
};

const FaultName faultNames[] = {
    {"absent", faultAbsent},           {"no-wel", faultNoWel},
    {"stuck-busy", faultStuckBusy},    {"slow", faultSlow},
    {"powered-down", faultPoweredDown}, {"create-fail", faultCreateFail},
    {"open-fail", faultOpenFail},      {"read-fail", faultReadFail},
    {"write-fail", faultWriteFail},    {"disk-full", faultDiskFull},
    {"rename-fail", faultRenameFail},  {"sync-fail", faultSyncFail},
    {"seek-fail", faultSeekFail},      {"remove-fail", faultRemoveFail},
    {"flips", faultFlips},             {"miso-late", faultMisoLate},
    {"miso-high", faultMisoHigh},      {"miso-low", faultMisoLow},
    {"bursts", faultBursts},           {"loose", faultLoose},
    {"board-power", faultBoardPower},
    {"file-fail", faultFileFail},      {"program-fail", faultProgramFail},
    {"erase-fail", faultEraseFail},    {"status-write-fail", faultStatusWriteFail},
};

// The faults that may act once, at the Nth call or operation: =N.
constexpr uint32_t countdownFaults =
    benchFileFaults | faultFileFail | faultProgramFail | faultEraseFail | faultStatusWriteFail;

// flips=N or flips=N,NS: the rate at long phases and the threshold.
bool parseFlips(const char* text, BenchSettings* settings) {
    char number[24];
    const char* comma = strchr(text, ',');
    size_t length = comma ? static_cast<size_t>(comma - text) : strlen(text);
    if (length == 0 || length >= sizeof number) {
        return false;
    }
    memcpy(number, text, length);
    number[length] = '\0';
    uint64_t oneIn = 0;
    uint64_t belowNs = benchDefaultFlipBelowNs;
    if (!parseUnsigned(number, &oneIn) || oneIn > 0xFFFFFFFFu ||
        (comma && (!parseUnsigned(comma + 1, &belowNs) || belowNs == 0 || belowNs > 0xFFFFFFFFu))) {
        return false;
    }
    settings->flipOneIn = static_cast<uint32_t>(oneIn);
    settings->flipBelowNs = static_cast<uint32_t>(belowNs);
    return true;
}

}  // namespace

Result parseFault(const char* text, BenchSettings* settings) {
    if (text == nullptr) {
        benchSetError("--fault needs a name");
        return resultFailed;
    }
    const char* equals = strchr(text, '=');
    size_t length = equals ? static_cast<size_t>(equals - text) : strlen(text);
    for (const FaultName& entry : faultNames) {
        if (strlen(entry.name) == length && strncmp(entry.name, text, length) == 0) {
            uint64_t nth = 0;
            if (equals && entry.fault == faultDiskFull) {
                if (!parseUnsigned(equals + 1, &settings->diskLimit)) {
                    benchSetError("bad fault %s: disk-full=BYTES", text);
                    return resultFailed;
                }
            } else if (equals && entry.fault == faultFlips) {
                if (!parseFlips(equals + 1, settings)) {
                    benchSetError("bad fault %s: flips=N or flips=N,NS", text);
                    return resultFailed;
                }
            } else if (equals) {
                if (!(entry.fault & countdownFaults) || !parseUnsigned(equals + 1, &nth) || nth == 0 ||
                    nth > 0xFFFFFFFFu) {
                    benchSetError("bad fault %s: %s", text,
                                  (entry.fault & countdownFaults) ? "=N counts from 1"
                                                                  : "this fault takes no =N");
                    return resultFailed;
                }
            }
            settings->faults |= entry.fault;
            settings->faultNth[__builtin_ctz(entry.fault)] = static_cast<uint32_t>(nth);
            return resultOk;
        }
    }
    benchSetError("unknown fault %s", text);
    return resultFailed;
}
