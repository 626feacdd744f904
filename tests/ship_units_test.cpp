// The shipper's pieces that need no database: column names as the
// collector's korvalis-columns prints them, the database names made of them,
// the UTF-8 repair, how a line is cut into the fields of its layout, the side
// file, and reading a day file the same through gzip and zstd.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "dictionary/dictionary.h"
#include "outdef/column_names.h"
#include "outdef/table_def.h"
#include "ship/day_file_source.h"
#include "ship/layouts.h"
#include "ship/ship_database.h"
#include "ship/sql_names.h"
#include "ship/utf8_repair.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

// What scripts/korvalis-columns prints for the configuration in `dir`: kind
// name to its TAB-joined columns.
std::map<std::string, std::string> ColumnsScript(const std::string& dir) {
    // The script runs as a child of /bin/sh, so its result is whatever it prints on standard
    // output. If it does not start, or does not end with status 0 within the wait, that is
    // recorded as a test failure together with its error output.
    ChildProcess p;
    ChildProcess::Options o;
    o.argv = {"/bin/sh", std::string(KORVALIS_SOURCE_DIR) + "/scripts/korvalis-columns.in", "-d",
              dir};
    EXPECT_TRUE(p.Start(o));
    EXPECT_EQ(p.Wait(30000), 0) << p.Err();
    std::map<std::string, std::string> out;
    for (const std::string& line : p.OutLines()) {
        size_t tab = line.find('\t');
        // A line without a TAB is a kind without columns: substr up to npos then takes the whole
        // line as the kind, and the value is empty. A second line for the same kind would replace
        // the first.
        out[line.substr(0, tab)] = tab == std::string::npos ? "" : line.substr(tab + 1);
    }
    return out;
}

// Builds the same map as ColumnsScript, but through the C++ parser, so that the two can be
// compared with one ==. A kind for which ColumnNames returns false gets no entry at all, which is
// not the same as an entry with an empty value.
std::map<std::string, std::string> ColumnsParsed(const std::string& dir) {
    CDictionary dict(dir + "/acctdict.dat");
    CTableDef def(dir + "/outdef.dat", dict);
    std::map<std::string, std::string> out;
    for (int kind = 0; kind < GetnKinds(); ++kind) {
        std::vector<std::string> names;
        if (ColumnNames(def, kind, names, dict)) out[GetszKindName(kind)] = JoinColumnNames(names);
    }
    // The file kinds and the outdef settings live outside `def`, so they would outlast it. They
    // are reset after the loop, which still needs the kinds, and before the next configuration is
    // parsed in the same process.
    ResetFileKinds();
    ResetOutdefSettings();
    return out;
}

TEST(ColumnNames, AreWhatKorvalisColumnsPrints) {
    const std::string sample = std::string(KORVALIS_SOURCE_DIR) + "/config";
    std::map<std::string, std::string> script = ColumnsScript(sample);
    // The count is fixed first, because two empty maps would also compare equal below and prove
    // nothing.
    ASSERT_EQ(script.size(), 3u);
    EXPECT_EQ(ColumnsParsed(sample), script);

    // The rules where they bite: a name the dictionary also gives another
    // attribute number, a column named twice, an unknown attribute, a
    // second FILE line of a kind, a KEP_EVENTLOG table without columns.
    TempDir dir;
    // User-Name and Login-Name share attribute number 1, so a lookup by number alone could not
    // tell which of the two names the configuration used.
    dir.Write("acctdict.dat",
              "ATTRIBUTE Server_Time 1000 date\n"
              "ATTRIBUTE Event_Id 1001 integer\n"
              "ATTRIBUTE User-Name 1 string\n"
              "ATTRIBUTE Login-Name 1 string\n"
              "ATTRIBUTE Acct-Session-Id 44 string\n");
    dir.Write("outdef.dat",
              "FILE GENERIC_RADIUS\n"
              "Server_Time date1\n"
              "Login-Name\n"
              "No-Such-Attribute\n"
              "Acct-Session-Id\n"
              "Acct-Session-Id\n"
              "FILE GENERIC_RADIUS radius\n"
              "User-Name\n"
              "FILE KEP_EVENTLOG\n");
    script = ColumnsScript(dir.Path());
    // Login-Name appears as outdef.dat spells it, the unknown attribute is left out, and the
    // repeated column stays twice. User-Name is absent because the second FILE line of the kind
    // adds nothing to the first.
    EXPECT_EQ(script["GENERIC_RADIUS"],
              "Server_Time\tLogin-Name\tAcct-Session-Id\tAcct-Session-Id");
    // The event log has its message column even when its FILE line is followed by no columns.
    EXPECT_EQ(script["KEP_EVENTLOG"], "Message");
    EXPECT_EQ(ColumnsParsed(dir.Path()), script);
}

// Letters are lowered, each run of other characters becomes one underscore, and underscores at
// either end go: "--Odd..Name__" gives "odd_name". A result that would start with a digit, or be
// empty, gets "c_" in front. Octets outside ASCII count as separators, so only the "t" of the
// accented word is left.
TEST(SqlNames, FollowTheNamingRules) {
    const std::pair<const char*, const char*> cases[] = {
        {"Acct-Session-Id", "acct_session_id"},
        {"Server_Time", "server_time"},
        {"KEP-Event-Time", "kep_event_time"},
        {"3GPP-IMSI", "c_3gpp_imsi"},
        {"--Odd..Name__", "odd_name"},
        {"Message", "message"},
        {"\xC3\xA9t\xC3\xA9", "t"},
        {"", "c_"},
    };
    for (const auto& c : cases) EXPECT_EQ(SqlName(c.first), c.second) << c.first;

    // A name already taken gets the first free number, counted from 2. The first three all reduce
    // to user_name and become user_name, user_name_2 and user_name_3. The last reduces to
    // user_name_2, which is taken by then, so it becomes user_name_2_2. The outcome therefore
    // depends on the order of the columns.
    EXPECT_EQ(
        SqlColumnNames({"User-Name", "User_Name", "user-name", "User-Name-2"}, {}),
        (std::vector<std::string>{"user_name", "user_name_2", "user_name_3", "user_name_2_2"}));
    // The table's own columns are taken before any attribute's.
    EXPECT_EQ(SqlColumnNames({"Raw", "Collector", "Day-File"}, FixedColumnNames()),
              (std::vector<std::string>{"raw_2", "collector_2", "day_file_2"}));
    // IsSqlName judges a finished name and converts nothing: a capital or a hyphen, which SqlName
    // would turn into something valid, is refused here.
    EXPECT_TRUE(IsSqlName("acct_session_id"));
    for (const char* bad : {"", "A", "a-b", "1a", "a\"b", "x;drop"})
        EXPECT_FALSE(IsSqlName(bad)) << bad;
}

TEST(Utf8Repair, ReplacesEachOffendingOctet) {
    // This is U+FFFD in UTF-8. It takes three octets and replaces a single one, so a repaired text
    // can be longer than its input.
    const std::string fffd = "\xEF\xBF\xBD";
    // The replacement is made per octet, not per broken sequence. The bytes C0 AF would be an
    // overlong "/", ED A0 80 the surrogate U+D800 and F4 90 80 80 the value U+110000, past the
    // last code point. They give two, three and four replacements.
    const std::pair<std::string, std::string> cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"latin1 caf\xE9!", "latin1 caf" + fffd + "!"},
        {"cut \xC3", "cut " + fffd},
        {"overlong \xC0\xAF", "overlong " + fffd + fffd},
        {"surrogate \xED\xA0\x80", "surrogate " + fffd + fffd + fffd},
        {"too high \xF4\x90\x80\x80", "too high " + fffd + fffd + fffd + fffd},
        {"lone continuation \x80x", "lone continuation " + fffd + "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RepairUtf8(c.first), c.second) << c.first;
        // Ties the two functions together: a text is valid exactly when the repair leaves it as it
        // was, so the expected value follows from the case itself.
        EXPECT_EQ(IsValidUtf8(c.first), c.first == c.second) << c.first;
    }
}

TEST(SplitLine, FitsFieldsToTheLayout) {
    // With `eventlog` set, the last of the `names` columns is the message, and a line may stop one
    // field short of it; the message is then NULL. A line with one field too many fits only if its
    // first field is empty, and that field is dropped: "\t\tb\tc" splits into four fields and
    // gives NULL, b, c for three columns.
    struct Case {
        const char* name;
        std::string line;
        size_t names;
        bool eventlog;
        std::vector<std::optional<std::string>> values;  // empty: rejected
    } cases[] = {
        {"exact", "a\tb\tc", 3, false, {"a", "b", "c"}},
        {"empty field is NULL", "a\t\tc", 3, false, {"a", std::nullopt, "c"}},
        {"column 1 left empty", "\t\tb\tc", 3, false, {std::nullopt, "b", "c"}},
        {"too few", "a\tb", 3, false, {}},
        {"too many", "a\tb\tc\td", 3, false, {}},
        {"event log without message", "t\t5", 3, true, {"t", "5", std::nullopt}},
        {"event log with message", "t\t5\tcard 3 up", 3, true, {"t", "5", "card 3 up"}},
        {"event log, column 1 empty, message", "\t\t5\tx", 3, true, {std::nullopt, "5", "x"}},
        {"event log too few", "t", 3, true, {}},
        {"event log only a message", "\tcard", 1, true, {"card"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CSqlValue> values;
        CSqlValue raw;
        std::string reason;
        const bool ok = SplitLine(c.line, c.names, c.eventlog, values, raw, reason);
        EXPECT_EQ(ok, !c.values.empty());
        if (ok) {
            EXPECT_EQ(values, c.values);
        } else {
            EXPECT_NE(reason.find("fields"), std::string::npos) << reason;
        }
        // The raw line is set only when the repair changed something, which none of these cases
        // needs.
        EXPECT_FALSE(raw);
    }
    std::vector<CSqlValue> values;
    CSqlValue raw;
    std::string reason;
    // The octet FF is valid nowhere in UTF-8. The value gets the replacement character, while
    // `raw` keeps the line with its original octets, so nothing is lost by the repair.
    ASSERT_TRUE(SplitLine("ok\tb\xFFq", 2, false, values, raw, reason));
    EXPECT_EQ(values[1], std::string("b\xEF\xBF\xBDq"));
    EXPECT_EQ(raw, std::string("ok\tb\xFFq"));
}

TEST(SideFile, TheNewestFileHasTheLayoutsAfterTheLastFallOfOffsets) {
    const std::string text =
        "0\tA\tB\n"
        "120\tA\tB\tC\n"
        "0\tX\n"
        "0\tX\n"
        "junk without number\n"
        "64\tX\tY\n"
        "99\tZ";  // torn: not yet a layout
    // Five of the seven lines count: the one without a number and the last one, which has no line
    // end, are passed over.
    std::vector<CLayout> all = ParseSideFile(text);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[1].names, (std::vector<std::string>{"A", "B", "C"}));
    // The offsets read 0, 120, 0, 0, 64. Only the step from 120 to 0 is a fall; the repeated 0 is
    // not, so the newest file keeps the last three entries.
    std::vector<CLayout> newest = NewestFileLayouts(all);
    ASSERT_EQ(newest.size(), 3u);
    // The layout at a position is the last one whose offset is not beyond it: 63 still belongs to
    // the entry at 0, and 64 is already the new one. A position before the first entry has no
    // layout, hence the nullptr for 9 where the list starts at 10.
    EXPECT_EQ(LayoutAt(newest, 0)->names, std::vector<std::string>{"X"});
    EXPECT_EQ(LayoutAt(newest, 63)->names, std::vector<std::string>{"X"});
    EXPECT_EQ(LayoutAt(newest, 64)->names, (std::vector<std::string>{"X", "Y"}));
    const std::vector<CLayout> first(all.begin(), all.begin() + 2);
    EXPECT_EQ(LayoutAt(first, 119)->names, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(LayoutAt(std::vector<CLayout>{{10, {"A"}}}, 9), nullptr);
}

// The same octets, plain and compressed by the gzip and zstd programs, read
// whole and from an offset.
TEST(DayFileSource, ReadsPlainGzipAndZstdAlike) {
    TempDir dir;
    std::string content;
    // This makes 348,890 octets, many times the read buffer below, so the content cannot arrive in
    // a single Read.
    for (int i = 0; i < 20000; ++i) content += "line " + std::to_string(i) + "\tvalue\r\n";
    dir.Write("plain", content);
    dir.Write("g", content);
    dir.Write("z", content);
    for (const char* command : {"gzip -q ", "zstd -q --rm "}) {
        ChildProcess p;
        ChildProcess::Options o;
        // Both programs replace their input, gzip by default and zstd because of --rm, leaving
        // g.gz and z.zst. The names are relative, so the child must run in the temporary
        // directory.
        o.argv = {"/bin/sh", "-c", std::string(command) + (command[0] == 'g' ? "g" : "z")};
        o.directory = dir.Path();
        ASSERT_TRUE(p.Start(o));
        ASSERT_EQ(p.Wait(30000), 0) << p.Err();
    }
    const std::pair<const char*, CCompression> files[] = {{"plain", CCompression::kNone},
                                                          {"g.gz", CCompression::kGzip},
                                                          {"z.zst", CCompression::kZstd}};
    // The offset, 211100, counts octets of the uncompressed text, and the same number must work
    // for the compressed files.
    const uint64_t middle = content.find("line 12345\t");
    for (const auto& f : files) {
        SCOPED_TRACE(f.first);
        CDayFileSource source;
        std::string error, before;
        ASSERT_TRUE(source.Open(dir.File(f.first), f.second, error)) << error;
        EXPECT_EQ(source.FirstLine(), "line 0\tvalue");
        ASSERT_TRUE(source.Seek(middle, before, error)) << error;
        // Seek also hands back the 64 octets in front of the target, which lets a caller check
        // that it is at the place it expects.
        EXPECT_EQ(before, content.substr(middle - 64, 64));
        std::string rest;
        char buffer[7000];
        ssize_t n;
        while ((n = source.Read(buffer, sizeof buffer, error)) > 0)
            rest.append(buffer, static_cast<size_t>(n));
        // The loop ends on 0 as well as on a negative result, so the end of the data has to be
        // told from a failed read here.
        EXPECT_EQ(n, 0) << error;
        EXPECT_EQ(rest, content.substr(middle));
        EXPECT_FALSE(source.Seek(content.size() + 1, before, error));
    }
}

}  // namespace

namespace {

// The password in the user part runs from the colon to the last "@" before the path, so "p@ss" is
// hidden whole. An "@" in the query does not count, as user=me@home shows. In the query the key
// must be exactly "password", wherever it stands and however often; "passwordless" stays.
TEST(UriWithoutPassword, HidesEveryPasswordAndNothingElse) {
    const struct {
        const char* uri;
        const char* shown;
    } cases[] = {
        {"postgresql://ship@db/billing", "postgresql://ship@db/billing"},
        {"postgresql://ship:s3cret@db:5433/billing", "postgresql://ship:***@db:5433/billing"},
        {"postgres://ship:p@ss@db/billing", "postgres://ship:***@db/billing"},
        {"postgresql:///billing?host=/run/pg&password=s3cret",
         "postgresql:///billing?host=/run/pg&password=***"},
        {"postgresql://db/billing?password=s3cret&user=ship",
         "postgresql://db/billing?password=***&user=ship"},
        {"postgresql://db/billing?user=me@home", "postgresql://db/billing?user=me@home"},
        {"postgresql://a:b@db/x?password=c&password=d",
         "postgresql://a:***@db/x?password=***&password=***"},
        {"postgresql://db/x?passwordless=1", "postgresql://db/x?passwordless=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(UriWithoutPassword(c.uri), c.shown) << c.uri;
}

}  // namespace
