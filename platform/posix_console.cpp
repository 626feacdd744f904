/*
 * Queries the standard streams for terminal properties, and runs a caller's restore function
 * before the process dies of a fault signal.
 */
#include "platform/console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <initializer_list>

namespace {

void (*gRestore)() = nullptr;

void OnFault(int signo) {
    if (gRestore != nullptr) gRestore();
    signal(signo, SIG_DFL);
    // The signal stays blocked while its handler runs, so this one is delivered on return and ends
    // the process by the default action.
    raise(signo);
}

}  // namespace

bool StdinIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

bool TerminalSize(int& rows, int& columns) {
    struct winsize ws = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0)
        return false;
    rows = ws.ws_row;
    columns = ws.ws_col;
    return true;
}

void OnFatalSignal(void (*restore)()) {
    gRestore = restore;
    struct sigaction sa = {};
    sa.sa_handler = OnFault;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(signo, &sa, nullptr);
}
