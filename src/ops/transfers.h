#pragma once

// Menu keys 4 to 8: the whole-chip commands, page by page.
void readChipToFile();
void writeFileToChip();
void verifyChipAgainstFile();
void eraseWholeChip();
void checkChipErased();
