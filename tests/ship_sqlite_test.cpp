// korvalis-ship into SQLite: the program run on day files written as the
// collector writes them, and the database read back directly.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/ship_harness.h"

namespace {

using namespace ship;
namespace fs = std::filesystem;

// The runs are given d.SqliteDb() and the checks read this path, so both must name the same
// database file.
std::string Db(const ShipDir& d) {
    return d.File("ship.db");
}

// Waits (bounded) until `done` holds.
bool WaitUntil(const std::function<bool()>& done) {
    // Sleeps in steps of 50 ms for about kRunMs in all, plus whatever time done() itself takes. A
    // condition that already holds returns at once, without a sleep.
    for (int i = 0; i < kRunMs / 50; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One more look after the last sleep, so that a condition that came true during it still
    // counts.
    return done();
}

// The file is tested first and && stops there, so no query is run on a database the program has
// yet to create. The name is pasted into the SQL unescaped, so it must hold no quote.
bool Exists(const std::string& file, const std::string& table) {
    return fs::exists(file) &&
           SqliteNumber(file, "SELECT count(*) FROM sqlite_master WHERE name = '" + table + "'") ==
               1;
}

TEST(ShipSqlite, ShipsEveryKindOnceWithItsPlaceInTheFile) {
    ShipDir d;
    // The second line has nothing between its two tabs. An empty field is expected back as NULL,
    // not as an empty string.
    const std::string a = RadLine(1), b = "01/01/2027 00:00:01\t\tsession2\r\n";
    d.Append("20270101.rad", a + b);
    // The first event line ends after its number and has no third field. For this kind that is a
    // record with a NULL message, whereas a two-field line in a .rad file is rejected.
    d.Append("20270101.kep", "01/01/2027 00:00:02\t16\r\n01/01/2027 00:00:03\t17\tcard 3 up\r\n");
    std::string err;
    ASSERT_EQ(d.RunOnce({"--db", d.SqliteDb(), "--name", "edge-1"}, &err), 0) << err;
    // In a Row, std::nullopt stands for NULL. The first line starts at offset 0 and the second at
    // a.size(), so offsets count octets with the CR LF included. raw stays NULL because neither
    // line needed repair.
    EXPECT_EQ(SqliteRows(Db(d),
                         "SELECT server_time, user_name, acct_session_id, collector, "
                         "day_file, generation, line_offset, raw FROM generic_radius "
                         "ORDER BY line_offset"),
              (std::vector<Row>{{"01/01/2027 00:00:00", "user1", "session1", "edge-1",
                                 D("20270101.rad"), "0", "0", std::nullopt},
                                {"01/01/2027 00:00:01", std::nullopt, "session2", "edge-1",
                                 D("20270101.rad"), "0", std::to_string(a.size()), std::nullopt}}));
    EXPECT_EQ(SqliteRows(Db(d), "SELECT event_id, message FROM kep_eventlog ORDER BY line_offset"),
              (std::vector<Row>{{"16", std::nullopt}, {"17", "card 3 up"}}));
    // The kinds without lines have their tables all the same.
    EXPECT_TRUE(Exists(Db(d), "kep_eventlog"));
    EXPECT_NE(err.find("GENERIC_RADIUS: 2 records, 0 rejected"), std::string::npos) << err;

    // Again: nothing new. Then a line more: only that one.
    ASSERT_EQ(d.RunOnce({"--db", d.SqliteDb(), "--name", "edge-1"}), 0);
    d.Append("20270101.rad", RadLine(3));
    ASSERT_EQ(d.RunOnce({"--db", d.SqliteDb(), "--name", "edge-1"}), 0);
    // This one count covers both reruns: 2 rows from the first run, none from the second and 1
    // from the third make 3. A line shipped twice by either rerun would push it higher.
    EXPECT_EQ(SqliteNumber(Db(d), "SELECT count(*) FROM generic_radius"), 3);
    // Another collector's name ships the same file again, as its own.
    ASSERT_EQ(d.RunOnce({"--db", d.SqliteDb(), "--name", "edge-2"}), 0);
    // All three lines are new for edge-2, including those edge-1 has shipped, so progress has to
    // be kept per collector and not per file alone.
    EXPECT_EQ(SqliteNumber(Db(d), "SELECT count(*) FROM generic_radius WHERE collector='edge-2'"),
              3);
}

// A line whose field count does not fit goes whole into korvalis_rejects and
// the lines after it are shipped; an octet that is not UTF-8 is replaced in
// its field and the line kept in raw.
TEST(ShipSqlite, RejectsLinesThatDoNotFitAndRepairsEncodings) {
    ShipDir d;
    const std::string good = RadLine(1), shortLine = "01/01/2027 00:00:00\tonly two\r\n";
    // The octet F6 never occurs in valid UTF-8. The escape ends before the r because r is not a
    // hexadecimal digit; a following letter from a to f would be swallowed into it.
    const std::string latin = "01/01/2027 00:00:00\tJ\xF6rg\tsession3\r\n";
    d.Append("20270101.rad", good + shortLine + latin + RadLine(4));
    ASSERT_EQ(d.RunOnce({"--db", d.SqliteDb()}), 0);
    // The rejected line is found at good.size(), where it starts in the file, and is stored
    // without its CR LF. It is the only row, so the repaired line must not appear here.
    EXPECT_EQ(SqliteRows(Db(d), "SELECT day_file, line_offset, line, reason FROM korvalis_rejects"),
              (std::vector<Row>{{D("20270101.rad"), std::to_string(good.size()),
                                 "01/01/2027 00:00:00\tonly two",
                                 "2 fields where the layout has 3 columns"}}));
    // The single bad octet becomes EF BF BD, the UTF-8 form of the replacement character U+FFFD.
    // raw holds the original octets less the two of the CR LF, so nothing is lost by the repair.
    EXPECT_EQ(SqliteRows(Db(d),
                         "SELECT user_name, raw FROM generic_radius WHERE "
                         "acct_session_id = 'session3'"),
              (std::vector<Row>{{"J\xEF\xBF\xBDrg", latin.substr(0, latin.size() - 2)}}));
    // Four lines went in and one was rejected. The last good line follows both odd ones, so the
    // count also shows that neither stopped the run.
    EXPECT_EQ(SqliteNumber(Db(d), "SELECT count(*) FROM generic_radius"), 3);
}

// A last line without its CR LF is waited for; once whole it is shipped
// once. A torn last line of a day that has a later day file is final: it is
// rejected and the later file shipped.
TEST(ShipSqlite, TornLastLineIsWaitedForUntilALaterFileExists) {
    ShipDir d;
    const std::string line = RadLine(2);
    // Ten octets reach just to the end of the date, so the second line is cut inside its first
    // field.
    d.Append("20270101.rad", RadLine(1) + line.substr(0, 10));
    ASSERT_EQ(d.RunOnce({"--db", d.SqliteDb()}), 0);
    EXPECT_EQ(SqliteNumber(Db(d), "SELECT count(*) FROM generic_radius"), 1);
    // Still no line end after 15 octets. This run must leave the stored position at the start of
    // the line, or the next one would begin in its middle.
    d.Append("20270101.rad", line.substr(10, 5));
    ASSERT_EQ(d.RunOnce({"--db", d.SqliteDb()}), 0);
    // Completes the second line and at once starts another torn one, so a single run has to ship
    // the former and hold back the latter.
    d.Append("20270101.rad", line.substr(15) + "01/01/2027 23:59:59\tcut");
    ASSERT_EQ(d.RunOnce({"--db", d.SqliteDb()}), 0);
    EXPECT_EQ(SqliteRows(Db(d), "SELECT acct_session_id FROM generic_radius ORDER BY line_offset"),
              (std::vector<Row>{{"session1"}, {"session2"}}));
    // The torn line has too few fields as well, but while it is the last line of the newest file
    // it may still grow, so it is not yet a reject.
    EXPECT_EQ(SqliteNumber(Db(d), "SELECT count(*) FROM korvalis_rejects"), 0);

    d.Append("20270102.rad", RadLine(3));
    ASSERT_EQ(d.RunOnce({"--db", d.SqliteDb()}), 0);
    // LIKE yields 1 when the reason begins with "torn", which leaves the rest of the wording free.
    // It also shows that the line is reported as torn, not as having two fields where three are
    // needed.
    EXPECT_EQ(SqliteRows(Db(d), "SELECT line, reason LIKE 'torn%' FROM korvalis_rejects"),
              (std::vector<Row>{{"01/01/2027 23:59:59\tcut", "1"}}));
    EXPECT_EQ(SqliteRows(Db(d),
                         "SELECT day_file, acct_session_id FROM generic_radius "
                         "ORDER BY day_file, line_offset"),
              (std::vector<Row>{{D("20270101.rad"), "session1"},
                                {D("20270101.rad"), "session2"},
                                {D("20270102.rad"), "session3"}}));
}

// Yesterday half shipped, then compressed by compress-previous-day: the
// rest is read through the decompressor from where it stopped.
TEST(ShipSqlite, CompressedDayContinuesWhereThePlainFileStopped) {
    // Each tool gets its own ShipDir, so the second pass starts with an empty database and no
    // position from the first.
    for (const char* tool : {"gzip", "zstd"}) {
        SCOPED_TRACE(tool);
        ShipDir d;
        std::string first, second;
        for (int i = 0; i < 500; ++i) first += RadLine(i);
        for (int i = 500; i < 1000; ++i) second += RadLine(i);
        d.Append("20270101.rad", first);
        ASSERT_EQ(d.RunOnce({"--db", d.SqliteDb()}), 0);
        d.Append("20270101.rad", second);
        ChildProcess zip;
        ChildProcess::Options o;
        // gzip removes its input by itself but zstd keeps it, hence the rm -f. The && keeps the
        // plain file if compression fails. The names are relative, so the child must run in the
        // log directory.
        o.argv = {
            "/bin/sh", "-c",
            std::string(tool) + " -q " + D("20270101.rad") + " && rm -f " + D("20270101.rad")};
        o.directory = d.LogDir();
        ASSERT_TRUE(zip.Start(o));
        ASSERT_EQ(zip.Wait(kRunMs), 0) << zip.Err();
        d.Append("20270102.rad", RadLine(1000));
        std::string err;
        ASSERT_EQ(d.RunOnce({"--db", d.SqliteDb()}, &err), 0) << err;
        // 1000 lines from the compressed day and 1 from the next make 1001. With the distinct
        // count below equal to it, no line was lost or shipped twice.
        EXPECT_EQ(SqliteNumber(Db(d), "SELECT count(*) FROM generic_radius"), 1001);
        EXPECT_EQ(SqliteNumber(Db(d), "SELECT count(DISTINCT acct_session_id) FROM generic_radius"),
                  1001);
        // Offsets go on counting uncompressed octets, and day_file keeps the plain name. The last
        // line therefore starts at the full uncompressed size less its own length, as if the file
        // had never been compressed.
        EXPECT_EQ(SqliteNumber(Db(d),
                               "SELECT max(line_offset) FROM generic_radius WHERE "
                               "day_file = '" +
                                   D("20270101.rad") + "'"),
                  static_cast<long long>(first.size() + second.size() - RadLine(999).size()));
        // Resuming anywhere but at the start of a line would leave a fragment that fits no layout,
        // and it would show up here.
        EXPECT_EQ(SqliteNumber(Db(d), "SELECT count(*) FROM korvalis_rejects"), 0);
    }
}

// Another file under a shipped name, longer or of the same size as the
// shipped part, is the next generation, shipped whole.
TEST(ShipSqlite, NewFileUnderAKnownNameIsTheNextGeneration) {
    // Each replacement defeats a simpler test for a new file. The longer one looks like growth by
    // one line, the one of the same size looks unchanged, and the last also begins with the line
    // already shipped.
    struct Case {
        const char* name;
        std::string replacement;
    } cases[] = {
        {"longer", RadLine(7) + RadLine(8) + RadLine(9)},
        {"same size", RadLine(7) + RadLine(8)},
        {"same first line", RadLine(1) + RadLine(8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShipDir d;
        d.Append("20270101.rad", RadLine(1) + RadLine(2));
        ASSERT_EQ(d.RunOnce({"--db", d.SqliteDb()}), 0);
        fs::remove(d.Log("20270101.rad"));
        d.Append("20270101.rad", c.replacement);
        std::string err;
        ASSERT_EQ(d.RunOnce({"--db", d.SqliteDb()}, &err), 0) << err;
        // The division gives the number of lines only because RadLine has one length for the
        // single-digit numbers used here: 3 lines for the longer file and 2 for the others.
        EXPECT_EQ(SqliteNumber(Db(d), "SELECT count(*) FROM generic_radius WHERE generation = 1"),
                  static_cast<long long>(c.replacement.size() / RadLine(1).size()));
        // The rows of the replaced file stay as they were; the new generation is added beside
        // them.
        EXPECT_EQ(SqliteNumber(Db(d), "SELECT count(*) FROM generic_radius WHERE generation = 0"),
                  2);
        EXPECT_NE(err.find("shipped as generation 1"), std::string::npos) << err;
    }
}

// The side file says where the layout changed; a file without one has the
// layout of outdef.dat now. A column that appears is added to the table.
TEST(ShipSqlite, EachLineHasTheLayoutItsSideFileGives) {
    ShipDir d;
    const std::string old = RadLine(1);
    const std::string wider = "01/01/2027 00:00:01\tuser2\tsession2\tStop\r\n";
    d.Append("20270101.rad", old + wider);
    // Each row of the side file is an octet offset and the columns in force from there on. The
    // four-column layout starts at old.size(), exactly where the wider line begins.
    d.Append("20270101.rad.columns", "0\tServer_Time\tUser-Name\tAcct-Session-Id\n" +
                                         std::to_string(old.size()) +
                                         "\tServer_Time\tUser-Name\tAcct-Session-Id\t"
                                         "Acct-Status-Type\n");
    // No side file: the current layout (three columns) applies.
    d.Append("20261231.rad", RadLine(0));
    std::string err;
    ASSERT_EQ(d.RunOnce({"--db", d.SqliteDb()}, &err), 0) << err;
    // The file of 20261231 sorts first, so session0 leads. Lines from before the column appeared
    // read as NULL in it.
    EXPECT_EQ(SqliteRows(Db(d),
                         "SELECT acct_session_id, acct_status_type FROM generic_radius "
                         "ORDER BY day_file, line_offset"),
              (std::vector<Row>{
                  {"session0", std::nullopt}, {"session1", std::nullopt}, {"session2", "Stop"}}));
    // The wider line has four fields, so judging it by the current three-column layout would have
    // put it here.
    EXPECT_EQ(SqliteNumber(Db(d), "SELECT count(*) FROM korvalis_rejects"), 0);
}

TEST(ShipSqlite, CommandLineAndStartUpFailuresHaveTheirExitStatus) {
    ShipDir d;
    d.Append("20270101.rad", RadLine(1));
    // Status 2 is for a command line that is wrong in itself, 1 for a valid one whose database or
    // configuration cannot be used. So the mysql scheme gives 2, but a PostgreSQL server that does
    // not answer gives 1.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {"unknown option", {"--port=1"}, 2, "unknown option --port=1"},
        {"another scheme", {"--db", "mysql://db/x"}, 2, "--db must be sqlite:FILE"},
        {"value missing", {"--db"}, 2, "--db must be followed by a value"},
        {"database cannot be reached",
         {"--db", "sqlite:" + d.File("no/such/dir/x.db")},
         1,
         "unable to open"},
        {"PostgreSQL not there",
         {"--db", "postgresql:///x?host=" + d.File("no-socket-here") + "&port=5"},
         1,
         "no-socket-here"},
        {"configuration unreadable", {"-d", d.File("nowhere")}, 1, "cannot start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        EXPECT_EQ(d.RunOnce(c.args, &err), c.status);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    ChildProcess help;
    ASSERT_TRUE(help.Start(d.Options({"--help"})));
    EXPECT_EQ(help.Wait(kRunMs), 0);
    // rfind with position 0 can match only at the very start, so this asks whether standard output
    // begins with the usage line.
    EXPECT_EQ(help.Out().rfind("usage: korvalis-ship [-d DIRECTORY] [--db URL]", 0), 0u);
}

// Counters for Prometheus and the journal's priorities.
TEST(ShipSqlite, WritesItsCountersAndJournalPriorities) {
    ShipDir d;
    // Two good lines, one with a single field, and a torn end. The torn end is still waited for,
    // so the counters below show it neither as rejected, nor as lost, nor as backlog.
    d.Append("20270101.rad", RadLine(1) + "bad\r\n" + RadLine(2) + "01/01/2027");
    ChildProcess p;
    ChildProcess::Options o =
        d.Options({"--once", "--db", d.SqliteDb(), "--stats", d.File("ship.prom")});
    o.stderrIsJournal = true;
    ASSERT_TRUE(p.Start(o));
    ASSERT_EQ(p.Wait(kRunMs), 0) << p.Err();
    // The prefix <6> is the journal's notation for priority info.
    EXPECT_NE(p.Err().find("<6>GENERIC_RADIUS: 2 records, 1 rejected"), std::string::npos)
        << p.Err();
    std::ifstream in(d.File("ship.prom"));
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string stats((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The newline ending each entry pins the whole value: without it, a count of 2 would also
    // match 20. KEP_EVENTLOG has no day file here, yet its counter is expected with 0.
    for (const char* line : {"korvalis_ship_records_total{kind=\"GENERIC_RADIUS\"} 2\n",
                             "korvalis_ship_rejects_total{kind=\"GENERIC_RADIUS\"} 1\n",
                             "korvalis_ship_records_total{kind=\"KEP_EVENTLOG\"} 0\n",
                             "korvalis_ship_lost_bytes_total{kind=\"GENERIC_RADIUS\"} 0\n",
                             "korvalis_ship_backlog_bytes{kind=\"GENERIC_RADIUS\"} 0\n",
                             "korvalis_ship_lag_seconds{kind=\"GENERIC_RADIUS\"} 0\n",
                             "korvalis_ship_database_up 1\n"})
        EXPECT_NE(stats.find(line), std::string::npos) << line << stats;
}

// Following: lines as they come, a day file moved away (the collector still
// finishing a write into it) and a new one under its name, and the next
// day's file; SIGTERM ends it with 0.
TEST(ShipSqlite, FollowsGrowthMovedAwayFilesAndMidnight) {
    ShipDir d;
    d.Append("20270101.rad", RadLine(1));
    ChildProcess p;
    // Started without --once, so the program keeps running until the signal at the end.
    ASSERT_TRUE(p.Start(d.Options({"--db", d.SqliteDb()})));
    // Gives -1 until the table exists, which equals none of the awaited counts, so polling can
    // begin before the program has created its database.
    const auto count = [&](const std::string& where) {
        return Exists(Db(d), "generic_radius")
                   ? SqliteNumber(Db(d), "SELECT count(*) FROM generic_radius " + where)
                   : -1;
    };
    ASSERT_TRUE(WaitUntil([&] { return count("") == 1; })) << p.Err();
    // The third line is left unfinished after 8 octets, so the count must stop at 2.
    d.Append("20270101.rad", RadLine(2) + RadLine(3).substr(0, 8));
    ASSERT_TRUE(WaitUntil([&] { return count("") == 2; })) << p.Err();

    fs::create_directory(d.File("archive"));
    fs::rename(d.Log("20270101.rad"), d.File("archive/" + D("20270101.rad")));
    // A rename keeps the file itself, so this writes on in the file the program was following. The
    // stream is a temporary, closed at the end of the statement, so the octets are in place before
    // the new file appears.
    std::ofstream(d.File("archive/" + D("20270101.rad")), std::ios::binary | std::ios::app)
        << RadLine(3).substr(8) << RadLine(4);
    d.Append("20270101.rad", RadLine(5));
    // Waits for the new file to be picked up before the next day's file appears, so the two
    // changes are met one after the other.
    ASSERT_TRUE(WaitUntil([&] { return count("WHERE generation = 1") == 1; })) << p.Err();
    d.Append("20270102.rad", RadLine(6));
    // Four lines of the moved file, one of its successor and one of the next day make 6.
    ASSERT_TRUE(WaitUntil([&] { return count("") == 6; })) << p.Err();

    // session3, begun before the move and finished after it, is one whole row of generation 0, as
    // is session4, written only after the move. Only session5 belongs to generation 1.
    EXPECT_EQ(SqliteRows(Db(d),
                         "SELECT day_file, generation, acct_session_id FROM generic_radius "
                         "ORDER BY day_file, generation, line_offset"),
              (std::vector<Row>{{D("20270101.rad"), "0", "session1"},
                                {D("20270101.rad"), "0", "session2"},
                                {D("20270101.rad"), "0", "session3"},
                                {D("20270101.rad"), "0", "session4"},
                                {D("20270101.rad"), "1", "session5"},
                                {D("20270102.rad"), "0", "session6"}}));
    ASSERT_TRUE(p.Signal(SIGTERM));
    EXPECT_EQ(p.Wait(kRunMs), 0);
}

}  // namespace
