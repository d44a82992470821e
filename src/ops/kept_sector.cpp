#include "ops/kept_sector.h"

#include "platform/files.h"
#include "platform/result.h"

KeptSector keptSector;

namespace {

// The temporary file's name, beside the recovery file.
char keptTemporary[fileNameRoom];

// The recovery file while it is being written.
struct KeptWriting {
    FileHandle handle;  // the temporary file; noFile: none open
    uint32_t address;   // chip address of its first byte
    uint32_t bytes;     // written so far
};
KeptWriting keptWriting = {noFile, 0, 0};

Result writeWhole(FileHandle handle, const uint8_t* bytes, uint32_t count) {
    uint32_t written = 0;
    if (fileWrite(handle, bytes, count, &written) != resultOk || written != count ||
        fileSync(handle) != resultOk) {
        fileClose(handle);
        return resultFailed;
    }
    fileClose(handle);
    return resultOk;
}

bool present(const char* name) {
    FileHandle handle;
    if (fileOpenForReading(name, &handle) != OpenResult::ok) {
        return false;
    }
    fileClose(handle);
    return true;
}

}  // namespace

void keptSectorNote(uint32_t address, char* text, uint32_t room) {
    static const char head[] = "write PWKEPT.BIN --start 0x";
    uint32_t at = 0;
    for (const char* p = head; *p != '\0' && at + 1 < room; ++p) {
        text[at++] = *p;
    }
    for (int shift = 28; shift >= 0 && at + 1 < room; shift -= 4) {
        text[at++] = "0123456789ABCDEF"[(address >> shift) & 0xF];
    }
    text[at] = '\0';
}

KeptOutcome keptSectorBegin(uint32_t address) {
    if (present(keptFileName)) {
        return KeptOutcome::alreadyThere;
    }
    char note[48];
    keptSectorNote(address, note, sizeof note - 1);
    uint32_t length = 0;
    while (note[length] != '\0') {
        ++length;
    }
    note[length++] = '\n';
    FileHandle handle;
    if (fileCreate(keptNoteName, &handle) != resultOk ||
        writeWhole(handle, reinterpret_cast<const uint8_t*>(note), length) != resultOk) {
        return KeptOutcome::fileFailed;
    }
    if (fileCreateTemporary(keptFileName, keptTemporary, sizeof keptTemporary, &handle) != resultOk) {
        return KeptOutcome::fileFailed;
    }
    keptWriting = KeptWriting{handle, address, 0};
    return KeptOutcome::saved;
}

KeptOutcome keptSectorAdd(const uint8_t* bytes, uint32_t count) {
    uint32_t written = 0;
    if (fileWrite(keptWriting.handle, bytes, count, &written) != resultOk || written != count) {
        keptSectorAbandon();
        return KeptOutcome::fileFailed;
    }
    keptWriting.bytes += count;
    return KeptOutcome::saved;
}

KeptOutcome keptSectorEnd() {
    const Result synced = fileSync(keptWriting.handle);
    fileClose(keptWriting.handle);
    keptWriting.handle = noFile;
    if (synced != resultOk ||
        (keptTemporary[0] != '\0' && fileRename(keptTemporary, keptFileName) != RenameResult::ok)) {
        if (keptTemporary[0] != '\0') {
            fileRemove(keptTemporary);
        }
        return KeptOutcome::fileFailed;
    }
    keptSector = KeptSector{true, keptWriting.address, keptWriting.bytes};
    return KeptOutcome::saved;
}

void keptSectorAbandon() {
    if (keptWriting.handle != noFile) {
        fileClose(keptWriting.handle);
        keptWriting.handle = noFile;
        if (keptTemporary[0] != '\0') {
            fileRemove(keptTemporary);
        }
    }
}

KeptOutcome keptSectorSave(uint32_t address, const uint8_t* bytes, uint32_t count) {
    KeptOutcome outcome = keptSectorBegin(address);
    if (outcome == KeptOutcome::saved) {
        outcome = keptSectorAdd(bytes, count);
    }
    return outcome == KeptOutcome::saved ? keptSectorEnd() : outcome;
}

void keptSectorDone() {
    if (!keptSector.live) {
        return;
    }
    fileRemove(keptFileName);
    fileRemove(keptNoteName);
    keptSector.live = false;
}

bool keptSectorLeft(char* note, uint32_t room) {
    note[0] = '\0';
    if (!present(keptFileName)) {
        return false;
    }
    FileHandle handle;
    if (fileOpenForReading(keptNoteName, &handle) != OpenResult::ok) {
        return true;
    }
    uint32_t got = 0;
    if (fileRead(handle, reinterpret_cast<uint8_t*>(note), room - 1, &got) != resultOk) {
        got = 0;
    }
    fileClose(handle);
    uint32_t end = 0;
    while (end < got && note[end] >= ' ' && note[end] <= '~') {
        ++end;  // the first line, and nothing that is not plain text
    }
    note[end] = '\0';
    return true;
}
