// The emulated ppdev keeps the kernel's rules, so that a program passing on
// it would pass on a real port: its calls are made here directly, through
// the library's own entry points.

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "system/run_program.h"

namespace {

struct Library {
    void* handle = nullptr;
    int (*open)(const char*, int, ...) = nullptr;
    int (*ioctl)(int, unsigned long, ...) = nullptr;
    int (*close)(int) = nullptr;
    int (*ioperm)(unsigned long, unsigned long, int) = nullptr;
};

class EmulatedPpdevRules : public systemtest::ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        copyExampleConfiguration();
        log = root + "/calls.log";
        std::string options = "--chip\nW25X40\n--log\n" + log + "\n";
        ASSERT_EQ(setenv("PAGEWRIGHT_EMULATED_PPDEV", options.c_str(), 1), 0);
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        // The library reads spicfg.txt from the working folder, as the program does.
        ASSERT_EQ(chdir(work.c_str()), 0);
        library.handle = dlopen(PAGEWRIGHT_PPDEV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library.handle, nullptr) << dlerror();
        library.open = reinterpret_cast<decltype(library.open)>(dlsym(library.handle, "open"));
        library.ioctl = reinterpret_cast<decltype(library.ioctl)>(dlsym(library.handle, "ioctl"));
        library.close = reinterpret_cast<decltype(library.close)>(dlsym(library.handle, "close"));
        library.ioperm =
            reinterpret_cast<decltype(library.ioperm)>(dlsym(library.handle, "ioperm"));
        ASSERT_TRUE(library.open && library.ioctl && library.close && library.ioperm);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(previous), 0);
        unsetenv("PAGEWRIGHT_EMULATED_PPDEV");
        ScratchFolder::TearDown();
    }
    // The errno of a call that must fail, 0 if it succeeded.
    int errorOf(int result) { return result == 0 ? 0 : errno; }
    int call(int fd, unsigned long request, void* argument) {
        return errorOf(library.ioctl(fd, request, argument));
    }
    Library library;
    std::string log;
    char previous[4096];
};

// Catches an emulation more lenient than the kernel: register accesses or a
// direction change before the claim, a claim taken twice, a second claimant
// let in, accesses after the release.
TEST_F(EmulatedPpdevRules, RegistersOnlyBetweenClaimAndRelease) {
    int fd = library.open("/dev/parport0", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << strerror(errno);
    unsigned char byte = 0xA5;
    int forward = 0;
    EXPECT_EQ(call(fd, PPWDATA, &byte), EINVAL);
    EXPECT_EQ(call(fd, PPRSTATUS, &byte), EINVAL);
    EXPECT_EQ(call(fd, PPDATADIR, &forward), EINVAL);
    EXPECT_EQ(call(fd, PPRELEASE, nullptr), EINVAL);

    EXPECT_EQ(call(fd, PPCLAIM, nullptr), 0);
    EXPECT_EQ(call(fd, PPCLAIM, nullptr), EINVAL) << "claimed twice";
    int other = library.open("/dev/parport0", O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_EQ(call(other, PPCLAIM, nullptr), EBUSY) << "a second claimant let in";
    EXPECT_EQ(call(other, PPWDATA, &byte), EINVAL);

    EXPECT_EQ(call(fd, PPDATADIR, &forward), 0);
    EXPECT_EQ(call(fd, PPWDATA, &byte), 0);
    unsigned char read = 0;
    EXPECT_EQ(call(fd, PPRDATA, &read), 0);
    EXPECT_EQ(read, 0xA5);
    EXPECT_EQ(call(fd, PPRSTATUS, &read), 0);
    EXPECT_EQ(call(fd, PPWDATA, nullptr), EFAULT);
    termios settings;
    EXPECT_EQ(call(fd, TCGETS, &settings), EINVAL) << "not a terminal";

    EXPECT_EQ(call(fd, PPRELEASE, nullptr), 0);
    EXPECT_EQ(call(fd, PPWDATA, &byte), EINVAL) << "an access after the release";
    EXPECT_EQ(call(other, PPCLAIM, nullptr), 0) << "the released port stays taken";
    EXPECT_EQ(library.close(other), 0);
    EXPECT_EQ(call(fd, PPCLAIM, nullptr), 0) << "closing did not release";
    EXPECT_EQ(library.close(fd), 0);

    std::string calls = systemtest::readFile(log);
    EXPECT_NE(calls.find("close " + std::to_string(other) +
                         " while claimed: the kernel releases it\n"),
              std::string::npos)
        << calls;
}

// Catches a lookup that finds more than the one port, and direct I/O let
// through to the machine's real ports.
TEST_F(EmulatedPpdevRules, OnePortAtTheConfiguredBase) {
    int fd = library.open("/proc/sys/dev/parport/parport0/base-addr", O_RDONLY);
    ASSERT_GE(fd, 0);
    char text[32] = {};
    EXPECT_GT(::read(fd, text, sizeof text - 1), 0);
    ::close(fd);
    EXPECT_STREQ(text, "888\t1912\n");  // 0378h and its ECP registers, in decimal
    for (const char* path : {"/proc/sys/dev/parport/parport1/base-addr", "/dev/parport1",
                             "/dev/usb/lp0"}) {
        EXPECT_EQ(library.open(path, O_RDONLY), -1) << path;
        EXPECT_EQ(errno, ENOENT) << path;
    }
    EXPECT_EQ(library.ioperm(0x378, 3, 1), -1);
    EXPECT_EQ(errno, EPERM);
}

}  // namespace
