// Fuzz target for the configuration reader: any bytes as the content of
// spicfg.txt, of which the first 1024 count, as when the program loads it.
// Stops on any broken invariant; AddressSanitizer catches reads outside the
// 1024-byte configuration text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "config_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    resetConfig();
    if (size > 0) {
        memcpy(configText, data, size < configTextSize ? size : configTextSize);
    }
    Result result = parseConfig();
    if (const char* wrong = config_check::violation(data, size, result)) {
        fprintf(stderr, "config_fuzz: %s (parseConfig returned %u)\n", wrong,
                static_cast<unsigned>(result));
        abort();
    }
    return 0;
}
