/*
 * Sends accounting requests through the logger and compares the text that lands in its day files,
 * down to the TABs and CR LF, then follows those files through roll-over, reopening, lost names,
 * syncing and batching. A test adds tables that give a record kind its columns, starts the logger,
 * and either passes whole requests to Handle, which ends in a reply when the record was kept, or
 * calls WriteRecord and CommitBatch itself to look between the steps. Results are read back from a
 * temporary directory, the trace lines, the captured replies and the counters of a fake file
 * system that can be told to fail. Column tables and the log path are shared settings, so they are
 * in place before StartLogger builds a logger from them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/trace.h"
#include "platform/directory_watch.h"
#include "platform/event_loop.h"
#include "platform/file_syncer.h"
#include "support/allocation_count.h"
#include "support/logging_fixture.h"
#include "support/raw_trace.h"

namespace {

using namespace logtest;

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

// One table of four columns, so a line has four fields and three TABs. The formats shape the
// expected text: "date1" renders the server's time, "value" turns a number into its name (1 reads
// as Start, 2 as Stop), and a column without a format shows the plain value.
class RecordTest : public LoggingTest {
  protected:
    RecordTest() {
        AddTable("FILE GENERIC_RADIUS", {{kServerTime, "date1"},
                                         {kUserName, nullptr},
                                         {kStatusType, "value"},
                                         {kSessionTime, nullptr}});
        StartLogger();
    }
    // The fixture's clock as "date1" renders it. With kEdition43 set the year is counted from
    // 1900, which gives 97 here but 139 for 2039, as the ServerTime cases show.
    std::string Date1() const { return kEdition43 ? "03/21/97 14:02:07" : "03/21/1997 14:02:07"; }
};

TEST_F(RecordTest, WorkedExampleWithAndWithoutUserName) {
    Set(bDebug, true);
    // NAS-IP-Address is the one attribute here that the table has no column for, so with debug on
    // it yields the single trace line expected below and leaves no mark in the record.
    Handle(Request(1, {Text(kUserName, "bob"), Number(kStatusType, 2), Number(kNasIp, 0xC0A8010A),
                       Number(kSessionTime, 120)}));
    // Without a user name the second field stays empty but keeps its TABs, so the later fields do
    // not move to the left.
    Handle(Request(2, {Number(kStatusType, 2), Number(kSessionTime, 120)}));

    EXPECT_EQ(dir.Read(LogFile("rad")),
              Date1() + "\tbob\tStop\t120\r\n" + Date1() + "\t\tStop\t120\r\n");
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{
                                 "No column for (GENERIC_RADIUS(2), Attribute: NAS-IP-Address)"});
    EXPECT_EQ(sender.replies.size(), 2u);
}

// The collector's own stamp is an unsigned 32-bit time like any date: past
// 19 January 2038 it still reads as its date, up to February 2106.
TEST(ServerTime, ReadsAsItsDateAfter2038) {
    // The file name and the column treat the year differently when kEdition43 is set: the name
    // keeps two digits, so 2106 becomes 06, while the column counts from 1900 and shows 206.
    struct {
        time_t now;
        std::string file, date1;
    } cases[] = {
        {LocalTime(2039, 1, 19, 3, 14, 8), kEdition43 ? "390119.rad" : "20390119.rad",
         kEdition43 ? "01/19/139 03:14:08" : "01/19/2039 03:14:08"},
        {LocalTime(2106, 2, 6, 10, 0, 0), kEdition43 ? "060206.rad" : "21060206.rad",
         kEdition43 ? "02/06/206 10:00:00" : "02/06/2106 10:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date1);
        // A world of its own for each case, with the clock set before the first record, because
        // that record's time decides both the file's name and the date in the line.
        LoggingWorld w;
        w.sys.clock.Set(c.now);
        w.AddTable("FILE GENERIC_RADIUS", {{kServerTime, "date1"}, {kUserName, nullptr}});
        w.StartLogger();
        w.Handle(Request(1, {Text(kUserName, "late")}));
        EXPECT_EQ(w.dir.Read(c.file), c.date1 + "\tlate\r\n");
    }
}

// Records are written for every request: after the first has opened the day
// file, a record costs no allocation of the logger's, whatever its attributes.
TEST_F(RecordTest, WritingARecordAllocatesNothing) {
    // This record opens the day file and takes the allocations that come with it, so the count
    // further down sees just the steady state.
    Handle(Request(1, {Text(kUserName, "ann")}));
    const std::vector<uint8_t> d =
        Request(2, {Text(kUserName, Repeat('u', 40)), Number(kStatusType, 2),
                    Number(kNasIp, 0xC0A8010A), Number(kSessionTime, 120)});
    // The event is built before the counter starts, so what its construction allocates is not
    // charged to the logger.
    CAcctEvent event(d.data(), static_cast<int>(d.size()), &source, def, sys.clock.Now());
    {
        CAllocationCount count;
        EXPECT_TRUE(logger->WriteRecord(event));
        EXPECT_EQ(count.Count(), 0u);
    }
    // The 40-character name is cut to 30, which shows that the long value went through the
    // ordinary cutting and still cost no allocation. The address has no column and, with debug
    // off, leaves no trace line either.
    EXPECT_EQ(dir.Read(LogFile("rad")),
              Date1() + "\tann\t\t\r\n" + Date1() + "\t" + Repeat('u', 30) + "\tStop\t120\r\n");
}

// In a batch the line waits in its file's buffer, which is not grown either.
TEST_F(RecordTest, BatchedRecordAllocatesNothing) {
    // The first write of the two counted at the end; it also opens the file before allocations are
    // counted.
    Handle(Request(1, {Text(kUserName, "ann")}));
    const std::vector<uint8_t> d = Request(2, {Text(kUserName, "bob")});
    CAcctEvent event(d.data(), static_cast<int>(d.size()), &source, def, sys.clock.Now());
    logger->OpenBatch();
    {
        CAllocationCount count;
        for (int i = 0; i < 50; ++i) EXPECT_TRUE(logger->WriteRecord(event));
        EXPECT_EQ(count.Count(), 0u);
    }
    EXPECT_TRUE(logger->CommitBatch());
    // One write for ann and one at the commit for all fifty buffered lines. A third would mean
    // that the buffer had been emptied on the way.
    EXPECT_EQ(sys.files.writes, 2);
}

// The second record's write comes up short. What it left must be taken out of the file again, or
// cy's line would be joined to a fragment of bob's.
TEST_F(RecordTest, ShortWriteLeavesNoTornLineAndIsNotAnswered) {
    Handle(Request(1, {Text(kUserName, "ann")}));
    sys.files.shortWrite = true;
    Handle(Request(2, {Text(kUserName, "bob")}));
    sys.files.shortWrite = false;
    Handle(Request(3, {Text(kUserName, "cy")}));
    EXPECT_EQ(dir.Read(LogFile("rad")), Date1() + "\tann\t\t\r\n" + Date1() + "\tcy\t\t\r\n");
    ASSERT_EQ(sender.replies.size(), 2u);
    // Byte 1 of a RADIUS packet is its identifier, and a reply repeats that of its request. The
    // second reply carrying 3 therefore means that request 2 got none, and its sender can send it
    // again.
    EXPECT_EQ(sender.replies[1].bytes[1], 3);
}

// The same packet is handled twice, so the debug switch is the one difference between silence and
// the trace line. Type 77 is not known by name, so the line falls back to the two numbers of its
// key.
TEST_F(RecordTest, NoColumnLineNamesAnUnknownAttributeByItsKeyAndOnlyInDebug) {
    const std::vector<uint8_t> d = Request(1, {Text(CAttributeId(77, 0), "x")});
    Handle(d);
    EXPECT_TRUE(trace.Lines().empty());
    Set(bDebug, true);
    Handle(d);
    EXPECT_EQ(trace.Lines(),
              std::vector<std::string>{"No column for (GENERIC_RADIUS(2), Client: 0  Type: 77)"});
}

TEST_F(RecordTest, ColumnFieldsAreCutToThirtyAndCannotSplitTheLine) {
    const std::string T = Date1();
    // The expected line is given without its CR LF, which the check adds. Columns come in the
    // table's order, whatever order the attributes had in the request: the last case sends the
    // session time first and still finds it at the end.
    struct Case {
        const char* name;
        std::vector<WireAttr> attrs;
        std::string line;
    } cases[] = {
        {"31 characters are cut to 30",
         {Text(kUserName, Repeat('u', 31))},
         T + "\t" + Repeat('u', 30) + "\t\t"},
        {"TAB, CR and LF become blanks",
         {Text(kUserName, "ev\til\r\nname")},
         T + "\tev il  name\t\t"},
        {"a later attribute of the same key wins",
         {Text(kUserName, "first"), Text(kUserName, "last")},
         T + "\tlast\t\t"},
        {"every column present",
         {Number(kSessionTime, 5), Text(kUserName, "a"), Number(kStatusType, 1)},
         T + "\ta\tStart\t5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case, since the day file's name is the same in all of them
        // and a shared file would collect the lines of the cases before.
        TempDir fresh;
        theOutdefSettings.LogFilePath = fresh.Path();
        StartLogger();
        Handle(Request(1, c.attrs));
        EXPECT_EQ(fresh.Read(LogFile("rad")), c.line + "\r\n");
    }
}

// Every access server of another maker sends Vendor-Specific attributes
// this collector cannot decode; they carry the null key, which used to take
// the column found last and blank it.
TEST_F(LoggingTest, UndecodedVendorSpecificBlanksNoColumnAndAddsNoMessagePart) {
    // Both tables are needed because the two kinds treat an attribute without a column
    // differently: the radius record drops it with a trace line, while the event log adds it to
    // the message at the end of its line.
    AddTable("FILE GENERIC_RADIUS", {{kUserName, nullptr}, {kSessionTime, nullptr}});
    AddTable("FILE KEP_EVENTLOG", {{kEventId, nullptr}});
    StartLogger();
    // Raw Vendor-Specific attributes: type 26, a length that counts the two header bytes, then
    // four bytes of vendor id. The first has seven bytes after the id (2 + 4 + 7 = 13), the second
    // three (2 + 4 + 3 = 9).
    const std::vector<uint8_t> foreign = {26, 13, 0, 0, 0, 9, 0, 0, 0, 1, 'x', '=', 'y'};
    const std::vector<uint8_t> truncated = {26, 9, 0, 0, 0, 9, 0, 0, 1};
    // Appends raw attributes to a finished packet. The length in bytes 2 and 3, high byte first,
    // has to be written again, or the added bytes would lie beyond the packet's stated end.
    auto with = [](std::vector<uint8_t> d, std::initializer_list<std::vector<uint8_t>> extra) {
        for (const auto& e : extra) d.insert(d.end(), e.begin(), e.end());
        d[2] = static_cast<uint8_t>(d.size() >> 8);
        d[3] = static_cast<uint8_t>(d.size());
        return d;
    };
    bDebug = true;
    Handle(with(Request(1, {Text(kUserName, "victim"), Number(kSessionTime, 60)}),
                {foreign, truncated}));
    Handle(with(Request(2, {Number(kEventId, 3), Text(kEventText, "fan")}), {foreign}));
    EXPECT_EQ(dir.Read(LogFile("rad")), "victim\t60\r\n");
    // This table has no column for the server's time, so the time joins the message after "fan".
    // The foreign attribute adds nothing, not even a blank.
    EXPECT_EQ(dir.Read(LogFile("kep")), "3\tfan " + Now() + "\r\n");
    const std::string noColumn = "No column for (GENERIC_RADIUS(2), Client: 0  Type: 0)";
    std::vector<std::string> lines;
    // Debug may trace other things as well, so just the lines about columns are compared.
    for (const std::string& l : trace.Lines())
        if (l.rfind("No column", 0) == 0) lines.push_back(l);
    // Two lines for the two foreign attributes of the first request, one for its server time, and
    // one for the foreign attribute of the second. The event id and text cause none, as one has a
    // column and the other belongs to the message.
    EXPECT_EQ(lines,
              (std::vector<std::string>{noColumn, noColumn,
                                        "No column for (GENERIC_RADIUS(2), Attribute: Server_Time)",
                                        "No column for (KEP_EVENTLOG(1), Client: 0  Type: 0)"}));
    EXPECT_EQ(sender.replies.size(), 2u);
}

// FIELD_WIDTH: a column keeps up to that many characters, also in a line
// where every column is full.
TEST(FieldWidth, ColumnsKeepValuesUpToItWhole) {
    // One width with a value's length and the part of it that must survive. 253 is the longest
    // value a RADIUS attribute can hold, its one-byte length of at most 255 also counting the type
    // and length bytes. The first case thus fills all three columns as far as a request can.
    struct Case {
        uint16_t width;
        size_t length;
        size_t kept;
    };
    for (const Case& c :
         {Case{253, 253, 253}, Case{253, 40, 40}, Case{40, 41, 40}, Case{1, 5, 1}}) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " value " << c.length);
        LoggingWorld w;
        const CAttributeId session(44, 0), calling(31, 0);
        // The dictionary entries declare both attributes as strings, which makes their columns
        // show text.
        w.dict.Append(
            std::make_unique<CDictEntry>(session, "Acct-Session-Id", kTypeString, nullptr));
        w.dict.Append(
            std::make_unique<CDictEntry>(calling, "Calling-Station-Id", kTypeString, nullptr));
        // The width is handed over in two places, the setting and the renderer, and both come
        // before the table and the logger so that they agree on it.
        theOutdefSettings.FieldWidth = c.width;
        SetRenderWidth(c.width);
        w.AddTable("FILE GENERIC_RADIUS",
                   {{kUserName, nullptr}, {session, nullptr}, {calling, "[%]"}});
        w.StartLogger();
        const std::string value = Repeat('v', c.length);
        w.Handle(Request(1, {Text(kUserName, value), Text(session, Repeat('e', c.length)),
                             Text(calling, value)}));
        // The cut applies after the value is put into "[%]", so the brackets count towards the
        // width. At width 40 a value of 41 characters gives "[" and 39 of them, with the closing
        // bracket lost; at width 1 just "[" remains.
        const std::string templated = ("[" + value + "]").substr(0, c.width);
        EXPECT_EQ(w.dir.Read(w.LogFile("rad")),
                  Repeat('v', c.kept) + "\t" + Repeat('e', c.kept) + "\t" + templated + "\r\n");
    }
}

// An empty first column differs from an empty later one. With two columns, a missing second value
// gives "b" and one TAB, as the next test shows, but a missing first value puts two TABs before
// the 60.
TEST_F(LoggingTest, ColumnOneWithoutValueKeepsItsSeparator) {
    AddTable("FILE GENERIC_RADIUS", {{kUserName, nullptr}, {kSessionTime, nullptr}});
    StartLogger();
    Handle(Request(1, {Number(kSessionTime, 60)}));
    // The TAB of the empty first slot stays: one empty field more than columns.
    EXPECT_EQ(dir.Read(LogFile("rad")), "\t\t60\r\n");
}

// Slots are reused from record to record: a shorter or missing value must not
// show what the record before left there.
TEST_F(LoggingTest, NothingCarriesOverFromThePreviousRecord) {
    AddTable("FILE GENERIC_RADIUS", {{kUserName, nullptr}, {kSessionTime, nullptr}});
    StartLogger();
    // The first record fills both slots with long values. The second then leaves the first slot
    // without a value and shortens the other, and the third does the reverse, so leftovers in
    // either slot would show.
    Handle(Request(1, {Text(kUserName, Repeat('a', 40)), Number(kSessionTime, 123456)}));
    Handle(Request(2, {Number(kSessionTime, 7)}));
    Handle(Request(3, {Text(kUserName, "b")}));
    EXPECT_EQ(dir.Read(LogFile("rad")), Repeat('a', 30) + "\t123456\r\n" + "\t\t7\r\n" + "b\t\r\n");
}

// Without columns a radius record is a bare line end, yet it is still written. An event log record
// puts everything, the event id included, into the message, which keeps its TAB in front.
TEST_F(LoggingTest, TableWithoutColumns) {
    AddTable("FILE GENERIC_RADIUS", {});
    AddTable("FILE KEP_EVENTLOG", {});
    StartLogger();
    Handle(Request(1, {Text(kUserName, "bob")}));
    Handle(Request(1, {Number(kEventId, 5), Text(kEventText, "fan failed")}));
    EXPECT_EQ(dir.Read(LogFile("rad")), "\r\n");
    EXPECT_EQ(dir.Read(LogFile("kep")), "\t5 fan failed " + Now() + "\r\n");
}

// Server time has a column here, where "date5" gives the same text as Now(), so it does not join
// the message as it does in tables without one.
class EventLogTest : public LoggingTest {
  protected:
    EventLogTest() {
        AddTable("FILE KEP_EVENTLOG", {{kServerTime, "date5"}, {kEventId, nullptr}});
        StartLogger();
    }
};

TEST_F(EventLogTest, MessageKeepsTo254CharactersAndWarnsOfWhatIsLost) {
    const std::string a = Repeat('a', 200), b = Repeat('b', 100), c = "cc\tc\ncc";
    // The parts are joined in the request's order with one blank between them. 200 a's and the
    // blank leave room for 53 of the 100 b's, and that makes 254.
    const std::vector<uint8_t> d = Request(
        1, {Number(kEventId, 3), Text(kEventText, a), Text(kChassisId, b), Text(kEventText, c)});
    const std::string message = a + " " + Repeat('b', 53);
    ASSERT_EQ(message.size(), 254u);

    Handle(d);
    EXPECT_TRUE(trace.Lines().empty());
    // The first pass shows that the cut is silent without bVerbose. The second must write the very
    // same line, because the switch governs the warning and not the record.
    Set(bVerbose, true);
    Handle(d);
    const std::string line = Now() + "\t3\t" + message + "\r\n";
    EXPECT_EQ(dir.Read(LogFile("kep")), line + line);
    std::vector<std::string> warnings;
    for (const std::string& l : trace.Lines())
        if (l.rfind("warning:", 0) == 0) warnings.push_back(l);
    // In the warning the lost text has its TAB and LF shown as question marks, whereas the log
    // line itself would have blanks, so the trace line stays in one piece too.
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "warning: KEP_EVENTLOG: Message Column truncated. Lost info: "
                            "cc?c?cc"});
}

// The cut to thirty belongs to columns, so the 40 x's stay whole. CR and LF in a message become
// blanks as they do in a column, or "forged" would begin a line of its own and read as a record.
TEST_F(EventLogTest, MessagePartsAreNotCutAtThirtyAndAreMadeSafe) {
    const std::string longText = Repeat('x', 40);
    Handle(Request(1, {Number(kEventId, 3), Text(kEventText, longText),
                       Text(kChassisId, "rack\t4\r\nforged")}));
    EXPECT_EQ(dir.Read(LogFile("kep")), Now() + "\t3\t" + longText + " rack 4  forged\r\n");
}

// -- the file set --------------------------------------------------------

class FileSetTest : public LoggingTest {
  protected:
    FileSetTest() {
        AddTable("FILE KEP_CONNECTIVITY", {{kEventId, nullptr}});
        AddTable("FILE KEP_EVENTLOG", {{kEventId, nullptr}});
        AddTable("FILE GENERIC_RADIUS", {{kUserName, nullptr}, {kSessionTime, nullptr}});
        StartLogger();
    }
    std::string NextStamp() const { return kEdition43 ? "970322" : "19970322"; }
    // Thirty seconds into the next day. LogFile and Stamp go on naming the first day after this,
    // so tests use them for the old file and NextStamp for the new one.
    void ToNextDay() { sys.clock.Set(LocalTime(1997, 3, 22, 0, 0, 30)); }
    std::string Listing() {
        RawTrace raw;
        logger->Dump(raw.Stream());
        return raw.Text();
    }
};

TEST_F(FileSetTest, DayFilesAreNamedFromPathStampAndSuffix) {
    Handle(Request(1, {Number(kEventId, 17)}));
    Handle(Request(1, {Number(kEventId, 1)}));
    Handle(Request(1, {Text(kUserName, "bob")}));
    // The records keep the order in which the kinds were first written, not that of the tables.
    // The two happen to agree here; the listing test further down has them differ.
    std::vector<std::string> paths;
    for (const LogFileRecord& r : logger->Records()) paths.push_back(r.path);
    EXPECT_EQ(paths, (std::vector<std::string>{dir.File(LogFile("con")), dir.File(LogFile("kep")),
                                               dir.File(LogFile("rad"))}));
}

TEST_F(LoggingTest, SuffixFromTheFileLineAndTheDefaultDirectory) {
    AddTable("FILE KEP_EVENTLOG evt", {{kEventId, nullptr}});
    theOutdefSettings.LogFilePath.reset();
    const std::filesystem::path cwd = std::filesystem::current_path();
    // With no path set the file goes to "./", so the process moves into the temporary directory
    // for as long as the file is opened. The old directory is restored before the checks, since a
    // failing ASSERT leaves the test at once and would strand the tests after it.
    std::filesystem::current_path(dir.Path());
    StartLogger();
    Handle(Request(1, {Number(kEventId, 1)}));
    std::filesystem::current_path(cwd);
    ASSERT_EQ(logger->Records().size(), 1u);
    EXPECT_EQ(logger->Records()[0].path, "./" + LogFile("evt"));
    EXPECT_EQ(logger->Records()[0].suffix, "evt");
    EXPECT_EQ(dir.Read(LogFile("evt")), "1\t" + Now() + "\r\n");
}

// What an earlier run left in the day file decides what comes before the first new line: CR LF if
// the last line has no end, nothing if it has one, and nothing for an empty file, which would
// otherwise begin with a blank line.
TEST_F(FileSetTest, RestartClosesAnUnterminatedLastLineFirst) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"unterminated", "bob\t60", "bob\t60\r\nann\t\r\n"},
        {"terminated", "bob\t60\r\n", "bob\t60\r\nann\t\r\n"},
        {"empty", "", "ann\t\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh;
        theOutdefSettings.LogFilePath = fresh.Path();
        fresh.Write(LogFile("rad"), c.before);
        StartLogger();
        Handle(Request(1, {Text(kUserName, "ann")}));
        EXPECT_EQ(fresh.Read(LogFile("rad")), c.after);
    }
}

TEST_F(FileSetTest, RollOverOnTheSameDayIsNotNeeded) {
    Set(bVerbose, true);
    Handle(Request(1, {Text(kUserName, "bob")}));
    Handle(Request(1, {Number(kEventId, 17)}));
    // The number of opens so far. A roll-over on the same day must not add to it, yet it still
    // reports success, and with bVerbose on it says for each open kind why nothing was done.
    const int opens = static_cast<int>(sys.files.opened.size());
    trace.Clear();
    EXPECT_TRUE(logger->StartNewLogFile());
    EXPECT_EQ(trace.Lines(),
              (std::vector<std::string>{"warning: restart of " + LogFile("rad") + " not needed",
                                        "warning: restart of " + LogFile("con") + " not needed"}));
    EXPECT_EQ(static_cast<int>(sys.files.opened.size()), opens);

    Set(bVerbose, false);
    trace.Clear();
    EXPECT_TRUE(logger->StartNewLogFile());
    EXPECT_TRUE(trace.Lines().empty());
}

TEST_F(FileSetTest, RollOverReopensOnlyTheOpenKinds) {
    Set(bVerbose, true);
    Handle(Request(1, {Text(kUserName, "bob")}));
    ToNextDay();
    trace.Clear();
    EXPECT_TRUE(logger->StartNewLogFile());
    // One opened file and one record after the roll-over: the kinds that have had no event yet get
    // no empty file for the new day.
    const std::string next = dir.File(NextStamp() + ".rad");
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{"StartNewLogFile(): " + next + " started"});
    EXPECT_EQ(sys.files.opened.back(), next);
    ASSERT_EQ(logger->Records().size(), 1u);
    EXPECT_EQ(logger->Records()[0].stamp, NextStamp());

    Handle(Request(1, {Text(kUserName, "ann")}));
    // The first connectivity event comes after midnight and opens the new day's file directly, so
    // nothing is ever put under the old day's name.
    Handle(Request(1, {Number(kEventId, 16)}));
    EXPECT_EQ(dir.Read(LogFile("rad")), "bob\t\r\n");
    EXPECT_EQ(dir.Read(NextStamp() + ".rad"), "ann\t\r\n");
    EXPECT_EQ(dir.Read(NextStamp() + ".con"), "16\r\n");
    EXPECT_EQ(dir.Read(LogFile("con")), "");
}

TEST_F(FileSetTest, FailedReopenIsListedAndLaterEventsTryTodaysFileAgain) {
    Handle(Request(1, {Text(kUserName, "bob")}));
    ToNextDay();
    sys.files.failOpen = true;
    trace.Clear();
    // The old file is closed although the new one cannot be opened, so no record of the new day
    // can slip into it. The kind keeps its entry, marked as failed, and the listing still counts
    // it as active.
    EXPECT_FALSE(logger->StartNewLogFile());
    const std::string next = dir.File(NextStamp() + ".rad");
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{"StartNewLogFileName(): fopen(" + next +
                                                      ",\"a+t\") failed"});
    EXPECT_EQ(Listing(), "Logger files: (3 Defined) (1 Active)  Current Path: " + dir.Path() +
                             "\n\nGENERIC_RADIUS(2)\tCurrent file name: NewLogFile() FAILED\n"
                             "\t\t\t\t\tColumns: 2\tCurrentDate: FAIL\tSuffix: rad\n\n");
    EXPECT_TRUE(sys.files.OpenFds().empty());

    // Still failing: nothing is written and nothing is acknowledged.
    sender.replies.clear();
    Handle(Request(1, {Text(kUserName, "ann")}));
    EXPECT_TRUE(sender.replies.empty());
    // The single write is bob's, from before midnight; ann's request reached no file and so got no
    // reply.
    EXPECT_EQ(sys.files.writes, 1);
    // A later roll-over skips the record without a file.
    trace.Clear();
    // There is no open file to roll over, so this is neither a failure nor another attempt at
    // opening. The next event is what tries again.
    EXPECT_TRUE(logger->StartNewLogFile());
    EXPECT_TRUE(trace.Lines().empty());

    sys.files.failOpen = false;
    Handle(Request(1, {Text(kUserName, "cy")}));
    EXPECT_EQ(sender.replies.size(), 1u);
    EXPECT_EQ(dir.Read(NextStamp() + ".rad"), "cy\t\r\n");
    // The entry is filled in again in place, with path and stamp of the new day.
    EXPECT_EQ(logger->Records()[0].path, next);
    EXPECT_EQ(logger->Records()[0].stamp, NextStamp());
}

// A rotation tool moves the day file away and asks for a reopen: the moved
// file keeps what it had, and the next record starts a new file by the name.
TEST_F(FileSetTest, ReopenAllStartsANewFileUnderAMovedFilesName) {
    Handle(Request(1, {Text(kUserName, "bob")}));
    Handle(Request(1, {Number(kEventId, 17)}));
    std::filesystem::rename(dir.File(LogFile("rad")), dir.File(LogFile("rad") + ".1"));
    Handle(Request(1, {Text(kUserName, "ann")}));  // the move is noticed: a new file

    // The result counts the files that were opened again, here rad and con. As they are opened by
    // name, rad goes on in the file that ann's record made and con in the one it had.
    EXPECT_EQ(logger->ReopenAll(), 2u);
    EXPECT_EQ(sys.files.OpenFds().size(), 2u);
    Handle(Request(1, {Text(kUserName, "cy")}));
    Handle(Request(1, {Number(kEventId, 16)}));
    EXPECT_EQ(dir.Read(LogFile("rad") + ".1"), "bob\t\r\n");
    EXPECT_EQ(dir.Read(LogFile("rad")), "ann\t\r\ncy\t\r\n");

    // Moved and not yet noticed by a record: the reopen takes the name.
    std::filesystem::rename(dir.File(LogFile("rad")), dir.File(LogFile("rad") + ".2"));
    // The check gives up the file whose name has gone, which leaves the rad entry without an open
    // file. ReopenAll still has to count and open it, or the name would stay missing until the
    // next record.
    logger->CheckOpenFiles();
    EXPECT_EQ(logger->ReopenAll(), 2u);
    EXPECT_EQ(dir.Read(LogFile("rad")), "");
    EXPECT_EQ(sys.files.OpenFds().size(), 2u);
    EXPECT_EQ(dir.Read(LogFile("con")), "17\r\n16\r\n");
    EXPECT_TRUE(trace.Lines().empty());
}

// Each file is closed before it is opened again, so a failure leaves none open and the count is 0.
// The next record opens the file by name and appends, so bob's line is kept.
TEST_F(FileSetTest, FailedReopenAllIsTracedAndTheNextRecordTriesAgain) {
    Handle(Request(1, {Text(kUserName, "bob")}));
    sys.files.failOpen = true;
    EXPECT_EQ(logger->ReopenAll(), 0u);
    EXPECT_EQ(trace.Lines(),
              std::vector<std::string>{"ReopenAll(): fopen(" + dir.File(LogFile("rad")) +
                                       ",\"a+t\") failed"});
    EXPECT_TRUE(sys.files.OpenFds().empty());
    sys.files.failOpen = false;
    Handle(Request(2, {Text(kUserName, "ann")}));
    EXPECT_EQ(dir.Read(LogFile("rad")), "bob\t\r\nann\t\r\n");
    EXPECT_EQ(sender.replies.size(), 2u);
}

TEST_F(FileSetTest, ListingBeforeAndAfterTheFirstEvent) {
    // Before the first event three kinds are defined and none is active, so just the heading is
    // printed. Afterwards rad stands before con, because it was written first.
    EXPECT_EQ(Listing(),
              "Logger files: (3 Defined) (0 Active)  Current Path: " + dir.Path() + "\n\n");
    Handle(Request(1, {Text(kUserName, "bob")}));
    Handle(Request(1, {Number(kEventId, 17)}));
    EXPECT_EQ(Listing(), "Logger files: (3 Defined) (2 Active)  Current Path: " + dir.Path() +
                             "\n\n"
                             "GENERIC_RADIUS(2)\tCurrent file name: " +
                             dir.File(LogFile("rad")) +
                             "\n"
                             "\t\t\t\t\tColumns: 2\tCurrentDate: " +
                             Stamp() +
                             "\tSuffix: rad\n\n"
                             "KEP_CONNECTIVITY(0)\tCurrent file name: " +
                             dir.File(LogFile("con")) +
                             "\n"
                             "\t\t\t\t\tColumns: 1\tCurrentDate: " +
                             Stamp() + "\tSuffix: con\n\n");
}

// A removed day file or log directory is not written into, and recording
// resumes by the file's name once there is a directory again. Without a
// watch the record itself looks at the name; with a real one on an event
// loop the records check nothing, the reports do.
TEST_F(FileSetTest, RemovedFileOrDirectoryIsNotWrittenIntoAndRecordingResumes) {
    namespace fs = std::filesystem;
    for (bool watched : {false, true}) {
        SCOPED_TRACE(watched ? "watched" : "unwatched");
        const std::string logDir = dir.File(watched ? "watched" : "unwatched");
        fs::create_directory(logDir);
        theOutdefSettings.LogFilePath = logDir;
        StartLogger();
        sender.replies.clear();
        // The loop is declared before the watch and so outlives it, which the watch needs as it
        // reports through the loop. Both end with this round, and therefore the logger, which
        // keeps a plain pointer to the watch, is reset at the end of the body.
        CEventLoop loop;
        std::unique_ptr<CDirectoryWatch> watch;
        if (watched) {
            watch = MakeInotifyWatch(loop,
                                     [&](unsigned changes) { logger->OnDirectoryChange(changes); });
            ASSERT_NE(watch, nullptr);
            logger->SetDirectoryWatch(watch.get());
        }
        const std::string day = logDir + "/" + LogFile("rad");
        const std::string sub = watched ? "watched/" : "unwatched/";
        auto read = [&](const char* suffix) { return dir.Read(sub + LogFile(suffix)); };
        // The watch's report, when there is one, comes before the next record.
        auto remove = [&](const std::string& path) {
            fs::remove_all(path);
            if (watched) loop.RunOnePass(0);
        };
        auto handle = [&](const std::vector<uint8_t>& request) {
            // Counts the name checks of this one request. The unwatched round may look at the name
            // for a record; in the watched round a single look would be a system call that the
            // watch is there to save.
            int before = sys.files.nameChecks;
            Handle(request);
            if (watched) {
                EXPECT_EQ(sys.files.nameChecks, before) << "a system call for the record";
            }
        };

        handle(Request(1, {Text(kUserName, "ann")}));
        handle(Request(2, {Number(kEventId, 1)}));
        // Removing the rad file is reported for the whole directory. The kep file next to it must
        // keep its descriptor, which shows that a report makes the logger look at each file and
        // not close them all.
        const int kepFd = logger->Records()[1].fd;
        remove(day);
        handle(Request(3, {Text(kUserName, "bob")}));
        handle(Request(4, {Number(kEventId, 1)}));
        EXPECT_EQ(read("rad"), "bob\t\r\n");
        EXPECT_EQ(logger->Records()[1].fd, kepFd) << "a file still there is kept";
        EXPECT_EQ(read("kep"), "1\t" + Now() + "\r\n1\t" + Now() + "\r\n");

        // With the directory gone the open fails, and request 5 is neither written nor answered;
        // its number is the one left out of the replies at the end.
        remove(logDir);
        trace.Clear();
        handle(Request(5, {Text(kUserName, "cy")}));
        EXPECT_EQ(trace.Lines(),
                  std::vector<std::string>{"add_logger_file(): fopen(" + day + ",\"a+t\") failed"});

        // No loop pass follows, so nothing tells the logger that the directory is back. Record 6
        // finds out by trying the open again, and that must also watch the new directory, or the
        // removal after it would go unnoticed.
        fs::create_directory(logDir);
        handle(Request(6, {Text(kUserName, "dee")}));
        EXPECT_EQ(read("rad"), "dee\t\r\n");
        remove(day);
        handle(Request(7, {Text(kUserName, "eve")}));
        EXPECT_EQ(read("rad"), "eve\t\r\n") << "the directory that came back is watched";
        std::vector<int> answered;
        for (const auto& r : sender.replies) answered.push_back(r.bytes[1]);
        EXPECT_EQ(answered, (std::vector<int>{1, 2, 3, 4, 6, 7}));
        logger.reset();
        EXPECT_TRUE(sys.files.OpenFds().empty()) << "a day file left open";
    }
}

// Whatever takes the day file's name away from the open file, the next record
// goes to a file of that name again and the file that went keeps what it
// had. A watch notices it at its report; without one, the first record of a
// batch looks at the name.
TEST_F(FileSetTest, FileThatLostItsNameIsReopenedByItsName) {
    namespace fs = std::filesystem;
    // The paths one case works with. "kept" lies outside the log directory, so a file moved or
    // linked there outlives the directory itself.
    struct Env {
        std::string logDir, day, kept;
    };
    struct Case {
        const char* name;
        std::function<void(const Env&)> act;
        bool directoryGone;  // the next record finds no directory
    } cases[] = {
        {"renamed in the directory",
         [](const Env& e) { fs::rename(e.day, e.logDir + "/archived.rad"); }, false},
        {"moved to another directory", [](const Env& e) { fs::rename(e.day, e.kept); }, false},
        {"removed, a hard link elsewhere keeps it",
         [](const Env& e) {
             // The second link keeps the file's link count above zero after the removal. A test
             // for a file without links would miss this case; the name itself has to be looked at.
             fs::create_hard_link(e.day, e.kept);
             fs::remove(e.day);
         },
         false},
        {"directory renamed", [](const Env& e) { fs::rename(e.logDir, e.logDir + ".old"); }, true},
        {"directory removed, a hard link elsewhere keeps the file",
         [](const Env& e) {
             fs::create_hard_link(e.day, e.kept);
             fs::remove(e.day);
             // fs::remove takes a directory only when it is empty, so the ".columns" file beside
             // the day file has to go first.
             fs::remove(e.day + ".columns");
             fs::remove(e.logDir);
         },
         true},
    };
    // A watch that can never be armed, which leaves the logger to check names by itself as it does
    // with no watch.
    struct FailingWatch : CDirectoryWatch {
        bool Arm(const std::string&) override { return false; }
    };
    for (bool watched : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (watched ? ", watched" : ", not watched"));
            TempDir fresh;
            const Env e{fresh.File("logs"), fresh.File("logs/" + LogFile("rad")),
                        fresh.File("kept.rad")};
            fs::create_directory(e.logDir);
            theOutdefSettings.LogFilePath = e.logDir;
            StartLogger();
            CEventLoop loop;
            std::unique_ptr<CDirectoryWatch> watch = MakeInotifyWatch(
                loop, [&](unsigned changes) { logger->OnDirectoryChange(changes); });
            ASSERT_NE(watch, nullptr);
            FailingWatch noWatch;
            logger->SetDirectoryWatch(watched ? watch.get() : &noWatch);
            sender.replies.clear();

            Handle(Request(1, {Text(kUserName, "ann")}));
            c.act(e);
            // Lets the watch report what the case has just done. In the unwatched round the logger
            // never armed this watch, so the pass brings it nothing.
            loop.RunOnePass(0);
            trace.Clear();
            const int checks = sys.files.nameChecks;
            Handle(Request(2, {Text(kUserName, "bob")}));
            // Watched, the report has already settled the matter and the record checks nothing.
            // Unwatched, the record is the first of its batch and looks once.
            EXPECT_EQ(sys.files.nameChecks - checks, watched ? 0 : 1);
            EXPECT_EQ(sys.files.OpenFds().size(), c.directoryGone ? 0u : 1u)
                << "the old file is closed";
            if (c.directoryGone) {
                EXPECT_EQ(trace.Lines(), std::vector<std::string>{"add_logger_file(): fopen(" +
                                                                  e.day + ",\"a+t\") failed"});
                fs::create_directory(e.logDir);
                Handle(Request(3, {Text(kUserName, "cy")}));
                EXPECT_EQ(fresh.Read("logs/" + LogFile("rad")), "cy\t\r\n");
            } else {
                EXPECT_EQ(fresh.Read("logs/" + LogFile("rad")), "bob\t\r\n");
            }
            // The file that lost its name holds ann's line alone; bob's, written after the change,
            // must not follow it there.
            if (fs::exists(e.kept)) {
                EXPECT_EQ(fresh.Read("kept.rad"), "ann\t\r\n");
            }
            std::vector<int> answered;
            for (const auto& r : sender.replies) answered.push_back(r.bytes[1]);
            const std::vector<int> expected = {1, c.directoryGone ? 3 : 2};
            EXPECT_EQ(answered, expected);
            // The logger ends before the loop, both watches and the directory it uses go out of
            // scope.
            StopLogger();
        }
    }
}

// Without a watch the name is looked at once per batch, not per record; a
// reopen that could be watched is not looked at by its records any more.
TEST_F(FileSetTest, UnwatchedFileIsCheckedOncePerBatch) {
    // Stands in for the directory watch: it notes each path it is asked to arm, and armOk decides
    // whether that works. Starting with false makes the first file an unwatched one.
    struct FakeWatch : CDirectoryWatch {
        bool Arm(const std::string& path) override {
            armed.push_back(path);
            return armOk;
        }
        bool armOk = false;
        std::vector<std::string> armed;
    } watch;
    logger->SetDirectoryWatch(&watch);
    auto write = [&](const char* user) {
        const std::vector<uint8_t> d = Request(1, {Text(kUserName, user)});
        CAcctEvent event(d.data(), static_cast<int>(d.size()), &source, def, sys.clock.Now());
        return logger->WriteRecord(event);
    };
    // Counts the name checks made during one batch, which for these calls means the records up to
    // and including CommitBatch. The commit is what lets the next record look at the name again.
    auto checksOf = [&](const std::function<void()>& batch) {
        const int before = sys.files.nameChecks;
        batch();
        return sys.files.nameChecks - before;
    };

    EXPECT_EQ(checksOf([&] {
                  write("ann");
                  write("bob");
                  logger->CommitBatch();
              }),
              0)
        << "opened in this batch";
    EXPECT_EQ(checksOf([&] {
                  write("cy");
                  write("dee");
                  write("eve");
                  logger->CommitBatch();
              }),
              1);
    EXPECT_EQ(checksOf([&] { logger->CommitBatch(); }), 0) << "a batch without records";

    // A lost watch makes a watched file one that is checked.
    watch.armOk = true;
    std::filesystem::remove(dir.File(LogFile("rad")));
    // The one check finds the name gone and the file is opened anew. This time arming works, so
    // gus's batch needs no check at all.
    EXPECT_EQ(checksOf([&] {
                  write("fay");
                  logger->CommitBatch();
              }),
              1);
    EXPECT_EQ(checksOf([&] {
                  write("gus");
                  logger->CommitBatch();
              }),
              0);
    logger->OnDirectoryChange(CDirectoryWatch::kLost | CDirectoryWatch::kRemoved);
    EXPECT_EQ(checksOf([&] {
                  write("hal");
                  logger->CommitBatch();
              }),
              1);
    EXPECT_EQ(dir.Read(LogFile("rad")), "fay\t\r\ngus\t\r\nhal\t\r\n");
    // Armed at the first open and at fay's reopen. Hal's check found the name still in place after
    // the lost watch, so nothing was opened and nothing armed a third time.
    EXPECT_EQ(watch.armed.size(), 2u);
}

// Only a regular file at a day file's name takes records. A link planted
// there would carry them to its target; a FIFO into a pipe that nobody may
// read (and the collector would block in write(2) once it is full), a
// device to the device. The open fails as any other, the kind's requests go
// unanswered, and once the thing is gone the file is made.
TEST_F(FileSetTest, NothingButARegularFileAtTheDayFileNameTakesRecords) {
    namespace fs = std::filesystem;
    const std::string day = dir.File(LogFile("rad"));
    const std::string target = dir.File("target");
    // "make" plants the thing and returns 0 on success, as the system calls do. For a dangling
    // link the target must not exist afterwards either: an open that followed the link would
    // create it.
    struct Case {
        const char* name;
        bool targetExists;
        int (*make)(const std::string& day, const std::string& target);
    } cases[] = {
        {"link to a file", true,
         [](const std::string& d, const std::string& t) { return symlink(t.c_str(), d.c_str()); }},
        {"dangling link", false,
         [](const std::string& d, const std::string& t) { return symlink(t.c_str(), d.c_str()); }},
        {"FIFO", false,
         [](const std::string& d, const std::string&) { return mkfifo(d.c_str(), 0600); }},
        {"character device", false,
         [](const std::string& d, const std::string&) {
             // /dev/null's numbers
             return mknod(d.c_str(), S_IFCHR | 0600, makedev(1, 3));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartLogger();
        sender.replies.clear();
        if (c.targetExists) dir.Write("target", "precious\n");
        ASSERT_EQ(c.make(day, target), 0) << std::strerror(errno);
        trace.Clear();
        Handle(Request(1, {Text(kUserName, "ann")}));
        Handle(Request(2, {Text(kUserName, "bob")}));
        const std::string failed = "add_logger_file(): fopen(" + day + ",\"a+t\") failed";
        // Two equal lines, because each request tries the open again instead of remembering the
        // failure. That is also why the third request works as soon as the thing is gone.
        EXPECT_EQ(trace.Lines(), (std::vector<std::string>{failed, failed}));
        EXPECT_TRUE(sender.replies.empty());
        EXPECT_EQ(fs::exists(target), c.targetExists);
        if (c.targetExists) {
            EXPECT_EQ(dir.Read("target"), "precious\n");
        }

        fs::remove(day);
        Handle(Request(3, {Text(kUserName, "cy")}));
        // symlink_status looks at the name itself, whereas a plain status would follow a link and
        // accept the regular file behind it.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(day)));
        EXPECT_EQ(dir.Read(LogFile("rad")), "cy\t\r\n");
        EXPECT_EQ(sender.replies.size(), 1u);
        StopLogger();
        // All cases share the fixture's directory, and symlink, mkfifo and mknod fail on a name
        // that is taken, so both paths are cleared for the next one.
        fs::remove(day);
        fs::remove(target);
    }
}

TEST_F(FileSetTest, FlushWithoutSyncerSyncsEveryOpenFileAtOnce) {
    std::vector<bool> reports;
    auto flush = [&] { logger->Flush([&](bool ok) { reports.push_back(ok); }); };
    // With no file open there is nothing to sync, and the flush reports success at once. That is
    // the first of the three reports compared at the end.
    flush();
    EXPECT_EQ(sys.files.syncs, 0);
    Handle(Request(1, {Text(kUserName, "bob")}));
    Handle(Request(1, {Number(kEventId, 1)}));
    flush();
    // Both files in the order of their records. Without a syncer the report comes before Flush
    // returns, as no loop pass is run in this test.
    EXPECT_EQ(sys.files.synced,
              (std::vector<int>{logger->Records()[0].fd, logger->Records()[1].fd}));
    sys.files.failSync = true;
    flush();
    EXPECT_EQ(reports, (std::vector<bool>{true, true, false}));
}

// The flush runs on the syncer; a file given up meanwhile (a roll-over, a
// lost name) stays open until the sync that holds it has ended, and the
// logger's end waits for it.
TEST_F(FileSetTest, NoFileIsClosedWhileItsSyncRuns) {
    // Holds a sync open until Complete is called, so the test can change the file set in the
    // middle of one and look at which descriptors are still open.
    FakeFileSyncer syncer;
    logger->SetFileSyncer(&syncer);
    std::vector<bool> reports;
    auto flush = [&] { logger->Flush([&](bool ok) { reports.push_back(ok); }); };

    Handle(Request(1, {Text(kUserName, "bob")}));
    Handle(Request(1, {Number(kEventId, 1)}));
    const int rad = logger->Records()[0].fd;
    const int kep = logger->Records()[1].fd;
    flush();
    EXPECT_EQ(syncer.running, (std::vector<int>{rad, kep}));
    EXPECT_EQ(sys.files.syncs, 0) << "not on the loop";
    // A flush asked for while one is running starts nothing, and after completion there is still
    // one report for the two calls.
    flush();
    EXPECT_EQ(syncer.starts, 1) << "one sync at a time";

    ToNextDay();
    EXPECT_TRUE(logger->StartNewLogFile());
    // The old descriptors must stay open here. Once closed, their numbers could be given to the
    // new day's files, and the running sync would then act on the wrong file.
    EXPECT_EQ(sys.files.OpenFds().count(rad), 1u);
    EXPECT_EQ(sys.files.OpenFds().count(kep), 1u);
    Handle(Request(2, {Text(kUserName, "ann")}));
    EXPECT_EQ(dir.Read(NextStamp() + ".rad"), "ann\t\r\n");
    // A failed sync is reported as such but releases the old files all the same, so two
    // descriptors are left.
    syncer.Complete(false);
    EXPECT_EQ(reports, std::vector<bool>{false});
    EXPECT_EQ(sys.files.OpenFds().count(rad), 0u);
    EXPECT_EQ(sys.files.OpenFds().size(), 2u) << "the new day's files";

    flush();
    EXPECT_EQ(syncer.starts, 2);
    std::filesystem::remove(dir.File(NextStamp() + ".rad"));
    // The same rule for a lost name: rad is given up but its sync still runs, so the count stays
    // at two. StopLogger then has the syncer finish before the files are closed.
    logger->CheckOpenFiles();
    EXPECT_EQ(sys.files.OpenFds().size(), 2u);
    StopLogger();
    EXPECT_EQ(syncer.finishes, 1);
    EXPECT_TRUE(sys.files.OpenFds().empty());
}

TEST_F(FileSetTest, FlushThroughTheSyncThreadReportsOnTheLoop) {
    std::unique_ptr<CFileSyncer> syncer = MakeThreadSyncer(loop);
    ASSERT_NE(syncer, nullptr);
    logger->SetFileSyncer(syncer.get());
    Handle(Request(1, {Text(kUserName, "bob")}));
    std::vector<bool> reports;
    logger->Flush([&](bool ok) { reports.push_back(ok); });
    ToNextDay();
    EXPECT_TRUE(logger->StartNewLogFile()) << "a roll-over while the sync runs";
    // The report crosses from the sync thread to the loop, so passes are run until it arrives. The
    // limit of 500 turns a report that never comes into a failed check instead of an endless test.
    for (int pass = 0; pass < 500 && reports.empty(); ++pass) loop.RunOnePass(100);
    EXPECT_EQ(reports, std::vector<bool>{true});
    EXPECT_EQ(sys.files.OpenFds().size(), 1u) << "the old day's file closed after its sync";
    StopLogger();
}

// A file is written back as it grows, whether its lines come alone or in
// batches, so the periodic sync has little left to do; under SYNC EACH every
// batch is on the disk already.
TEST_F(FileSetTest, GrowingFileIsWrittenBehindUnlessEachBatchIsSynced) {
    FakeFileSyncer syncer;
    logger->SetFileSyncer(&syncer);
    // Thirty characters is what a column keeps by default, so the name is not cut and each line
    // has exactly 33 bytes.
    const std::string name(30, 'x');
    const size_t line = name.size() + 3;  // the name, a TAB, CR LF
    const size_t step = 1024 * 1024;
    const std::vector<uint8_t> d = Request(1, {Text(kUserName, name)});
    auto batch = [&](size_t lines) {
        logger->OpenBatch();
        for (size_t i = 0; i < lines; ++i) {
            CAcctEvent event(d.data(), static_cast<int>(d.size()), &source, def, sys.clock.Now());
            logger->WriteRecord(event);
        }
        EXPECT_TRUE(logger->CommitBatch());
    };
    // 1048576 / 33 is 31775 in whole lines, or 1048575 bytes: one byte short of a step. The single
    // record after it crosses the step and must start the write-behind.
    for (size_t i = 0; i < step / line; ++i) Handle(Request(1, {Text(kUserName, name)}));
    EXPECT_TRUE(syncer.writtenBehind.empty()) << "just short of a step";
    Handle(Request(1, {Text(kUserName, name)}));
    const int rad = logger->Records()[0].fd;
    EXPECT_EQ(syncer.writtenBehind, std::vector<int>{rad});
    // 31776 lines are 1048608 bytes, more than a step on their own, so the batch must cause one
    // more write-behind wherever the count stood before it.
    batch(step / line + 1);
    EXPECT_EQ(syncer.writtenBehind, (std::vector<int>{rad, rad}));

    theOutdefSettings.SyncEach = true;
    const int syncs = sys.files.syncs;
    // Two steps' worth of lines, yet no write-behind, as the commit itself syncs. That sync shows
    // up in the fake file system's count, so it did not go through the syncer, and it is one for
    // the whole batch.
    batch(2 * step / line);
    EXPECT_EQ(syncer.writtenBehind.size(), 2u);
    EXPECT_EQ(sys.files.syncs, syncs + 1);
    // The lines add up to 31775 + 1 + 31776 + 63550 = 127102, which is 4 * 31775 + 2, so no line
    // was lost or doubled.
    EXPECT_EQ(std::filesystem::file_size(dir.File(LogFile("rad"))), (4 * (step / line) + 2) * line);
    StopLogger();
}

// SYNC EACH: the records of a batch are on disk before its replies leave; a
// failed sync answers nothing. Without it no record waits for a sync.
TEST_F(FileSetTest, SyncEachSyncsTheBatchsFilesBeforeItsReplies) {
    // Notes for each reply how many syncs had been made by the time it left, and whose it is by
    // the identifier in byte 1. That is how the order of sync and reply becomes visible.
    struct Sender : CReplySender {
        int Send(int length, const uint8_t* buffer, const CPacketPath*) override {
            syncsBefore.push_back(files->syncs);
            ids.push_back(buffer[1]);
            return length;
        }
        FakeFileSystem* files;
        std::vector<int> syncsBefore, ids;
    } order;
    order.files = &sys.files;
    replies = &order;

    Handle(Request(1, {Text(kUserName, "ann")}));
    EXPECT_EQ(sys.files.syncs, 0);

    theOutdefSettings.SyncEach = true;
    Handle(Request(2, {Text(kUserName, "bob")}));
    Handle(Request(3, {Number(kEventId, 1)}));
    // Request 1 was answered with no sync, before the setting was on. Each of the next two was
    // answered after one more sync, so the sync precedes the reply.
    EXPECT_EQ(order.syncsBefore, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(sys.files.synced,
              (std::vector<int>{logger->Records()[0].fd, logger->Records()[1].fd}));

    // Only the files the batch wrote are synced.
    const std::vector<uint8_t> d = Request(4, {Text(kUserName, "cy")});
    CAcctEvent event(d.data(), static_cast<int>(d.size()), &source, def, sys.clock.Now());
    logger->WriteRecord(event);
    EXPECT_TRUE(logger->CommitBatch());
    EXPECT_EQ(sys.files.synced.back(), logger->Records()[0].fd);
    // Three syncs in all: the batch touched rad alone, so the open kep file was left out of it.
    EXPECT_EQ(sys.files.syncs, 3);

    sys.files.failSync = true;
    trace.Clear();
    Handle(Request(5, {Text(kUserName, "dee")}));
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{"can't sync log file: GENERIC_RADIUS(2)"});
    // Request 5 is missing among the replies, although its line is in the file at the end. Without
    // the sync it is not known to be on disk, and a request sent again may then appear twice,
    // which is preferred to a lost one.
    EXPECT_EQ(order.ids, (std::vector<int>{1, 2, 3}));
    sys.files.failSync = false;
    Handle(Request(6, {Text(kUserName, "eve")}));
    EXPECT_EQ(order.ids.back(), 6);
    EXPECT_EQ(dir.Read(LogFile("rad")), "ann\t\r\nbob\t\r\ncy\t\r\ndee\t\r\neve\t\r\n");
}

// A batch's lines of a file go out with one write at the commit, in their
// order, or earlier when the file is closed or reopened meanwhile; lines
// waiting when their file's name went are written but not answered.
TEST_F(LoggingTest, BatchedLinesLeaveInOrderBeforeAnyClose) {
    // Six records in one batch, with something happening to the file after the third. The two
    // flags say where the last three lines end up and whether the first three count as lost.
    struct Case {
        const char* name;
        std::function<void(LoggingWorld&)> between;  // after the first three records
        bool nextDay;                                // the last three go to the next day's file
        bool firstLost;                              // the first three are not answered
    };
    const Case cases[] = {
        {"commit only", [](LoggingWorld&) {}, false, false},
        {"reopen", [](LoggingWorld& w) { w.logger->ReopenAll(); }, false, false},
        {"roll-over",
         [](LoggingWorld& w) {
             w.sys.clock.Set(LocalTime(1997, 3, 22, 0, 0, 30));
             w.logger->StartNewLogFile();
         },
         true, false},
        {"name lost",
         [](LoggingWorld& w) {
             std::filesystem::rename(w.dir.File(w.LogFile("rad")), w.dir.File("moved"));
             w.logger->CheckOpenFiles();
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggingWorld w;
        w.AddTable("FILE GENERIC_RADIUS", {{kUserName, nullptr}});
        w.StartLogger();
        w.logger->OpenBatch();
        // LastWrite gives a ticket for the record just written, and Lost answers for it after the
        // commit. Single requests of a batch can thus go unanswered while the others get their
        // replies.
        std::vector<uint32_t> tickets;
        auto record = [&](const char* name) {
            const std::vector<uint8_t> d = Request(1, {Text(kUserName, name)});
            CAcctEvent event(d.data(), static_cast<int>(d.size()), &w.source, w.def,
                             w.sys.clock.Now());
            w.logger->WriteRecord(event);
            tickets.push_back(w.logger->LastWrite());
        };
        for (const char* name : {"a", "b", "c"}) record(name);
        EXPECT_EQ(w.sys.files.writes, 0);
        c.between(w);
        const int writesBetween = w.sys.files.writes;
        for (const char* name : {"d", "e", "f"}) record(name);
        // The second three wait in the buffer as the first did, whatever happened in between, and
        // the commit adds exactly one write. In "commit only" that one write carries all six
        // lines.
        EXPECT_EQ(w.sys.files.writes, writesBetween);
        // The commit fails as a whole if any of its lines was lost, which is why the tickets are
        // needed to tell the first three from the last.
        EXPECT_EQ(w.logger->CommitBatch(), !c.firstLost);
        EXPECT_EQ(w.sys.files.writes, writesBetween + 1);
        for (size_t i = 0; i < tickets.size(); ++i)
            EXPECT_EQ(w.logger->Lost(tickets[i]), c.firstLost && i < 3) << i;
        if (c.firstLost) {
            EXPECT_EQ(w.dir.Read("moved"), "a\r\nb\r\nc\r\n");
            EXPECT_EQ(w.dir.Read(w.LogFile("rad")), "d\r\ne\r\nf\r\n");
        } else if (c.nextDay) {
            EXPECT_EQ(w.dir.Read(w.LogFile("rad")), "a\r\nb\r\nc\r\n");
            EXPECT_EQ(w.dir.Read(std::string(kEdition43 ? "970322" : "19970322") + ".rad"),
                      "d\r\ne\r\nf\r\n");
        } else {
            EXPECT_EQ(w.dir.Read(w.LogFile("rad")), "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\n");
        }
        // A request alone after it does not inherit its loss.
        EXPECT_TRUE(w.sender.replies.empty());
        w.Handle(Request(1, {Text(kUserName, "g")}));
        EXPECT_EQ(w.sender.replies.size(), 1u);
    }
}

TEST_F(FileSetTest, DestructionClosesEveryFile) {
    Handle(Request(1, {Text(kUserName, "bob")}));
    Handle(Request(1, {Number(kEventId, 1)}));
    EXPECT_EQ(sys.files.OpenFds().size(), 2u);
    StopLogger();
    EXPECT_TRUE(sys.files.OpenFds().empty());
}

// Tables add up over the test: the one without columns is still there for the second logger, and a
// single column in another table is enough to pass.
TEST_F(LoggingTest, CheckInitNeedsAtLeastOneColumn) {
    AddTable("FILE GENERIC_RADIUS", {});
    EXPECT_FALSE(StartLogger().CheckInit());
    EXPECT_EQ(trace.Lines(),
              std::vector<std::string>{"Logger: failed to save any log file columns"});
    AddTable("FILE KEP_EVENTLOG", {{kEventId, nullptr}});
    trace.Clear();
    EXPECT_TRUE(StartLogger().CheckInit());
    EXPECT_TRUE(trace.Lines().empty());
}

TEST(DateStamp, LocalDayWithTheEditionsYear) {
    // One second before midnight still belongs to the 21st, so the stamp goes by local time. The
    // 2000 case shows that a two-digit year keeps its leading zeros and does not run on to 100.
    EXPECT_EQ(DateStamp(LocalTime(1997, 3, 21, 23, 59, 59)), kEdition43 ? "970321" : "19970321");
    EXPECT_EQ(DateStamp(LocalTime(2000, 1, 2, 0, 0, 0)), kEdition43 ? "000102" : "20000102");
}

}  // namespace
