// The chip's memory: an image file mapped shared, so that every change is in
// the file however the process ends, or memory of the process alone.
//
// The image is locked for the session (flock), so that two benches never
// share one chip. A file cut short from outside would raise SIGBUS at the
// next access to the lost part; the bench catches that, gives the lost part
// fresh zeroed pages so the access completes, says so on standard error and
// raises SIGTERM, so that the program ends as when it is terminated from
// outside: lines safe, no half-made file, terminal restored.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/bench/bench_internal.h"
#include "platform/result.h"

namespace {

struct Image {
    uint8_t* memory;     // the mapping of capacity bytes
    uint32_t capacity;   // bytes mapped
    int imageFd;         // the image file, locked, -1 for memory only
    dev_t imageDevice;   // the image's file system and inode, which no data file may be
    ino_t imageInode;
    char imagePath[512];     // the image's name as given, for messages
    volatile sig_atomic_t imageLost;  // the image was cut short under the mapping
    bool busHandlerInstalled;         // onBusError is SIGBUS's handler
    struct sigaction previousBus;     // SIGBUS's handler before
    int statusFd;           // the status file beside the image, -1 for memory only
    dev_t statusDevice;     // its file system and inode, which no data file may be either
    ino_t statusInode;
    uint8_t keptStatus;     // the non-volatile status bits it held at the start
    uint8_t writtenStatus;  // the bits it holds now
    bool statusWriteFailed; // a write of it failed, which was told once
    char statusPath[520];   // the status file's name, for messages
};

Image image = {nullptr, 0, -1, 0, 0, {}, 0, false, {}, -1, 0, 0, 0, 0, false, {}};

// The status file holds one line, "status HH", HH the status register's
// non-volatile bits in hex. It is written in place at every change, so that
// like the image it holds what the chip holds however the process ends.
constexpr char statusWord[] = "status ";
constexpr size_t statusLineLength = sizeof statusWord - 1 + 3;  // "status HH\n"

void statusLine(uint8_t bits, char* line) {
    static const char hex[] = "0123456789ABCDEF";
    memcpy(line, statusWord, sizeof statusWord - 1);
    line[sizeof statusWord - 1] = hex[bits >> 4];
    line[sizeof statusWord] = hex[bits & 15];
    line[sizeof statusWord + 1] = '\n';
}

bool writeStatusFile(int fd, uint8_t bits) {
    char line[statusLineLength];
    statusLine(bits, line);
    return pwrite(fd, line, sizeof line, 0) == static_cast<ssize_t>(sizeof line) &&
           ftruncate(fd, sizeof line) == 0;
}

// Opens or makes the status file of the image at path. A new image is a new
// chip, with the factory's status (00); an image of an earlier session
// brings back the bits its status file keeps; an existing image without one
// is taken as the chip's memory from now on, with the factory's status, and
// *adopted says so. resultFailed with benchSetError; *made tells whether
// this call made the file.
Result openStatusFile(const char* path, bool newImage, bool* adopted, bool* made) {
    snprintf(image.statusPath, sizeof image.statusPath, "%s%s", path, benchStatusFileSuffix);
    const char* name = image.statusPath;
    *adopted = false;
    *made = false;
    int fd = open(name, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        *made = fd >= 0;
        *adopted = *made && !newImage;
    }
    if (fd < 0) {
        benchSetError("cannot open the status file %s: %s", name, strerror(errno));
        return resultFailed;
    }
    uint8_t bits = 0;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        benchSetError("the status file %s is not a regular file", name);
        close(fd);
        return resultFailed;
    }
    if (!*made && !newImage) {
        char line[statusLineLength + 1] = {};
        ssize_t got = pread(fd, line, sizeof line, 0);
        const char* digits = &line[sizeof statusWord - 1];
        bool good = got == static_cast<ssize_t>(statusLineLength) &&
                    memcmp(line, statusWord, sizeof statusWord - 1) == 0 &&
                    isxdigit(static_cast<unsigned char>(digits[0])) &&
                    isxdigit(static_cast<unsigned char>(digits[1])) && line[statusLineLength - 1] == '\n';
        if (!good) {
            benchSetError("the status file %s does not hold one line \"status HH\"; remove it to "
                          "start the status register from the factory state",
                          name);
            close(fd);
            return resultFailed;
        }
        bits = static_cast<uint8_t>(strtoul(digits, nullptr, 16));  // the two digits, up to the line's end
    } else if (!writeStatusFile(fd, 0)) {
        benchSetError("cannot write the status file %s: %s", name, strerror(errno));
        close(fd);
        if (*made) {
            unlink(name);
        }
        return resultFailed;
    }
    image.statusFd = fd;
    image.statusDevice = info.st_dev;
    image.statusInode = info.st_ino;
    image.keptStatus = bits;
    image.writtenStatus = bits;
    image.statusWriteFailed = false;
    return resultOk;
}

void closeStatusFile() {
    if (image.statusFd >= 0) {
        close(image.statusFd);
        image.statusFd = -1;
    }
    image.keptStatus = 0;
    image.writtenStatus = 0;
}

// Notes that the image was cut short and says so; safe in a signal handler.
void markImageLost() {
    image.imageLost = 1;
    char text[640] = "the image ";
    size_t used = strlen(text);
    for (const char* p = image.imagePath; *p && used < 560; ++p) {
        text[used++] = *p;
    }
    static const char rest[] = " was cut short from outside; the session ends";
    memcpy(text + used, rest, sizeof rest - 1);
    used += sizeof rest - 1;
    writeNotice(text, used);
}

// An image cut short while no access reached its lost part shows only in
// its size.
bool imageNowShort() {
    struct stat info;
    return image.imageFd >= 0 && !image.imageLost && fstat(image.imageFd, &info) == 0 &&
           static_cast<uint64_t>(info.st_size) < image.capacity;
}

void onBusError(int signal, siginfo_t* info, void* context) {
    uint8_t* address = static_cast<uint8_t*>(info->si_addr);
    if (image.memory == nullptr || address < image.memory ||
        address >= image.memory + image.capacity) {
        // Not the image: the handler before takes it when the access repeats.
        sigaction(SIGBUS, &image.previousBus, nullptr);
        if (image.previousBus.sa_flags & SA_SIGINFO) {
            image.previousBus.sa_sigaction(signal, info, context);
        } else if (image.previousBus.sa_handler != SIG_DFL &&
                   image.previousBus.sa_handler != SIG_IGN) {
            image.previousBus.sa_handler(signal);
        }
        return;
    }
    // The file ends before this page: the rest of the memory gets fresh
    // pages of its own, so the access completes, and the session ends.
    // The mapping starts on a page, so the page of the access is its offset
    // rounded down.
    size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t offset = static_cast<size_t>(address - image.memory) & ~(pageSize - 1);
    if (mmap(image.memory + offset, image.capacity - offset, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
        static const char text[] = "the image was cut short from outside and cannot be replaced";
        writeNotice(text, sizeof text - 1);
        _exit(2);
    }
    if (!image.imageLost) {
        markImageLost();
        raise(SIGTERM);
    }
}

void installBusHandler() {
    struct sigaction action = {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    image.busHandlerInstalled = sigaction(SIGBUS, &action, &image.previousBus) == 0;
}

void removeBusHandler() {
    if (image.busHandlerInstalled) {
        sigaction(SIGBUS, &image.previousBus, nullptr);
        image.busHandlerInstalled = false;
    }
}

void releaseMemory() {
    removeBusHandler();
    if (image.memory) {
        munmap(image.memory, image.capacity);
        image.memory = nullptr;
    }
    closeStatusFile();
    if (image.imageFd >= 0) {
        close(image.imageFd);  // and the lock with it
        image.imageFd = -1;
    }
}

// The chip's memory in the image file, mapped shared: what the chip writes is
// in the file's pages at once, and the kernel keeps them past a kill. The
// lock comes before the size check, so a bench that is still sizing a new
// image is never taken for one with a wrong size.
Result mapImage(const char* path, uint32_t capacity, const char* model) {
    bool created = false;
    // Without waiting on whatever the name is (a FIFO is then refused as
    // no regular file).
    int fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        created = fd >= 0;
    }
    if (fd < 0) {
        benchSetError("cannot open the image %s: %s", path, strerror(errno));
        return resultFailed;
    }
    auto refuse = [&]() {
        close(fd);
        if (created) {
            unlink(path);
        }
        return resultFailed;
    };
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            benchSetError("the image %s is in use by another bench; an image serves one at a time",
                          path);
        } else {
            benchSetError("cannot lock the image %s: %s", path, strerror(errno));
        }
        return refuse();
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        benchSetError("cannot read the image %s: %s", path, strerror(errno));
        return refuse();
    }
    if (created) {
        if (ftruncate(fd, capacity) != 0) {
            benchSetError("cannot size the image %s: %s", path, strerror(errno));
            return refuse();
        }
    } else if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) != capacity) {
        benchSetError("the image %s holds %lld bytes, but a %s holds %u", path,
                      static_cast<long long>(info.st_size), model, capacity);
        return refuse();
    }
    bool adopted = false;
    bool madeStatus = false;
    if (openStatusFile(path, created, &adopted, &madeStatus) != resultOk) {
        return refuse();
    }
    void* memory = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        benchSetError("cannot map the image %s: %s", path, strerror(errno));
        closeStatusFile();
        if (madeStatus) {
            unlink(image.statusPath);
        }
        return refuse();
    }
    image.memory = static_cast<uint8_t*>(memory);
    image.capacity = capacity;
    image.imageFd = fd;
    image.imageDevice = info.st_dev;
    image.imageInode = info.st_ino;
    snprintf(image.imagePath, sizeof image.imagePath, "%s", path);
    image.imageLost = 0;
    installBusHandler();
    if (created) {
        memset(image.memory, 0xFF, capacity);  // an erased chip
    }
    if (adopted) {
        benchNotice("%s is taken as the chip's memory for the first time; its status register "
                    "starts from the factory state and is kept in %s",
                    path, image.statusPath);
    }
    return resultOk;
}

Result mapMemory(uint32_t capacity) {
    void* memory = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        benchSetError("cannot allocate %u bytes for the chip: %s", capacity, strerror(errno));
        return resultFailed;
    }
    image.memory = static_cast<uint8_t*>(memory);
    image.capacity = capacity;
    memset(image.memory, 0xFF, capacity);
    return resultOk;
}

}  // namespace

bool isImageFile(uint64_t device, uint64_t inode) {
    return (image.imageFd >= 0 && device == static_cast<uint64_t>(image.imageDevice) &&
            inode == static_cast<uint64_t>(image.imageInode)) ||
           isStatusFile(device, inode);
}

bool isStatusFile(uint64_t device, uint64_t inode) {
    return image.statusFd >= 0 && device == static_cast<uint64_t>(image.statusDevice) &&
           inode == static_cast<uint64_t>(image.statusInode);
}

const char* statusFileName() {
    return image.statusFd >= 0 ? image.statusPath : "";
}

const char* imageName() {
    return image.imageFd >= 0 ? image.imagePath : "";
}

bool benchImageLost() {
    if (imageNowShort()) {
        markImageLost();
    }
    return image.imageLost != 0;
}

void checkImageAtPowerUp() {
    if (imageNowShort()) {
        markImageLost();
        raise(SIGTERM);  // the session ends as at an access to the lost part
    }
}


Result memoryOpen(const char* path, uint32_t capacity, const char* model) {
    return path ? mapImage(path, capacity, model) : mapMemory(capacity);
}

uint8_t* memoryBytes() {
    return image.memory;
}

void memoryClose() {
    releaseMemory();
}

uint8_t memoryKeptStatus() {
    return image.keptStatus;
}

void keepStatus(uint8_t nonVolatile) {
    if (image.statusFd < 0 || nonVolatile == image.writtenStatus) {
        return;
    }
    image.writtenStatus = nonVolatile;
    if (!writeStatusFile(image.statusFd, nonVolatile) && !image.statusWriteFailed) {
        image.statusWriteFailed = true;
        benchNotice("cannot write the status file %s: %s; the status register will not last past "
                    "this session",
                    image.statusPath, strerror(errno));
    }
}
