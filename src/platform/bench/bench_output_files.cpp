// The files a session writes (the image, the trace, and a host's own, such
// as the emulated ppdev's log) must be files of their own. Written as one,
// each would overwrite the other: a trace written over the image replaces
// the chip's memory with text, which later reads return as the chip's.
//
// Two names are one file when they reach the same file system and inode,
// whatever the names are (the same text, a hard link, a symbolic link, a
// path through "..").  A name that does not exist yet is the file it would
// be created as: its folder's real path and its last part, after following
// a dangling symbolic link to where it points. This is decided before any of
// the files is opened, so a refused start has written nothing.

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/bench/bench_internal.h"
#include "platform/result.h"

namespace {

constexpr int linksFollowedAtMost = 40;  // as the kernel's own limit on symbolic links

struct FileIdentity {
    bool exists;                   // device and inode hold; else path does
    dev_t device;
    ino_t inode;
    char path[2 * PATH_MAX + 2];   // a missing file: real folder, '/', last part
};

// Copies text into a buffer of size bytes; false when it does not fit.
bool copyText(char* buffer, size_t size, const char* text) {
    size_t length = strlen(text);
    if (length >= size) {
        return false;
    }
    memcpy(buffer, text, length + 1);
    return true;
}

// Where a symbolic link at name points, relative to name's folder when the
// target is relative; false when name is no symbolic link.
bool followLink(char* name, size_t size) {
    char target[PATH_MAX];
    ssize_t length = readlink(name, target, sizeof target - 1);
    if (length < 0) {
        return false;
    }
    target[length] = '\0';
    if (target[0] == '/') {
        return copyText(name, size, target);
    }
    char* slash = strrchr(name, '/');
    size_t folder = slash ? static_cast<size_t>(slash - name) + 1 : 0;  // with its '/'
    if (folder + static_cast<size_t>(length) >= size) {
        return false;
    }
    memcpy(name + folder, target, static_cast<size_t>(length) + 1);
    return true;
}

void identify(const char* given, FileIdentity* identity) {
    struct stat info;
    if (stat(given, &info) == 0) {
        identity->exists = true;
        identity->device = info.st_dev;
        identity->inode = info.st_ino;
        return;
    }
    identity->exists = false;
    char name[PATH_MAX];
    if (!copyText(name, sizeof name, given)) {
        copyText(identity->path, sizeof identity->path, given);
        return;
    }
    for (int i = 0; i < linksFollowedAtMost && followLink(name, sizeof name); ++i) {
    }
    char* slash = strrchr(name, '/');
    const char* last = slash ? slash + 1 : name;
    char folder[PATH_MAX];
    if (slash == name) {
        copyText(folder, sizeof folder, "/");
    } else if (slash != nullptr) {
        *slash = '\0';
        copyText(folder, sizeof folder, name);
    } else {
        copyText(folder, sizeof folder, ".");
    }
    char real[PATH_MAX];
    // A folder that cannot be resolved cannot take the file either: the
    // name as given is then as good as any.
    const char* base = realpath(folder, real) != nullptr ? real : folder;
    size_t used = strlen(base);
    memcpy(identity->path, base, used);
    identity->path[used++] = '/';
    copyText(identity->path + used, sizeof identity->path - used, last);
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    if (a.exists != b.exists) {
        return false;
    }
    if (a.exists) {
        return a.device == b.device && a.inode == b.inode;
    }
    return strcmp(a.path, b.path) == 0;
}

}  // namespace

Result benchCheckOutputFiles(const BenchOutputFile* files, uint32_t count) {
    static FileIdentity identities[benchOutputFilesAtMost];
    if (count > benchOutputFilesAtMost) {
        count = benchOutputFilesAtMost;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (files[i].path == nullptr) {
            continue;
        }
        identify(files[i].path, &identities[i]);
        for (uint32_t j = 0; j < i; ++j) {
            if (files[j].path != nullptr && sameFile(identities[i], identities[j])) {
                benchSetError("the %s %s and the %s %s are one file; each needs a file of its own",
                              files[j].role, files[j].path, files[i].role, files[i].path);
                return resultFailed;
            }
        }
    }
    return resultOk;
}
