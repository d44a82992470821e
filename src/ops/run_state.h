#pragma once

// Every record of the program starts a run in its initial state, whichever
// front end runs; a run in a test process may follow another.
void resetRunState();
