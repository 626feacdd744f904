// Whether the screen library can draw a window on the terminal named by TERM:
// it knows the terminal, and the terminal can place the cursor. Kept apart
// because the terminal description header defines every capability name as
// a macro.
#pragma once

bool TerminalCanDrawWindow();
