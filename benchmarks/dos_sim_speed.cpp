// The emulated PC's speed: PAGEWRIGHT.COM on pagewright-dos-sim reads a
// whole W25X40 (512 KiB) into a file, and again only starts and quits; the
// figures are emulated instructions and port accesses a second of wall time
// and the wall time of the whole read.
//
// usage: dos_sim_speed [PAGEWRIGHT.COM [CPU-MHZ]]

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Figures {
    double seconds;
    unsigned long long instructions;
    unsigned long long portAccesses;
    bool ok;
};

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Figures runSession(const std::string& folder, const std::string& program, const std::string& mhz,
                   const std::string& keys) {
    std::string command = "cd '" + folder + "' && printf '" + keys + "' | '" PAGEWRIGHT_DOS_SIM_BIN "' --cpu-mhz " +
                          mhz + " --report-pc-state '" + program + "' > out 2> err";
    auto start = std::chrono::steady_clock::now();
    int status = system(command.c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Figures figures = {seconds, 0, 0, status == 0};
    std::string report = readText(folder + "/err");
    size_t at = report.find("pc: ");
    while (at != std::string::npos) {
        unsigned long long instructions, clocks, accesses;
        if (sscanf(report.c_str() + at, "pc: %llu instructions, %llu input clocks, %llu port accesses",
                   &instructions, &clocks, &accesses) == 3) {
            figures.instructions = instructions;
            figures.portAccesses = accesses;
        }
        at = report.find("pc: ", at + 1);
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = argc > 1 ? argv[1] : PAGEWRIGHT_DOS_COM;
    std::string mhz = argc > 2 ? argv[2] : "33";
    struct stat info;
    if (program.empty() || stat(program.c_str(), &info) != 0 || stat(PAGEWRIGHT_DOS_SIM_BIN, &info) != 0) {
        fprintf(stderr, "dos_sim_speed: needs pagewright-dos-sim and PAGEWRIGHT.COM (usage: dos_sim_speed [PAGEWRIGHT.COM [MHZ]])\n");
        return 2;
    }
    char folderName[] = "/tmp/pagewright-dos-speed-XXXXXX";
    if (mkdtemp(folderName) == nullptr) {
        return 2;
    }
    std::string folder = folderName;
    std::string copy = "cp '" PAGEWRIGHT_SOURCE_DIR "/examples/spicfg.txt' '" + folder + "/'";
    if (system(copy.c_str()) != 0) {
        return 2;
    }
    Figures start = runSession(folder, program, mhz, "q");
    Figures read = runSession(folder, program, mhz, "4all.bin\\rxq");
    std::string cleanUp = "rm -rf '" + folder + "'";
    if (system(cleanUp.c_str()) != 0 || !start.ok || !read.ok) {
        fprintf(stderr, "dos_sim_speed: a run failed\n");
        return 1;
    }
    double transferSeconds = read.seconds - start.seconds;
    unsigned long long transferInstructions = read.instructions - start.instructions;
    printf("emulated PC at %s MHz, PAGEWRIGHT.COM reading a whole W25X40 (512 KiB)\n", mhz.c_str());
    printf("  start-up and quit:        %8.2f s wall, %12llu instructions\n", start.seconds, start.instructions);
    printf("  whole read (a session):   %8.2f s wall, %12llu instructions, %10llu port accesses\n", read.seconds,
           read.instructions, read.portAccesses);
    printf("  during the transfer:      %8.1f M instructions/s, %8.2f M port accesses/s\n",
           transferInstructions / transferSeconds / 1e6, read.portAccesses / transferSeconds / 1e6);
    printf("  over the whole session:   %8.1f M instructions/s\n", read.instructions / read.seconds / 1e6);
    return 0;
}
