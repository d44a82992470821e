#pragma once

// Menu keys 4 to 8: the whole-chip commands on the shared page loops, with
// the menu's texts and its Esc.
void readChipToFile();
void writeFileToChip();
void verifyChipAgainstFile();
void eraseWholeChip();
void checkChipErased();
