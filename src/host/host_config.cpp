#include "host/host_config.h"

#include "config/config.h"
#include "link/port_lines.h"
#include "platform/result.h"

Result benchReadConfig(const char* fileName, uint16_t* portBase, BenchWiring* wiring) {
    resetConfig();
    if (loadConfig(fileName, configText, configTextSize) != resultOk || parseConfig() != resultOk) {
        return resultFailed;
    }
    *portBase = programmerConfig.port.portBase;
    portWiringOf(programmerConfig.port, wiring);
    return resultOk;
}
