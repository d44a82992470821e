#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "session.h"

namespace {

std::vector<std::string> screenLines(const std::string& output) {
    std::string text;
    for (size_t i = 0; i < output.size(); ++i) {
        if (output.compare(i, 2, "\n\r") == 0) {
            text += '\n';
            ++i;
        } else {
            text += output[i];
        }
    }
    std::vector<std::string> lines;
    std::stringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
    }
    return lines;
}

class Readme : public BenchSession {};

}  // namespace

// The README's example session is what the program prints, so the
// documentation cannot drift from the program.
TEST_F(Readme, ExampleSessionMatchesTheProgram) {
    std::ifstream in(std::string(getenv("PAGEWRIGHT_SOURCE_DIR")) + "/README.md");
    std::string line;
    std::string keys;
    std::vector<std::string> documented;
    bool inSession = false;
    while (std::getline(in, line)) {
        if (!inSession && line.rfind("$ printf '", 0) == 0) {
            keys = line.substr(10, line.find('\'', 10) - 10);
            inSession = true;
        } else if (inSession && line == "```") {
            break;
        } else if (inSession) {
            documented.push_back(line);
        }
    }
    ASSERT_FALSE(keys.empty()) << "no example session in README.md";
    startBench();
    EXPECT_EQ(screenLines(run(keys).output), documented);
}

// Catches the README's listing of the example configuration falling behind
// examples/spicfg.txt (a chip added to one only): the listing is the
// example's lines from the port address to the chip table's last entry.
TEST(ReadmeConfiguration, ListingIsTheExamplesValues) {
    const std::string folder = getenv("PAGEWRIGHT_SOURCE_DIR");
    std::ifstream example(folder + "/examples/spicfg.txt");
    std::vector<std::string> values;
    std::string line;
    while (std::getline(example, line)) {
        if (line.rfind("Port address", 0) == 0 || (!values.empty() && line.rfind("End of", 0) != 0)) {
            values.push_back(line);
        } else if (!values.empty()) {
            break;
        }
    }
    ASSERT_FALSE(values.empty()) << "no port address in examples/spicfg.txt";
    std::ifstream readme(folder + "/README.md");
    std::vector<std::string> listed;
    bool inListing = false;
    while (std::getline(readme, line)) {
        if (!inListing && line.rfind("Port address #$", 0) == 0) {
            inListing = true;
        }
        if (inListing && line.rfind("```", 0) == 0) {
            break;
        }
        if (inListing) {
            listed.push_back(line);
        }
    }
    EXPECT_EQ(listed, values);
}
