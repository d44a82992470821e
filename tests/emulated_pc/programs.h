// The two builds of the programmer that the session table runs: the Linux
// build on the bench (pagewright-sim) and the DOS image on the emulated PC
// (pagewright-dos-sim PAGEWRIGHT.COM). Both take the bench's options and
// read their keys from standard input.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace programs {

enum class Build { linuxSim, dosImage };

inline bool exists(const char* path) {
    struct stat info;
    return path[0] != '\0' && stat(path, &info) == 0;
}

// Empty when the build cannot run here, else the reason it cannot.
inline std::string missing(Build build) {
    if (build == Build::linuxSim) {
        return "";
    }
    if (!exists(PAGEWRIGHT_DOS_SIM_BIN)) {
        return "pagewright-dos-sim is not built here (Unicorn or Capstone missing)";
    }
    if (!exists(PAGEWRIGHT_DOS_COM)) {
        return "PAGEWRIGHT.COM is not built here (no DOS toolchain build)";
    }
    return "";
}

inline std::string binary(Build build) {
    return build == Build::linuxSim ? PAGEWRIGHT_SIM_BIN : PAGEWRIGHT_DOS_SIM_BIN;
}

// The bench's options, and for the DOS build the emulator's own and the image.
inline std::vector<std::string> arguments(Build build, std::vector<std::string> benchOptions,
                                          const std::vector<std::string>& pcOptions = {}) {
    if (build == Build::dosImage) {
        benchOptions.insert(benchOptions.end(), pcOptions.begin(), pcOptions.end());
        benchOptions.push_back(PAGEWRIGHT_DOS_COM);
    }
    return benchOptions;
}

inline const char* name(Build build) {
    return build == Build::linuxSim ? "LinuxSim" : "DosImage";
}

}  // namespace programs
