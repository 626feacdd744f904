// The Display menu's commands: each writes a listing of a loaded
// configuration object into the trace, then ends one more line. An object
// that was never made lists nothing.
#pragma once

#include <functional>
#include <string>

class CCounterSet;
class CDictionary;
class CDuplicateCache;
class CTableDef;
class Logger;

// The configuration objects the Display menu lists; null: not made (yet).
struct CListedConfiguration {
    const CTableDef* tables = nullptr;
    CDictionary* dictionary = nullptr;
};

// What the menu lists and the status row counts, asked for at each use:
// the application makes these during start-up and destroys them at
// shutdown, while the window lives on (null: not made, or gone).
struct CDisplaySources {
    std::function<const Logger*()> dayFiles;
    std::function<const CCounterSet*()> counters;
    std::function<const CDuplicateCache*()> duplicates;
    std::function<CListedConfiguration()> configuration;
};

// `dict` names the attributes of the columns (null: by number).
void DisplayOutdef(const CTableDef* tables, CDictionary* dict);
void DisplayLogFiles(const Logger* dayFiles);
void DisplayDictionary(const CDictionary* dict);
// The counters, total and per client, and the state of the duplicate cache.
void DisplayStatistics(const CCounterSet* counters, const CDuplicateCache* duplicates);

// The window's status row: the totals of `counters` (requests, records,
// duplicates, and those dropped: malformed, bad authenticator, unknown
// client or not recorded); "" without counters.
std::string StatusRowText(const CCounterSet* counters);
