#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/posix/posix_files.h"
#include "platform/result.h"

namespace {

class TempFolder : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pagewright-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + folder + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    std::string path(const char* name) { return folder + "/" + name; }
    void writeWhole(const std::string& name, const std::string& text) {
        FileHandle handle;
        ASSERT_EQ(posixFileCreate(name.c_str(), &handle), resultOk);
        uint32_t written = 0;
        ASSERT_EQ(posixFileWrite(handle, reinterpret_cast<const uint8_t*>(text.data()),
                                 static_cast<uint32_t>(text.size()), &written),
                  resultOk);
        EXPECT_EQ(written, text.size());
        posixFileClose(handle);
    }
    std::string readWhole(const std::string& name) {
        FileHandle handle;
        EXPECT_EQ(posixFileOpenForReading(name.c_str(), &handle), OpenResult::ok);
        uint8_t buffer[256];
        uint32_t got = 0;
        EXPECT_EQ(posixFileRead(handle, buffer, sizeof buffer, &got), resultOk);
        posixFileClose(handle);
        return std::string(reinterpret_cast<char*>(buffer), got);
    }
    std::string folder;
};

// Catches a temporary file made elsewhere (a rename across file systems
// fails) or a fixed name that a second one would clash with.
TEST_F(TempFolder, TemporaryFileIsNewAndBesideTheTarget) {
    std::string target = path("image.bin");
    char first[512];
    char second[512];
    FileHandle a;
    FileHandle b;
    ASSERT_EQ(posixFileCreateTemporary(target.c_str(), first, sizeof first, &a), resultOk);
    ASSERT_EQ(posixFileCreateTemporary(target.c_str(), second, sizeof second, &b), resultOk);
    EXPECT_STRNE(first, second);
    EXPECT_EQ(std::string(first).rfind(folder + "/.image.bin.", 0), 0u) << first;
    struct stat info;
    ASSERT_EQ(stat(first, &info), 0);
    EXPECT_EQ(info.st_size, 0);
    posixFileClose(a);
    posixFileClose(b);
}

// Catches a temporary name that does not fit being cut short and used.
TEST_F(TempFolder, TemporaryFileRefusesATooSmallNameBuffer) {
    std::string target = path("image.bin");
    char tiny[8];
    FileHandle handle;
    EXPECT_EQ(posixFileCreateTemporary(target.c_str(), tiny, sizeof tiny, &handle), resultFailed);
}

// Catches a temporary file made inside a folder the user named as target.
TEST_F(TempFolder, TemporaryFileRefusesAFolderTarget) {
    char name[512];
    FileHandle handle;
    EXPECT_EQ(posixFileCreateTemporary(folder.c_str(), name, sizeof name, &handle), resultFailed);
    EXPECT_EQ(posixFileCreateTemporary((folder + "/").c_str(), name, sizeof name, &handle),
              resultFailed);
}

// Catches a rename that refuses an existing target or leaves the old text.
TEST_F(TempFolder, RenameReplacesAnExistingFile) {
    writeWhole(path("old"), "old text");
    writeWhole(path("new"), "new text");
    ASSERT_EQ(posixFileRename(path("new").c_str(), path("old").c_str()), RenameResult::ok);
    EXPECT_EQ(readWhole(path("old")), "new text");
    EXPECT_NE(access(path("new").c_str(), F_OK), 0);
}

// Catches a read count that is not the bytes there (short file, empty rest),
// a seek to the end that does not give the size, and truncation not done.
TEST_F(TempFolder, CountsAndSeekToEnd) {
    writeWhole(path("f"), "a much longer first text");
    writeWhole(path("f"), "0123456789");
    FileHandle handle;
    ASSERT_EQ(posixFileOpenForReading(path("f").c_str(), &handle), OpenResult::ok);
    uint8_t buffer[32];
    uint32_t got = 99;
    ASSERT_EQ(posixFileRead(handle, buffer, 4, &got), resultOk);
    EXPECT_EQ(got, 4u);
    ASSERT_EQ(posixFileRead(handle, buffer, sizeof buffer, &got), resultOk);
    EXPECT_EQ(got, 6u) << "only the bytes left";
    ASSERT_EQ(posixFileRead(handle, buffer, sizeof buffer, &got), resultOk);
    EXPECT_EQ(got, 0u) << "at the end";
    uint64_t position = 0;
    ASSERT_EQ(posixFileSeek(handle, 0, seekFromEnd, &position), resultOk);
    EXPECT_EQ(position, 10u);
    ASSERT_EQ(posixFileSeek(handle, 2, seekFromStart, &position), resultOk);
    ASSERT_EQ(posixFileRead(handle, buffer, 1, &got), resultOk);
    EXPECT_EQ(buffer[0], '2');
    posixFileClose(handle);
}

// Catches positions cut to 32 bits: a sparse file just past 4 GiB.
TEST_F(TempFolder, SeekPastFourGibibytes) {
    FileHandle handle;
    ASSERT_EQ(posixFileCreate(path("big").c_str(), &handle), resultOk);
    uint64_t position = 0;
    const int64_t far = (int64_t{1} << 32) + 5;
    ASSERT_EQ(posixFileSeek(handle, far, seekFromStart, &position), resultOk);
    EXPECT_EQ(position, static_cast<uint64_t>(far));
    uint32_t written = 0;
    const uint8_t byte = 'x';
    ASSERT_EQ(posixFileWrite(handle, &byte, 1, &written), resultOk);
    ASSERT_EQ(posixFileSeek(handle, 0, seekFromEnd, &position), resultOk);
    EXPECT_EQ(position, static_cast<uint64_t>(far) + 1);
    posixFileClose(handle);
}

// Runs a check in a child process, so that an open that waits for ever
// fails the test instead of stopping it.
bool endsInTime(const std::function<bool()>& check) {
    pid_t child = fork();
    if (child == 0) {
        alarm(10);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Catches a temporary file made beside the link instead of its target (the
// rename would replace the link), and the link itself replaced.
TEST_F(TempFolder, ThroughALinkTheTargetIsReplaced) {
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    writeWhole(path("sub/target.bin"), "old text");
    ASSERT_EQ(symlink("sub/target.bin", path("hop").c_str()), 0);
    ASSERT_EQ(symlink("hop", path("link").c_str()), 0);
    char temp[4200];
    FileHandle handle;
    ASSERT_EQ(posixFileCreateTemporary(path("link").c_str(), temp, sizeof temp, &handle), resultOk);
    EXPECT_EQ(std::string(temp).rfind(folder + "/sub/.target.bin.", 0), 0u) << temp;
    uint32_t written = 0;
    ASSERT_EQ(posixFileWrite(handle, reinterpret_cast<const uint8_t*>("new"), 3, &written), resultOk);
    posixFileClose(handle);
    ASSERT_EQ(posixFileRename(temp, path("link").c_str()), RenameResult::ok);
    struct stat info;
    ASSERT_EQ(lstat(path("link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(readWhole(path("sub/target.bin")), "new");
}

// Catches the permissions of the old file lost (a 0640 file back with the
// umask's 0644) and a hard link split by the rename.
TEST_F(TempFolder, ReplacementKeepsModeAndEveryName) {
    writeWhole(path("f"), "old text");
    ASSERT_EQ(chmod(path("f").c_str(), 0640), 0);
    ASSERT_EQ(link(path("f").c_str(), path("g").c_str()), 0);
    char temp[4200];
    FileHandle handle;
    ASSERT_EQ(posixFileCreateTemporary(path("f").c_str(), temp, sizeof temp, &handle), resultOk);
    struct stat info;
    ASSERT_EQ(stat(temp, &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    uint32_t written = 0;
    ASSERT_EQ(posixFileWrite(handle, reinterpret_cast<const uint8_t*>("new"), 3, &written), resultOk);
    posixFileClose(handle);
    ASSERT_EQ(posixFileRename(temp, path("f").c_str()), RenameResult::ok);
    EXPECT_EQ(readWhole(path("g")), "new");
    struct stat f;
    struct stat g;
    ASSERT_EQ(stat(path("f").c_str(), &f), 0);
    ASSERT_EQ(stat(path("g").c_str(), &g), 0);
    EXPECT_EQ(f.st_ino, g.st_ino);
    EXPECT_EQ(f.st_mode & 07777, 0640u);
    EXPECT_NE(access(temp, F_OK), 0) << "the temporary file is left";
}

// Catches a file of two names split apart when the copy into it fails
// part-way, or the only whole copy of the new content removed or left
// unnamed: the content stays in `from`, and standard error says where.
TEST_F(TempFolder, ACopyCutShortKeepsTheNewContentAndSaysWhere) {
    writeWhole(path("f"), "old text of the file");
    ASSERT_EQ(link(path("f").c_str(), path("g").c_str()), 0);
    const std::string fresh = "the new content, longer than the old";
    writeWhole(path("new"), fresh);
    posixArmCopyCut(5);
    testing::internal::CaptureStderr();
    RenameResult result = posixFileRename(path("new").c_str(), path("f").c_str());
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, RenameResult::partlyCopied);
    EXPECT_EQ(readWhole(path("new")), fresh);
    EXPECT_NE(said.find("kept in " + path("new")), std::string::npos) << said;
    EXPECT_NE(said.find(path("f")), std::string::npos) << said;
    struct stat f;
    struct stat g;
    ASSERT_EQ(stat(path("f").c_str(), &f), 0);
    ASSERT_EQ(stat(path("g").c_str(), &g), 0);
    EXPECT_EQ(f.st_ino, g.st_ino) << "the names were split";

    // Armed once only: the next copy goes through.
    ASSERT_EQ(posixFileRename(path("new").c_str(), path("f").c_str()), RenameResult::ok);
    EXPECT_EQ(readWhole(path("g")), fresh);
    EXPECT_NE(access(path("new").c_str(), F_OK), 0);
}

// Catches a FIFO or a device replaced by a file, and an open that waits for
// a FIFO's other end.
TEST_F(TempFolder, FifosAndDevicesAreWrittenInPlaceAndNeverReplaced) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    const std::string fifo = path("fifo");
    EXPECT_TRUE(endsInTime([&] {
        char temp[4200];
        FileHandle handle;
        return posixFileCreateTemporary(fifo.c_str(), temp, sizeof temp, &handle) == resultFailed;
    })) << "a FIFO nobody reads taken as a target";
    EXPECT_TRUE(endsInTime([&] {
        FileHandle handle;
        return posixFileOpenForReading(fifo.c_str(), &handle) == OpenResult::notASource;
    })) << "a FIFO taken as a source";

    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    char temp[4200];
    FileHandle handle;
    ASSERT_EQ(posixFileCreateTemporary(fifo.c_str(), temp, sizeof temp, &handle), resultOk);
    EXPECT_STREQ(temp, "") << "no temporary file for a FIFO";
    uint32_t written = 0;
    EXPECT_EQ(posixFileWrite(handle, reinterpret_cast<const uint8_t*>("abc"), 3, &written), resultOk);
    EXPECT_EQ(posixFileSync(handle), resultOk);
    posixFileClose(handle);
    char got[8] = {};
    EXPECT_EQ(read(reader, got, sizeof got), 3);
    close(reader);

    writeWhole(path("file"), "text");
    EXPECT_EQ(posixFileRename(path("file").c_str(), fifo.c_str()), RenameResult::failed);
    struct stat info;
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    if (mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "a device node needs root";
    }
    ASSERT_EQ(posixFileCreateTemporary(path("null").c_str(), temp, sizeof temp, &handle), resultOk);
    EXPECT_STREQ(temp, "");
    EXPECT_EQ(posixFileWrite(handle, reinterpret_cast<const uint8_t*>("abc"), 3, &written), resultOk);
    EXPECT_EQ(posixFileSync(handle), resultOk);
    posixFileClose(handle);
    ASSERT_EQ(lstat(path("null").c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(TempFolder, OpeningAMissingFileFails) {
    FileHandle handle;
    EXPECT_EQ(posixFileOpenForReading(path("absent").c_str(), &handle), OpenResult::failed);
}

}  // namespace

namespace {

// Catches a parallel port's device or a printer on one taken as a file to
// write or read: through a link and whatever its name, it is refused
// without a temporary file, and stays what it is. Its name alone decides
// nothing: /dev/null's numbers under the name "lp0" are written in place.
TEST_F(TempFolder, PortAndPrinterDevicesAreNeitherWrittenNorRead) {
    struct Node {
        const char* name;
        unsigned major;
        unsigned minor;
    };
    const Node refused[] = {{"image.bin", 99, 0}, {"printer", 6, 0}, {"parport3", 99, 3}};
    for (const Node& node : refused) {
        if (mknod(path(node.name).c_str(), S_IFCHR | 0666, makedev(node.major, node.minor)) != 0) {
            GTEST_SKIP() << "a device node needs root";
        }
        std::string link = path(node.name) + ".link";
        ASSERT_EQ(symlink(path(node.name).c_str(), link.c_str()), 0);
        for (const std::string& name : {path(node.name), link}) {
            char temp[512] = "x";
            FileHandle handle = noFile;
            EXPECT_EQ(posixFileCreateTemporary(name.c_str(), temp, sizeof temp, &handle), resultFailed) << name;
            EXPECT_STREQ(temp, "") << name;
            EXPECT_EQ(posixFileOpenForReading(name.c_str(), &handle), OpenResult::notASource) << name;
        }
        struct stat info;
        ASSERT_EQ(lstat(path(node.name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode) && info.st_rdev == makedev(node.major, node.minor)) << node.name;
    }
    std::string command = "ls -A '" + folder + "' | grep -c tmp";
    EXPECT_NE(system(command.c_str()), 0) << "a temporary file was left";

    ASSERT_EQ(mknod(path("lp0").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    char temp[512];
    FileHandle handle;
    ASSERT_EQ(posixFileCreateTemporary(path("lp0").c_str(), temp, sizeof temp, &handle), resultOk);
    EXPECT_STREQ(temp, "");
    posixFileClose(handle);
}

}  // namespace
