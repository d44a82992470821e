#pragma once

// A port that stops answering in the middle of a command (its card or dock
// gone) leaves the chip unreached: nothing read since means anything, and no
// command may end as a success after it. A command shows one outcome: its
// own, when every access up to its end reached the chip, or else the port's
// loss alone.

// Part of the end frames, right after they switch ENABLE off: says why, when
// the port has stopped answering. lostEarlier: it had stopped before that
// switch, so the command was cut off and showed no outcome of its own;
// otherwise it stopped at the switch itself, after the command had ended
// with its outcome, and all that is not known is whether ENABLE went off.
void reportPortLoss(bool lostEarlier);

// At a page boundary and before the outcome of a transfer: true when the
// port has stopped answering. The data file has then been closed (a chip
// read's temporary file removed, any earlier file of the name left as it
// was); the front end ends the command and says why.
bool transferLostPort();
