// The shipper's command line:
//   korvalis-ship [-d DIRECTORY] [--db URL] [--name NAME] [--once] [--stats PATH]
//                 [--stale SECONDS]
//   korvalis-ship --sessions [--db URL] [--online] [--user NAME] [--nas NAS]
#pragma once

#include <cstdint>
#include <string>

struct CShipOptions {
    std::string directory;  // "": the default
    std::string db;         // "": sqlite:korvalis.db in STATE_DIRECTORY, else here
    std::string name;       // "": the host name
    std::string stats;      // "": no stats file
    bool once = false;
    bool keepSessions = false;  // --keep-sessions: the sessions table and the duplicate flag
    bool help = false;
    int64_t staleSeconds = 0;  // 0: no --stale
    bool sessions = false;
    bool online = false;
    std::string user;  // "": any
    std::string nas;
};

// False, with `error`, for an argument it cannot use. The values of --db
// are checked later, where the database is made.
bool ParseShipOptions(int argc, const char* const* argv, CShipOptions& options, std::string& error);

// The --db without one: sqlite:korvalis.db in `stateDirectory` (the first of
// its colon-separated directories), or in the current directory without one.
std::string DefaultDatabase(const char* stateDirectory);

extern const char kShipUsage[];
