// The SPI traffic of a bench trace (VCD), decoded as the chip sees it: mode
// 3, a bit taken at each rising SCK while CS is low, bytes most significant
// bit first. Used to check what a command left on the wire and in the chip
// when the program was ended from outside.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace systemtest {

// One select cycle: CS low to CS high (or to the end of the trace).
struct SpiFrame {
    std::vector<uint8_t> mosi;  // whole bytes the program sent
    std::vector<uint8_t> miso;  // whole bytes the chip answered, one per byte sent
    unsigned spareBits = 0;     // bits clocked after the last whole byte
    bool closed = false;        // CS went high again
};

// The frames in order, and for every fall of ENABLE (power off) how many
// frames had begun before it.
struct SpiTrace {
    std::vector<SpiFrame> frames;
    std::vector<size_t> enableFalls;
};

inline SpiTrace readSpiTrace(const std::string& path) {
    SpiTrace trace;
    std::ifstream in(path);
    std::map<std::string, std::string> nameOf;  // identifier code -> signal name
    std::map<std::string, char> level = {
        {"SCK", '1'}, {"MOSI", '1'}, {"MISO", '1'}, {"CS", '1'}, {"ENABLE", '0'}};
    uint8_t out = 0;
    uint8_t back = 0;
    unsigned bits = 0;
    std::string line;
    bool body = false;
    while (std::getline(in, line)) {
        if (!body) {
            std::istringstream words(line);
            std::string keyword, type, width, code, name;
            words >> keyword;
            if (keyword == "$var" && (words >> type >> width >> code >> name)) {
                nameOf[code] = name;
            } else if (keyword == "$enddefinitions") {
                body = true;
            }
            continue;
        }
        if (line.size() < 2 || (line[0] != '0' && line[0] != '1')) {
            continue;
        }
        auto found = nameOf.find(line.substr(1));
        if (found == nameOf.end()) {
            continue;
        }
        const std::string& name = found->second;
        const char value = line[0];
        const char was = level[name];
        level[name] = value;
        if (was == value) {
            continue;
        }
        if (name == "CS" && value == '0') {
            trace.frames.push_back({});
            out = back = 0;
            bits = 0;
        } else if (name == "CS" && !trace.frames.empty()) {
            trace.frames.back().spareBits = bits;
            trace.frames.back().closed = true;
        } else if (name == "ENABLE" && value == '0') {
            trace.enableFalls.push_back(trace.frames.size());
        } else if (name == "SCK" && value == '1' && level["CS"] == '0' && !trace.frames.empty()) {
            out = static_cast<uint8_t>(out << 1 | (level["MOSI"] == '1'));
            back = static_cast<uint8_t>(back << 1 | (level["MISO"] == '1'));
            if (++bits == 8) {
                trace.frames.back().mosi.push_back(out);
                trace.frames.back().miso.push_back(back);
                out = back = 0;
                bits = 0;
            }
        }
    }
    if (!trace.frames.empty() && !trace.frames.back().closed) {
        trace.frames.back().spareBits = bits;
    }
    return trace;
}

constexpr uint8_t spiPageProgram = 0x02;
constexpr uint8_t spiWriteStatus = 0x01;
constexpr uint8_t spiReadStatus = 0x05;
constexpr uint8_t spiChipErase = 0xC7;

// The commands after which the chip is busy with an internal write or
// erase: page programs (02h, 12h), sector and block erases (20h, 21h, 52h,
// 5Ch, D8h, DCh), chip erases (C7h, 60h) and the status write (01h).
inline bool setsBusy(uint8_t command) {
    switch (command) {
        case 0x02: case 0x12: case 0x20: case 0x21: case 0x52: case 0x5C:
        case 0xD8: case 0xDC: case 0xC7: case 0x60: case 0x01:
            return true;
        default:
            return false;
    }
}

// Page programs whose select cycle ended before all 256 data bytes, or
// inside a byte: "frame 12: 34 of 256 data bytes", one text each.
inline std::vector<std::string> cutPagePrograms(const SpiTrace& trace) {
    std::vector<std::string> cut;
    for (size_t i = 0; i < trace.frames.size(); ++i) {
        const SpiFrame& frame = trace.frames[i];
        if (frame.mosi.empty() || frame.mosi[0] != spiPageProgram) {
            continue;
        }
        const size_t data = frame.mosi.size() < 4 ? 0 : frame.mosi.size() - 4;
        if (data != 256 || frame.spareBits != 0 || !frame.closed) {
            cut.push_back("frame " + std::to_string(i) + ": " + std::to_string(data) +
                          " of 256 data bytes" +
                          (frame.spareBits != 0 ? " and " + std::to_string(frame.spareBits) + " bits"
                                                : ""));
        }
    }
    return cut;
}

// Falls of ENABLE while the chip was busy with a write or erase, as far as
// the wire shows it: a command that setsBusy makes it busy, and a status
// byte read back tells whether it still is. A fall is let pass when the status poll before it read pollBound status bytes, all
// busy: the program waited as long as it waits for a write (0: none is let
// pass). One text for each fall found.
inline std::vector<std::string> powerCutsWhileBusy(const SpiTrace& trace, size_t pollBound) {
    std::vector<std::string> cuts;
    bool busy = false;
    size_t lastPollBytes = 0;
    size_t fall = 0;
    for (size_t i = 0; i <= trace.frames.size(); ++i) {
        for (; fall < trace.enableFalls.size() && trace.enableFalls[fall] == i; ++fall) {
            const bool selected = i > 0 && !trace.frames[i - 1].closed;
            if (selected) {
                cuts.push_back("power cut inside frame " + std::to_string(i - 1));
            } else if (busy && (pollBound == 0 || lastPollBytes != pollBound)) {
                cuts.push_back("power cut after frame " + std::to_string(i - 1) +
                               " with the chip busy, " + std::to_string(lastPollBytes) +
                               " status bytes read in the last poll");
            }
        }
        if (i == trace.frames.size()) {
            break;
        }
        const SpiFrame& frame = trace.frames[i];
        if (frame.mosi.empty()) {
            continue;
        }
        const uint8_t command = frame.mosi[0];
        if (setsBusy(command)) {
            busy = true;
            lastPollBytes = 0;
        } else if (command == spiReadStatus) {
            lastPollBytes = frame.miso.size() - 1;
            if (frame.miso.size() > 1) {
                busy = (frame.miso.back() & 0x01) != 0;
            }
        }
    }
    return cuts;
}

}  // namespace systemtest
