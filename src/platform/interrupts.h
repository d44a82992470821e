#pragma once

// The bounds of a stretch that must not be cut: one byte on the wire, one
// chip-select change with its guard delays. A termination signal that
// arrives inside waits for the end of the stretch.
void disableInterrupts();
void enableInterrupts();
