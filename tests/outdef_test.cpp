/*
 * Checks how CTableDef turns the text of an outdef file into tables of columns, settings and
 * traced messages. A test writes a small file into a temporary directory, loads it against a
 * dictionary, and compares three results: the messages caught by TraceCapture, the global
 * theOutdefSettings, and the tables held by the returned object. Settings and file suffixes
 * outlive that object, so tests that load several texts reset them between loads. Further tests
 * cover lookups by kind and key, the listing written by Dump, and the configuration files shipped
 * in the source tree.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dictionary/dictionary.h"
#include "outdef/table_def.h"
#include "support/raw_trace.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

using Lines = std::vector<std::string>;

// ATTRIBUTE lines give keys of client 0 and ATTRIB_KEP lines keys of client 1, so User-Name and
// Event_Id can both have type 1. The attribute named # is there so that a test can tell a column
// of that name from a comment line.
const char kDictionary[] =
    "ATTRIBUTE User-Name 1 string\n"
    "ATTRIBUTE Acct-Status-Type 40 integer value\n"
    "ATTRIBUTE Acct-Session-Time 46 integer\n"
    "ATTRIBUTE # 99 string\n"
    "ATTRIB_KEP Event_Id 1 integer\n"
    "ATTRIB_KEP Server_Time 0xFF00 date date1\n";

// The settings and file kinds are process-wide: every test starts from the
// initial values and leaves them so.
class Outdef : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetOutdefSettings();
        ResetFileKinds();
        dict_ = std::make_unique<CDictionary>(dir_.Write("acctdict.dat", kDictionary));
        // Load dereferences dict_, and the expected texts rely on these six names. A fatal failure
        // here makes googletest skip the test body, though TearDown still runs.
        ASSERT_EQ(dict_->Entries().Count(), 6u);
    }
    void TearDown() override {
        ResetOutdefSettings();
        ResetFileKinds();
    }

    // Only the tables belong to the returned object; the settings land in theOutdefSettings. A
    // second Load in the same test therefore starts from whatever the first one left, unless the
    // caller resets in between.
    std::unique_ptr<CTableDef> Load(const std::string& text) {
        return std::make_unique<CTableDef>(dir_.Write("outdef.dat", text), *dict_);
    }

    // One line for all settings and suffixes, "-" for an absent text.
    static std::string Settings() {
        const COutdefSettings& s = theOutdefSettings;
        auto text = [](const BoundedText& t) { return t ? *t : std::string("-"); };
        // The time zone is shown as its number, 1 for LOCAL and 0 for GMT. The three suffixes are
        // indexed by file kind: 0 is KEP_CONNECTIVITY, 1 is KEP_EVENTLOG and 2 is GENERIC_RADIUS,
        // so the initial values read con,kep,rad.
        return "path=" + text(s.LogFilePath) + " tz=" + std::to_string(s.TimeZone) +
               " low=" + text(s.DiskLowScript) + ":" + std::to_string(s.DiskLowSpace) +
               " full=" + text(s.DiskFullScript) + ":" + std::to_string(s.DiskFullSpace) +
               " new=" + text(s.NewLogFileScript) + " max=" + std::to_string(s.MaxColumns) +
               " suffixes=" + GetszSuffix(0) + "," + GetszSuffix(1) + "," + GetszSuffix(2);
    }

    // Tables in order as "kind:column name[/format] ..." joined by " | ".
    std::string Tables(const CTableDef& def) {
        std::string all;
        for (const CTable& t : def.Tables()) {
            if (!all.empty()) all += " | ";
            all += std::to_string(t.itsKind) + ":";
            for (const CTableEntry& e : t.itsEntries) {
                // The entry stores only a key, so the name is looked up again in the dictionary. A
                // key without a name gives a null pointer, which must not be appended to a string
                // and becomes "?".
                const char* name = dict_->GetszDesc(e.itsKey);
                all += " " + std::to_string(e.itsColumn) + (name ? name : "?");
                if (e.itsFormat) all += "/" + *e.itsFormat;
            }
            // The stored column count is printed only when it differs from the number of entries.
            // Each expected text without "(count" thus also checks that the two agree.
            if (t.itsColumns != t.itsEntries.Count())
                all += " (count " + std::to_string(t.itsColumns) + ")";
        }
        return all;
    }

    // Members are destroyed in reverse order, so the dictionary goes before the directory that
    // holds its file. Keep dir_ declared first.
    TempDir dir_;
    std::unique_ptr<CDictionary> dict_;
};

const char kWorkedExample[] =
    "#log layout\n"
    "PATH C:\\ACCTLOG\n"
    "TIME GMT\n"
    "DISK_LOW lowdisk.bat 20\n"
    "DISK_FULL 8\n"
    "NEW_LOG_FILE newday.bat\n"
    "FILE GENERIC_RADIUS\n"
    "Server_Time date1\n"
    "User-Name\n"
    "Acct-Status-Type value\n"
    "Acct-Session-Time\n"
    "FILE KEP_EVENTLOG evt\n"
    "Server_Time date3\n"
    "Event_Id\n"
    "FILE KEP_CONNECTIVITY\n"
    "Server_Time date3\n"
    "Event_Id\n"
    "Bogus-Attribute\n"
    "TIME PST\n";

TEST_F(Outdef, WorkedExampleBuildsTheModelAndReportsTwoLines) {
    // The capture has to exist before Load, because the messages are traced while the constructor
    // of CTableDef reads the file.
    TraceCapture trace;
    auto def = Load(kWorkedExample);
    // The extra parentheses around Lines{...} are needed: the preprocessor does not treat braces
    // as grouping, so the comma between the two strings would otherwise split the macro argument.
    EXPECT_EQ(trace.Lines(),
              (Lines{"attribute:Bogus-Attribute: client: 1 not found in Dictionary, line: 18",
                     "warning: invalid time zone: PST, using default of LOCAL, line: 19"}));
    EXPECT_EQ(Settings(),
              "path=C:\\ACCTLOG tz=0 low=lowdisk.bat:20 full=-:8 new=newday.bat max=4 "
              "suffixes=con,evt,rad");
    EXPECT_EQ(Tables(*def),
              "2: 1Server_Time/date1 2User-Name 3Acct-Status-Type/value 4Acct-Session-Time"
              " | 1: 1Server_Time/date3 2Event_Id | 0: 1Server_Time/date3 2Event_Id");
    // Traced warnings and refused columns do not make Validate fail; the tables that were built
    // are enough.
    EXPECT_TRUE(def->Validate());

    RawTrace raw;
    // The listing shows keys in decimal, so the 0xFF00 of Server_Time appears as Type: 65280.
    // Absent scripts and formats read None. Field width and sync mode still have their initial
    // values here and get no line.
    def->Dump(raw.Stream(), *dict_);
    EXPECT_EQ(raw.Text(),
              "\n\nTableDef:\n"
              "\tLog File Path: C:\\ACCTLOG\n"
              "\tTime Zone: GMT\n"
              "\tDisk Low Script: lowdisk.bat\tDisk Low Space: 20 MBytes\n"
              "\tDisk Full Script: None\tDisk Full Space: 8 MBytes\n"
              "\tNew Log File Script: newday.bat\n"
              "\n"
              "\tCTable: GENERIC_RADIUS(2)\tCTableEntries:\n"
              "\t\tAttribute: Server_Time(Client: 1  Type: 65280) Column: 1 Format: date1\n"
              "\n"
              "\t\tAttribute: User-Name(Client: 0  Type: 1) Column: 2 Format: None\n"
              "\n"
              "\t\tAttribute: Acct-Status-Type(Client: 0  Type: 40) Column: 3 Format: value\n"
              "\n"
              "\t\tAttribute: Acct-Session-Time(Client: 0  Type: 46) Column: 4 Format: None\n"
              "\n"
              "\n"
              "\tCTable: KEP_EVENTLOG(1)\tCTableEntries:\n"
              "\t\tAttribute: Server_Time(Client: 1  Type: 65280) Column: 1 Format: date3\n"
              "\n"
              "\t\tAttribute: Event_Id(Client: 1  Type: 1) Column: 2 Format: None\n"
              "\n"
              "\n"
              "\tCTable: KEP_CONNECTIVITY(0)\tCTableEntries:\n"
              "\t\tAttribute: Server_Time(Client: 1  Type: 65280) Column: 1 Format: date3\n"
              "\n"
              "\t\tAttribute: Event_Id(Client: 1  Type: 1) Column: 2 Format: None\n"
              "\n"
              "\n");
}

TEST_F(Outdef, SettingsAndColumnLines) {
    // What Settings() returns right after a reset. Cases that leave their settings text empty are
    // compared with this, so a changed initial value must be changed here and in the spelled-out
    // texts below.
    const std::string defaults = "path=. tz=1 low=-:10 full=-:5 new=- max=0 suffixes=con,kep,rad";
    // Longer than the 31 characters that are kept, both for a column name in a message and for a
    // stored format.
    const std::string longName(40, 'L');
    // For DISK_LOW and DISK_FULL a single argument is the threshold if it starts with a number,
    // otherwise the command; with two arguments the first is always the command, even "20".
    // Command and threshold are stored independently: after "a 15MB" and "b -3" the command is b
    // but the threshold stays 15. Thresholds wrap as signed 16-bit numbers: 65543 - 65536 = 7 is
    // accepted, while 40000 - 65536 = -25536 is refused.
    struct {
        const char* what;
        std::string text;
        // Messages in the order of the lines that caused them. A FILE line with a missing or
        // unknown kind also closes the current table, so columns after it are reported as missing
        // the keyword FILE instead of joining the previous table.
        Lines trace;
        std::string settings;  // empty: the defaults
        // Text in the format of Tables(). "2:" stands for a table of kind 2 without columns, while
        // an empty text means that no table was made at all.
        std::string tables;
    } cases[] = {
        {"threshold alone",
         "DISK_LOW 20\n",
         {},
         "path=. tz=1 low=-:20 full=-:5 new=- max=0 suffixes=con,kep,rad",
         ""},
        {"command alone gives a bare line note",
         "DISK_LOW low.bat\n",
         {", line: 1"},
         "path=. tz=1 low=low.bat:10 full=-:5 new=- max=0 suffixes=con,kep,rad",
         ""},
        {"command and threshold",
         "DISK_LOW low.bat 20\n",
         {},
         "path=. tz=1 low=low.bat:20 full=-:5 new=- max=0 suffixes=con,kep,rad",
         ""},
        {"two numbers: the first is the command",
         "DISK_LOW 20 30\n",
         {},
         "path=. tz=1 low=20:30 full=-:5 new=- max=0 suffixes=con,kep,rad",
         ""},
        {"zero keeps the command, not the threshold",
         "DISK_LOW low.bat 0\n",
         {"warning: invalid disk low space: 0, using default of 10 MBytes, line: 1"},
         "path=. tz=1 low=low.bat:10 full=-:5 new=- max=0 suffixes=con,kep,rad",
         ""},
        {"leading digits count, a sign too",
         "DISK_LOW a 15MB\nDISK_LOW b -3\n",
         {"warning: invalid disk low space: -3, using default of 10 MBytes, line: 2"},
         "path=. tz=1 low=b:15 full=-:5 new=- max=0 suffixes=con,kep,rad",
         ""},
        {"a number beyond 16 bits wraps",
         "DISK_LOW 40000\nDISK_FULL 65543\n",
         {"warning: invalid disk low space: 40000, using default of 10 MBytes, line: 1"},
         "path=. tz=1 low=-:10 full=-:7 new=- max=0 suffixes=con,kep,rad",
         ""},
        {"nothing after the keywords",
         "DISK_LOW\nDISK_FULL\nNEW_LOG_FILE\nPATH\nTIME\n",
         {"warning: no disk low script found, line: 1",
          "warning: no disk full script found, line: 2",
          "warning: no new log file script found, line: 3",
          "warning: missing log file path, using default of ., line: 4",
          "warning: invalid time zone: , using default of LOCAL, line: 5"},
         "",
         ""},
        {"disk full texts",
         "DISK_FULL full.bat x\n",
         {"warning: invalid disk full space: x, using default of 5 MBytes, line: 1"},
         "path=. tz=1 low=-:10 full=full.bat:5 new=- max=0 suffixes=con,kep,rad",
         ""},
        {"later lines win, CR LF ends a line",
         "PATH /a\r\nPATH /var/log/acct\r\nNEW_LOG_FILE x\r\nNEW_LOG_FILE roll.sh\r\n"
         "DISK_FULL f.sh 2\r\nTIME GMT\r\n",
         {},
         "path=/var/log/acct tz=0 low=-:10 full=f.sh:2 new=roll.sh max=0 suffixes=con,kep,rad",
         ""},
        {"zone names in any case",
         "TIME gmt\nTIME Local\nTIME GMT\n",
         {},
         "path=. tz=0 low=-:10 full=-:5 new=- max=0 suffixes=con,kep,rad",
         ""},
        {"a bad zone keeps the last good one",
         "TIME GMT\nTIME PST\n",
         {"warning: invalid time zone: PST, using default of LOCAL, line: 2"},
         "path=. tz=0 low=-:10 full=-:5 new=- max=0 suffixes=con,kep,rad",
         ""},
        {"keywords are case-sensitive",
         "FILE GENERIC_RADIUS\ntime local\n",
         {"attribute:time: client: 0 not found in Dictionary, line: 2"},
         "",
         "2:"},
        {"FILE without or with a bad kind",
         "FILE\nFILE radius\nUser-Name\n",
         {"AddCTable(): missing file name, line: 1", "AddCTable(): radius: invalid name, line: 2",
          "attribute: User-Name missing keyword FILE, line: 3"},
         "",
         ""},
        {"column before FILE and after a failed FILE",
         "User-Name\nFILE GENERIC_RADIUS\nUser-Name\nFILE KEP\nEvent_Id\n",
         {"attribute: User-Name missing keyword FILE, line: 1",
          "AddCTable(): KEP: invalid name, line: 4",
          "attribute: Event_Id missing keyword FILE, line: 5"},
         "path=. tz=1 low=-:10 full=-:5 new=- max=1 suffixes=con,kep,rad",
         "2: 1User-Name"},
        {"a # after blanks names a column",
         "FILE GENERIC_RADIUS\n  # word\n#User-Name\n",
         {},
         "path=. tz=1 low=-:10 full=-:5 new=- max=1 suffixes=con,kep,rad",
         "2: 1#/word"},
        {"blank lines and extra tokens",
         "FILE KEP_EVENTLOG ev x\n \t \nEvent_Id  fmt  more\n",
         {},
         "path=. tz=1 low=-:10 full=-:5 new=- max=1 suffixes=con,ev,rad",
         "1: 1Event_Id/fmt"},
        {"suffix keeps three characters",
         "FILE GENERIC_RADIUS acctlog\n",
         {},
         "path=. tz=1 low=-:10 full=-:5 new=- max=0 suffixes=con,kep,acc",
         "2:"},
        {"long column names are cut in the message",
         "FILE KEP_CONNECTIVITY\n" + longName + "\nUser-Name " + longName + "\n",
         {"attribute:" + longName.substr(0, 31) + ": client: 1 not found in Dictionary, line: 2"},
         "path=. tz=1 low=-:10 full=-:5 new=- max=1 suffixes=con,kep,rad",
         "0: 1User-Name/" + longName.substr(0, 31)},
    };
    // Both resets are needed in each round: FILE lines with a second word change a suffix, and the
    // other keywords change the settings. Without them a case would see the values of the one
    // before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetOutdefSettings();
        ResetFileKinds();
        TraceCapture trace;
        auto def = Load(c.text);
        EXPECT_EQ(trace.Lines(), c.trace);
        EXPECT_EQ(Settings(), c.settings.empty() ? defaults : c.settings);
        EXPECT_EQ(Tables(*def), c.tables);
    }
}

// The window takes 0 to 86400 and the number of entries 1 to 1048576. Unlike the disk thresholds,
// these values must be numbers to their last character, so 12k is refused where DISK_LOW accepts
// 15MB. A refused value leaves the setting as it was.
TEST_F(Outdef, DuplicateCacheAndStatisticsSettings) {
    struct {
        const char* what;
        std::string text;
        Lines trace;
        std::string settings;  // window entries cache stats
    } cases[] = {
        {"defaults", "", {}, "30 65536 - -"},
        {"all four",
         "DUPLICATE_WINDOW 5\nDUPLICATE_ENTRIES 100\nDUPLICATE_CACHE /var/lib/k/dup\n"
         "STATS_FILE /var/lib/node/korvalis.prom\n",
         {},
         "5 100 /var/lib/k/dup /var/lib/node/korvalis.prom"},
        {"0 turns the cache off", "DUPLICATE_WINDOW 0\n", {}, "0 65536 - -"},
        {"bounds", "DUPLICATE_WINDOW 86400\nDUPLICATE_ENTRIES 1048576\n", {}, "86400 1048576 - -"},
        {"out of bounds or no number",
         "DUPLICATE_WINDOW 86401\nDUPLICATE_WINDOW -1\nDUPLICATE_ENTRIES 0\n"
         "DUPLICATE_ENTRIES 1048577\nDUPLICATE_ENTRIES 12k\nDUPLICATE_WINDOW\n",
         {"warning: invalid DUPLICATE_WINDOW: 86401, using default of 30, line: 1",
          "warning: invalid DUPLICATE_WINDOW: -1, using default of 30, line: 2",
          "warning: invalid DUPLICATE_ENTRIES: 0, using default of 65536, line: 3",
          "warning: invalid DUPLICATE_ENTRIES: 1048577, using default of 65536, line: 4",
          "warning: invalid DUPLICATE_ENTRIES: 12k, using default of 65536, line: 5",
          "warning: invalid DUPLICATE_WINDOW: , using default of 30, line: 6"},
         "30 65536 - -"},
        {"paths missing",
         "DUPLICATE_CACHE\nSTATS_FILE\n",
         {"warning: missing duplicate cache path, line: 1",
          "warning: missing statistics file path, line: 2"},
         "30 65536 - -"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting the settings is enough here, since no case has a FILE line that could change a
        // suffix.
        ResetOutdefSettings();
        TraceCapture trace;
        // The returned object is destroyed at once. The values checked below live in
        // theOutdefSettings and are not affected by that.
        Load(c.text);
        EXPECT_EQ(trace.Lines(), c.trace);
        const COutdefSettings& s = theOutdefSettings;
        auto text = [](const BoundedText& t) { return t ? *t : std::string("-"); };
        EXPECT_EQ(std::to_string(s.DuplicateWindow) + " " + std::to_string(s.DuplicateEntries) +
                      " " + text(s.DuplicateCachePath) + " " + text(s.StatsFilePath),
                  c.settings);
    }
}

// A file that can't be opened does not stop construction: the object exists with no tables, and
// the caller learns of it through Validate. The first message comes from the constructor, the
// second from Validate, so the messages are compared only after both have run.
TEST_F(Outdef, MissingFileLeavesNoTablesAndValidateFails) {
    std::string path = dir_.Missing("outdef.dat");
    TraceCapture trace;
    CTableDef def(path, *dict_);
    EXPECT_TRUE(def.Tables().IsEmpty());
    EXPECT_FALSE(def.Validate());
    EXPECT_EQ(trace.Lines(), (Lines{"can't open " + path + " for reading",
                                    "CTableDef: failed to save any log file names"}));
}

// Settings alone do not make a usable definition; without any FILE line there is no table and
// Validate returns false.
TEST_F(Outdef, OnlyCommentsAndSettingsFailValidation) {
    TraceCapture trace;
    auto def = Load("# nothing\nTIME GMT\n");
    EXPECT_FALSE(def->Validate());
    EXPECT_EQ(trace.Lines(), Lines{"CTableDef: failed to save any log file names"});
}

// A second FILE line of the same kind starts a new table whose columns count from 1 again, and a
// repeated attribute gets its own column. MaxColumns is the largest count of a single table, here
// 3 from the tables of 3, 1 and 0 columns, not their sum.
TEST_F(Outdef, RepeatedTablesAndColumnsAreKeptButLookupsFindTheFirst) {
    auto def = Load(
        "FILE GENERIC_RADIUS\nUser-Name\nUser-Name date1\nAcct-Status-Type\n"
        "FILE GENERIC_RADIUS\nAcct-Session-Time\n"
        "FILE KEP_EVENTLOG\n");
    EXPECT_EQ(Tables(*def),
              "2: 1User-Name 2User-Name/date1 3Acct-Status-Type | 2: 1Acct-Session-Time | 1:");
    EXPECT_EQ(theOutdefSettings.MaxColumns, 3);

    // The arguments are the type and then the client, the reverse of the order in the listing.
    CAttributeId user(1, 0), session(46, 0);
    // The width starts at 99 so that the 0 expected for the empty table must have been written by
    // the call.
    uint16_t column = 0, width = 99;
    EXPECT_TRUE(def->GetColumn(GENERIC_RADIUS, user, column));
    EXPECT_EQ(column, 1);
    // The first User-Name column has no format, so the result is null even though the second one
    // has date1.
    EXPECT_EQ(def->GetFormat(GENERIC_RADIUS, user), nullptr);
    // Acct-Session-Time is only in the second GENERIC_RADIUS table. A lookup by kind stops at the
    // first table of that kind, so it isn't found.
    EXPECT_FALSE(def->GetColumn(GENERIC_RADIUS, session, column));
    // An existing table without columns gives true and 0, while a kind that has no table gives
    // false.
    EXPECT_TRUE(def->GetnTotalWidth(KEP_EVENTLOG, width));
    EXPECT_EQ(width, 0);
    EXPECT_FALSE(def->GetnTotalWidth(KEP_CONNECTIVITY, width));

    RawTrace raw;
    def->Dump(raw.Stream(), *dict_);
    const std::string& text = raw.Text();
    EXPECT_NE(text.find("\tCTable: GENERIC_RADIUS(2)\tCTableEntries:\n"
                        "\t\tAttribute: User-Name(Client: 0  Type: 1) Column: 1 Format: None\n\n"
                        "\t\tAttribute: User-Name(Client: 0  Type: 1) Column: 2 Format: date1\n\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n\n\tCTable: GENERIC_RADIUS(2)\tCTableEntries:\n"
                        "\t\tAttribute: Acct-Session-Time(Client: 0  Type: 46) Column: 1 "
                        "Format: None\n\n\n"
                        "\tCTable: KEP_EVENTLOG(1)\tNo CTableEntries\n\n"),
              std::string::npos);
}

// RADSEC_IDLE takes 1 to 86400. RADSEC_MAX_CONNECTIONS accepts both 1 and 65535, and a number as
// large as 99999999999 is refused rather than wrapped into the range.
TEST_F(Outdef, RadsecSettings) {
    struct {
        const char* text;
        Lines trace;
        const char* ca;
        int idle, connections;
    } cases[] = {
        {"", {}, "", 120, 256},
        {"RADSEC_CA tls/ca.pem\nRADSEC_CERT /etc/s.pem\nRADSEC_KEY k.pem\n",
         {},
         "tls/ca.pem",
         120,
         256},
        {"RADSEC_IDLE 30\nRADSEC_MAX_CONNECTIONS 1\n", {}, "", 30, 1},
        {"RADSEC_IDLE 86400\nRADSEC_MAX_CONNECTIONS 65535\n", {}, "", 86400, 65535},
        {"RADSEC_CA\n", {"warning: RADSEC_CA: missing file name, line: 1"}, "", 120, 256},
        {"RADSEC_IDLE 0\nRADSEC_IDLE 86401\nRADSEC_IDLE -5\n",
         {"warning: invalid RADSEC_IDLE: 0, using default of 120, line: 1",
          "warning: invalid RADSEC_IDLE: 86401, using default of 120, line: 2",
          "warning: invalid RADSEC_IDLE: -5, using default of 120, line: 3"},
         "",
         120,
         256},
        {"RADSEC_MAX_CONNECTIONS 99999999999\nRADSEC_MAX_CONNECTIONS\n",
         {"warning: invalid RADSEC_MAX_CONNECTIONS: 99999999999, using default of 256, line: 1",
          "warning: invalid RADSEC_MAX_CONNECTIONS: , using default of 256, line: 2"},
         "",
         120,
         256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ResetOutdefSettings();
        TraceCapture trace;
        Load(std::string(c.text) + "FILE GENERIC_RADIUS\nUser-Name\n");
        EXPECT_EQ(trace.Lines(), c.trace);
        EXPECT_EQ(theOutdefSettings.RadsecCa, c.ca);
        EXPECT_EQ(theOutdefSettings.RadsecIdle, c.idle);
        EXPECT_EQ(theOutdefSettings.RadsecMaxConnections, c.connections);
    }
}

// A lookup by key tries the table's remembered entry first, whichever search
// remembered it.
TEST_F(Outdef, FieldWidthFromOneTo253) {
    // The value must consist of digits only, so +5 and 40x are refused, and 20 nines are refused
    // rather than wrapped. Leading zeros don't mean octal: 0040 gives 40, not 32, and the word
    // after it is ignored. A refused line keeps the earlier value, so 100 followed by -1 stays
    // 100. In lower case the keyword is read as a column name and fails for lack of a FILE line.
    struct {
        const char* text;
        Lines trace;
        uint16_t width;
    } cases[] = {
        {"", {}, 30},
        {"FIELD_WIDTH 253\n", {}, 253},
        {"FIELD_WIDTH 1\n", {}, 1},
        {"FIELD_WIDTH 0040 extra\n", {}, 40},
        {"FIELD_WIDTH 100\nFIELD_WIDTH 60\n", {}, 60},
        {"FIELD_WIDTH 0\n", {"warning: invalid field width: 0, using default of 30, line: 1"}, 30},
        {"FIELD_WIDTH 254\n",
         {"warning: invalid field width: 254, using default of 30, line: 1"},
         30},
        {"FIELD_WIDTH 99999999999999999999\n",
         {"warning: invalid field width: 99999999999999999999, using default of 30, line: 1"},
         30},
        {"FIELD_WIDTH +5\n",
         {"warning: invalid field width: +5, using default of 30, line: 1"},
         30},
        {"FIELD_WIDTH 40x\n",
         {"warning: invalid field width: 40x, using default of 30, line: 1"},
         30},
        {"FIELD_WIDTH\n", {"warning: invalid field width: , using default of 30, line: 1"}, 30},
        {"FIELD_WIDTH 100\nFIELD_WIDTH -1\n",
         {"warning: invalid field width: -1, using default of 30, line: 2"},
         100},
        {"field_width 40\n", {"attribute: field_width missing keyword FILE, line: 1"}, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ResetOutdefSettings();
        TraceCapture trace;
        Load(std::string(c.text) + "FILE GENERIC_RADIUS\nUser-Name\n");
        EXPECT_EQ(trace.Lines(), c.trace);
        EXPECT_EQ(theOutdefSettings.FieldWidth, c.width);
    }

    // The listing shows a width other than the default.
    for (uint16_t width : {uint16_t{30}, uint16_t{253}}) {
        ResetOutdefSettings();
        auto def = Load("FIELD_WIDTH " + std::to_string(width) + "\n");
        RawTrace raw;
        def->Dump(raw.Stream(), *dict_);
        const std::string line = "\tField Width: 253\n";
        // Comparing two booleans says little when it fails, so the whole listing is added to the
        // failure message.
        EXPECT_EQ(raw.Text().find(line) != std::string::npos, width == 253) << raw.Text();
    }
}

TEST_F(Outdef, SyncEachOrTheTenSecondFlush) {
    // The common end of the two warnings. It is a plain pointer, so the text before it has to be
    // made a std::string before the two can be joined with +.
    const char* kInvalid = ", using default of a sync every 10 seconds, line: 1";
    // The argument is matched in any case, as with the time zones, while the keyword itself is
    // case-sensitive. With a missing or unknown mode SyncEach stays false.
    struct {
        const char* text;
        Lines trace;
        bool each;
    } cases[] = {
        {"", {}, false},
        {"SYNC EACH\n", {}, true},
        {"SYNC each\n", {}, true},
        {"SYNC EVERY\n", {std::string("warning: invalid sync mode: EVERY") + kInvalid}, false},
        {"SYNC\n", {std::string("warning: invalid sync mode: ") + kInvalid}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ResetOutdefSettings();
        TraceCapture trace;
        auto def = Load(std::string(c.text) + "FILE GENERIC_RADIUS\nUser-Name\n");
        EXPECT_EQ(trace.Lines(), c.trace);
        EXPECT_EQ(theOutdefSettings.SyncEach, c.each);
        RawTrace raw;
        def->Dump(raw.Stream(), *dict_);
        EXPECT_EQ(raw.Text().find("\tSync: EACH\n") != std::string::npos, c.each) << raw.Text();
    }
}

// A table remembers the entry that its last successful search found, so the result of a lookup for
// a repeated attribute depends on the calls before it. The order of the checks in this test is
// therefore part of what is tested.
TEST_F(Outdef, LookupsByKeyStartFromTheRememberedEntry) {
    auto def = Load("FILE GENERIC_RADIUS\nUser-Name\nUser-Name date1\nAcct-Status-Type\n");
    const CAttributeId user(1, 0), status(40, 0);
    CTable* table = def->FindTable(GENERIC_RADIUS);
    ASSERT_NE(table, nullptr);
    uint16_t column = 0;

    // Matches key and column together and so reaches the second User-Name, which GetColumn alone
    // would not find first. The format takes no part in the match: null is passed although the
    // entry has date1. The search goes through the pointer from FindTable, and the lookups through
    // def then see the same remembered entry.
    ASSERT_NE(table->FindEntry(CTableEntry(user, 2, nullptr)), nullptr);
    EXPECT_TRUE(def->GetColumn(GENERIC_RADIUS, user, column));
    EXPECT_EQ(column, 2);
    EXPECT_STREQ(def->GetFormat(GENERIC_RADIUS, user), "date1");
    ASSERT_NE(def->FindColumn(GENERIC_RADIUS, user), nullptr);
    EXPECT_EQ(def->FindColumn(GENERIC_RADIUS, user)->itsColumn, 2);
    // A failed search keeps what is remembered; the null key (an undecodable
    // Vendor-Specific attribute) has no column, not even the remembered one.
    EXPECT_FALSE(def->GetColumn(GENERIC_RADIUS, CAttributeId(46, 0), column));
    // Cleared so that the check for 0 further down proves that the failed lookup with the null key
    // did not write to column.
    column = 0;
    EXPECT_FALSE(def->GetColumn(GENERIC_RADIUS, CAttributeId(), column));
    EXPECT_EQ(def->FindColumn(GENERIC_RADIUS, CAttributeId()), nullptr);
    EXPECT_EQ(def->GetFormat(GENERIC_RADIUS, CAttributeId()), nullptr);
    EXPECT_EQ(column, 0);
    // Still date1, so neither the failed search nor the null key has moved the table back to the
    // first User-Name, whose format is null.
    EXPECT_STREQ(def->GetFormat(GENERIC_RADIUS, user), "date1");

    // Finding Acct-Status-Type replaces the remembered entry. The next lookup of User-Name doesn't
    // match it, searches from the start and gets column 1 instead of 2.
    EXPECT_TRUE(def->GetColumn(GENERIC_RADIUS, status, column));
    EXPECT_EQ(column, 3);
    EXPECT_TRUE(def->GetColumn(GENERIC_RADIUS, user, column));
    EXPECT_EQ(column, 1);
}

TEST_F(Outdef, ListingWithoutTablesAndWithoutNames) {
    // No file is loaded here. Dump takes the settings from theOutdefSettings, so values assigned
    // directly show up even for a definition without tables.
    CTableDef empty;
    theOutdefSettings.LogFilePath = std::string(".");
    theOutdefSettings.DiskFullScript = std::string("full.sh");
    RawTrace raw;
    empty.Dump(raw.Stream(), *dict_);
    EXPECT_EQ(raw.Text(),
              "\n\nTableDef:\n"
              "\tLog File Path: .\n"
              "\tTime Zone: LOCAL\n"
              "\tDisk Low Script: None\tDisk Low Space: 10 MBytes\n"
              "\tDisk Full Script: full.sh\tDisk Full Space: 5 MBytes\n"
              "\tNew Log File Script: None\n"
              "\tNo CTables\n");

    // kFileKindEnd is one past the last kind and has no name, which gives "No Name(3)". The key of
    // type 77 and client 2 isn't in the dictionary, so the entry is listed by its numbers in the
    // "Attribute ID" form.
    CTable odd(kFileKindEnd);
    odd.itsEntries.Append(std::make_unique<CTableEntry>(CAttributeId(77, 2), 1, nullptr));
    RawTrace table;
    odd.Dump(table.Stream(), *dict_);
    EXPECT_EQ(table.Text(),
              "\tCTable: No Name(3)\tCTableEntries:\n"
              "\t\tAttribute ID: Client: 2  Type: 77 Column: 1 Format: None\n\n");
}

// Loads the real configuration files instead of texts from a temporary directory. As this test
// doesn't use the Outdef fixture, it has to reset the process-wide state itself before loading.
TEST(ShippedOutdef, LoadsSilentlyWithAllThreeKinds) {
    ResetOutdefSettings();
    ResetFileKinds();
    TraceCapture trace;
    CDictionary dict(std::string(KORVALIS_SOURCE_DIR) + "/config/acctdict.dat");
    CTableDef def(std::string(KORVALIS_SOURCE_DIR) + "/config/outdef.dat", dict);
    EXPECT_TRUE(def.Validate());
    // Checked after Validate, so it covers both loading and validation: each attribute named in
    // the shipped file must be in the shipped dictionary, and no setting may be refused.
    EXPECT_EQ(trace.Lines(), Lines{});
    for (int kind : {KEP_CONNECTIVITY, KEP_EVENTLOG, GENERIC_RADIUS}) {
        SCOPED_TRACE(kind);
        CAttributeId serverTime;
        uint16_t column = 0;
        ASSERT_TRUE(dict.GetId("Server_Time", serverTime));
        EXPECT_TRUE(def.GetColumn(kind, serverTime, column));
        EXPECT_EQ(column, 1);
    }
    EXPECT_EQ(theOutdefSettings.TimeZone, 1);
    EXPECT_EQ(*theOutdefSettings.LogFilePath, ".");
    EXPECT_EQ(theOutdefSettings.FieldWidth, 253);

    // Traffic past 4 GiB: each Gigawords column right after its octets.
    auto column = [&](const char* name) {
        CAttributeId id;
        uint16_t n = 0;
        // Columns count from 1, so -1 can't be mistaken for a real one. The comparisons with "+ 1"
        // below also fail for missing names: if only the octets column is absent the right side is
        // 0, and if both are absent -1 is compared with 0.
        if (!dict.GetId(name, id) || !def.GetColumn(GENERIC_RADIUS, id, n)) return -1;
        return static_cast<int>(n);
    };
    EXPECT_EQ(column("Acct-Input-Gigawords"), column("Acct-Input-Octets") + 1);
    EXPECT_EQ(column("Acct-Output-Gigawords"), column("Acct-Output-Octets") + 1);
    for (const char* name :
         {"Acct-Input-Octets", "Acct-Output-Octets", "NAS-IPv6-Address", "Framed-IPv6-Prefix",
          "Delegated-IPv6-Prefix", "Framed-IPv6-Address", "Acct-Session-Id", "User-Name"})
        EXPECT_GT(column(name), 0) << name;
    // Added after the columns of earlier releases, which keep their numbers.
    EXPECT_EQ(column("Event-Timestamp"), 27);
    // The five names must follow Event-Timestamp without a gap, in columns 28 to 32. Moving or
    // inserting a column before them would change the numbers that readers of the log rely on.
    int next = 28;
    for (const char* name :
         {"NAS-Identifier", "Class", "Acct-Multi-Session-Id", "Client_Address", "Client_Name"})
        EXPECT_EQ(column(name), next++) << name;
    // Despite its name, GetnTotalWidth gives the number of columns, not characters. The 32 means
    // that Client_Name is the last one, so a column appended to the shipped table needs a new
    // number here.
    uint16_t count = 0;
    ASSERT_TRUE(def.GetnTotalWidth(GENERIC_RADIUS, count));
    EXPECT_EQ(count, 32);
    ResetOutdefSettings();
}

}  // namespace
