#include "display/display_commands.h"

#include "common/trace.h"
#include "dictionary/dictionary.h"
#include "logging/logger.h"
#include "outdef/table_def.h"

void DisplayOutdef() {
    if (theTableDef != nullptr) theTableDef->Dump(TraceOut, theDictionary);
    TraceOut << endl;
}

void DisplayLogFiles() {
    if (theLogger != nullptr) theLogger->Dump(TraceOut);
    TraceOut << endl;
}

void DisplayDictionary() {
    if (theDictionary != nullptr) theDictionary->Dump(TraceOut);
    TraceOut << endl;
}
