// The parts catalogue: the installed file is read whole and must be well
// formed, with one row per JEDEC ID; its rows for the bench's models agree
// with the models; the user's file adds and corrects rows; and a
// description merges the chip's SFDP with its row, SFDP winning.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_driver.h"
#include "chip/description.h"
#include "chip/sfdp.h"
#include "config/parts.h"
#include "platform/bench/bench_features.h"
#include "platform/result.h"

namespace {

namespace fs = std::filesystem;

fs::path cataloguePath() {
    const char* dir = std::getenv("PAGEWRIGHT_SOURCE_DIR");
    return dir != nullptr ? fs::path(dir) / "data" / "parts.txt" : fs::path();
}

struct Row {
    uint32_t line;
    PartRecord part;
};

std::vector<Row> readCatalogue(std::string* problems) {
    std::ifstream in(cataloguePath());
    std::vector<Row> rows;
    std::string text;
    uint32_t number = 0;
    while (std::getline(in, text)) {
        ++number;
        Row row{number, {}};
        PartLineFault fault;
        PartLine kind = parsePartLine(text.data(), static_cast<uint32_t>(text.size()), &row.part, &fault);
        if (kind == partLineBad) {
            *problems += "line " + std::to_string(number) + " field " + std::to_string(fault.field) + ": " + text + "\n";
        } else if (kind == partLinePart) {
            rows.push_back(row);
        }
    }
    return rows;
}

std::string hexId(const uint8_t* id) {
    char text[8];
    snprintf(text, sizeof text, "%02X%02X%02X", id[0], id[1], id[2]);
    return text;
}

const PartRecord* findRow(const std::vector<Row>& rows, const char* name) {
    for (const Row& row : rows) {
        if (partHasName(&row.part, name)) {
            return &row.part;
        }
    }
    return nullptr;
}

// The whole catalogue: every line of the format, at least 40 parts, no two
// rows with one JEDEC ID or one name, every JEDEC maker code known, every
// row naming its datasheet, the makers the catalogue must cover present.
TEST(PartsCatalogue, WholeFileWellFormed) {
    ASSERT_FALSE(cataloguePath().empty()) << "PAGEWRIGHT_SOURCE_DIR is not set";
    std::string problems;
    std::vector<Row> rows = readCatalogue(&problems);
    EXPECT_EQ(problems, "");
    EXPECT_GE(rows.size(), 40u);
    std::map<std::string, uint32_t> ids, names;
    std::set<std::string> makers;
    for (const Row& row : rows) {
        SCOPED_TRACE("line " + std::to_string(row.line));
        const PartRecord& p = row.part;
        std::string name = p.name;
        for (char& c : name) {
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        }
        EXPECT_TRUE(names.emplace(name, row.line).second) << p.name << " also on line " << names[name];
        if (p.hasJedecId) {
            std::string id = hexId(p.jedecId);
            EXPECT_TRUE(ids.emplace(id, row.line).second) << id << " also on line " << ids[id];
            EXPECT_NE(makerName(p.jedecId[0]), nullptr) << id;
        } else {
            EXPECT_TRUE(p.eeprom || p.hasSignature) << p.name << ": no way to recognise it but by name";
        }
        EXPECT_NE(strstr(p.source, "datasheet"), nullptr) << p.source;
        EXPECT_FALSE(p.eeprom && p.size > 16 * 1024 * 1024);
        makers.insert(p.maker);
    }
    for (const char* maker : {"Winbond", "Macronix", "GigaDevice", "ISSI", "Micron", "Microchip", "Adesto", "XMC",
                              "Puya"}) {
        EXPECT_EQ(makers.count(maker), 1u) << maker;
    }
}

// The bench's models and their rows: the same identification, size, status
// bits, chip erase times, erases and addressing. Catches a row or a model
// taken from different datasheets.
TEST(PartsCatalogue, BenchModelsAgreeWithTheirRows) {
    std::string problems;
    std::vector<Row> rows = readCatalogue(&problems);
    for (uint32_t i = 0; i < chipModelCount; ++i) {
        const ChipModel& model = chipModels[i];
        SCOPED_TRACE(model.name);
        const PartRecord* row = findRow(rows, model.name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->hasJedecId, model.hasRdid);
        if (model.hasRdid) {
            EXPECT_EQ(hexId(row->jedecId), hexId(model.jedecId));
        }
        EXPECT_TRUE(row->hasSignature);
        EXPECT_EQ(row->signature, model.signature);
        EXPECT_EQ(row->size, model.capacity);
        EXPECT_EQ(row->eeprom, model.eeprom);
        EXPECT_EQ(row->writableStatus, model.writableStatus);
        ChipDescription d;
        describeFromPart(row, fromCatalogue, &d);
        EXPECT_TRUE(d.hasChipErase);
        EXPECT_EQ(d.chipEraseTypicalMs, model.chipEraseMs[0]);
        EXPECT_EQ(d.chipEraseMaximumMs, model.chipEraseMs[1]);
        const ChipFeatures* features = findChipFeatures(&model);
        if (features != nullptr) {
            for (const EraseOperation& erase : features->erases) {
                if (erase.opcode == 0) {
                    continue;  // an empty slot
                }
                bool found = false;
                for (uint8_t k = 0; k < d.eraseCount; ++k) {
                    const DescribedErase& e = d.erases[k];
                    if (e.opcode == erase.opcode) {
                        found = true;
                        EXPECT_EQ(e.size, erase.size);
                        EXPECT_EQ(e.opcode4, erase.opcode4);
                        EXPECT_EQ(e.typicalMs, erase.eraseMs[0]);
                        EXPECT_EQ(e.maximumMs, erase.eraseMs[1]);
                    }
                }
                EXPECT_TRUE(found) << std::hex << int(erase.opcode);
            }
            bool four = features->fourByteInstructions || features->fourByteMode;
            EXPECT_EQ(row->addressing, four ? addressingFourBoth : addressingThreeBytes);
            EXPECT_EQ(row->modeRegister, features->modeRegisterOpcode);
            EXPECT_EQ(row->modeBit, features->modeBit);
        }
    }
}

// Lines the reader refuses, each for its field.
TEST(PartsCatalogue, BadLinesNameTheirField) {
    const std::string good = "X25Q32 Maker flash EF4016 15 4M 256 20:4K:45:400,C7:chip:10:50 3byte - FC the X datasheet";
    PartRecord part;
    PartLineFault fault;
    ASSERT_EQ(parsePartLine(good.data(), static_cast<uint32_t>(good.size()), &part, &fault), partLinePart);
    EXPECT_STREQ(part.source, "the X datasheet");
    struct BadLine {
        const char* line;
        uint8_t field;
    } cases[] = {
        {"X25Q32 Maker flash EF4016 15 4M 256 20:4K:45:400 3byte - FC", 12},
        {"X25Q32 Maker rom EF4016 15 4M 256 - 3byte - FC src", 3},
        {"X25Q32 Maker flash EF40 15 4M 256 - 3byte - FC src", 4},
        {"X25Q32 Maker flash EF4016 1G 4M 256 - 3byte - FC src", 5},
        {"X25Q32 Maker flash EF4016 15 3M 256 - 3byte - FC src", 6},
        {"X25Q32 Maker flash EF4016 15 4M 0 - 3byte - FC src", 7},
        {"X25Q32 Maker flash EF4016 15 4M 256 20:4K:400:45 3byte - FC src", 8},
        {"X25Q32 Maker flash EF4016 15 4M 256 20:3K:45:400 3byte - FC src", 8},
        {"X25Q32 Maker flash EF4016 15 4M 256 20:8M:45:400 3byte - FC src", 8},
        {"X25Q32 Maker flash EF4016 15 4M 256 20:4K:45 3byte - FC src", 8},
        {"X25Q32 Maker flash EF4016 15 4M 256 - 4byte-mode - FC src", 9},
        {"X25Q32 Maker flash EF4016 15 32M 256 - 3byte - FC src", 9},
        {"X25Q32 Maker flash EF4016 15 128K 256 - 2byte - FC src", 9},
        {"X25Q32 Maker flash EF4016 15 4M 256 - 3byte 15 FC src", 10},
        {"X25Q32 Maker flash EF4016 15 4M 256 - 3byte - F src", 11},
        {"X25Q32456789012345678901 Maker flash EF4016 15 4M 256 - 3byte - FC src", 1},
    };
    for (const BadLine& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parsePartLine(c.line, static_cast<uint32_t>(strlen(c.line)), &part, &fault), partLineBad);
        EXPECT_EQ(fault.field, c.field);
    }
    // A keyword followed by NUL bytes in its field (a damaged file): refused,
    // and the keyword is not read past its end (AddressSanitizer shows it).
    const std::string nuls = std::string("X25Q32 Maker eeprom") + std::string(8, '\0') +
                             " EF4016 15 4M 256 - 3byte - FC src";
    EXPECT_EQ(parsePartLine(nuls.data(), static_cast<uint32_t>(nuls.size()), &part, &fault), partLineBad);
    EXPECT_EQ(fault.field, 3);
    for (const char* empty : {"", "   ", "# a comment", "  # indented comment"}) {
        EXPECT_EQ(parsePartLine(empty, static_cast<uint32_t>(strlen(empty)), &part, &fault), partLineEmpty);
    }
}

class CatalogueFiles : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pagewright-parts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        fs::remove_all(folder);
    }
    std::string write(const char* name, const std::string& text) {
        std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string folder;
};

// The last matching row of a file wins, by ID or by name in any case; bad
// and overlong lines are skipped and the first is reported; a missing file
// fails.
TEST_F(CatalogueFiles, LookUpByIdAndName) {
    std::string installed = write("parts.txt",
                                  "# installed\n"
                                  "OLD25Q32 Maker flash EF4016 15 4M 256 - 3byte - FC old datasheet\n"
                                  "broken line\n" +
                                      std::string(600, 'x') +
                                      "\n"
                                      "NEW25Q32 Maker flash EF4016 15 4M 256 - 3byte - 9C new datasheet\r\n"
                                      "OTHER Maker flash C84017 16 8M 256 - 3byte - FC other datasheet");
    const uint8_t id[3] = {0xEF, 0x40, 0x16};
    PartRecord part;
    bool found = false;
    CatalogueScan scan;
    ASSERT_EQ(findPartInFile(installed.c_str(), id, nullptr, &part, &found, &scan), resultOk);
    ASSERT_TRUE(found);
    EXPECT_STREQ(part.name, "NEW25Q32");
    EXPECT_STREQ(part.source, "new datasheet");
    EXPECT_EQ(scan.lines, 6u);
    EXPECT_EQ(scan.parts, 3u);
    EXPECT_EQ(scan.firstBad, 3u);
    ASSERT_EQ(findPartInFile(installed.c_str(), nullptr, "other", &part, &found, &scan), resultOk);
    ASSERT_TRUE(found);
    EXPECT_EQ(part.size, 8u << 20);
    const uint8_t unknown[3] = {0x12, 0x34, 0x56};
    ASSERT_EQ(findPartInFile(installed.c_str(), unknown, nullptr, &part, &found, &scan), resultOk);
    EXPECT_FALSE(found);
    EXPECT_EQ(findPartInFile((folder + "/none.txt").c_str(), id, nullptr, &part, &found, &scan), resultFailed);
    EXPECT_FALSE(found);
}

// The user's file is read after the installed one and its row wins; it may
// be missing; with neither file the look-up fails.
TEST_F(CatalogueFiles, UserFileAfterTheInstalledOne) {
    std::string installed = write("installed.txt",
                                  "W25Q32 Winbond flash EF4016 15 4M 256 - 3byte - FC installed\n"
                                  "W25Q64 Winbond flash EF4017 16 8M 256 - 3byte - FC installed\n");
    std::string user = write("parts.txt", "MINE32 Me flash EF4016 15 4M 256 - 3byte - 7C mine\n");
    const uint8_t id32[3] = {0xEF, 0x40, 0x16}, id64[3] = {0xEF, 0x40, 0x17};
    const std::string missing = folder + "/missing.txt";
    const char* both[2] = {installed.c_str(), user.c_str()};
    PartRecord part;
    bool found = false;
    CatalogueScan scans[2];
    ASSERT_EQ(findPartInFiles(both, 2, id32, nullptr, &part, &found, scans), resultOk);
    ASSERT_TRUE(found);
    EXPECT_STREQ(part.name, "MINE32");
    EXPECT_EQ(part.writableStatus, 0x7C);
    ASSERT_EQ(findPartInFiles(both, 2, id64, nullptr, &part, &found, scans), resultOk);
    ASSERT_TRUE(found);
    EXPECT_STREQ(part.name, "W25Q64") << "a row only the installed file has";
    EXPECT_EQ(scans[0].parts, 2u);
    EXPECT_EQ(scans[1].parts, 1u);
    const char* noUser[2] = {installed.c_str(), missing.c_str()};
    ASSERT_EQ(findPartInFiles(noUser, 2, id32, nullptr, &part, &found, scans), resultOk);
    EXPECT_STREQ(part.name, "W25Q32");
    EXPECT_EQ(scans[1].lines, 0u);
    const char* none[1] = {missing.c_str()};
    EXPECT_EQ(findPartInFiles(none, 1, id32, nullptr, &part, &found, scans), resultFailed);
    EXPECT_FALSE(found);
}

// The installed catalogue knows every bench model by its JEDEC ID.
TEST(PartsCatalogue, InstalledFileFindsBenchModels) {
    for (uint32_t i = 0; i < chipModelCount; ++i) {
        const ChipModel& model = chipModels[i];
        if (!model.hasRdid) {
            continue;
        }
        SCOPED_TRACE(model.name);
        PartRecord part;
        bool found = false;
        CatalogueScan scan;
        ASSERT_EQ(findPartInFile(cataloguePath().c_str(), model.jedecId, nullptr, &part, &found, &scan), resultOk);
        ASSERT_TRUE(found);
        EXPECT_STREQ(part.name, model.name);
        EXPECT_EQ(scan.firstBad, 0u);
    }
}

SfdpInfo benchSfdp(const char* model) {
    EXPECT_EQ(driver::start(model), resultOk) << benchError();
    driver::power(true);
    std::vector<uint8_t> space = driver::command({0x5A, 0, 0, 0, 0}, 256);
    benchStop();
    SfdpInfo info;
    SfdpFault fault;
    EXPECT_EQ(parseSfdp(space.data(), 256, &info, &fault), resultOk);
    return info;
}

PartRecord rowFor(const char* name) {
    std::string problems;
    std::vector<Row> rows = readCatalogue(&problems);
    const PartRecord* row = findRow(rows, name);
    EXPECT_NE(row, nullptr) << name;
    return row ? *row : PartRecord{};
}

// SFDP and the right row: no disagreement; SFDP gives the geometry, the row
// the name, the status bits, the chip erase and the datasheet's times.
TEST(ChipDescriptions, SfdpWithItsRow) {
    for (const char* model : {"W25Q80", "W25Q32", "MX25L6436", "W25Q128", "W25Q256JV", "MX25L25645G", "W25Q512JV"}) {
        SCOPED_TRACE(model);
        SfdpInfo sfdp = benchSfdp(model);
        PartRecord row = rowFor(model);
        ChipDescription d;
        Disagreements list;
        describeFromSfdp(&sfdp, &row, &d, &list);
        EXPECT_EQ(list.count, 0u) << int(list.items[0].field) << " " << list.items[0].catalogueValue << " "
                                  << list.items[0].sfdpValue;
        EXPECT_STREQ(d.name, model);
        EXPECT_EQ(d.nameFrom, fromCatalogue);
        EXPECT_EQ(d.sizeFrom, fromSfdp);
        EXPECT_EQ(d.erasesFrom, fromSfdp);
        EXPECT_EQ(d.size, row.size);
        EXPECT_EQ(d.pageSize, 256u);
        EXPECT_EQ(d.writableStatus, row.writableStatus);
        EXPECT_TRUE(d.hasChipErase);
        EXPECT_EQ(d.erases[0].typicalMs, row.erases[0].typicalMs);  // the row's finer time
        EXPECT_GE(d.erases[0].maximumMs, row.erases[0].maximumMs);
    }
}

// A row that contradicts the chip's SFDP: the size, an erase's size, a
// missing erase and the addressing are each listed, and SFDP's value is
// the one used.
TEST(ChipDescriptions, RowContradictingSfdp) {
    SfdpInfo sfdp = benchSfdp("W25Q256JV");
    const char* line = "W25Q256JV Winbond flash EF4019 18 16M 512 20:4K:45:400,52:64K:120:1600,81:8K:10:20 3byte - FC wrong";
    PartRecord row;
    PartLineFault fault;
    ASSERT_EQ(parsePartLine(line, static_cast<uint32_t>(strlen(line)), &row, &fault), partLinePart) << int(fault.field);
    ChipDescription d;
    Disagreements list;
    describeFromSfdp(&sfdp, &row, &d, &list);
    ASSERT_EQ(list.count, 5u);
    EXPECT_EQ(list.items[0].field, disagreeSize);
    EXPECT_EQ(list.items[0].catalogueValue, 16u << 20);
    EXPECT_EQ(list.items[0].sfdpValue, 32u << 20);
    EXPECT_EQ(list.items[1].field, disagreePageSize);
    EXPECT_EQ(list.items[1].catalogueValue, 512u);
    EXPECT_EQ(list.items[2].field, disagreeErase);
    EXPECT_EQ(list.items[2].opcode, 0x52);
    EXPECT_EQ(list.items[2].catalogueValue, 64u << 10);
    EXPECT_EQ(list.items[2].sfdpValue, 32u << 10);
    EXPECT_EQ(list.items[3].field, disagreeErase);
    EXPECT_EQ(list.items[3].opcode, 0x81);
    EXPECT_EQ(list.items[3].sfdpValue, 0u);
    EXPECT_EQ(list.items[4].field, disagreeAddressing);
    EXPECT_EQ(list.items[4].sfdpValue, uint32_t{addressingFourBoth});
    EXPECT_EQ(d.size, 32u << 20);
    EXPECT_EQ(d.pageSize, 256u);
    EXPECT_EQ(d.addressing, addressingFourBoth);
    // Erases in disagreement are planned as the larger, which keeps every
    // byte that either could take.
    EXPECT_EQ(d.erases[1].size, 64u << 10);
    EXPECT_STREQ(d.name, "W25Q256JV");
}

// A JEDEC ID the catalogue does not know: with SFDP the chip describes
// itself, without a name; without SFDP nothing describes it (the caller
// reports the bytes read).
TEST(ChipDescriptions, UnknownIdWithAndWithoutSfdp) {
    SfdpInfo sfdp = benchSfdp("MX25L25645G");
    const uint8_t unknown[3] = {0xC2, 0x99, 0x19};
    PartRecord part;
    bool found = true;
    CatalogueScan scan;
    ASSERT_EQ(findPartInFile(cataloguePath().c_str(), unknown, nullptr, &part, &found, &scan), resultOk);
    EXPECT_FALSE(found);
    ChipDescription d;
    Disagreements list;
    describeFromSfdp(&sfdp, nullptr, &d, &list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_STREQ(d.name, "");
    EXPECT_EQ(d.nameFrom, fromNothing);
    EXPECT_EQ(d.size, 32u << 20);
    EXPECT_EQ(d.addressing, addressingFourBoth);
    EXPECT_EQ(d.eraseCount, 3);
    EXPECT_EQ(d.erases[1].opcode4, 0x5C);
    EXPECT_GE(d.erases[2].maximumMs, 2000u);
    EXPECT_TRUE(d.hasChipErase);

    ASSERT_EQ(driver::start("W25X40"), resultOk);
    driver::power(true);
    std::vector<uint8_t> space = driver::command({0x5A, 0, 0, 0, 0}, 256);
    benchStop();
    SfdpFault fault;
    EXPECT_EQ(parseSfdp(space.data(), 256, &sfdp, &fault), resultFailed);
    EXPECT_EQ(fault, sfdpNoSignature);
}

// The order of the sources, first match wins, each case with what it has:
// a name given wins over SFDP, SFDP (with its row) over the row alone, the
// row over the chip table; with nothing the choice says so.
TEST(ChipDescriptions, FirstSourceThatAppliesWins) {
    SfdpInfo sfdp = benchSfdp("W25Q256JV");
    PartRecord named = rowFor("MX25L25645G");
    PartRecord byId = rowFor("W25Q256JV");
    ChipEntry table{0x18, 0, "16M"};
    struct ChoiceCase {
        bool name, withSfdp, id, signature;
        DescriptionChoice choice;
        const char* partName;
        FactSource sizeFrom;
    } cases[] = {
        {true, true, true, true, describedByName, "MX25L25645G", fromChosen},
        {false, true, true, true, describedBySfdp, "W25Q256JV", fromSfdp},
        {false, true, false, true, describedBySfdp, "", fromSfdp},
        {false, false, true, true, describedByCatalogue, "W25Q256JV", fromCatalogue},
        {false, false, false, true, describedByTable, "", fromTable},
        {false, false, false, false, describedByNothing, "", fromNothing},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(int(c.choice));
        ChipDescription d;
        Disagreements list;
        memset(&d, 0x5A, sizeof d);
        EXPECT_EQ(chooseDescription(c.name ? &named : nullptr, c.withSfdp ? &sfdp : nullptr, c.id ? &byId : nullptr,
                                    c.signature ? &table : nullptr, &d, &list),
                  c.choice);
        EXPECT_STREQ(d.name, c.partName);
        EXPECT_EQ(d.sizeFrom, c.sizeFrom);
        EXPECT_EQ(list.count, 0u);
    }
}

// The chip table by signature, as the menu reads it: the first entry that
// matches, nothing past the first empty slot.
TEST(ChipDescriptions, TableEntryBySignature) {
    ChipTable table;
    for (ChipEntry& entry : table.entries) {
        entry = ChipEntry{emptyChipId, 0, ""};
    }
    table.entries[0] = ChipEntry{0x17, 0, "16M"};
    table.entries[1] = ChipEntry{0x18, 0x1234, "first"};
    table.entries[2] = ChipEntry{0x18, 0x4321, "2nd"};
    table.entries[4] = ChipEntry{0x19, 0, "gap"};
    ASSERT_NE(tableEntryForSignature(&table, 0x18), nullptr);
    EXPECT_STREQ(tableEntryForSignature(&table, 0x18)->label, "first");
    EXPECT_EQ(tableEntryForSignature(&table, 0x19), nullptr);
    EXPECT_EQ(tableEntryForSignature(&table, 0x20), nullptr);
}

// The menu's way, by signature through spicfg.txt: 256-byte pages, 3-byte
// addresses, chip erase; and the access each addressing gives.
TEST(ChipDescriptions, TableEntryAndAccesses) {
    ChipEntry entry{0x18, 0, "32M"};
    ChipDescription d;
    describeFromTable(&entry, &d);
    EXPECT_EQ(d.size, 16u << 20) << "16-bit page count: 0 is 65,536 pages";
    EXPECT_EQ(d.addressing, addressingThreeBytes);
    EXPECT_EQ(readAccess(&d).opcode, 0x03);
    EXPECT_EQ(readAccess(&d).addressBytes, 3);

    struct AccessCase {
        PartAddressing addressing;
        uint8_t read, program, addressBytes;
        bool modeSwitch;
    } cases[] = {
        {addressingTwoBytes, 0x03, 0x02, 2, false},
        {addressingThreeBytes, 0x03, 0x02, 3, false},
        {addressingFourInstructions, 0x13, 0x12, 4, false},
        {addressingFourMode, 0x03, 0x02, 4, true},
        {addressingFourBoth, 0x13, 0x12, 4, false},
    };
    DescribedErase sector{0x20, 0x21, 4096, 45, 400};
    DescribedErase block32{0x52, 0, 32768, 120, 1600};
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(int(c.addressing));
        d.addressing = c.addressing;
        EXPECT_EQ(readAccess(&d).opcode, c.read);
        EXPECT_EQ(programAccess(&d).opcode, c.program);
        EXPECT_EQ(programAccess(&d).addressBytes, c.addressBytes);
        EXPECT_EQ(needsModeSwitch(&d), c.modeSwitch);
        bool instructions = c.read == 0x13;
        EXPECT_EQ(eraseAccess(&d, &sector).opcode, instructions ? 0x21 : 0x20);
        EXPECT_EQ(eraseAccess(&d, &block32).addressBytes, instructions ? 3 : c.addressBytes);
    }
}

}  // namespace
