/*
 * Passes configuration and counter objects to their own Dump on the trace stream, and builds the
 * one-line summary of the totals. A null object is left out, but the closing line end is still
 * written, so a listing command leaves a mark even with nothing to list. Nothing is kept between
 * calls.
 */
#include "display/display_commands.h"

#include "common/trace.h"
#include "dictionary/dictionary.h"
#include "logging/logger.h"
#include "outdef/table_def.h"
#include "radius/counters.h"
#include "radius/duplicate_cache.h"

void DisplayOutdef(const CTableDef* tables, CDictionary* dict) {
    if (tables != nullptr) {
        // Dump takes a dictionary by reference, so an empty one stands in when there is none.
        CDictionary none;
        tables->Dump(TraceOut, dict != nullptr ? *dict : none);
    }
    TraceOut << endl;
}

void DisplayLogFiles(const Logger* dayFiles) {
    if (dayFiles != nullptr) dayFiles->Dump(TraceOut);
    TraceOut << endl;
}

void DisplayDictionary(const CDictionary* dict) {
    if (dict != nullptr) dict->Dump(TraceOut);
    TraceOut << endl;
}

void DisplayStatistics(const CCounterSet* counters, const CDuplicateCache* duplicates) {
    if (counters != nullptr) counters->Dump(TraceOut);
    if (duplicates != nullptr) duplicates->Dump(TraceOut);
    TraceOut << endl;
}

std::string StatusRowText(const CCounterSet* counters) {
    if (counters == nullptr) return std::string();
    const uint64_t* v = counters->Total().value;
    const uint64_t dropped = v[kCountMalformed] + v[kCountBadAuthenticators] +
                             v[kCountUnknownClients] + v[kCountUnrecorded];
    return "Requests: " + std::to_string(v[kCountRequests]) +
           "  Records: " + std::to_string(v[kCountRecords]) +
           "  Duplicates: " + std::to_string(v[kCountDuplicates]) +
           "  Dropped: " + std::to_string(dropped);
}
