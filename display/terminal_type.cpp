#include "display/terminal_type.h"

#include <curses.h>
#include <term.h>

bool TerminalTypeKnown() {
    int status = 0;
    TERMINAL* saved = cur_term;
    if (setupterm(nullptr, 1, &status) != OK) return false;
    // Only a probe: the screen is opened later with its own description.
    del_curterm(cur_term);
    set_curterm(saved);
    return true;
}
