#pragma once

// A port that stops answering in the middle of a command (its card or dock
// gone) leaves the chip unreached: nothing read since means anything, and no
// command may end as a success after it. A command shows one outcome: its
// own, when every access up to its end reached the chip, or else the port's
// loss alone; the menu's end frames say it (app/program.cpp), the command
// line's error line does.

// At a page boundary and before the outcome of a transfer: true when the
// port has stopped answering. The data file has then been closed (a chip
// read's temporary file removed, any earlier file of the name left as it
// was); the front end ends the command and says why.
bool transferLostPort();
