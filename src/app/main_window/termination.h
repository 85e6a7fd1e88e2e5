#pragma once
// A request to end the program from outside (the session ending, kill, Ctrl+C
// in the terminal that started it) closes the main window the ordinary way,
// so the fields are stored like at any other close.

void CloseMainWindowOnTermination();

// A termination signal has come and the event loop has not yet taken it: the
// window's thread was busy (a run's checks). Any thread.
bool TerminationPending();
