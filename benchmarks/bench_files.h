#pragma once
// The files the benchmark programs make and read: whole files as strings,
// the example configuration at a chosen clock delay, and repeatable images.

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeText(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The example spicfg.txt with its clock delay set to delay (four hex digits).
inline std::string exampleWithDelay(const char* delay) {
    std::string config = readText(PAGEWRIGHT_SOURCE_DIR "/examples/spicfg.txt");
    const size_t at = config.find("Clock delay &$");
    if (at != std::string::npos) {
        config.replace(at + 14, 4, delay);
    }
    return config;
}

// size bytes of a linear congruential sequence from seed: the same image
// on every run.
inline std::string pattern(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned value = seed;
    for (char& byte : bytes) {
        value = value * 1103515245u + 12345u;
        byte = static_cast<char>(value >> 16);
    }
    return bytes;
}
