// What the shipper learns from the collector's configuration directory,
// read with the collector's own parsers: the log directory and, for each
// kind that has a FILE line, its day files' suffix and the layout its
// lines have now (the fallback for day files without a side file).
#pragma once

#include <memory>
#include <string>
#include <vector>

class CDictionary;
class CTableDef;

struct CShipKind {
    int kind = 0;
    std::string name;   // as outdef.dat writes it: GENERIC_RADIUS
    std::string table;  // generic_radius
    std::string suffix;
    std::vector<std::string> layout;  // as korvalis-columns prints them
};

struct CShipConfig {
    std::string logDirectory;  // absolute, or relative to the current directory
    int timeZone = 1;          // TIME of outdef.dat: 0 GMT, 1 LOCAL
    std::vector<CShipKind> kinds;
    // As loaded, for reading fields back (date formats, VALUE names); null
    // for a configuration made in code.
    std::shared_ptr<CDictionary> dictionary;
    std::shared_ptr<CTableDef> outdef;
};

// The directory -d means without one: KORVALIS_HOME, else the program's own
// directory when it holds outdef.dat (a build tree), else `installed`.
std::string DefaultConfigDirectory(const std::string& installed);

// Loads acctdict.dat and outdef.dat of `directory`; the parsers' complaints go
// to TraceOut. False, with `error`, when either gives nothing to ship by.
// The parsers keep global state (suffixes, settings), so one load per process.
bool LoadShipConfig(const std::string& directory, CShipConfig& config, std::string& error);
