// Process-wide settings from the command line, written once at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/net_address.h"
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
    int nPort = 0;  // -p: UDP port to open instead of service "radacct"; 0 = none
    // --listen=: the local addresses to receive on instead of every one.
    std::vector<CNetAddress> listen;
    std::string radsecListen;  // --radsec-listen=: "" = no RadSec listener
    bool check = false;        // --check: read the configuration, report, exit
    std::string error;         // why the command line cannot be used; "" = it can
};

// Searches the whole command-line text (the arguments joined by single blanks)
// for each option's first occurrence, wherever it stands, case-sensitively.
// Words starting with "--" are options of their own and take no part in
// that search. The first problem found goes into `error`: a -p without a
// port number from 1 to 65535 after it, a --word this program does not know,
// a --listen or --radsec-listen value that is no address.
CCommandLine ParseCommandLine(const std::string& text);
std::string JoinArguments(int argc, const char* const* argv);

// Copies a parsed command line into the process-wide settings above.
void ApplyCommandLine(const CCommandLine& cl);

// The one line a command-line error is shown as on standard error: the
// problem and where to read about the options.
std::string UsageErrorLine(const std::string& error);

// One line per option, for --help.
const char* UsageText();
