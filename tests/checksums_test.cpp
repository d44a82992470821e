#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ops/checksums.h"
#include "session.h"

namespace {

std::string hexOf(const uint8_t* bytes, size_t count) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < count; ++i) {
        snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

const uint8_t* bytesOf(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

uint32_t crcOf(const std::string& text) {
    Crc32 crc;
    crc32Start(&crc);
    crc32Add(&crc, bytesOf(text), static_cast<uint32_t>(text.size()));
    return crc32Value(&crc);
}

// Fed in pieces of pieceSize bytes, so that block boundaries fall anywhere.
std::string shaOf(const std::string& text, size_t pieceSize = 1 << 20) {
    Sha256 sha;
    sha256Start(&sha);
    for (size_t at = 0; at < text.size(); at += pieceSize) {
        size_t count = std::min(pieceSize, text.size() - at);
        sha256Add(&sha, bytesOf(text) + at, static_cast<uint32_t>(count));
    }
    uint8_t digest[sha256Bytes];
    sha256Finish(&sha, digest);
    return hexOf(digest, sizeof digest);
}

std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) {
        output.pop_back();
    }
    return output;
}

}  // namespace

// The published check values: CRC-32 of "123456789" is CBF43926h.
TEST(Checksums, Crc32StandardVectors) {
    EXPECT_EQ(crcOf(""), 0x00000000u);
    EXPECT_EQ(crcOf("123456789"), 0xCBF43926u);
    EXPECT_EQ(crcOf("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

// FIPS 180-4's examples, among them the two-block message and the message of
// 56 bytes whose padding needs a block of its own.
TEST(Checksums, Sha256StandardVectors) {
    EXPECT_EQ(shaOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(shaOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(shaOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(shaOf(std::string(1000000, 'a'), 4097),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // In whole blocks, which go to the compression straight from the input.
    EXPECT_EQ(shaOf(std::string(1000000, 'a'), 4096),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// An image of the size of a real chip, against the system's sha256sum and
// Python's zlib.crc32, fed in pieces that do not divide the blocks.
TEST(Checksums, AgreeWithSha256sumAndZlibOnAnImage) {
    if (system("command -v sha256sum >/dev/null && command -v python3 >/dev/null") != 0) {
        GTEST_SKIP() << "sha256sum or python3 is missing";
    }
    char pattern[] = "/tmp/pagewright-checksums-XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string image = randomBytes(512 * 1024 + 77, 5);
    {
        std::ofstream out(pattern, std::ios::binary);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    const std::string path = pattern;
    std::string expectedSha = commandOutput("sha256sum '" + path + "' | cut -d' ' -f1");
    std::string expectedCrc = commandOutput(
        "python3 -c 'import sys, zlib; print(\"%08X\" % zlib.crc32(open(sys.argv[1], \"rb\").read()))' '" +
        path + "'");
    unlink(pattern);
    ASSERT_EQ(expectedSha.size(), 64u);
    EXPECT_EQ(shaOf(image, 32768 + 3), expectedSha);
    char crcText[9];
    snprintf(crcText, sizeof crcText, "%08X", crcOf(image));
    EXPECT_EQ(crcText, expectedCrc);
}
