#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/native/ports_lookup.h"

namespace {

// A throw-away root holding a /proc/sys/dev/parport and a /dev of its own.
class FixtureRoot : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pagewright-ports-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        makeFolder("/proc");
        makeFolder("/proc/sys");
        makeFolder("/proc/sys/dev");
        makeFolder("/proc/sys/dev/parport");
        makeFolder("/dev");
    }
    void TearDown() override {
        std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    void makeFolder(const std::string& path) {
        ASSERT_EQ(mkdir((root + path).c_str(), 0755), 0) << path;
    }
    void writeFile(const std::string& path, const std::string& text) {
        FILE* file = fopen((root + path).c_str(), "w");
        ASSERT_NE(file, nullptr) << path;
        fputs(text.c_str(), file);
        fclose(file);
    }
    // A port entry as the kernel lists it: "base\tbase-hi\n", in decimal.
    void addPort(int n, const std::string& baseAddr) {
        std::string folder = "/proc/sys/dev/parport/parport" + std::to_string(n);
        makeFolder(folder);
        writeFile(folder + "/base-addr", baseAddr);
    }
    int32_t find(uint16_t base) {
        return ppdevFindPort(root.c_str(), base, seen, sizeof seen);
    }
    std::string open(uint16_t base) {
        char reason[384];
        int fd = ppdevOpen(root.c_str(), base, reason, sizeof reason);
        EXPECT_LT(fd, 0) << "a fixture file cannot be claimed as a port";
        return reason;
    }
    std::string root;
    char seen[256];
};

// Catches reading the base as hex, or stopping at the first entry.
TEST_F(FixtureRoot, FindsThePortWhoseBaseMatches) {
    addPort(0, "632\t1656\n");  // 0278h
    addPort(1, "888\t1912\n");  // 0378h
    EXPECT_EQ(find(0x378), 1);
    EXPECT_STREQ(seen, "parport0 at 0278h, parport1 at 0378h");
}

// Catches a wrong match when no base is equal, and a silent message.
TEST_F(FixtureRoot, NoMatchingPortSaysWhatTheKernelLists) {
    addPort(0, "632\t1656\n");
    EXPECT_EQ(find(0x378), -1);
    EXPECT_EQ(open(0x378), "no /dev/parportN has base 0378h; the kernel lists parport0 at 0278h");
}

TEST_F(FixtureRoot, NoPortAtAllSaysSo) {
    EXPECT_EQ(find(0x378), -1);
    EXPECT_EQ(open(0x378),
              "no /dev/parportN has base 0378h; the kernel lists no parallel port"
              " (are the parport_pc and ppdev modules loaded?)");
}

// Catches a USB printer cable taken for a missing port without a word on why
// it cannot serve.
TEST_F(FixtureRoot, OnlyAUsbPrinterSaysItCannotDriveLines) {
    makeFolder("/dev/usb");
    writeFile("/dev/usb/lp1", "");
    EXPECT_EQ(open(0x378),
              "no /dev/parportN has base 0378h; the kernel lists no parallel port, only the USB"
              " printer adapter " + root + "/dev/usb/lp1, which takes whole print jobs and"
              " cannot drive single lines: connect the adapter to a real parallel port (on the"
              " mainboard or a PCI or PCIe card)");
}

// Catches an unreadable entry ending the search (or matching by accident):
// base-addr is a folder here, which fails to read even for root.
TEST_F(FixtureRoot, UnreadableEntryIsPassedOver) {
    makeFolder("/proc/sys/dev/parport/parport0");
    makeFolder("/proc/sys/dev/parport/parport0/base-addr");
    addPort(2, "888\t1912\n");
    EXPECT_EQ(find(0x378), 2);
    EXPECT_STREQ(seen, "parport0 unreadable, parport2 at 0378h");
}

// Catches opening the wrong device or losing the reason when it fails.
TEST_F(FixtureRoot, MatchedPortReportsTheDeviceThatFailed) {
    addPort(3, "888\t1912\n");
    EXPECT_EQ(open(0x378), root + "/dev/parport3 is missing (is the ppdev module loaded?)");
    writeFile("/dev/parport3", "");  // a plain file: opens, but is no port to claim
    std::string reason = open(0x378);
    EXPECT_EQ(reason.rfind("cannot claim " + root + "/dev/parport3: ", 0), 0u) << reason;
}

}  // namespace
