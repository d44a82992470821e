#include "app/program.h"

// The programmer on a real parallel port. It takes no options: everything it
// needs comes from spicfg.txt in the current directory.
int main() {
    runProgram();
}
