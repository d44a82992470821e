#pragma once

// Clears the screen and puts the cursor in the top left corner.
void videoClearScreen();
