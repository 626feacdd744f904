// Process-wide settings from the command line, written once at start-up.
#pragma once

#include <cstdint>
#include <string>

#include "common/trace.h"

extern int16_t nMaxLines;  // -l: most trace lines the document keeps (200)
extern int16_t nColumns;   // -c: text columns the window is sized for (80)
extern int16_t nRows;      // -r: text rows the window is sized for (25)

struct CCommandLine {
    bool bWindowMode = false;  // -w, -v, -d
    bool bVerbose = false;
    bool bDebug = false;
    int16_t nMaxLines = 200;
    int16_t nColumns = 80;
    int16_t nRows = 25;
    int nPort = 0;             // -p: UDP port to open instead of service "radacct"; 0 = none
    std::string radsecListen;  // --radsec-listen=: "" = no RadSec listener
    std::string error;         // why the command line cannot be used; "" = it can
};

// Searches the whole command-line text (the arguments joined by single blanks)
// for each option's first occurrence, wherever it stands, case-sensitively.
// Words starting with "--" are options of their own and take no part in
// that search.
CCommandLine ParseCommandLine(const std::string& text);
std::string JoinArguments(int argc, const char* const* argv);

// Copies a parsed command line into the process-wide settings above.
void ApplyCommandLine(const CCommandLine& cl);

// One line per option, for --help.
const char* UsageText();
