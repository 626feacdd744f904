// Whether the screen library can drive the terminal named by TERM. Kept apart
// because the terminal description header defines every capability name as
// a macro.
#pragma once

bool TerminalTypeKnown();
