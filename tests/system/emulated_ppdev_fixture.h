#pragma once
// The built pagewright on an emulated ppdev: what its tests share (the
// wrapper tool, the configuration, the keys of a session, the chip's
// images, and the fixture that prepares a run's folder).

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "system/run_program.h"

namespace emulatedppdev {

using systemtest::ProgramRun;

const char tool[] = PAGEWRIGHT_SOURCE_DIR "/tools/with-emulated-ppdev";

// The program under test: this build's, or the one PAGEWRIGHT_NATIVE_BIN
// names (tools/test-installed-on-emulated-ppdev.sh points it at a Release
// build as installed).
inline std::string nativeBinary() {
    const char* given = getenv("PAGEWRIGHT_NATIVE_BIN");
    return given != nullptr && given[0] != '\0' ? given : PAGEWRIGHT_BIN;
}

// Both parts at 16 pages; clock delay 1, the shortest.
const char configuration[] =
    "Test configuration: the emulated parts at 16 pages each.\n"
    "Port address #$0378\n"
    "Lines *\n"
    "SCK    $00 (0\n"
    "MOSI   $01 (0\n"
    "CS     $02 (0\n"
    "ENABLE $03 (1\n"
    "MISO   $06 (0\n"
    "Start-up byte ^$FF\n"
    "Clock delay &$0001\n"
    "Chips %\n"
    "$12 $0010 \"4K\"\n"
    "$29 $0010 \"4K\"\n"
    "End.\n";

constexpr size_t coveredBytes = 16 * 256;

struct Step {
    const char* waitFor;
    const char* keys;
};

// Keys that end every command: the end frame's "Press a key.".
const char endFrame[] = "Press a key.\n\r";
const char menuEnd[] = "Q - Quit.\n\r\n\r";

enum class Memory : uint8_t { erased, junk, pattern };

const std::string source = "s.bin";  // the file to write or verify, 4 KiB of pattern

// The trace without its time stamps.
inline std::string untimed(const std::string& path) {
    std::string kept;
    std::string text = systemtest::readFile(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text[start] != '#') {
            kept.append(text, start, end - start);
        }
        start = end;
    }
    return kept;
}

inline std::string imageOf(Memory memory, size_t capacity) {
    std::string bytes(capacity, '\xFF');
    if (memory == Memory::junk) {
        for (size_t i = 0; i < capacity; ++i) {
            bytes[i] = static_cast<char>(i * 13 + 5);
        }
    } else if (memory == Memory::pattern) {
        bytes.replace(0, coveredBytes, systemtest::patternBytes(coveredBytes));
    }
    return bytes;
}

// The descriptor the program got for /dev/parport0, as the log shows it.
inline std::string deviceOf(const std::string& log) {
    const std::string opened = "open /dev/parport0 -> ";
    size_t at = log.find(opened);
    if (at == std::string::npos) {
        return "";
    }
    at += opened.size();
    return log.substr(at, log.find('\n', at) - at);
}

// The log ends with the port released, then closed, with no timing rule of
// the chip broken.
inline bool endsReleased(const std::string& log) {
    const std::string device = deviceOf(log);
    const std::string ending = "ioctl " + device + " PPRELEASE -> ok\nclose " + device +
                               " -> ok\nviolations 0\n";
    return log.size() >= ending.size() && log.substr(log.size() - ending.size()) == ending;
}

class EmulatedPpdev : public systemtest::ScratchFolder {
protected:
    // One run in its own folder under root: the configuration, the source
    // file, the chip's image; the trace and the log beside the folder.
    struct Place {
        std::string folder, image, trace, log;
    };
    Place prepare(const std::string& name, const std::string& image,
                  const std::string& settings = configuration) {
        Place place{root + "/" + name, root + "/" + name + ".image", root + "/" + name + ".vcd",
                    root + "/" + name + ".log"};
        EXPECT_EQ(mkdir(place.folder.c_str(), 0755), 0);
        systemtest::writeFile(place.folder + "/spicfg.txt", settings);
        systemtest::writeFile(place.folder + "/" + source, systemtest::patternBytes(coveredBytes));
        systemtest::writeChipImage(place.image, image);
        return place;
    }
    static std::vector<std::string> nativeArguments(const std::vector<std::string>& benchOptions,
                                                    const std::string& log) {
        std::vector<std::string> args = {"--library", PAGEWRIGHT_PPDEV_LIBRARY, "--log", log};
        args.insert(args.end(), benchOptions.begin(), benchOptions.end());
        args.insert(args.end(), {"--", nativeBinary()});
        return args;
    }
    // Runs the steps, then q; the whole output.
    static std::string session(const std::string& binary, const std::vector<std::string>& args,
                               const std::string& folder, const std::vector<Step>& steps,
                               bool* clean) {
        ProgramRun run;
        *clean = false;
        if (!run.start(binary, args, folder)) {
            return "";
        }
        for (const Step& step : steps) {
            if (!run.waitFor(step.waitFor) || !run.type(step.keys)) {
                return run.output;
            }
        }
        if (!run.waitFor(menuEnd) || !run.type("q") || !run.finish()) {
            return run.output;
        }
        EXPECT_TRUE(run.exitedWithZero()) << "status " << run.status;
        EXPECT_TRUE(run.settingsKept()) << "terminal left changed";
        *clean = true;
        return run.output;
    }
};

}  // namespace emulatedppdev
