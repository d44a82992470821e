#include "platform/bench/bench_config.h"

#include "platform/result.h"

void benchWiringFromSettings(const PortSettings& port, BenchWiring* wiring) {
    const LineSetting* lines[benchLineCount] = {&port.sck, &port.mosi, &port.cs, &port.enable, &port.miso};
    for (uint32_t line = 0; line < benchLineCount; ++line) {
        wiring->bit[line] = lines[line]->bit & 7;
        wiring->inverted[line] = line == lineMiso ? lines[line]->flag != 0 : lines[line]->flag == 1;
    }
}

uint8_t benchReadConfig(const char* fileName, uint16_t* portBase, BenchWiring* wiring) {
    resetConfig();
    if (loadConfig(fileName, configText, configTextSize) != resultOk || parseConfig() != resultOk) {
        return resultFailed;
    }
    *portBase = programmerConfig.port.portBase;
    benchWiringFromSettings(programmerConfig.port, wiring);
    return resultOk;
}
