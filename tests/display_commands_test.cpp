/*
 * Checks the trace lines that display commands write for null objects and for a dictionary without
 * attributes.
 */
#include "display/display_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictionary/dictionary.h"
#include "logging/logger.h"
#include "outdef/table_def.h"
#include "support/test_dictionary.h"
#include "support/test_world.h"
#include "support/trace_capture.h"

namespace {

using Lines = std::vector<std::string>;

TEST(DisplayCommands, ObjectsNeverMadeListOnlyTheClosingLine) {
    TestWorld world;
    // Unary plus turns each lambda into a plain function pointer, since closures of different
    // types cannot share one braced list.
    for (void (*command)() :
         {+[] { DisplayOutdef(nullptr, nullptr); }, +[] { DisplayLogFiles(nullptr); },
          +[] { DisplayDictionary(nullptr); }}) {
        TraceCapture trace;
        command();
        EXPECT_EQ(trace.Lines(), Lines{""});
    }
}

TEST(DisplayCommands, ListingIsFollowedByOneMoreLine) {
    TestDictionary dict;
    TraceCapture trace;
    DisplayDictionary(&dict.Dict());
    // The last empty string is the closing line; the outer parentheses keep the list's commas from
    // splitting the macro's arguments.
    EXPECT_EQ(trace.Lines(), (Lines{"", "", "No Attributes defined", ""}));
}

}  // namespace
