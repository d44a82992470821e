// The DOS program's checksums, which it works out in its own assembly:
// PAGEWRIGHT.COM reads pieces of a chip and its result line must give the
// CRC-32 and SHA-256 that the core's portable code (itself checked against
// the published vectors) gives of the same bytes, and FIPS 180-4's own
// values for its examples. Catches a compression or padding that differs
// from the standard at any of the block boundaries.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "emulated_pc/dos_image_folder.h"
#include "emulated_pc/programs.h"
#include "ops/checksums.h"
#include "system/run_program.h"

namespace {

using programs::Build;

class DosChecksums : public DosImageFolder {
protected:
    // The result line's checksums of a read of length bytes at start.
    std::string readChecksums(const std::string& image, uint32_t start, uint32_t length) {
        systemtest::writeFile(root + "/chip.bin", image);
        const std::string command = "cd '" + work + "' && '" + PAGEWRIGHT_DOS_SIM_BIN + "' --image '" + root +
                                    "/chip.bin' '" + PAGEWRIGHT_DOS_COM + "' --start " + std::to_string(start) +
                                    " --length " + std::to_string(length) + " read PART.BIN > '" + root +
                                    "/out' 2>/dev/null < /dev/null";
        EXPECT_EQ(system(command.c_str()), 0);
        const std::string out = systemtest::readFile(root + "/out");
        const size_t at = out.find("CRC-32 ");
        return at == std::string::npos ? out : out.substr(at, out.find_first_of("\r\n", at) - at);
    }
};

std::string expected(const std::string& bytes) {
    Crc32 crc;
    crc32Start(&crc);
    crc32Add(&crc, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    Sha256 sha;
    sha256Start(&sha);
    sha256Add(&sha, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    uint8_t digest[sha256Bytes];
    sha256Finish(&sha, digest);
    char text[16];
    snprintf(text, sizeof text, "%08X", crc32Value(&crc));
    std::string line = std::string("CRC-32 ") + text + ", SHA-256 ";
    for (uint8_t byte : digest) {
        snprintf(text, sizeof text, "%02x", byte);
        line += text;
    }
    return line;
}

TEST_F(DosChecksums, FipsExamplesAndEveryBlockBoundary) {
    std::string image(512u << 10, '\0');
    const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    image.replace(0, 3, "abc");
    image.replace(0x100, twoBlocks.size(), twoBlocks);
    uint32_t value = 7;
    for (size_t i = 0x1000; i < image.size(); ++i) {
        value = value * 1103515245u + 12345u;
        image[i] = static_cast<char>(value >> 16);
    }
    EXPECT_NE(readChecksums(image, 0, 3).find("SHA-256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
              std::string::npos);
    EXPECT_NE(readChecksums(image, 0x100, static_cast<uint32_t>(twoBlocks.size()))
                  .find("SHA-256 248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"),
              std::string::npos);
    // Lengths on each side of where the padding needs a block of its own and
    // of whole blocks, and of the CRC-32's sixteen bytes a pass, from an odd
    // address so that no piece is aligned.
    for (uint32_t length : {1u, 15u, 16u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 4097u}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(readChecksums(image, 0x1003, length), expected(image.substr(0x1003, length)));
    }
}

}  // namespace
