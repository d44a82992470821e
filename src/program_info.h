#pragma once
// What both Linux programs say about themselves: their version and where the
// installed example configuration is to be found.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "pagewright_build.h"  // generated: PAGEWRIGHT_VERSION, PAGEWRIGHT_INSTALLED_EXAMPLE

// The example lands in share/doc/pagewright/examples under the install
// prefix: /usr/local for a plain `cmake --install`, /usr for the Debian
// package. A build configured for another prefix names that one too.
inline void printExampleConfiguration(FILE* out) {
    static const char* const usual[] = {
        "/usr/local/share/doc/pagewright/examples/spicfg.txt",
        "/usr/share/doc/pagewright/examples/spicfg.txt",
    };
    fputs("An example spicfg.txt is installed as\n"
          "  /usr/local/share/doc/pagewright/examples/spicfg.txt  (cmake --install)\n"
          "  /usr/share/doc/pagewright/examples/spicfg.txt        (the Debian package)\n",
          out);
    if (strcmp(PAGEWRIGHT_INSTALLED_EXAMPLE, usual[0]) != 0 &&
        strcmp(PAGEWRIGHT_INSTALLED_EXAMPLE, usual[1]) != 0) {
        fprintf(out, "  %s  (this build's install prefix)\n", PAGEWRIGHT_INSTALLED_EXAMPLE);
    }
    // The copy is shown from where this build installs it: the cmake
    // --install path for the default prefix, the package's for /usr.
    fprintf(out,
            "The menu reads only ./spicfg.txt, a command ./spicfg.txt or the file --config\n"
            "names: copy the example into the working directory under that name and adapt\n"
            "it, for example\n"
            "  cp %s .\n",
            PAGEWRIGHT_INSTALLED_EXAMPLE);
}

inline void printVersion(const char* program) {
    printf("%s %s\n", program, PAGEWRIGHT_VERSION);
}

// The status of a text on standard output (--help, --version, a list): 0
// once it is out, 1 (with the reason) when standard output would not take
// it, so that nobody takes a text for shown that never was.
inline int finishStandardOutput(const char* program) {
    if (fflush(stdout) == 0 && !ferror(stdout)) {
        return 0;
    }
    fprintf(stderr, "%s: cannot write to standard output: %s\n", program, strerror(errno));
    return 1;
}

// The parts catalogue a command reads before ./parts.txt: the file
// PAGEWRIGHT_PARTS names (empty: none), so that a newer catalogue can be
// tried and the tests do not depend on what is installed on the machine;
// else the one beside the program, so that a fresh build (whose folder holds
// a copy of data/parts.txt) names its parts with nothing copied, and an
// installed program finds the catalogue of its own prefix
// (bin/../share/pagewright/parts.txt); else the one of the configured prefix.
inline const char* installedPartsCatalogue() {
    const char* given = getenv("PAGEWRIGHT_PARTS");
    if (given != nullptr) {
        return given[0] == '\0' ? nullptr : given;
    }
    static char beside[4096];  // a path, bytes with its NUL
    const char shared[] = "/../share/pagewright/parts.txt";
    const ssize_t length = readlink("/proc/self/exe", beside, sizeof beside - sizeof shared);
    if (length > 0) {
        beside[length] = '\0';
        char* slash = strrchr(beside, '/');
        if (slash != nullptr) {
            // Both names fit: readlink left room for the longer one.
            const char here[] = "/parts.txt";
            memcpy(slash, here, sizeof here);
            if (access(beside, R_OK) == 0) {
                return beside;
            }
            memcpy(slash, shared, sizeof shared);
            if (access(beside, R_OK) == 0) {
                return beside;
            }
        }
    }
    return PAGEWRIGHT_INSTALLED_PARTS;
}
