// Ctrl-C asks the running command to stop rather than killing the program: the command
// ends with what it found so far and its summary, and the run ends there. A second Ctrl-C
// before the program has taken the first ends it at once, so a long wait never traps the user;
// but never while the check has a card's block overwritten: host/stop_signal.h holds every
// stop signal then, a second Ctrl-C too, until the block is put back.
#pragma once

// From now on Ctrl-C (SIGINT, the console's Ctrl-C) is asked, not obeyed at once.
void interrupt_catch();
// Whether Ctrl-C was pressed since the last interrupt_clear.
bool interrupt_asked();
// Takes the Ctrl-C as handled and catches the next one (the prompt goes on).
void interrupt_clear();
// The handler itself, for a reader that installs it its own way (without restarting reads).
extern "C" void interrupt_on_signal(int signal_number);
