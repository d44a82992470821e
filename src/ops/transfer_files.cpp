#include "ops/transfer_files.h"

#include <cstring>

#include "config/config.h"
#include "link/spi.h"
#include "platform/ports.h"
#include "platform/process.h"
#include "platform/result.h"

ChipCapacity chipCapacity;
TransferBuffer transferBuffer;
TransferCounters transferCounters;
DataFile dataFile;

void resetTransferState() {
    chipCapacity = 0;
    memset(&transferCounters, 0, sizeof transferCounters);
    memset(&dataFile, 0, sizeof dataFile);
    dataFile.handle = noFile;
}

const char* dataFileName() {
    return dataFile.name;
}

const ChipEntry* findChipEntry(uint8_t signature) {
    for (const ChipEntry& entry : programmerConfig.chips.entries) {
        if (entry.id == emptyChipId) {
            break;
        }
        if (entry.id == signature) {
            return &entry;
        }
    }
    return nullptr;
}

uint32_t chipPages() {
    return chipCapacity == 0 ? 65536u : chipCapacity;
}

Result createDataFile() {
    FileHandle handle;
    if (dataFile.toOutput) {
        if (fileOpenStandardOutput(&handle) != resultOk) {
            return resultFailed;
        }
        dataFile.handle = handle;
        dataFile.tempName[0] = '\0';
        dataFile.temporary = false;
        return resultOk;
    }
    if (fileCreateTemporary(dataFileName(), dataFile.tempName, sizeof dataFile.tempName, &handle) !=
        resultOk) {
        return resultFailed;
    }
    dataFile.handle = handle;
    // No temporary name: a device or a FIFO, written in place.
    dataFile.temporary = dataFile.tempName[0] != '\0';
    return resultOk;
}

OpenResult openDataFile() {
    FileHandle handle;
    OpenResult result = fileOpenForReading(dataFileName(), &handle);
    if (result != OpenResult::ok) {
        return result;
    }
    dataFile.handle = handle;
    dataFile.temporary = false;
    return OpenResult::ok;
}

Result measureDataFile(uint32_t* size) {
    uint64_t end = 0;
    uint64_t start = 0;
    if (fileSeek(dataFile.handle, 0, seekFromEnd, &end) != resultOk ||
        fileSeek(dataFile.handle, 0, seekFromStart, &start) != resultOk) {
        return resultFailed;
    }
    // A file of 4 GiB or more counts as the largest size there is, so that
    // it is refused as too large rather than taken for a small one.
    dataFile.size = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(end);
    dataFile.blockStart = 0;
    *size = dataFile.size;
    return resultOk;
}

void fillTransferBuffer() {
    memset(transferBuffer.bytes, 0xFF, sizeof transferBuffer.bytes);
}

// A block shorter than the file's measured size allows means the read failed
// or the file shrank: either way its pages must not reach the chip.
Result readFileBlock() {
    uint32_t left = dataFile.size - dataFile.blockStart;
    uint32_t expected = left < transferBufferSize ? left : transferBufferSize;
    uint32_t bytesRead = 0;
    if (fileRead(dataFile.handle, transferBuffer.bytes, transferBufferSize, &bytesRead) !=
            resultOk ||
        bytesRead < expected) {
        return resultFailed;
    }
    dataFile.blockStart += expected;
    return resultOk;
}

Result writeFileBlock(uint32_t count) {
    uint32_t written = 0;
    if (fileWrite(dataFile.handle, transferBuffer.bytes, count, &written) != resultOk ||
        written != count) {
        return resultFailed;
    }
    return resultOk;
}

void closeDataFile() {
    if (dataFile.handle == noFile) {
        return;
    }
    fileClose(dataFile.handle);
    dataFile.handle = noFile;
    if (dataFile.temporary) {
        fileRemove(dataFile.tempName);
        dataFile.temporary = false;
    }
}

// The rename (or the copy into a file of several names) is not cut by a
// termination request: one that arrives meanwhile is acted on once the
// image is in place, or, when the copy stopped part-way, once the file
// that still holds all of it has been named. That file is then kept.
Result completeDataFile() {
    processDeferTermination();
    const Result synced = fileSync(dataFile.handle);
    fileClose(dataFile.handle);
    dataFile.handle = noFile;
    RenameResult result = synced == resultOk ? RenameResult::ok : RenameResult::failed;
    if (synced == resultOk && dataFile.temporary) {
        result = fileRename(dataFile.tempName, dataFileName());
    }
    if (result == RenameResult::failed && dataFile.temporary) {
        fileRemove(dataFile.tempName);
    }
    dataFile.temporary = false;
    processAllowTermination();
    return result == RenameResult::ok ? resultOk : resultFailed;
}

SourceCheck openSourceFile(uint32_t* fileSize, uint16_t* pagesNeeded) {
    OpenResult opened = openDataFile();
    if (opened != OpenResult::ok) {
        return opened == OpenResult::notASource ? sourceNotAFile : sourceFileError;
    }
    uint32_t size;
    if (measureDataFile(&size) != resultOk) {
        closeDataFile();
        return sourceFileError;
    }
    if (size == 0) {
        closeDataFile();
        return sourceEmpty;
    }
    uint32_t pages = ((size - 1) / pageSize) + 1;
    // A capacity of 0 stands for 65,536 pages here as everywhere else, so a
    // 16 MiB chip takes its full image.
    if (pages > chipPages()) {
        closeDataFile();
        return sourceTooLarge;
    }
    *fileSize = size;
    *pagesNeeded = static_cast<uint16_t>(pages);
    return sourceOk;
}
