// Identification at the start of the commands and in id: the JEDEC ID, the
// chip's SFDP, the parts catalogue (installed and the user's ./parts.txt)
// and the spicfg.txt table, on bench models with and without SFDP. Each
// case checks what id or the command printed, its exit status, and the
// warnings on standard error.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "doubles/doubles.h"
#include "platform/bench/bench.h"
#include "session.h"

namespace {

class IdentifyBench : public BenchSession {
public:
    using BenchSession::writeConfig;
    using BenchSession::writeFile;
};

struct IdentifyCase {
    const char* name;
    const char* model;
    bool installed;  // the installed catalogue (data/parts.txt) is there
    std::vector<std::string> words;
    std::function<void(IdentifyBench&)> setup;
    uint8_t status;
    const char* out;  // the start of standard output ("" for none at all)
    const char* err;  // a text standard error holds ("" for none at all)
};

void PrintTo(const IdentifyCase& c, std::ostream* out) {
    *out << c.name;
}

std::string installedPath() {
    const char* dir = getenv("PAGEWRIGHT_SOURCE_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/data/parts.txt";
}

const IdentifyCase cases[] = {
    {"SfdpPartNamedByTheCatalogue", "W25Q256JV", true, {"id"}, nullptr, 0,
     "id: ABh 18, 90h EF 18, 9Fh EF 40 19, status 00, SFDP 1.6, maker Winbond, W25Q256JV, 33554432 bytes, "
     "256-byte pages (name: catalogue; size and pages: SFDP)\n",
     ""},
    {"CataloguePartWithoutSfdp", "W25X40", true, {"id"}, nullptr, 0,
     "id: ABh 12, 90h EF 12, 9Fh EF 30 13, status 00, no SFDP, maker Winbond, W25X40, 524288 bytes, "
     "256-byte pages (name, size and pages: catalogue)\n",
     ""},
    {"SfdpPartWithoutACatalogue", "W25Q80", false, {"id"}, nullptr, 0,
     "id: ABh 13, 90h EF 13, 9Fh EF 40 14, status 00, SFDP 1.0, maker Winbond, chip 13 \"1M\", 1048576 bytes, "
     "256-byte pages (size: SFDP; pages: assumed)\n",
     ""},
    // SFDP 1.0 has no page size: without a row the 256 is the program's own.
    {"PageSizeAssumedAsJson", "W25Q80", false, {"--json", "id"}, nullptr, 0,
     "{\"command\":\"id\",\"res\":\"13\",\"rems\":\"EF13\",\"rdid\":\"EF4014\",\"status\":\"00\",\"sfdp\":\"1.0\","
     "\"maker\":\"Winbond\",\"part\":null,\"chip\":\"13\",\"size\":\"1M\",\"bytes\":1048576,\"page_size\":256,"
     "\"addressing\":\"3byte\",\"name_from\":\"none\",\"size_from\":\"sfdp\",\"page_size_from\":\"assumed\","
     "\"disagreements\":0}\n",
     ""},
    // The MX25L6436's SFDP as its maker's model answers it (a second,
    // Macronix, header and table; FFh opcodes of reads and an erase type it
    // lacks; a space that repeats from 80h): the same conclusions as from
    // the JEDEC table alone, with its row and without.
    {"MacronixSfdpWithItsRow", "MX25L6436", true, {"--json", "id"}, nullptr, 0,
     "{\"command\":\"id\",\"res\":\"16\",\"rems\":\"C216\",\"rdid\":\"C22017\",\"status\":\"00\",\"sfdp\":\"1.0\","
     "\"maker\":\"Macronix\",\"part\":\"MX25L6436\",\"chip\":\"16\",\"size\":\"8M\",\"bytes\":8388608,"
     "\"page_size\":256,\"addressing\":\"3byte\",\"name_from\":\"catalogue\",\"size_from\":\"sfdp\","
     "\"page_size_from\":\"catalogue\",\"disagreements\":0}\n",
     ""},
    {"MacronixSfdpAlone", "MX25L6436", false, {"id"}, nullptr, 0,
     "id: ABh 16, 90h C2 16, 9Fh C2 20 17, status 00, SFDP 1.0, maker Macronix, chip 16 \"8M\", 8388608 bytes, "
     "256-byte pages (size: SFDP; pages: assumed)\n",
     ""},
    {"IdAsJson", "W25Q256JV", true, {"--json", "id"}, nullptr, 0,
     "{\"command\":\"id\",\"res\":\"18\",\"rems\":\"EF18\",\"rdid\":\"EF4019\",\"status\":\"00\",\"sfdp\":\"1.6\","
     "\"maker\":\"Winbond\",\"part\":\"W25Q256JV\",\"bytes\":33554432,\"page_size\":256,"
     "\"addressing\":\"4byte-both\",\"name_from\":\"catalogue\",\"size_from\":\"sfdp\","
     "\"page_size_from\":\"sfdp\",\"disagreements\":0}\n",
     ""},
    // --chip wins over what the chip answers, and says that they differ.
    {"ChipOptionWins", "W25X40", true, {"id", "--chip", "w25x80"}, nullptr, 0,
     "id: ABh 12, 90h EF 12, 9Fh EF 30 13, status 00, no SFDP, maker Winbond, W25X80, 1048576 bytes, "
     "256-byte pages (name, size and pages: --chip)\n",
     "pagewright: the chip answers JEDEC ID EF 30 13, not EF 30 14 of W25X80; the chip is taken for W25X80 as "
     "--chip asks\n"},
    {"UnknownChipOptionSendsNothing", "W25X40", true, {"--chip", "W25Q999", "id"}, nullptr, 2, "",
     "pagewright: no part named 'W25Q999' in the parts catalogue ("},
    // The user's row is wrong about the size: SFDP decides, and it is said.
    {"UserRowDisagreesWithSfdp", "W25Q80", false, {"id"},
     [](IdentifyBench& s) {
         s.writeFile("parts.txt", "MYQ80 Winbond flash EF4014 13 2M 256 20:4K:30:400,C7:chip:2000:6000 3byte - FC "
                                  "my notes\n");
     },
     0,
     "id: ABh 13, 90h EF 13, 9Fh EF 40 14, status 00, SFDP 1.0, maker Winbond, MYQ80, 1048576 bytes, 256-byte "
     "pages (name and pages: catalogue; size: SFDP)\n",
     "pagewright: the catalogue's row for MYQ80 and the chip's SFDP disagree: size 2097152 bytes in the "
     "catalogue, 1048576 in SFDP; SFDP is trusted\n"},
    // A chip the table does not know, described by a line of ./parts.txt.
    {"UserRowDescribesAChipTheTableLacks", "W25X40", false, {"read", "fw.bin"},
     [](IdentifyBench& s) {
         s.writeConfig(exampleConfig().replace(exampleConfig().find("$12 $0800"), 4, "$1F"));
         s.writeFile("parts.txt", "MY25X40 Winbond flash EF3013 12 512K 256 C7:chip:1000:2000 3byte - BC mine\n");
     },
     0, "read: 524288 bytes from MY25X40 into fw.bin in ", ""},
    {"ReadNamesTheCataloguePart", "W25X40", true, {"read", "fw.bin"}, nullptr, 0,
     "read: 524288 bytes from W25X40 into fw.bin in ", ""},
    {"SfdpAloneDescribesTheChip", "W25Q256JV", false, {"id"}, nullptr, 0,
     "id: ABh 18, 90h EF 18, 9Fh EF 40 19, status 00, SFDP 1.6, maker Winbond, an unnamed part, 33554432 bytes, "
     "256-byte pages (size and pages: SFDP)\n",
     ""},
    {"AbsentChip", "W25X40", true, {"blank"}, [](IdentifyBench&) { benchArmFault(faultAbsent); }, 4, "",
     "pagewright: no chip answers (its signature reads FFh) to ABh, 9Fh or 5Ah"},
};

class IdentifyTable : public IdentifyBench, public testing::WithParamInterface<IdentifyCase> {
protected:
    void TearDown() override {
        installedCatalogue = nullptr;
        IdentifyBench::TearDown();
    }
};

TEST_P(IdentifyTable, OutputStatusAndWarnings) {
    const IdentifyCase& c = GetParam();
    startBench(c.model);
    static std::string installed;
    installed = c.installed ? installedPath() : std::string("/nonexistent/parts.txt");
    installedCatalogue = installed.c_str();
    if (c.setup) {
        c.setup(*this);
    }
    CommandResult result = runCommandSession(c.words);
    benchDisarmFaults();
    expectOutcome(result, c.status, c.out, c.err);
    EXPECT_FALSE(benchPowered()) << "ENABLE left on";
    if (c.status == 2) {
        EXPECT_EQ(benchSelectCycles(), 0u) << "the chip was reached";
    }
}

INSTANTIATE_TEST_SUITE_P(Bench, IdentifyTable, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<IdentifyCase>& info) { return info.param.name; });

}  // namespace
