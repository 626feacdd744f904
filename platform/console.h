// The controlling terminal as the terminal window needs it. No state is kept
// here; the functions only ask the system.
#pragma once

// True when standard input is a terminal (keys can be read from it).
bool StdinIsTerminal();

// The size of the terminal on standard output; false when it is not one.
bool TerminalSize(int& rows, int& columns);

// Makes `restore` run before the process dies of a fault (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT); the signal then takes its default course. The
// function must be safe to call at any point of the program, once or more.
void OnFatalSignal(void (*restore)());
