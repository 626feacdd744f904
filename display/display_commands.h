// The Display menu's commands: each writes a listing of a loaded
// configuration object into the trace, then ends one more line. An object
// that was never made lists nothing.
#pragma once

#include <string>

class CDictionary;
class CTableDef;
class Logger;

// The configuration objects the Display menu lists; null: not made (yet).
struct CListedConfiguration {
    const CTableDef* tables = nullptr;
    CDictionary* dictionary = nullptr;
};

// `dict` names the attributes of the columns (null: by number).
void DisplayOutdef(const CTableDef* tables, CDictionary* dict);
void DisplayLogFiles(const Logger* dayFiles);
void DisplayDictionary(const CDictionary* dict);
// The counters, total and per client, and the state of the duplicate cache.
void DisplayStatistics();

// The window's status row: the totals of theCounters (requests, records,
// duplicates, and those dropped: malformed, bad authenticator, unknown
// client or not recorded); "" without counters.
std::string StatusRowText();
