// The sessions table and the duplicate flag as korvalis-ship keeps them, in
// SQLite and in a PostgreSQL of the test's own: day files written by hand,
// the program run on them, the tables read back. Expected rows are worked
// out by hand from the lines.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <random>
#include <regex>
#include <thread>

#include "ship/ship_database.h"
#include "support/postgres_server.h"
#include "support/ship_harness.h"

namespace {

using namespace ship;

const char kSessionOutdef[] =
    "TIME GMT\n"
    "FILE GENERIC_RADIUS\n"
    "Server_Time date1\n"
    "Acct-Status-Type\n"
    "NAS-IP-Address\n"
    "Acct-Session-Id\n"
    "User-Name\n"
    "Acct-Delay-Time\n"
    "Acct-Input-Octets\n"
    "Acct-Input-Gigawords\n"
    "Acct-Output-Octets\n"
    "Acct-Output-Gigawords\n"
    "Acct-Session-Time\n"
    "Acct-Terminate-Cause\n";

// Server_Time ("MM/DD/YYYY HH:MM:SS"), then the other columns in the
// layout's order; those left out are empty.
using Rec = std::vector<std::string>;

std::string Line(Rec r) {
    r.resize(12);
    std::string line;
    for (const std::string& field : r) line += (line.empty() ? "" : "\t") + field;
    return line + "\r\n";
}

std::string Lines(const std::vector<Rec>& recs) {
    std::string text;
    for (const Rec& r : recs) text += Line(r);
    return text;
}

// Times come back as "YYYY-MM-DDTHH:MM:SSZ" from either database.
const char kSessionQuery[] =
    "SELECT nas, acct_session_id, user_name, collector, %start_time%, %last_update%, "
    "%stop_time%, session_time, input_octets, output_octets, terminate_cause, closed_by "
    "FROM sessions ORDER BY nas, acct_session_id";

class ShipSessions : public ::testing::TestWithParam<const char*> {
  protected:
    static void SetUpTestSuite() {
        server_ = new PostgresServer;
        std::string error;
        if (!server_->Start(error)) ADD_FAILURE() << error;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (Postgres()) {
            static int n = 0;
            const std::string name = "sessions" + std::to_string(++n);
            std::string error;
            ASSERT_TRUE(server_->CreateDatabase(name, error)) << error;
            uri_ = server_->Uri(name);
        }
    }
    bool Postgres() const { return std::string(GetParam()) == "postgres"; }
    std::string Db(const ShipDir& d) const { return Postgres() ? uri_ : d.SqliteDb(); }

    std::vector<Row> Query(const ShipDir& d, std::string sql) { return QueryIn(Db(d), sql); }
    std::vector<Row> QueryIn(const std::string& db, std::string sql) {
        for (const char* column : {"start_time", "last_update", "stop_time"}) {
            const std::string mark = std::string("%") + column + "%";
            const std::string as =
                Postgres() ? std::string("to_char(") + column +
                                 " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"
                           : std::string(column);
            for (size_t at; (at = sql.find(mark)) != std::string::npos;)
                sql.replace(at, mark.size(), as);
        }
        if (!Postgres()) return SqliteRows(db.substr(std::string("sqlite:").size()), sql);
        std::vector<PgRow> rows;
        std::string error;
        EXPECT_TRUE(PgQuery(db, sql, rows, error)) << sql << ": " << error;
        return rows;
    }
    std::vector<Row> Sessions(const ShipDir& d) { return Query(d, kSessionQuery); }
    // A second database beside Db(d), for a run to compare with.
    std::string OtherDb(const ShipDir& d) {
        if (!Postgres()) return "sqlite:" + d.File("other.db");
        std::string error;
        static int others = 0;
        const std::string name = "other" + std::to_string(++others);
        EXPECT_TRUE(server_->CreateDatabase(name, error)) << error;
        return server_->Uri(name);
    }

    void Ship(const ShipDir& d, std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--keep-sessions", "--db", Db(d)});
        std::string err;
        ASSERT_EQ(d.RunOnce(args, &err), 0) << err;
    }

    static PostgresServer* server_;
    std::string uri_;
};

PostgresServer* ShipSessions::server_ = nullptr;

const std::optional<std::string> null;

// One session through its records as they arrive: counters past 2^32, a late
// Interim-Update with lower counters, a Stop, an Interim-Update after it;
// and a Stop whose Start never came.
TEST_P(ShipSessions, RecordsMakeOneRowPerSessionAndCountersNeverGoDown) {
    ShipDir d(kSessionOutdef);
    d.Append("20270101.rad", Lines({
                                 {"01/01/2027 10:00:00", "Start", "10.0.0.1", "s1", "alice", "0"},
                                 {"01/01/2027 10:05:00", "Interim-Update", "10.0.0.1", "s1",
                                  "alice", "", "100", "1", "50", "", "300"},
                                 {"01/01/2027 10:03:00", "Interim-Update", "10.0.0.1", "s1",
                                  "alice", "", "10", "", "5", "", "180"},
                                 {"01/01/2027 10:10:00", "Stop", "10.0.0.1", "s1", "alice", "",
                                  "200", "1", "60", "2", "600", "User-Request"},
                                 {"01/01/2027 10:12:00", "Interim-Update", "10.0.0.1", "s1",
                                  "alice", "", "999", "7", "999", "7", "720"},
                                 {"01/01/2027 10:20:00", "Stop", "10.0.0.2", "s2", "bob", "5", "1",
                                  "", "2", "", "120", "Lost-Carrier"},
                             }));
    Ship(d, {"--name", "edge-1"});
    EXPECT_EQ(
        Sessions(d),
        (std::vector<Row>{
            {"10.0.0.1", "s1", "alice", "edge-1", "2027-01-01T10:00:00Z", "2027-01-01T10:10:00Z",
             "2027-01-01T10:10:00Z", "600", "4294967496", "8589934652", "User-Request", "Stop"},
            // Event time 10:19:55 (Acct-Delay-Time 5), started 120 s before.
            {"10.0.0.2", "s2", "bob", "edge-1", "2027-01-01T10:17:55Z", "2027-01-01T10:19:55Z",
             "2027-01-01T10:19:55Z", "120", "1", "2", "Lost-Carrier", "Stop"},
        }));
}

// Backslashes are common in user names (DOMAIN\user) and mean something to
// a bulk load's text format; the Stop must find the session its Start made
// under the same key.
TEST_P(ShipSessions, BackslashesInKeysAndValuesComeBackAsLogged) {
    ShipDir d(kSessionOutdef);
    d.Append("20270101.rad",
             Lines({
                 {"01/01/2027 10:00:00", "Start", "10.0.0.1", "s\\N", "CORP\\alice"},
                 {"01/01/2027 10:05:00", "Stop", "10.0.0.1", "s\\N", "CORP\\alice", "", "1", "",
                  "2", "", "300", "User-Request"},
                 {"01/01/2027 10:06:00", "Start", "10.0.0.1", "\\", "\\t"},
             }));
    Ship(d, {"--name", "edge-1"});
    EXPECT_EQ(Query(d, "SELECT acct_session_id, user_name, closed_by FROM sessions ORDER BY 1"),
              (std::vector<Row>{{"\\", "\\t", null}, {"s\\N", "CORP\\alice", "Stop"}}));
}

// Accounting-On closes the open sessions of its NAS that began before it:
// those shipped in an earlier batch and one of its own batch; not the other
// NAS's, not one that started after it, not one closed already.
TEST_P(ShipSessions, AccountingOnClosesOnlyItsOwnNasOpenSessions) {
    ShipDir d(kSessionOutdef);
    d.Append("20270101.rad", Lines({
                                 {"01/01/2027 09:00:00", "Start", "10.0.0.1", "a1", "u1"},
                                 {"01/01/2027 09:00:01", "Start", "10.0.0.1", "a2", "u2"},
                                 {"01/01/2027 09:00:02", "Start", "10.0.0.2", "b1", "u4"},
                                 {"01/01/2027 09:00:03", "Start", "10.0.0.1", "a0", "u0"},
                                 {"01/01/2027 09:30:00", "Stop", "10.0.0.1", "a0", "u0", "", "", "",
                                  "", "", "1797", "Idle-Timeout"},
                             }));
    Ship(d, {"--name", "edge-1"});
    d.Append("20270101.rad", Lines({
                                 {"01/01/2027 09:00:05", "Interim-Update", "10.0.0.1", "a3", "u3",
                                  "", "7", "", "8", "", "60"},
                                 {"01/01/2027 10:00:00", "Accounting-On", "10.0.0.1"},
                                 {"01/01/2027 10:00:01", "Start", "10.0.0.1", "a4", "u5"},
                             }));
    Ship(d, {"--name", "edge-1"});
    const auto rows = Query(d,
                            "SELECT acct_session_id, %stop_time%, closed_by, terminate_cause "
                            "FROM sessions ORDER BY acct_session_id");
    EXPECT_EQ(rows, (std::vector<Row>{
                        {"a0", "2027-01-01T09:30:00Z", "Stop", "Idle-Timeout"},
                        {"a1", "2027-01-01T10:00:00Z", "Accounting-On", "NAS-Reboot"},
                        {"a2", "2027-01-01T10:00:00Z", "Accounting-On", "NAS-Reboot"},
                        {"a3", "2027-01-01T10:00:00Z", "Accounting-On", "NAS-Reboot"},
                        {"a4", null, null, null},
                        {"b1", null, null, null},
                    }));
    // The real Stop, late, replaces the guessed end.
    d.Append("20270101.rad", Line({"01/01/2027 10:00:30", "Stop", "10.0.0.1", "a1", "u1", "", "9",
                                   "", "9", "", "3629", "Admin-Reboot"}));
    Ship(d, {"--name", "edge-1"});
    EXPECT_EQ(Query(d,
                    "SELECT %stop_time%, closed_by, terminate_cause, input_octets FROM sessions "
                    "WHERE acct_session_id = 'a1'"),
              (std::vector<Row>{{"2027-01-01T10:00:30Z", "Stop", "Admin-Reboot", "9"}}));
}

// The same request recorded twice: by a second collector (here the same
// lines shipped again under another name) and re-sent by the NAS with a
// larger Acct-Delay-Time. Within an hour it is a duplicate; two hours apart
// it is not. The session counts it once and keeps the first collector.
TEST_P(ShipSessions, CopiesOfOneRequestAreFlaggedAndBilledOnce) {
    ShipDir d(kSessionOutdef);
    const Rec start{"01/01/2027 10:00:00", "Start", "10.0.0.1", "s1", "alice", "0"};
    Rec resent = start;
    resent[0] = "01/01/2027 10:00:04";
    resent[5] = "4";
    Rec muchLater = start;
    muchLater[0] = "01/01/2027 12:00:01";
    const Rec stop{
        "01/01/2027 11:00:00", "Stop", "10.0.0.1", "s1", "alice", "", "10", "", "20", "", "3600",
        "User-Request"};
    d.Append("20270101.rad", Lines({start, resent}));
    Ship(d, {"--name", "edge-1"});
    d.Append("20270101.rad", Lines({stop, muchLater}));
    Ship(d, {"--name", "edge-1"});
    Ship(d, {"--name", "edge-2"});
    // SQLite keeps a BOOLEAN as 0 or 1, PostgreSQL prints it as f or t.
    const std::string flag = Postgres() ? "duplicate::int" : "duplicate";
    EXPECT_EQ(Query(d, "SELECT collector, line_offset / " + std::to_string(Line(start).size()) +
                           ", " + flag + " FROM generic_radius ORDER BY collector, line_offset"),
              (std::vector<Row>{{"edge-1", "0", "0"},
                                {"edge-1", "1", "1"},
                                {"edge-1", "2", "0"},
                                {"edge-1", "3", "0"},
                                {"edge-2", "0", "1"},
                                {"edge-2", "1", "1"},
                                {"edge-2", "2", "1"},
                                {"edge-2", "3", "1"}}));
    EXPECT_EQ(Sessions(d),
              (std::vector<Row>{{"10.0.0.1", "s1", "alice", "edge-1", "2027-01-01T10:00:00Z",
                                 "2027-01-01T11:00:00Z", "2027-01-01T11:00:00Z", "3600", "10", "20",
                                 "User-Request", "Stop"}}));
}

// A copy found in an earlier batch, at the edges of the hour apart it may be:
// across a clock hour, and on either side of its original. Each copy ships
// alone, so no other row of its batch brings its original's hour along.
TEST_P(ShipSessions, CopyInALaterBatchIsFlaggedUpToAnHourApart) {
    struct Case {
        const char* first;
        const char* copy;
        const char* flag;
    };
    const std::vector<Case> cases = {
        {"01/01/2027 10:59:58", "01/01/2027 11:00:02", "1"},
        {"01/01/2027 10:30:00", "01/01/2027 11:30:00", "1"},
        {"01/01/2027 11:59:59", "01/01/2027 10:59:59", "1"},
        {"01/01/2027 10:30:00", "01/01/2027 11:30:01", "0"},
        {"01/01/2027 13:00:00", "01/01/2027 11:59:59", "0"},
    };
    ShipDir d(kSessionOutdef);
    std::vector<Rec> firsts;
    for (size_t i = 0; i < cases.size(); ++i)
        firsts.push_back(
            Rec{cases[i].first, "Start", "10.0.0.1", "c" + std::to_string(i), "alice", "0"});
    d.Append("20270101.rad", Lines(firsts));
    Ship(d, {"--name", "edge-1"});
    for (size_t i = 0; i < cases.size(); ++i) {
        Rec copy = firsts[i];
        copy[0] = cases[i].copy;
        copy[5] = "7";
        d.Append("20270101.rad", Lines({copy}));
        Ship(d, {"--name", "edge-1"});
    }
    const std::string flag = Postgres() ? "duplicate::int" : "duplicate";
    std::vector<Row> want;
    for (const Case& c : cases) want.push_back({c.first, "0"});
    for (const Case& c : cases) want.push_back({c.copy, c.flag});
    std::vector<Row> got =
        Query(d, "SELECT server_time, " + flag + " FROM generic_radius ORDER BY line_offset");
    EXPECT_EQ(got, want);
}

// One batch of thousands of records, however the shipper cuts it up: a copy
// far below its original is flagged, and a Stop far below its Start closes
// the session the Start made.
TEST_P(ShipSessions, CopiesAndStopsFarDownOneBatchFindTheirFirstRecords) {
    ShipDir d(kSessionOutdef);
    constexpr int kStarts = 5000;
    std::vector<Rec> recs;
    for (int i = 0; i < kStarts; ++i)
        recs.push_back({"01/01/2027 10:00:00", "Start", "10.0.0.1", "s" + std::to_string(i), "u"});
    Rec copy = recs[0];
    copy.resize(6);
    copy[0] = "01/01/2027 10:00:09";
    copy[5] = "9";
    recs.push_back(copy);
    recs.push_back({"01/01/2027 10:30:00", "Stop", "10.0.0.1", "s1", "u", "", "1", "", "2", "",
                    "1800", "User-Request"});
    d.Append("20270101.rad", Lines(recs));
    Ship(d, {"--name", "edge-1"});
    const std::string flag = Postgres() ? "duplicate::int" : "duplicate";
    EXPECT_EQ(Query(d, "SELECT acct_session_id, " + flag +
                           " FROM generic_radius WHERE acct_session_id IN ('s0', 's1') OR " + flag +
                           " <> 0 ORDER BY line_offset"),
              (std::vector<Row>{{"s0", "0"}, {"s1", "0"}, {"s0", "1"}, {"s1", "0"}}));
    EXPECT_EQ(Query(d,
                    "SELECT acct_session_id, %start_time%, %stop_time%, closed_by FROM sessions "
                    "WHERE acct_session_id IN ('s0', 's1') ORDER BY 1"),
              (std::vector<Row>{{"s0", "2027-01-01T10:00:00Z", null, null},
                                {"s1", "2027-01-01T10:00:00Z", "2027-01-01T10:30:00Z", "Stop"}}));
    EXPECT_EQ(Query(d, "SELECT count(*) FROM sessions"),
              (std::vector<Row>{{std::to_string(kStarts)}}));
}

// A table shipped before the flag existed gains it: NULL for its old rows.
TEST_P(ShipSessions, OldRecordTableGainsTheFlagNullForOldRows) {
    ShipDir d(kSessionOutdef);
    std::string error;
    std::unique_ptr<CShipDatabase> db = MakeShipDatabase(Db(d), error);
    ASSERT_TRUE(db && db->Connect(error)) << error;
    for (const char* sql :
         {"CREATE TABLE generic_radius (server_time TEXT, collector TEXT NOT NULL, day_file TEXT "
          "NOT NULL, generation BIGINT NOT NULL, line_offset BIGINT NOT NULL, raw BLOB, "
          "UNIQUE (collector, day_file, generation, line_offset))",
          "INSERT INTO generic_radius VALUES ('x', 'old', 'f', 0, 0, NULL)"})
        ASSERT_TRUE(db->Run(Postgres() ? std::regex_replace(sql, std::regex("BLOB"), "BYTEA") : sql,
                            {}, nullptr, error))
            << error;
    db->Disconnect();
    d.Append("20270101.rad", Line({"01/01/2027 10:00:00", "Start", "10.0.0.1", "s1", "alice"}));
    Ship(d, {"--name", "edge-1"});
    const std::string flag = Postgres() ? "duplicate::int" : "duplicate";
    EXPECT_EQ(Query(d, "SELECT collector, " + flag + " FROM generic_radius ORDER BY collector"),
              (std::vector<Row>{{"edge-1", "0"}, {"old", null}}));
}

// --stale closes what has been silent that long, at its last_update; a Stop
// that comes after all replaces that guess, and nothing reopens it.
TEST_P(ShipSessions, StaleSessionsCloseAtTheirLastUpdateUntilTheRealStopComes) {
    ShipDir d(kSessionOutdef);
    d.Append("20200101.rad", Lines({
                                 {"01/01/2020 10:00:00", "Start", "10.0.0.1", "quiet", "u1"},
                                 {"01/01/2020 10:30:00", "Interim-Update", "10.0.0.1", "quiet",
                                  "u1", "", "5", "", "6", "", "1800"},
                                 {"01/01/2020 10:00:00", "Start", "10.0.0.1", "ended", "u2"},
                                 {"01/01/2020 10:10:00", "Stop", "10.0.0.1", "ended", "u2", "", "1",
                                  "", "1", "", "600", "User-Request"},
                             }));
    Ship(d, {"--name", "edge-1"});
    EXPECT_EQ(Query(d, "SELECT acct_session_id, closed_by FROM sessions ORDER BY 1"),
              (std::vector<Row>{{"ended", "Stop"}, {"quiet", null}}))
        << "without --stale nothing is closed";
    Ship(d, {"--name", "edge-1", "--stale", "3600"});
    const char* q =
        "SELECT acct_session_id, %stop_time%, closed_by, input_octets FROM sessions ORDER BY 1";
    EXPECT_EQ(Query(d, q), (std::vector<Row>{{"ended", "2020-01-01T10:10:00Z", "Stop", "1"},
                                             {"quiet", "2020-01-01T10:30:00Z", "Stale", "5"}}));
    d.Append("20200101.rad", Lines({
                                 {"01/01/2020 10:40:00", "Interim-Update", "10.0.0.1", "quiet",
                                  "u1", "", "7", "", "8", "", "2400"},
                                 {"01/01/2020 10:50:00", "Stop", "10.0.0.1", "quiet", "u1", "", "9",
                                  "", "9", "", "3000", "Lost-Carrier"},
                             }));
    Ship(d, {"--name", "edge-1", "--stale", "3600"});
    EXPECT_EQ(Query(d, q), (std::vector<Row>{{"ended", "2020-01-01T10:10:00Z", "Stop", "1"},
                                             {"quiet", "2020-01-01T10:50:00Z", "Stop", "9"}}));
}

// TIME LOCAL reads dates in the shipper's TZ. The hour that occurs twice when
// Berlin's clocks go back (31 October 2027, 02:00-03:00) is its first, in
// summer time.
TEST_P(ShipSessions, LocalTimesFollowTheShippersZoneAcrossTheClockChange) {
    std::string outdef = kSessionOutdef;
    outdef.replace(0, std::string("TIME GMT").size(), "TIME LOCAL");
    ShipDir d(outdef);
    d.Append("20271031.rad", Lines({
                                 {"10/31/2027 01:59:59", "Start", "10.0.0.1", "summer", "u1"},
                                 {"10/31/2027 02:30:00", "Start", "10.0.0.1", "twice", "u2"},
                                 {"10/31/2027 03:00:00", "Start", "10.0.0.1", "winter", "u3"},
                             }));
    ChildProcess::Options o =
        d.Options({"--keep-sessions", "--once", "--db", Db(d), "--name", "edge-1"});
    o.env = {{"TZ", "Europe/Berlin"}};
    ChildProcess p;
    ASSERT_TRUE(p.Start(o));
    ASSERT_EQ(p.Wait(kRunMs), 0) << p.Err();
    EXPECT_EQ(Query(d, "SELECT acct_session_id, %start_time% FROM sessions ORDER BY 2"),
              (std::vector<Row>{{"summer", "2027-10-30T23:59:59Z"},
                                {"twice", "2027-10-31T00:30:00Z"},
                                {"winter", "2027-10-31T02:00:00Z"}}));
}

// --sessions prints what the filters ask for, newest first, and leaves the
// database alone; a filter without --sessions is a bad command line.
TEST_P(ShipSessions, SessionsOptionPrintsTheFilteredTable) {
    ShipDir d(kSessionOutdef);
    d.Append("20270101.rad", Lines({
                                 {"01/01/2027 10:00:00", "Start", "10.0.0.1", "s1", "alice"},
                                 {"01/01/2027 11:00:05", "Stop", "10.0.0.1", "s1", "alice", "",
                                  "1536", "", "2048", "", "3605", "User-Request"},
                                 {"01/01/2027 12:00:00", "Start", "10.0.0.2", "s2", "bob"},
                                 {"01/01/2027 09:00:00", "Start", "10.0.0.2", "s3", "alice"},
                             }));
    Ship(d, {"--name", "edge-1"});
    const auto print = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--sessions", "--db", Db(d)});
        ChildProcess p;
        EXPECT_TRUE(p.Start(d.Options(args)));
        EXPECT_EQ(p.Wait(kRunMs), 0) << p.Err();
        // Columns are apart by two spaces or more, values hold single ones.
        std::string users;
        for (const std::string& line : p.OutLines()) {
            std::vector<std::string> columns;
            std::regex gap("  +");
            for (std::sregex_token_iterator it(line.begin(), line.end(), gap, -1), end; it != end;
                 ++it)
                columns.push_back(*it);
            users += (columns.size() > 2 ? columns[2] : "?") + " ";
        }
        return users;
    };
    EXPECT_EQ(print({}), "USER bob alice alice ");
    EXPECT_EQ(print({"--online"}), "USER bob alice ");
    EXPECT_EQ(print({"--user", "alice"}), "USER alice alice ");
    EXPECT_EQ(print({"--nas", "10.0.0.1"}), "USER alice ");
    ChildProcess p;
    ASSERT_TRUE(
        p.Start(d.Options({"--sessions", "--db", Db(d), "--user", "alice", "--nas", "10.0.0.1"})));
    ASSERT_EQ(p.Wait(kRunMs), 0) << p.Err();
    EXPECT_EQ(p.Out(),
              "START                STOP                 USER   NAS       DURATION       IN"
              "      OUT\n"
              "2027-01-01 10:00:00  2027-01-01 11:00:05  alice  10.0.0.1   1:00:05  1.5 KiB"
              "  2.0 KiB\n");
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--online"},
                                               {"--user", "alice"},
                                               {"--sessions", "--bogus"},
                                               {"--keep-sessions", "--stale", "0"},
                                               {"--stale", "3600"},
                                               {"--stale", "ten"},
                                               {"--stale"}}) {
        ChildProcess b;
        ASSERT_TRUE(b.Start(d.Options(bad)));
        EXPECT_EQ(b.Wait(kRunMs), 2) << bad[0] << ": " << b.Err();
    }
}

// 20,000 sessions of 5 records each on four NASes, Accounting-On from one
// of them now and then, and every tenth record re-sent: across many
// batches, with sessions that span them.
constexpr int kSessions = 20000;

std::string Backlog() {
    std::string text;
    std::mt19937 random(20270101);
    const auto at = [](int second) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "01/01/2027 %02d:%02d:%02d", 10 + second / 3600,
                      second / 60 % 60, second % 60);
        return std::string(stamp);
    };
    for (int s = 0; s < kSessions; ++s) {
        const std::string nas = "10.0.0." + std::to_string(1 + s % 4);
        const std::string id = "x" + std::to_string(s);
        const std::string user = "user" + std::to_string(s % 97);
        const int begin = s * 2;
        for (int k = 0; k < 5; ++k) {
            const int t = begin + k * 30;
            const std::string status = k == 0 ? "Start" : k == 4 ? "Stop" : "Interim-Update";
            const std::string n = std::to_string(k * 1000 + s);
            Rec r{at(t),
                  status,
                  nas,
                  id,
                  user,
                  "",
                  n,
                  k == 3 ? "1" : "",
                  n,
                  "",
                  std::to_string(k * 30),
                  k == 4 ? "User-Request" : ""};
            text += Line(r);
            if (random() % 10 == 0) {
                r[0] = at(t + 3);
                r[5] = "3";
                text += Line(r);
            }
        }
        if (s % 500 == 499) text += Line({at(begin + 1), "Accounting-On", "10.0.0.4"});
    }
    return text;
}

const char kRecordsQuery[] =
    "SELECT count(*), sum(CASE WHEN duplicate THEN 1 ELSE 0 END) FROM generic_radius";

// SIGKILL at random moments, started again until a run ends by itself: the
// same sessions and duplicate flags as one run that nothing interrupted.
TEST_P(ShipSessions, KilledAtAnyMomentTheSessionsAreThoseOfACleanRun) {
    ShipDir d(kSessionOutdef);
    const std::string text = Backlog();
    d.Append("20270101.rad", text.substr(0, text.size() / 2));
    d.Append("20270101.rad", text.substr(text.size() / 2));
    const std::string clean = OtherDb(d);
    const auto began = std::chrono::steady_clock::now();
    Ship(d, {"--db", clean, "--name", "edge-1"});
    // Kills spread over a whole run reach every step of every batch.
    const auto span = std::max<long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - began)
                                            .count());
    std::mt19937 random(20270102);
    int kills = 0;
    for (int runs = 0; runs < 400; ++runs) {
        ChildProcess p;
        ASSERT_TRUE(
            p.Start(d.Options({"--keep-sessions", "--once", "--db", Db(d), "--name", "edge-1"})));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % span));
        if (!p.Running() || kills >= 20) {
            ASSERT_EQ(p.Wait(kRunMs), 0) << p.Err();
            break;
        }
        p.Signal(SIGKILL);
        p.Wait(kRunMs);
        ++kills;
    }
    EXPECT_GT(kills, 2);
    const auto sessions = Sessions(d);
    ASSERT_EQ(sessions.size(), static_cast<size_t>(kSessions));
    EXPECT_TRUE(sessions == QueryIn(clean, kSessionQuery));  // 20,000 rows: not printed
    EXPECT_EQ(Query(d, kRecordsQuery), QueryIn(clean, kRecordsQuery));
}

// PostgreSQL stopped for a while under a following shipper, with batches
// failing while it is gone: the same sessions as a run that nothing
// interrupted.
TEST_P(ShipSessions, DatabaseGoneForAWhileLeavesTheSessionsOfACleanRun) {
    if (!Postgres()) GTEST_SKIP() << "an SQLite database cannot go away";
    ShipDir d(kSessionOutdef);
    const std::string text = Backlog();
    const std::string clean = OtherDb(d);
    ShipDir reference(kSessionOutdef);
    reference.Append("20270101.rad", text);
    Ship(reference, {"--db", clean, "--name", "edge-1"});

    const size_t third = text.find("\r\n", text.size() / 3) + 2;
    d.Append("20270101.rad", text.substr(0, third));
    ChildProcess p;
    ASSERT_TRUE(p.Start(d.Options({"--keep-sessions", "--db", Db(d), "--name", "edge-1"})));
    const auto shipped = [&] {
        std::vector<PgRow> rows;
        std::string ignored;  // no table yet at first
        PgQuery(uri_, "SELECT sum(next_offset) FROM korvalis_offsets", rows, ignored);
        return rows.size() == 1 && rows[0][0] ? std::stoull(*rows[0][0]) : 0ull;
    };
    for (int i = 0; i < kRunMs / 50 && shipped() < third; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(shipped(), third) << p.Err();
    std::string error;
    ASSERT_TRUE(server_->Stop(error)) << error;
    d.Append("20270101.rad", text.substr(third));
    ASSERT_TRUE(p.WaitForError("cannot be reached", kRunMs)) << p.Err();
    ASSERT_TRUE(server_->Resume(error)) << error;
    for (int i = 0; i < kRunMs / 50 && shipped() < text.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(shipped(), text.size()) << p.Err();
    ASSERT_TRUE(p.Signal(SIGTERM));
    EXPECT_EQ(p.Wait(kRunMs), 0);
    const auto sessions = Sessions(d);
    ASSERT_EQ(sessions.size(), static_cast<size_t>(kSessions));
    EXPECT_TRUE(sessions == QueryIn(clean, kSessionQuery));
    EXPECT_EQ(Query(d, kRecordsQuery), QueryIn(clean, kRecordsQuery));
}

INSTANTIATE_TEST_SUITE_P(Databases, ShipSessions, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
