#include "display/display_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictionary/dictionary.h"
#include "logging/logger.h"
#include "outdef/table_def.h"
#include "support/scoped_dictionary.h"
#include "support/trace_capture.h"

namespace {

using Lines = std::vector<std::string>;

TEST(DisplayCommands, ObjectsNeverMadeListOnlyTheClosingLine) {
    CDictionary* savedDict = theDictionary;
    CTableDef* savedTables = theTableDef;
    Logger* savedLogger = theLogger;
    theDictionary = nullptr;
    theTableDef = nullptr;
    theLogger = nullptr;
    for (void (*command)() : {DisplayOutdef, DisplayLogFiles, DisplayDictionary}) {
        TraceCapture trace;
        command();
        EXPECT_EQ(trace.Lines(), Lines{""});
    }
    theDictionary = savedDict;
    theTableDef = savedTables;
    theLogger = savedLogger;
}

TEST(DisplayCommands, ListingIsFollowedByOneMoreLine) {
    ScopedDictionary dict;
    TraceCapture trace;
    DisplayDictionary();
    EXPECT_EQ(trace.Lines(), (Lines{"", "", "No Attributes defined", ""}));
}

}  // namespace
