// The bench as a whole: its options, the image file, the trace, the file
// service with its faults, real time.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_driver.h"
#include "config/config.h"
#include "link/delay.h"
#include "link/port_lines.h"
#include "link/spi.h"
#include "platform/bench/bench_internal.h"
#include "platform/files.h"
#include "platform/result.h"

namespace {

class BenchSessionTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pagewright-bench-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        benchStop();
        benchDisarmFaults();
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    std::string path(const char* name) { return folder + "/" + name; }
    std::string folder;
};

std::string fileText(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Result parse(std::vector<const char*> arguments, BenchSettings* settings) {
    arguments.insert(arguments.begin(), "pagewright-sim");
    benchDefaultSettings(settings);
    return benchParseOptions(static_cast<int>(arguments.size()), const_cast<char**>(arguments.data()),
                             settings);
}

struct BadOption {
    std::vector<const char*> arguments;
    const char* why;
};

// Every option and its value; each malformed one is refused with a reason.
TEST(BenchOptions, ParsesEveryOption) {
    BenchSettings s;
    ASSERT_EQ(parse({"--chip", "W25Q128", "--image", "a.bin", "--trace=t.vcd", "--fault", "slow",
                     "--fault", "disk-full=4096", "--wiring", "sck=7,mosi=6,cs=5:inv,enable=4,miso=3:inv",
                     "--real-time", "--four-byte-mode"},
                    &s),
              resultOk)
        << benchError();
    EXPECT_STREQ(s.chipModel, "W25Q128");
    EXPECT_STREQ(s.imagePath, "a.bin");
    EXPECT_STREQ(s.tracePath, "t.vcd");
    EXPECT_EQ(s.faults, faultSlow | faultDiskFull);
    EXPECT_EQ(s.diskLimit, 4096u);
    EXPECT_TRUE(s.wiringGiven);
    EXPECT_EQ(s.wiring.bit[lineSck], 7);
    EXPECT_EQ(s.wiring.bit[lineMiso], 3);
    EXPECT_EQ(s.wiring.inverted[lineCs], 1);
    EXPECT_EQ(s.wiring.inverted[lineEnable], 0);
    EXPECT_EQ(s.wiring.inverted[lineMiso], 1);
    EXPECT_TRUE(s.realTime);
    EXPECT_TRUE(s.fourByteMode);

    ASSERT_EQ(parse({}, &s), resultOk);
    EXPECT_FALSE(s.fourByteMode);
    EXPECT_STREQ(s.chipModel, "W25X40");
    EXPECT_EQ(s.imagePath, nullptr);
    EXPECT_FALSE(s.realTime);
    ASSERT_EQ(parse({"--list-chips"}, &s), resultOk);
    EXPECT_TRUE(s.listChips);
    ASSERT_EQ(parse({"--help"}, &s), resultOk);
    EXPECT_TRUE(s.showHelp);

    const BadOption bad[] = {
        {{"--chip", "W25Q256"}, "unknown chip"},
        {{"--chip"}, "needs a value"},
        {{"--fault", "melted"}, "unknown fault"},
        {{"--fault", "slow=3"}, "bad fault"},
        {{"--wiring", "sck=0,mosi=1,cs=2,enable=3"}, "miso is missing"},
        {{"--wiring", "sck=0,sck=1,mosi=1,cs=2,enable=3,miso=6"}, "bad wiring"},
        {{"--wiring", "sck=8,mosi=1,cs=2,enable=3,miso=6"}, "0 to 7"},
        {{"--wiring", "sck=0;mosi=1,cs=2,enable=3,miso=6"}, "bad wiring"},
        {{"--real-time=yes"}, "takes no value"},
        {{"--four-byte-mode=on"}, "takes no value"},
        {{"-x"}, "unknown option"},
        {{"spicfg.txt"}, "unknown option"},
    };
    for (const BadOption& b : bad) {
        SCOPED_TRACE(b.arguments[0]);
        EXPECT_EQ(parse(b.arguments, &s), resultFailed);
        EXPECT_NE(strstr(benchError(), b.why), nullptr) << benchError();
    }
}

// Catches a model name refused for its case (w25q128), and an unknown one
// answered without the names that would do.
TEST(BenchOptions, ChipNamesAreTakenWithoutRegardToCase) {
    const struct {
        const char* given;
        const char* model;
    } names[] = {{"w25q128", "W25Q128"}, {"W25q128", "W25Q128"}, {"mx25l1605", "MX25L1605"},
                 {"25lc1024", "25LC1024"}, {"W25X40", "W25X40"}};
    BenchSettings s;
    for (const auto& name : names) {
        SCOPED_TRACE(name.given);
        ASSERT_EQ(parse({"--chip", name.given}, &s), resultOk) << benchError();
        EXPECT_STREQ(s.chipModel, name.model);  // the table's own spelling, for images and labels
        ASSERT_EQ(benchStart(&s), resultOk) << benchError();
        benchStop();
    }
    EXPECT_EQ(parse({"--chip=w25q256"}, &s), resultFailed);
    std::string models;
    for (uint32_t i = 0; i < chipModelCount; ++i) {
        models += std::string(i == 0 ? "" : ", ") + chipModels[i].name;
    }
    EXPECT_EQ(std::string(benchError()), "unknown chip w25q256; the models are " + models);
    EXPECT_EQ(models.rfind("W25X40, W25Q80, MX25L1605, M25P80, W25Q32, MX25L6436, W25Q128, 25LC1024", 0), 0u);
    EXPECT_FALSE(benchUsageHelps()) << "the list says all; the whole usage would bury it";
    EXPECT_EQ(parse({"--chips"}, &s), resultFailed);
    EXPECT_TRUE(benchUsageHelps());
}

// --list-chips: a line per model with its identification answers, in
// columns that line up on every row (the MX25L25645G's longer name pushed
// its row one column to the right).
TEST(BenchOptions, DescribesChips) {
    char line[128];
    ASSERT_TRUE(benchDescribeChip(0, line, sizeof line));
    EXPECT_STREQ(line, "W25X40        512 KiB  RES 12h  REMS EFh 12h        RDID EFh 30h 13h");
    uint32_t count = 0;
    while (benchDescribeChip(count, line, sizeof line)) {
        EXPECT_EQ(std::string(line).find(" KiB  RES "), 17u) << line;
        EXPECT_EQ(std::string(line).find("  RDID "), 50u) << line;
        ++count;
    }
    EXPECT_EQ(count, 11u);
    ASSERT_TRUE(benchDescribeChip(7, line, sizeof line));
    EXPECT_STREQ(line, "25LC1024      128 KiB  RES 29h  REMS not supported  RDID not supported");
    ASSERT_TRUE(benchDescribeChip(9, line, sizeof line));
    EXPECT_STREQ(line, "MX25L25645G 32768 KiB  RES 18h  REMS C2h 18h        RDID C2h 20h 19h");
    ASSERT_TRUE(benchDescribeChip(10, line, sizeof line));
    EXPECT_STREQ(line, "W25Q512JV   65536 KiB  RES 19h  REMS EFh 19h        RDID EFh 40h 20h");
}

// A missing image is created erased, at the model's capacity; an image of
// another size is refused before anything starts.
TEST_F(BenchSessionTest, ImageCreatedAndSizeChecked) {
    std::string image = path("chip.bin");
    ASSERT_EQ(driver::start("25LC1024", 0, 3, image.c_str()), resultOk) << benchError();
    EXPECT_EQ(benchMemory()[0], 0xFF);
    benchStop();
    std::string bytes = fileText(image);
    EXPECT_EQ(bytes, std::string(128 * 1024, '\xFF'));

    EXPECT_EQ(driver::start("W25X40", 0, 3, image.c_str()), resultFailed);
    EXPECT_NE(strstr(benchError(), "holds 131072 bytes"), nullptr) << benchError();
    EXPECT_FALSE(benchRunning());
    EXPECT_EQ(fileText(image).size(), 128u * 1024);  // left as it was

    EXPECT_EQ(driver::start("W25X40", 0, 3, path("no/such/folder.bin").c_str()), resultFailed);
    EXPECT_NE(strstr(benchError(), "cannot open"), nullptr);
}

// A page programmed through the pins is in the image even when the process
// is killed right after, with no chance to flush anything.
TEST_F(BenchSessionTest, ImageSurvivesKill) {
    std::string image = path("chip.bin");
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (driver::start("W25X40", 0, 3, image.c_str()) != resultOk) {
            _exit(3);
        }
        driver::power(true);
        driver::command({0x06});
        driver::program(0x1200, {0x12, 0x34, 0x56});
        driver::waitReady();
        raise(SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    ASSERT_EQ(driver::start("W25X40", 0, 3, image.c_str()), resultOk) << benchError();
    EXPECT_EQ(benchMemory()[0x1200], 0x12);
    EXPECT_EQ(benchMemory()[0x1202], 0x56);
    EXPECT_EQ(benchMemory()[0x1203], 0xFF);
    driver::power(true);
    EXPECT_EQ(driver::read(0x1200, 2), (std::vector<uint8_t>{0x12, 0x34}));
}

// Without an image every session starts erased.
TEST_F(BenchSessionTest, MemoryOnlyForgets) {
    ASSERT_EQ(driver::start("W25X40"), resultOk);
    benchMemory()[9] = 0;
    ASSERT_EQ(driver::start("W25X40"), resultOk);
    EXPECT_EQ(benchMemory()[9], 0xFF);
}

// A bench with the driver's wiring whose trace has the given time unit and
// limit (0: the defaults).
Result startTraced(const std::string& trace, uint32_t unitNs, uint64_t limit = 0, bool realTime = false) {
    BenchSettings settings;
    benchDefaultSettings(&settings);
    settings.tracePath = trace.c_str();
    if (unitNs != 0) {
        settings.traceUnitNs = unitNs;
    }
    if (limit != 0) {
        settings.traceLimit = limit;
    }
    settings.realTime = realTime;
    settings.wiringGiven = true;
    settings.wiring = BenchWiring{{0, 1, 2, 3, 6}, {0, 0, 0, 0, 0}};
    if (benchStart(&settings) != resultOk) {
        return resultFailed;
    }
    portsOpen(driver::base, settings.wiring);
    driver::state = driver::Driver{0, 3, 1};
    driver::put(static_cast<uint8_t>(driver::cs | driver::mosi | driver::sck));
    return resultOk;
}

// One change of the trace: its time stamp and the value lines under it.
struct TraceStep {
    long long time;
    std::string values;  // "0!1#..." in the order written
};

// The body of a trace as its time steps, after $dumpvars; comments skipped.
std::vector<TraceStep> traceSteps(const std::string& text) {
    std::vector<TraceStep> steps;
    std::istringstream lines(text.substr(text.find("$enddefinitions $end\n")));
    std::string line;
    bool inDump = false;
    while (std::getline(lines, line)) {
        if (line == "$dumpvars") {
            inDump = true;
        } else if (line == "$end") {
            inDump = false;
        } else if (!line.empty() && line[0] == '#') {
            steps.push_back({std::stoll(line.substr(1)), ""});
        } else if (!inDump && !line.empty() && line[0] != '$' && !steps.empty()) {
            steps.back().values += line;
        }
    }
    return steps;
}

struct TraceFormat {
    uint32_t unitNs;
    const char* timescale;
    long long settleStamps;  // the 0.5 s settle delay in trace units, at least
};

// The trace: a VCD header with the five signals, then time stamps that only
// rise and values that are only 0 or 1; one RDID cycle shows as two CS
// changes, 32 SCK falls and the ID's MISO bits; at 1 us (the default) as at
// 1 ns.
TEST_F(BenchSessionTest, TraceIsWellFormed) {
    const TraceFormat formats[] = {{0, "$timescale 1 us $end", 500000},
                                   {1, "$timescale 1 ns $end", 500000000}};
    for (const TraceFormat& format : formats) {
        SCOPED_TRACE(format.timescale);
        std::string trace = path("lines.vcd");
        ASSERT_EQ(startTraced(trace, format.unitNs), resultOk) << benchError();
        driver::power(true);
        EXPECT_EQ(driver::command({0x9F}, 3), (std::vector<uint8_t>{0xEF, 0x30, 0x13}));
        benchStop();
        std::string text = fileText(trace);
        size_t end = text.find("$enddefinitions $end\n");
        ASSERT_NE(end, std::string::npos);
        std::string header = text.substr(0, end);
        EXPECT_NE(header.find(format.timescale), std::string::npos);
        for (const char* var : {"$var wire 1 ! SCK $end", "$var wire 1 \" MOSI $end",
                                "$var wire 1 # MISO $end", "$var wire 1 $ CS $end",
                                "$var wire 1 % ENABLE $end"}) {
            EXPECT_NE(header.find(var), std::string::npos) << var;
        }
        std::istringstream lines(text.substr(end + 21));
        std::string line;
        long long lastTime = -1;
        int csChanges = 0, sckFalls = 0, enableChanges = 0;
        std::string miso;
        bool inDump = false;
        while (std::getline(lines, line)) {
            if (line == "$dumpvars") {
                inDump = true;
                continue;
            }
            if (line == "$end") {
                inDump = false;
                continue;
            }
            ASSERT_FALSE(line.empty());
            if (line[0] == '#') {
                long long time = std::stoll(line.substr(1));
                EXPECT_GT(time, lastTime);
                lastTime = time;
                continue;
            }
            ASSERT_EQ(line.size(), 2u) << line;
            ASSERT_TRUE(line[0] == '0' || line[0] == '1') << line;
            if (inDump) {
                continue;
            }
            csChanges += line[1] == '$';
            enableChanges += line[1] == '%';
            sckFalls += line == "0!";
            if (line[1] == '#') {
                miso += line[0];
            }
        }
        EXPECT_EQ(enableChanges, 1);
        EXPECT_EQ(csChanges, 2);
        EXPECT_EQ(sckFalls, 32);
        // EFh 30h 13h as MISO changes: 1110 1111 0011 0000 0001 0011, then released.
        EXPECT_EQ(miso, "01010101");
        // The last time stamp is the end of the session: 0.5 s and the cycle.
        EXPECT_GT(lastTime, format.settleStamps);
    }
}

// A coarse time unit never merges, reorders or shortens what happened: the
// same session traced at 1 us and at 1 ns has the same changes in the same
// groups, and every interval at 1 us is at least as long as at 1 ns, though
// the clock's phases (one input clock, 0.84 us) are shorter than the unit.
TEST_F(BenchSessionTest, CoarseTraceNeverShortensAPhase) {
    std::vector<TraceStep> traces[2];
    const uint32_t units[2] = {1, 1000};
    for (int i = 0; i < 2; ++i) {
        std::string trace = path("phases.vcd");
        ASSERT_EQ(startTraced(trace, units[i]), resultOk) << benchError();
        driver::power(true);
        EXPECT_EQ(driver::command({0x9F}, 3), (std::vector<uint8_t>{0xEF, 0x30, 0x13}));
        driver::state.delay = 3;
        driver::command({0x90, 0, 0, 0}, 2);
        driver::wait(1);
        driver::deselect();
        benchStop();
        traces[i] = traceSteps(fileText(trace));
    }
    const std::vector<TraceStep>& exact = traces[0];
    const std::vector<TraceStep>& coarse = traces[1];
    ASSERT_EQ(exact.size(), coarse.size());
    ASSERT_GT(exact.size(), 100u);
    for (size_t i = 1; i < exact.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(exact[i].values, coarse[i].values);
        long long exactInterval = exact[i].time - exact[i - 1].time;  // ns, each end rounded up
        long long coarseInterval = (coarse[i].time - coarse[i - 1].time) * 1000;
        EXPECT_GT(coarseInterval, 0);
        EXPECT_GE(coarseInterval + 1, exactInterval);
    }
}

// A trace stops at its limit: the file stays within it, says where it was
// cut and ends with the levels the lines were left at.
TEST_F(BenchSessionTest, TraceIsCutAtItsLimit) {
    std::string trace = path("long.vcd");
    const uint64_t limit = 8192;
    ASSERT_EQ(startTraced(trace, 0, limit), resultOk) << benchError();
    driver::power(true);
    for (int i = 0; i < 200; ++i) {
        driver::command({0x05}, 1);
    }
    driver::power(false, 1);
    uint64_t reported = 0;
    EXPECT_TRUE(traceWasCut(&reported));
    EXPECT_EQ(reported, limit);
    std::string levels;
    for (auto [line, code] : {std::pair{lineSck, '!'}, {lineMosi, '"'}, {lineMiso, '#'},
                              {lineCs, '$'}, {lineEnable, '%'}}) {
        levels += std::string(1, static_cast<char>('0' + benchLineLevel(line))) + code + "\n";
    }
    EXPECT_EQ(levels.substr(9), "1$\n0%\n");  // deselected, no power
    benchStop();
    std::string text = fileText(trace);
    EXPECT_LE(text.size(), limit);
    EXPECT_GT(text.size(), limit / 2);
    size_t cut = text.find("$comment trace cut: it reached its limit of 8192 bytes");
    ASSERT_NE(cut, std::string::npos);
    size_t end = text.find("$comment the session ended here", cut);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(text.substr(text.find("$end\n", end) + 5), levels);
    std::vector<TraceStep> steps = traceSteps(text);
    ASSERT_GE(steps.size(), 2u);
    EXPECT_GT(steps.back().time, steps[steps.size() - 2].time);
}

// A trace that cannot take a byte stops the start; one that fails later
// stops tracing and the session goes on.
TEST_F(BenchSessionTest, TraceThatCannotBeWritten) {
    EXPECT_EQ(startTraced("/dev/full", 0), resultFailed);
    EXPECT_NE(strstr(benchError(), "cannot write the trace /dev/full"), nullptr) << benchError();
    EXPECT_FALSE(benchRunning());
}

// The configuration the link code would have read, wired by hand: the
// bench's default lines at the test port, with clock delay delay.
void wireByHand(uint32_t delay) {
    resetConfig();
    PortSettings& port = programmerConfig.port;
    port.portBase = driver::base;
    port.sck = {0, 0};
    port.mosi = {1, 0};
    port.cs = {2, 0};
    port.enable = {3, 0};
    port.miso = {6, 0};
    port.initialByte = 0xFF;
    port.clockDelayUnits = static_cast<uint16_t>(delay);
}

// Catches a real-time wait that ends early. The waits run from the bench's
// stamp of the last access, and may end on their deadline; still, in a
// real-time trace of the program's link code at d = 1, no two changes are
// closer than one input clock (838.1 ns, 839 whole ns). This holds however
// fast or loaded the machine is: being slow only makes phases longer.
TEST_F(BenchSessionTest, RealTimeTraceHasNoPhaseShorterThanTheDelay) {
    wireByHand(1);
    std::string trace = path("real.vcd");
    ASSERT_EQ(startTraced(trace, 1, 0, true), resultOk) << benchError();
    calibrateDelay();
    prepareLines();    // the bit loops follow the wiring just set
    writeLatch(0xFF);  // idle: deselected, clock high
    uint8_t id[3];
    for (int i = 0; i < 50; ++i) {
        selectChip();
        sendByte(0x9F);
        receiveBytes(id, 3);
        deselectChip();
    }
    benchStop();
    std::vector<TraceStep> steps = traceSteps(fileText(trace));
    ASSERT_GT(steps.size(), 50u * 66);
    const long long oneClockNs = 839;  // 10^9 / 1,193,182, rounded up
    long long shortest = steps[1].time - steps[0].time;
    for (size_t i = 1; i < steps.size(); ++i) {
        shortest = std::min(shortest, steps[i].time - steps[i - 1].time);
    }
    EXPECT_GE(shortest, oneClockNs);
}

// A trace that cannot be created stops the start with the reason.
TEST_F(BenchSessionTest, TraceNotCreated) {
    EXPECT_EQ(driver::start("W25X40", 0, 3, nullptr, path("no/trace.vcd").c_str()), resultFailed);
    EXPECT_NE(strstr(benchError(), "cannot create the trace"), nullptr);
    EXPECT_FALSE(benchRunning());
}

struct FileFaultCase {
    uint32_t fault;
    const char* call;
};

// Each file fault makes its call fail; calls are counted per kind.
TEST_F(BenchSessionTest, FileFaultsAndCounters) {
    ASSERT_EQ(driver::start("W25X40"), resultOk);
    std::string name = path("data.bin");
    FileHandle handle;
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint32_t done = 0;
    ASSERT_EQ(fileCreate(name.c_str(), &handle), resultOk);
    EXPECT_EQ(fileWrite(handle, bytes, 16, &done), resultOk);
    EXPECT_EQ(fileSync(handle), resultOk);
    fileClose(handle);
    EXPECT_EQ(benchFileCalls(fileCallCreate), 1u);
    EXPECT_EQ(benchFileCalls(fileCallWrite), 1u);
    EXPECT_EQ(benchFileCalls(fileCallSync), 1u);
    EXPECT_EQ(benchFileCalls(fileCallClose), 1u);

    const FileFaultCase cases[] = {
        {faultCreateFail, "create"},   {faultCreateFail, "temporary"}, {faultOpenFail, "open"},
        {faultReadFail, "read"},       {faultWriteFail, "write"},      {faultRenameFail, "rename"},
        {faultSyncFail, "sync"},       {faultSeekFail, "seek"},        {faultRemoveFail, "remove"},
    };
    for (const FileFaultCase& c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_EQ(fileOpenForReading(name.c_str(), &handle), OpenResult::ok);
        benchArmFault(c.fault);
        bool failed = false;  // the call failed as the armed fault makes it
        uint8_t buffer[16];
        char tempName[256];
        FileHandle other;
        uint64_t position;
        std::string call = c.call;
        if (call == "create") {
            failed = fileCreate(path("new.bin").c_str(), &other) == resultFailed;
        } else if (call == "temporary") {
            failed = fileCreateTemporary(name.c_str(), tempName, sizeof tempName, &other) == resultFailed;
        } else if (call == "open") {
            failed = fileOpenForReading(name.c_str(), &other) == OpenResult::failed;
        } else if (call == "read") {
            failed = fileRead(handle, buffer, 16, &done) == resultFailed;
            EXPECT_EQ(done, 0u);
        } else if (call == "write") {
            failed = fileWrite(handle, bytes, 16, &done) == resultFailed;
        } else if (call == "rename") {
            failed = fileRename(name.c_str(), path("renamed.bin").c_str()) == RenameResult::failed;
        } else if (call == "sync") {
            failed = fileSync(handle) == resultFailed;
        } else if (call == "seek") {
            failed = fileSeek(handle, 0, seekFromEnd, &position) == resultFailed;
        } else {
            failed = fileRemove(name.c_str()) == resultFailed;
        }
        benchDisarmFaults();
        fileClose(handle);
        EXPECT_TRUE(failed);
    }
    struct stat info;
    EXPECT_EQ(stat(name.c_str(), &info), 0);  // neither renamed nor removed
    EXPECT_NE(stat(path("new.bin").c_str(), &info), 0);

    // The configuration file is spared, so the program still starts.
    std::string config = path("spicfg.txt");
    ASSERT_EQ(rename(name.c_str(), config.c_str()), 0);
    benchArmFault(faultOpenFail | faultReadFail);
    ASSERT_EQ(fileOpenForReading(config.c_str(), &handle), OpenResult::ok);
    uint8_t buffer[16];
    EXPECT_EQ(fileRead(handle, buffer, 16, &done), resultOk);
    EXPECT_EQ(done, 16u);
    fileClose(handle);
    ASSERT_EQ(fileOpenForReading(config.c_str(), &handle), OpenResult::ok);
    fileClose(handle);
}

// Disk full: the writes fit up to the limit, the one that passes it writes
// what fits and fails.
TEST_F(BenchSessionTest, DiskFull) {
    ASSERT_EQ(driver::start("W25X40"), resultOk);
    std::string name = path("full.bin");
    FileHandle handle;
    ASSERT_EQ(fileCreate(name.c_str(), &handle), resultOk);
    benchArmFault(faultDiskFull);
    benchSetDiskLimit(20);
    uint8_t bytes[16] = {};
    uint32_t done = 0;
    EXPECT_EQ(fileWrite(handle, bytes, 16, &done), resultOk);
    EXPECT_EQ(done, 16u);
    EXPECT_EQ(fileWrite(handle, bytes, 16, &done), resultFailed);
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(fileWrite(handle, bytes, 1, &done), resultFailed);
    EXPECT_EQ(done, 0u);
    fileClose(handle);
    EXPECT_EQ(fileText(name).size(), 20u);
    EXPECT_EQ(benchBytesWritten(), 20u);
}

// Virtual time moves only by the waits, exactly; real time at least by them.
TEST_F(BenchSessionTest, VirtualAndRealTime) {
    ASSERT_EQ(driver::start("W25X40"), resultOk);
    EXPECT_EQ(benchNow(), 0u);
    timingWait(1234);
    writePort(driver::base, 0);
    readPort(driver::base + 1);
    EXPECT_EQ(benchNow(), 1234u);
    EXPECT_EQ(timingNow(), 1234u);

    BenchSettings settings;
    benchDefaultSettings(&settings);
    settings.realTime = true;
    ASSERT_EQ(benchStart(&settings), resultOk);
    uint64_t before = benchNow();
    timingWait(1193);  // 1 ms
    EXPECT_GE(benchNow() - before, 1193u);
}

// Catches a real-time bench that spins through long waits, or sleeps
// through short ones: a wait of a millisecond or more, and a status poll
// while the chip erases, sleep for most of their length; a wait shorter
// than a millisecond and polls while the chip has less than that to go do
// not sleep. Either way no wait is cut short.
TEST_F(BenchSessionTest, RealTimeSleepsThroughLongWaitsOnly) {
    wireByHand(1);
    BenchSettings settings;
    benchDefaultSettings(&settings);
    settings.chipModel = "W25Q80";  // 4 KiB sector erase: 30 ms
    settings.realTime = true;
    settings.wiringGiven = true;
    settings.wiring = BenchWiring{{0, 1, 2, 3, 6}, {0, 0, 0, 0, 0}};
    ASSERT_EQ(benchStart(&settings), resultOk) << benchError();
    calibrateDelay();
    ASSERT_EQ(portsOpen(driver::base, settings.wiring), resultOk);
    prepareLines();
    writeLatch(0xFF);  // powered, deselected, clock high

    uint64_t before = benchNow();
    timingWait(1193 / 2);
    EXPECT_EQ(benchSleptNs(), 0u) << "half a millisecond slept";
    EXPECT_GE(benchNow() - before, 1193u / 2);
    before = benchNow();
    timingWait(1193 * 12);  // also the chip's power-up time before a write
    EXPECT_GE(benchSleptNs(), 11000000u);
    EXPECT_GE(benchNow() - before, 1193u * 12);

    selectChip();
    sendByte(0x06);  // WREN
    deselectChip();
    uint64_t slept = benchSleptNs();
    before = benchNow();
    const uint8_t erase[] = {0x20, 0x00, 0x10, 0x00};  // SE at 1000h
    selectChip();
    sendBytes(erase, 4);
    deselectChip();  // its guard delay after CS rises sleeps already
    selectChip();
    sendByte(0x05);  // RDSR
    uint32_t polls = 0;
    while ((receiveByte() & 0x01) != 0) {
        ++polls;
    }
    deselectChip();
    const uint64_t eraseClocks = 30 * 1193;
    EXPECT_GE(benchNow() - before, eraseClocks);
    // Most of the erase slept: a wake-up that comes late on a loaded machine
    // leaves less of it to sleep, so the bound is half, not all of it.
    EXPECT_GE(benchSleptNs() - slept, 15000000u) << "the erase spun";
    EXPECT_LT(polls, 2000u) << "each status byte takes 13.4 us spun: the erase spun";
    EXPECT_EQ(benchMemory()[0x1000], 0xFF);
    EXPECT_EQ(benchViolationCount(), 0u) << benchViolation(0);

    // A page program (0.7 ms) is polled without a sleep.
    selectChip();
    sendByte(0x06);
    deselectChip();
    const uint8_t program[] = {0x02, 0x00, 0x10, 0x00, 0x5A};
    slept = benchSleptNs();
    selectChip();
    sendBytes(program, 5);
    deselectChip();
    selectChip();
    sendByte(0x05);
    while ((receiveByte() & 0x01) != 0) {
    }
    deselectChip();
    EXPECT_EQ(benchSleptNs(), slept);
    EXPECT_EQ(benchMemory()[0x1000], 0x5A);
    benchStop();
}

// Ports other than the data and status register take no writes and read FFh;
// unused data bits stay as written; the status bits without MISO read 1.
TEST_F(BenchSessionTest, PortAddresses) {
    ASSERT_EQ(driver::start("W25X40"), resultOk);
    writePort(driver::base + 2, 0x00);
    EXPECT_EQ(readPort(driver::base + 2), 0xFF);
    EXPECT_EQ(readPort(0x80), 0xFF);
    writePort(driver::base, 0xF4);
    EXPECT_EQ(readPort(driver::base), 0xF4);
    EXPECT_EQ(readPort(driver::base + 1), 0xFF);
    EXPECT_FALSE(benchPowered());
    EXPECT_EQ(benchAccessCount(), 7u);
}

}  // namespace
