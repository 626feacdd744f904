#include "display/display_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictionary/dictionary.h"
#include "logging/logger.h"
#include "outdef/table_def.h"
#include "support/scoped_dictionary.h"
#include "support/test_world.h"
#include "support/trace_capture.h"

namespace {

using Lines = std::vector<std::string>;

TEST(DisplayCommands, ObjectsNeverMadeListOnlyTheClosingLine) {
    TestWorld world;
    world.Set(theDictionary, nullptr);
    world.Set(theTableDef, nullptr);
    for (void (*command)() :
         {DisplayOutdef, +[] { DisplayLogFiles(nullptr); }, DisplayDictionary}) {
        TraceCapture trace;
        command();
        EXPECT_EQ(trace.Lines(), Lines{""});
    }
}

TEST(DisplayCommands, ListingIsFollowedByOneMoreLine) {
    ScopedDictionary dict;
    TraceCapture trace;
    DisplayDictionary();
    EXPECT_EQ(trace.Lines(), (Lines{"", "", "No Attributes defined", ""}));
}

}  // namespace
