#pragma once

// The program's entry and driver: start-up in a fixed order, then the main
// menu for the rest of the run. Every menu operation ends through one of the
// two frames below, which switch ENABLE off first.

[[noreturn]] void runProgram();
void showMenu();
void endCommand();
void abortCommand();
[[noreturn]] void quitProgram();

// Input has ended for good: the program ends as quitting does, with the
// lines left safe.
[[noreturn]] void endOfInput();
