#include "display/terminal_type.h"

#include <curses.h>
#include <term.h>

bool TerminalCanDrawWindow() {
    int status = 0;
    TERMINAL* saved = cur_term;
    if (setupterm(nullptr, 1, &status) != OK) return false;
    // A terminal that cannot place the cursor cannot hold a window.
    char* move = tigetstr(const_cast<char*>("cup"));
    const bool usable = move != nullptr && move != reinterpret_cast<char*>(-1);
    // Only a probe: the screen is opened later with its own description.
    del_curterm(cur_term);
    set_curterm(saved);
    return usable;
}
