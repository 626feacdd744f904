// The program korvalis-ship: its command line, start-up, and the loop that
// ships once or follows the day files. Returns the exit status: 0 shipped or
// stopped (SIGTERM, SIGINT), 1 start-up failure, 2 bad command line.
#pragma once

#include "platform/system.h"

// `system`: the clock and the file system it uses (main: DefaultSystem()).
int RunShipProgram(int argc, const char* const* argv, const CSystem& system);
