// The example configuration against the emulated bench's models.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "session.h"

namespace {

struct ModelLabel {
    const char* model;
    const char* label;  // the size label the example's chip table gives its signature
};

void PrintTo(const ModelLabel& c, std::ostream* out) {
    *out << c.model << " " << c.label;
}

class ExampleConfig : public BenchSession, public testing::WithParamInterface<ModelLabel> {};

// Every model the bench emulates is recognised by the example's chip table
// with its size, so no part the bench offers meets "Not recognized".
TEST_P(ExampleConfig, RecognizesTheModel) {
    startBench(GetParam().model);
    SessionResult result = run("6missing.bin\rxq");
    EXPECT_NE(result.output.find(std::string("- Recognized by config file as EEPROM size: ") +
                                 GetParam().label + "\n\r\n\rFilename:"),
              std::string::npos)
        << result.output.substr(result.output.find("EEPROM ID"));
}

INSTANTIATE_TEST_SUITE_P(
    EveryModel, ExampleConfig,
    testing::Values(ModelLabel{"W25X40", "512K"}, ModelLabel{"W25Q80", "1M"}, ModelLabel{"MX25L1605", "2M"},
                    ModelLabel{"M25P80", "1M"}, ModelLabel{"W25Q32", "4M"}, ModelLabel{"MX25L6436", "8M"},
                    ModelLabel{"W25Q128", "16M"}, ModelLabel{"25LC1024", "128K"}),
    [](const testing::TestParamInfo<ModelLabel>& info) { return std::string("m") + info.param.model; });

}  // namespace
