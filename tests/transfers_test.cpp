#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/bench/bench.h"
#include "platform/linux/posix/posix_files.h"
#include "session.h"

namespace {

const KeyPress esc = {scanEscape, 0x1B};

const std::string w25x40 = recognized("12", "512K");

std::string chipBytes(uint32_t from, uint32_t count) {
    return std::string(reinterpret_cast<const char*>(benchMemory()) + from, count);
}

class Transfers : public BenchSession {};

}  // namespace

// The whole cycle a user goes through, with every text byte for byte:
// erase, blank check, write, verify, read back.
TEST_F(Transfers, RoundTripOnFlashAndEeprom) {
    struct Case {
        const char* model;
        const char* id;
        const char* label;
        uint32_t pages;
    } cases[] = {{"W25X40", "12", "512K", 2048}, {"25LC1024", "29", "128K", 512}};
    writeConfig(configWithEeprom());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        startBench(c.model);
        memset(benchMemory(), 0x5A, benchMemorySize());
        const std::string image = randomBytes(c.pages * 256, c.pages);
        writeFile("image.bin", image);
        const std::string recognition = recognized(c.id, c.label);

        EXPECT_EQ(run("7yxq").output,
                  startupText() + "Erase entire EEPROM? Press Y to confirm..\n\r\n\r" +
                      "Erasing entire EEPROM - Please wait, may take a while!" +
                      "\n\r\n\rErase operation complete." + pressAKey + menuScreen());
        EXPECT_EQ(run("8xq").output, startupText() + recognition + blankHead +
                                         progress(1, c.pages) + "\rConfirmed: EEPROM is erased" +
                                         pressAKey + menuScreen());
        EXPECT_EQ(run("5yimage.bin\rxq").output,
                  startupText() + writeHead(recognition, "image.bin") + "\n\r\n\rWriting..\n\r\n\r" +
                      progress(1, c.pages) + "\rWrite complete.        " + pressAKey +
                      menuScreen());
        EXPECT_EQ(chipBytes(0, c.pages * 256), image);
        EXPECT_EQ(run("6image.bin\rxq").output,
                  startupText() + verifyHead(recognition, "image.bin") +
                      "\n\r\n\rVerifying....\n\r\n\r" + progress(1, c.pages - 1) +
                      "\rVerified OK            " + pressAKey + menuScreen());
        EXPECT_EQ(run("4back.bin\rxq").output,
                  startupText() + readHead(recognition, "back.bin") + progress(1, c.pages) +
                      "\rRead complete. Data saved." + pressAKey + menuScreen());
        EXPECT_EQ(readFile("back.bin"), image);
        EXPECT_EQ(benchViolationCount(), 0u) << benchViolation(0);
        benchStop();
    }
}

// Capacity 0000h in the table means 65,536 pages: the whole 16 MiB image
// is written, verified and read, not refused as too large. A test each, so
// that the three 16 MiB transfers run side by side.
class SixteenMegabyteChip : public Transfers {
protected:
    void SetUp() override {
        Transfers::SetUp();
        startBench("W25Q128");
        image = randomBytes(16u << 20, 128);
    }
    std::string image;
};

TEST_F(SixteenMegabyteChip, WithCapacityZeroIsWritten) {
    writeFile("image.bin", image);
    SessionResult result = run("5yimage.bin\rxq");
    EXPECT_NE(result.output.find("\rAddr: 00FFFF00h\rAddr: 00000000h\rWrite complete.        "),
              std::string::npos);
    EXPECT_TRUE(chipBytes(0, benchMemorySize()) == image);
    EXPECT_EQ(benchFileCalls(fileCallRead), 1u + 512u);  // spicfg.txt, then the 32 KiB blocks
}

TEST_F(SixteenMegabyteChip, WithCapacityZeroIsVerified) {
    writeFile("image.bin", image);
    memcpy(benchMemory(), image.data(), image.size());
    SessionResult result = run("6image.bin\rxq");
    EXPECT_NE(result.output.find("\rAddr: 00FFFF00h\rVerified OK            "), std::string::npos);
    EXPECT_EQ(benchFileCalls(fileCallRead), 1u + 512u);
}

TEST_F(SixteenMegabyteChip, WithCapacityZeroIsRead) {
    memcpy(benchMemory(), image.data(), image.size());
    SessionResult result = run("4back.bin\rxq");
    EXPECT_NE(result.output.find("\rAddr: 00000000h\rRead complete. Data saved."),
              std::string::npos);
    EXPECT_TRUE(readFile("back.bin") == image);
    EXPECT_EQ(benchFileCalls(fileCallWrite), 512u);  // one call per 32 KiB block
}

// Whole pages only: the last page is padded with FFh, pages behind it are
// not touched, and the file moves in 32 KiB blocks.
TEST_F(Transfers, FileSizesProgramWholePagesAndReadWholeBlocks) {
    struct Case {
        uint32_t size;
        uint32_t pages;
        uint32_t blockReads;
    } cases[] = {{1, 1, 1},       {256, 1, 1},     {257, 2, 1},       {300, 2, 1},
                 {32768, 128, 1}, {32769, 129, 2}, {131072, 512, 4}};
    writeConfig(configWithEeprom());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        startBench("25LC1024");
        memset(benchMemory(), 0x00, benchMemorySize());
        const std::string image = randomBytes(c.size, c.size);
        writeFile("image.bin", image);
        SessionResult result = run("5yimage.bin\rx6image.bin\rxq");
        EXPECT_NE(result.output.find("\rWrite complete.        "), std::string::npos);
        EXPECT_NE(result.output.find("\rVerified OK            "), std::string::npos);
        EXPECT_EQ(benchCommandCount(0x02), c.pages);
        EXPECT_EQ(chipBytes(0, c.size), image);
        EXPECT_EQ(chipBytes(c.size, c.pages * 256 - c.size),
                  std::string(c.pages * 256 - c.size, '\xFF'));
        if (c.pages < 512) {
            EXPECT_EQ(benchMemory()[c.pages * 256], 0x00);
        }
        EXPECT_EQ(benchFileCalls(fileCallRead), 1 + 2 * c.blockReads);  // spicfg.txt, then blocks
        benchStop();
    }
}

// Verify compares only the file's bytes: a 300-byte file ignores the chip
// from address 300 on, and a one-page file shows no progress line.
TEST_F(Transfers, VerifyStopsAtTheEndOfTheFile) {
    startBench();
    const std::string image = randomBytes(300, 3);
    memcpy(benchMemory(), image.data(), image.size());
    benchMemory()[300] = 0x00;
    writeFile("image.bin", image);
    EXPECT_EQ(run("6image.bin\rxq").output,
              startupText() + verifyHead(w25x40, "image.bin") + "\n\r\n\rVerifying....\n\r\n\r" +
                  progress(1, 1) + "\rVerified OK            " + pressAKey + menuScreen());
    writeFile("one.bin", image.substr(0, 200));
    EXPECT_EQ(run("6one.bin\rxq").output,
              startupText() + verifyHead(w25x40, "one.bin") + "\n\r\n\rVerifying....\n\r\n\r" +
                  "\rVerified OK            " + pressAKey + menuScreen());
}

TEST_F(Transfers, SourceFileOneByteLargerThanChipIsRefused) {
    startBench();
    writeFile("big.bin", std::string(2048 * 256 + 1, '\0'));
    EXPECT_EQ(run("5ybig.bin\rx6big.bin\rxq").output,
              startupText() + writeHead(w25x40, "big.bin") +
                  "\n\r\n\rERROR: Source file is larger than EEPROM's capacity!\n\r" + pressAKey +
                  menuScreen() + verifyHead(w25x40, "big.bin") +
                  "\n\r\n\rERROR: Source file is larger than EEPROM's capacity!\n\r" + pressAKey +
                  menuScreen());
    EXPECT_EQ(benchCommandCount(0x02), 0u);
    EXPECT_EQ(benchCommandCount(0x03), 0u);
}

// An empty file is refused as empty, not as larger than the chip.
TEST_F(Transfers, EmptySourceFileIsRefusedAsEmpty) {
    startBench();
    writeFile("empty.bin", "");
    EXPECT_EQ(run("5yempty.bin\rxq").output,
              startupText() + writeHead(w25x40, "empty.bin") +
                  "\n\r\n\rERROR: Source file is empty!\n\r" + pressAKey + menuScreen());
    EXPECT_EQ(benchCommandCount(0x06), 0u);
}

TEST_F(Transfers, VerifyReportsTheFirstDifferingAddress) {
    startBench();
    const std::string image = randomBytes(2048 * 256, 9);
    memcpy(benchMemory(), image.data(), image.size());
    writeFile("image.bin", image);
    benchMemory()[0] ^= 0x01;
    // At address 0 the text stands alone at the start of its line.
    EXPECT_EQ(run("6image.bin\rxq").output,
              startupText() + verifyHead(w25x40, "image.bin") + "\n\r\n\rVerifying....\n\r\n\r" +
                  "Verify failed at address:00000000h" + pressAKey + menuScreen());
    benchMemory()[0] ^= 0x01;
    benchMemory()[0x1234] ^= 0x80;
    benchMemory()[0x1300] ^= 0x80;
    // Further on, it follows the progress line's closing h.
    EXPECT_EQ(run("6image.bin\rxq").output,
              startupText() + verifyHead(w25x40, "image.bin") + "\n\r\n\rVerifying....\n\r\n\r" +
                  progress(1, 0x12) + "Verify failed at address:00001234h" + pressAKey +
                  menuScreen());
}

TEST_F(Transfers, BlankCheckReportsTheFirstByteThatIsNotFF) {
    struct Case {
        uint32_t address;
        std::string shown;
    } cases[] = {{0, ""}, {0x1FF, progress(1, 1)}};
    for (const Case& c : cases) {
        startBench();
        benchMemory()[c.address] = 0xFE;
        char failed[48];
        snprintf(failed, sizeof failed, "\rFailed! Address:%08Xh is not FFh", c.address);
        EXPECT_EQ(run("8xq").output,
                  startupText() + w25x40 + blankHead + c.shown + failed + pressAKey + menuScreen());
        benchStop();
    }
}

// Esc during a transfer aborts after the page it came in; an earlier file
// with the typed name is left as it was and no half-made file remains.
TEST_F(Transfers, EscDuringEachTransferAborts) {
    startBench();
    const std::string earlier = "the only backup";
    writeFile("saved.bin", earlier);
    const std::string image = randomBytes(2048 * 256, 4);
    writeFile("image.bin", image);
    const std::string listing = folderListing();
    struct Case {
        const char* keys;
        std::string head;
    } cases[] = {
        {"4saved.bin\r", readHead(w25x40, "saved.bin")},
        {"8", w25x40 + blankHead},
        {"5yimage.bin\r", writeHead(w25x40, "image.bin") + "\n\r\n\rWriting..\n\r\n\r"},
        {"6image.bin\r", verifyHead(w25x40, "image.bin") + "\n\r\n\rVerifying....\n\r\n\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        keyboardArmLateKey(3, esc);
        // The Esc is taken by the frame; one more key returns to the menu.
        EXPECT_EQ(run(std::string(c.keys) + "xq").output,
                  startupText() + c.head + progress(1, 3) + aborted + menuScreen());
        EXPECT_EQ(readFile("saved.bin"), earlier);
        EXPECT_EQ(folderListing(), listing);
    }
    EXPECT_EQ(benchCommandCount(0x02), 3u);
    EXPECT_EQ(chipBytes(0, 3 * 256), image.substr(0, 3 * 256));
    EXPECT_EQ(chipBytes(3 * 256, 256), std::string(256, '\xFF'));
}

// An Esc waiting when the last page is done aborts instead of completing.
TEST_F(Transfers, EscWaitingAtTheLastPageAbortsInsteadOfCompleting) {
    const std::string config = exampleConfig();
    std::string onePage = config;
    onePage.replace(onePage.find("$12 $0800"), 9, "$12 $0001");
    writeConfig(onePage);
    startBench();
    writeFile("page.bin", std::string(256, '\x11'));
    const std::string recognition = recognized("12", "512K");
    struct Case {
        const char* keys;
        std::string head;
    } cases[] = {
        {"4new.bin\r", readHead(recognition, "new.bin")},
        {"8", recognition + blankHead},
        {"5ypage.bin\r", writeHead(recognition, "page.bin") + "\n\r\n\rWriting..\n\r\n\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        keyboardArmLateKey(1, esc);
        EXPECT_EQ(run(std::string(c.keys) + "xq").output,
                  startupText() + c.head + progress(1, 1) + aborted + menuScreen());
    }
    EXPECT_FALSE(fileExists("new.bin"));
    EXPECT_EQ(benchMemory()[0], 0x11);
}

// Protection bits make a chip ignore page programs and erases; the write
// and the erase must refuse such a chip instead of reporting success. Bit 5
// counts everywhere (BP3 on some parts, TB on others); bits 6 and 7 protect
// no memory on their own.
TEST_F(Transfers, WriteAndEraseRefuseAChipWithProtectionBitsSet) {
    struct Case {
        const char* model;
        const char* id;
        const char* label;
        uint8_t status;
        bool refused;
    } cases[] = {
        {"W25X40", "12", "512K", 0x04, true},     // BP0: the top eighth only
        {"W25X40", "12", "512K", 0x1C, true},     // BP0-BP2: everything
        {"W25X40", "12", "512K", 0x20, true},     // TB alone: read as BP3 would be
        {"MX25L1605", "14", "2M", 0x20, true},    // BP3 alone
        {"MX25L1605", "14", "2M", 0x3C, true},
        {"25LC1024", "29", "128K", 0x0C, true},   // BP0, BP1
        {"W25X40", "12", "512K", 0x80, false},    // SRWD alone
        {"W25Q80", "13", "1M", 0x40, false},      // SEC alone
        {"25LC1024", "29", "128K", 0x80, false},  // WPEN alone
    };
    writeConfig(configWithEeprom());
    const std::string image = randomBytes(2 * 256, 9);
    writeFile("image.bin", image);
    const std::string eraseHead = "Erase entire EEPROM? Press Y to confirm..\n\r\n\r";
    for (const Case& c : cases) {
        char status[3];
        snprintf(status, sizeof status, "%02X", c.status);
        SCOPED_TRACE(std::string(c.model) + " status " + status);
        startBench(c.model);
        memset(benchMemory(), 0x5A, benchMemorySize());
        benchSetStatusRegister(c.status);
        const std::string recognition = recognized(c.id, c.label);
        const std::string refusal = std::string("\n\r\n\rERROR! EEPROM is write-protected, status register: ") +
                                    status +
                                    "\n\rClear the protection bits with key 0 (value 00), then try again.\n\r";
        if (c.refused) {
            EXPECT_EQ(run("5yxq").output, startupText() +
                                              "Write file to EEPROM? Press Y to confirm..\n\r\n\r" +
                                              recognition + refusal + pressAKey + menuScreen());
            EXPECT_EQ(run("7yxq").output,
                      startupText() + eraseHead + refusal + pressAKey + menuScreen());
            EXPECT_EQ(benchCommandCount(0x06), 0u);
            EXPECT_EQ(chipBytes(0, benchMemorySize()), std::string(benchMemorySize(), '\x5A'));
        } else {
            EXPECT_EQ(run("7yxq").output, startupText() + eraseHead +
                                              "Erasing entire EEPROM - Please wait, may take a while!" +
                                              "\n\r\n\rErase operation complete." + pressAKey +
                                              menuScreen());
            EXPECT_EQ(run("5yimage.bin\rxq").output,
                      startupText() + writeHead(recognition, "image.bin") +
                          "\n\r\n\rWriting..\n\r\n\r" + progress(1, 2) +
                          "\rWrite complete.        " + pressAKey + menuScreen());
            EXPECT_EQ(chipBytes(0, 2 * 256), image);
        }
        benchStop();
    }
}

// A chip that does not answer reads FFh: every protection bit "set". The
// erase must say that nothing answered, not send the user to key 0.
TEST_F(Transfers, EraseOfAChipThatDoesNotAnswerSaysSo) {
    for (uint32_t fault : {faultAbsent, faultPoweredDown}) {
        SCOPED_TRACE(fault == faultAbsent ? "absent" : "powered down");
        startBench("W25X40", fault);
        EXPECT_EQ(run("7yxq").output,
                  startupText() + "Erase entire EEPROM? Press Y to confirm..\n\r\n\r" +
                      "\n\r\n\rERROR! No answer from the EEPROM (status register reads FF)."
                      "\n\rCheck the chip in its socket and the adapter's cable and power.\n\r" +
                      pressAKey + menuScreen());
        EXPECT_EQ(benchCommandCount(0x06), 0u);
        benchStop();
    }
}

// Catches the README's advice going wrong on the bench: a chip left in deep
// power-down does not answer the erase (key 7), key 1 wakes it, and the
// erase that follows finds it awake, as a real chip stays released until it
// is told to power down again.
TEST_F(Transfers, KeyOneWakesAChipLeftInDeepPowerDown) {
    startBench("W25X40", faultPoweredDown);
    benchMemory()[0x100] = 0x00;
    std::string output = run("7yx1x7yxq").output;
    size_t noAnswer = output.find("ERROR! No answer from the EEPROM");
    size_t signature = output.find("EEPROM ID byte(s): 12 ");
    size_t erased = output.find("Erase operation complete.");
    EXPECT_NE(noAnswer, std::string::npos) << output;
    EXPECT_NE(signature, std::string::npos) << output;
    EXPECT_NE(erased, std::string::npos) << output;
    EXPECT_TRUE(noAnswer < signature && signature < erased) << output;
    EXPECT_EQ(benchMemory()[0x100], 0xFF);
    benchStop();
}

TEST_F(Transfers, ChipNotInTableAsksForNoFileAndTouchesNothing) {
    std::string config = exampleConfig();
    config.replace(config.find("$12 $0800"), 3, "$62");
    writeConfig(config);
    startBench();
    const std::string listing = folderListing();
    const std::string notRecognized = "EEPROM ID byte(s): 12 - Not recognized by config file\n\r";
    EXPECT_EQ(run("4x5yx6x8xq").output,
              startupText() + "\n\rRead EEPROM data..\n\r\n\r" + notRecognized + pressAKey +
                  menuScreen() + "Write file to EEPROM? Press Y to confirm..\n\r\n\r" +
                  notRecognized + pressAKey + menuScreen() + "\n\rVerify EEPROM data..\n\r\n\r" +
                  notRecognized + pressAKey + menuScreen() + notRecognized + pressAKey +
                  menuScreen());
    EXPECT_EQ(folderListing(), listing);
    EXPECT_EQ(benchCommandCount(0x03), 0u);
    // The erase needs no recognition.
    EXPECT_NE(run("7yxq").output.find("Erase operation complete."), std::string::npos);
}

TEST_F(Transfers, FirstOfTwoEntriesForOneSignatureCounts) {
    std::string config = exampleConfig();
    config.insert(config.find("$12 $0800"), "$12 $0001 \"tiny\"\n");
    writeConfig(config);
    startBench();
    EXPECT_EQ(run("8xq").output, startupText() + recognized("12", "tiny") + blankHead +
                                     progress(1, 1) + "\rConfirmed: EEPROM is erased" + pressAKey +
                                     menuScreen());
}

TEST_F(Transfers, FileNameTheFileSystemRefuses) {
    startBench();
    const std::string listing = folderListing();
    EXPECT_EQ(run("4no/such/f\rx5yno/such/f\rxq").output,
              startupText() + readHead(w25x40, "no/such/f") + fileError + pressAKey +
                  menuScreen() + writeHead(w25x40, "no/such/f") + fileError + pressAKey +
                  menuScreen());
    EXPECT_EQ(folderListing(), listing);
}

// A write that fails in the middle of a read (a full disk) leaves the earlier
// file as it was and no temporary file behind.
TEST_F(Transfers, FailingWritesDuringReadKeepTheEarlierFile) {
    struct Case {
        uint32_t fault;
        uint32_t pagesShown;
    } cases[] = {{faultDiskFull, 256}, {faultWriteFail, 128}, {faultSyncFail, 2048},
                 {faultRenameFail, 2048}, {faultCreateFail, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        startBench();
        writeFile("saved.bin", "earlier image");
        const std::string listing = folderListing();
        benchSetDiskLimit(40000);
        benchArmFault(c.fault);
        EXPECT_EQ(run("4saved.bin\rxq").output, startupText() + readHead(w25x40, "saved.bin") +
                                                  progress(1, c.pagesShown) + fileError +
                                                  pressAKey + menuScreen());
        benchDisarmFaults();
        EXPECT_EQ(readFile("saved.bin"), "earlier image");
        EXPECT_EQ(folderListing(), listing);
        benchStop();
    }
}

// A read into a file of two names whose copy in place stops part-way (a
// disk error after the room was made sure of). Catches the failure shown as
// "Read complete.", the typed name then renamed apart from the other, and
// the only whole image removed with the temporary file: it is kept, and
// standard error names it.
TEST_F(Transfers, ReadWhoseCopyIntoAFileOfTwoNamesStopsKeepsTheImage) {
    startBench();
    const std::string image = randomBytes(2048 * 256, 16);
    memcpy(benchMemory(), image.data(), image.size());
    writeFile("a.bin", "earlier image");
    ASSERT_EQ(link((folder + "/a.bin").c_str(), (folder + "/b.bin").c_str()), 0);
    posixArmCopyCut(40000);
    testing::internal::CaptureStderr();
    const std::string output = run("4a.bin\rxq").output;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(output, startupText() + readHead(w25x40, "a.bin") + progress(1, 2048) + fileError +
                          pressAKey + menuScreen());
    std::string kept;
    for (size_t at = 0, end; (end = folderListing().find('\n', at)) != std::string::npos;
         at = end + 1) {
        std::string name = folderListing().substr(at, end - at);
        if (name.rfind(".a.bin.", 0) == 0) {
            kept = name;
        }
    }
    ASSERT_FALSE(kept.empty()) << folderListing();
    EXPECT_TRUE(readFile(kept) == image) << "the kept file is not the whole image";
    EXPECT_NE(said.find("kept in " + kept), std::string::npos) << said;
    struct stat a;
    struct stat b;
    ASSERT_EQ(stat((folder + "/a.bin").c_str(), &a), 0);
    ASSERT_EQ(stat((folder + "/b.bin").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << "the two names were split";
}

// A block the file system fails to read, or a file it cannot measure, is
// never programmed or compared.
TEST_F(Transfers, SourceFileErrorsEndWithFileError) {
    for (uint32_t fault : {faultReadFail, faultSeekFail}) {
        SCOPED_TRACE(fault);
        startBench();
        writeFile("image.bin", randomBytes(4096, 1));
        benchArmFault(fault);
        const std::string afterOpen = fault == faultReadFail ? "\n\r\n\rWriting..\n\r\n\r" : "";
        const std::string afterOpenVerify =
            fault == faultReadFail ? "\n\r\n\rVerifying....\n\r\n\r" : "";
        EXPECT_EQ(run("5yimage.bin\rx6image.bin\rxq").output,
                  startupText() + writeHead(w25x40, "image.bin") + afterOpen + fileError +
                      pressAKey + menuScreen() + verifyHead(w25x40, "image.bin") + afterOpenVerify +
                      fileError + pressAKey + menuScreen());
        EXPECT_EQ(benchCommandCount(0x02), 0u);
        EXPECT_EQ(benchCommandCount(0x03), 0u);
        EXPECT_EQ(benchFileCalls(fileCallOpen), benchFileCalls(fileCallClose));
        benchStop();
        benchDisarmFaults();
    }
}

TEST_F(Transfers, ChipThatStaysBusyTimesOutTheWrite) {
    startBench("W25X40", faultStuckBusy);
    writeFile("image.bin", randomBytes(4096, 2));
    EXPECT_EQ(run("5yimage.bin\rxq").output,
              startupText() + writeHead(w25x40, "image.bin") + "\n\r\n\rWriting..\n\r\n\r" +
                  timedOut + pressAKey + menuScreen());
    EXPECT_EQ(benchCommandCount(0x02), 1u);
    EXPECT_EQ(benchFileCalls(fileCallOpen), benchFileCalls(fileCallClose));
}

// Nothing is allocated while the program runs, transfers included.
TEST_F(Transfers, NothingIsAllocatedDuringTransfers) {
    startBench();
    writeFile("image.bin", randomBytes(2048 * 256, 5));
    consoleReserve(4 << 20);
    SessionResult result = run("5yimage.bin\rx6image.bin\rx4back.bin\rx8xq");
    EXPECT_EQ(lastSessionAllocations(), 0u);
    EXPECT_NE(result.output.find("Verified OK"), std::string::npos);
}

// A chip that never finishes its erase is given up after the time bound,
// by elapsed time whatever the clock delay: at 7FFFh a status read alone
// takes 0.44 s, so counting reads overshoots the bound and leaves Esc
// unseen for minutes. Esc ends the wait with a text of its own (nothing
// timed out) and is not then taken for the frame's key.
TEST_F(Transfers, EraseWaitIsBoundedByTimeAndEndsOnEsc) {
    powerCutsExpected = true;  // Esc gives the wait for the erase up
    const std::string erasing = "Erase entire EEPROM? Press Y to confirm..\n\r\n\r"
                                "Erasing entire EEPROM - Please wait, may take a while!";
    const std::string interrupted =
        "\n\r\n\rErase interrupted by Esc - the EEPROM may be only partly erased!\n\r";
    const uint64_t second = 1193182;
    std::string slowClock = exampleConfig();
    slowClock.replace(slowClock.find("&$0002"), 6, "&$7FFF");

    for (const bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "clock delay 7FFFh" : "clock delay 0002h");
        writeConfig(slow ? slowClock : exampleConfig());
        // The length of a session whose erase wait ends at the n-th look at
        // the keyboard; the rest of the session is the same in every run.
        auto escAtLook = [&](uint32_t look) {
            startBench("W25X40", faultStuckBusy);
            keyboardArmLateKey(look, esc);
            uint64_t start = benchNow();
            EXPECT_EQ(run("7yxq").output,
                      startupText() + erasing + interrupted + pressAKey + menuScreen());
            EXPECT_EQ(keyboardKeysLeft(), 0u);
            uint64_t length = benchNow() - start;
            benchStop();
            return length;
        };
        const uint64_t firstLook = escAtLook(1);
        const uint64_t secondLook = escAtLook(2);
        EXPECT_LT(secondLook - firstLook, second);  // Esc is seen within a second
        EXPECT_GE(secondLook - firstLook, second / 20);  // not a system call per status read

        startBench("W25X40", faultStuckBusy);
        uint64_t start = benchNow();
        EXPECT_EQ(run("7yxq").output,
                  startupText() + erasing + timedOut + pressAKey + menuScreen());
        const uint64_t timedOutLength = benchNow() - start;
        benchStop();
        EXPECT_GE(timedOutLength, 400 * second);
        // The wait itself: from its start to the bound, and at most one
        // status read (0.44 s at 7FFFh) beyond it.
        EXPECT_GE(timedOutLength - firstLook, 399 * second);
        EXPECT_LT(timedOutLength - firstLook, 401 * second);
    }
}
