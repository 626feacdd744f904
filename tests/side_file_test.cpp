// The side file NAME.columns beside each day file: a line "OFFSET<TAB>names"
// whenever the collector opens the day file new or with another layout
// than the side file's last line names, and the day file itself unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/logging_fixture.h"

namespace {

using namespace logtest;

class SideFileTest : public LoggingTest {
  protected:
    SideFileTest() {
        rad = AddTable("FILE GENERIC_RADIUS", {{kUserName, nullptr}, {kSessionTime, nullptr}});
        AddTable("FILE KEP_EVENTLOG", {{kEventId, nullptr}});
        StartLogger();
    }
    std::string Side(const char* suffix) const { return dir.Read(LogFile(suffix) + ".columns"); }
    void Restart() {
        StopLogger();
        StartLogger();
    }
    void Bob() { Handle(Request(1, {Text(kUserName, "bob"), Number(kSessionTime, 7)})); }

    CTable* rad;
};

TEST_F(SideFileTest, NamesTheLayoutFromTheOffsetWhereItHolds) {
    Bob();
    EXPECT_EQ(Side("rad"), "0\tUser-Name\tAcct-Session-Time\n");
    EXPECT_EQ(dir.Read(LogFile("rad")), "bob\t7\r\n");

    // The same layout again: nothing to add, also after a reopen.
    Restart();
    Bob();
    EXPECT_EQ(logger->ReopenAll(), 1u);
    Bob();
    EXPECT_EQ(Side("rad"), "0\tUser-Name\tAcct-Session-Time\n");

    // A column more from the next start on: its lines start at the size the
    // file had then.
    StopLogger();
    const auto size = std::filesystem::file_size(dir.File(LogFile("rad")));
    rad->itsEntries.Append(std::make_unique<CTableEntry>(kNasIp, ++rad->itsColumns, nullptr));
    theOutdefSettings.MaxColumns = rad->itsColumns;
    StartLogger();
    Bob();
    EXPECT_EQ(Side("rad"), "0\tUser-Name\tAcct-Session-Time\n" + std::to_string(size) +
                               "\tUser-Name\tAcct-Session-Time\tNAS-IP-Address\n");
    EXPECT_EQ(dir.Read(LogFile("rad")), "bob\t7\r\nbob\t7\r\nbob\t7\r\nbob\t7\t\r\n");

    // The next day's file is new.
    sys.clock.Set(LocalTime(1997, 3, 22, 0, 0, 30));
    EXPECT_TRUE(logger->StartNewLogFile());
    const std::string next = (kEdition43 ? "970322" : "19970322") + std::string(".rad.columns");
    EXPECT_EQ(dir.Read(next), "0\tUser-Name\tAcct-Session-Time\tNAS-IP-Address\n");
}

TEST_F(SideFileTest, EventLogLinesEndInTheMessage) {
    Handle(Request(1, {Number(kEventId, 5), Text(kEventText, "card up")}));
    EXPECT_EQ(Side("kep"), "0\tEvent_Id\tMessage\n");
}

// A day file that was started anew under its name (the earlier one moved
// away) begins again at 0, even where the layout did not change; a line an
// earlier run left torn is ended first.
TEST_F(SideFileTest, NewDayFileUnderTheNameStartsAtZero) {
    Bob();
    StopLogger();
    std::filesystem::rename(dir.File(LogFile("rad")), dir.File("moved.rad"));
    std::ofstream(dir.File(LogFile("rad") + ".columns"), std::ios::app) << "12\tUser";
    StartLogger();
    Bob();
    EXPECT_EQ(Side("rad"),
              "0\tUser-Name\tAcct-Session-Time\n12\tUser\n0\tUser-Name\tAcct-Session-Time\n");
}

// A link at the side file's name is not followed, and a FIFO there is not
// waited on: the record is still written and answered, with one warning.
TEST_F(SideFileTest, RefusesWhatIsNoRegularFile) {
    const std::string side = dir.File(LogFile("rad") + ".columns");
    struct Case {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"symbolic link",
         [&] { std::filesystem::create_symlink(dir.Write("target", "kept"), side); }},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(side.c_str(), 0644), 0); }},
        {"open fails", [&] { sys.files.failOpenIf = ".columns"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StopLogger();
        std::filesystem::remove(side);
        std::filesystem::remove(dir.File(LogFile("rad")));
        sys.files.failOpenIf.clear();
        c.make();
        trace.Clear();
        StartLogger();
        Bob();
        EXPECT_EQ(dir.Read(LogFile("rad")), "bob\t7\r\n");
        EXPECT_EQ(sender.replies.size(), 1u);
        sender.replies.clear();
        EXPECT_EQ(trace.Text(), "can't open " + side + " for appending\n");
    }
    EXPECT_EQ(dir.Read("target"), "kept");
}

}  // namespace
