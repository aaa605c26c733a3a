#pragma once

// Ctrl-C (SIGINT) and SIGTERM, taken as a request to end the run: the run
// loop sees it after the tick under way and ends the run cleanly. A second
// signal of the same kind ends the program at once.
void catch_interruptions();

// The signal that asked for the end, or 0 when none has.
int interruption_signal();
