#include "ops/chip_session.h"

#include <cstring>

#include "chip/addressed.h"
#include "chip/commands.h"
#include "link/spi.h"
#include "platform/ports.h"
#include "platform/result.h"

ChipSession chipSession;
EngineHooks engineHooks;

void resetChipSession() {
    memset(&chipSession, 0, sizeof chipSession);
    memset(&identity, 0, sizeof identity);
    engineHooks = EngineHooks{};
}

void chipPowerOn() {
    enableOn();
    chipSession.powered = true;
}

void chipPowerOff() {
    if (chipSession.powered) {
        enableOff();
        chipSession.powered = false;
    }
}

ChipResult enterAddressMode() {
    ChipSession& s = chipSession;
    const ChipDescription& d = identity.description;
    if (!s.addressed || s.modeSwitched || s.fourByteMode || !needsModeSwitch(&d)) {
        return ChipResult{ChipOutcome::done, 0};
    }
    bool switched = false;
    const Result entered = enterFourByteModeAsFound(d.modeRegister, d.modeBit, &switched);
    s.modeSwitched = switched;
    s.fourByteMode = entered == resultOk;
    if (portsFailed()) {
        return ChipResult{ChipOutcome::portLost, 0};
    }
    return ChipResult{entered == resultOk ? ChipOutcome::done : ChipOutcome::modeNotEntered, 0};
}

void leaveAddressMode() {
    ChipSession& s = chipSession;
    endCutCycle();
    if (s.modeSwitched && s.powered && !portsFailed()) {
        leaveFourByteModeAsFound(true);
    }
    s.modeSwitched = false;
    s.fourByteMode = false;
}

void resumeAddressMode(bool resumed) {
    if (resumed && chipSession.fourByteMode) {
        enterFourByteMode();
    }
}

StatusOutcome statusRun(bool write, uint8_t value, uint8_t* now) {
    readStatus();
    if (portsFailed()) {
        return StatusOutcome::portLost;
    }
    if (idBytes.bytes[0] == 0xFF) {
        return StatusOutcome::noAnswer;
    }
    if (write) {
        if (writeStatus(value) != resultOk) {
            return portsFailed() ? StatusOutcome::portLost : StatusOutcome::timedOut;
        }
        readStatus();
    }
    *now = idBytes.bytes[0];
    return portsFailed() ? StatusOutcome::portLost : StatusOutcome::read;
}
