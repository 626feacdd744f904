#include "logging/record_formatter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "logging/acct_event.h"
#include "support/logging_fixture.h"

namespace {

using namespace logtest;

// The formatter alone, without a Logger: the line comes back to the caller
// and nothing reaches the log directory.
class RecordFormatterTest : public LoggingTest {
  protected:
    RecordFormatterTest() {
        AddTable("FILE GENERIC_RADIUS",
                 {{kUserName, nullptr}, {kSessionTime, nullptr}, {kStatusType, "value"}});
    }
    std::string Format(CRecordFormatter& formatter, const std::vector<WireAttr>& attrs,
                       uint16_t columns) {
        const std::vector<uint8_t> d = Request(1, attrs);
        CAcctEvent event(d.data(), static_cast<int>(d.size()), &source, def, sys.clock.Now());
        event.Process(dict);
        return std::string(formatter.Format(event, def, dict, columns));
    }
};

TEST_F(RecordFormatterTest, LineHasTheColumnsAskedForAndTheRoomItWasMadeWith) {
    const std::vector<WireAttr> stop = {Number(kStatusType, 2), Text(kUserName, "bob"),
                                        Number(kSessionTime, 120)};
    struct Case {
        const char* name;
        uint16_t room;     // the formatter's columns
        uint16_t columns;  // asked of Format
        std::string line;
    } cases[] = {
        {"every column of the table", 3, 3, "bob\t120\tStop\r\n"},
        {"fewer asked: the later ones are left out", 3, 1, "bob\r\n"},
        {"less room: a column past it is not kept", 2, 3, "bob\t120\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordFormatter formatter(c.room, 30);
        EXPECT_EQ(Format(formatter, stop, c.columns), c.line);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST_F(RecordFormatterTest, FieldWidthCutsEveryValueAndNothingCarriesOver) {
    CRecordFormatter formatter(3, 2);
    EXPECT_EQ(Format(formatter, {Text(kUserName, "bob"), Number(kSessionTime, 120)}, 3),
              "bo\t12\t\r\n");
    // An empty first column keeps its separator, as in every day file so far.
    EXPECT_EQ(Format(formatter, {Number(kStatusType, 1)}, 3), "\t\t\tSt\r\n");
}

}  // namespace
