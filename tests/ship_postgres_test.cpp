// korvalis-ship into a real PostgreSQL 15 of the test's own, and the faults
// that exactly-once must survive: the shipper killed at any moment, and the
// database gone for a while under a following shipper.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "support/postgres_server.h"
#include "support/ship_harness.h"

namespace {

using namespace ship;

class ShipPostgres : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.Start(error)) << error;
    }
    std::vector<PgRow> Rows(const std::string& sql) {
        std::vector<PgRow> rows;
        std::string error;
        EXPECT_TRUE(PgQuery(server.Uri(), sql, rows, error)) << sql << ": " << error;
        return rows;
    }
    long long Number(const std::string& sql) {
        std::vector<PgRow> rows;
        std::string error;
        if (!PgQuery(server.Uri(), sql, rows, error) || rows.empty() || !rows[0][0]) return -1;
        return std::stoll(*rows[0][0]);
    }
    bool WaitUntil(const std::function<bool()>& done) {
        for (int i = 0; i < kRunMs / 50; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }

    PostgresServer server;
};

TEST_F(ShipPostgres, ShipsRowsRejectsAndRawOctetsOnce) {
    ShipDir d;
    const std::string latin = "01/01/2027 00:00:00\tJ\xF6rg\tsession2\r\n";
    d.Append("20270101.rad", RadLine(1) + "x\ty\r\n" + latin + "01/01/2027 00:00:00\ta\\b\ts3\r\n");
    d.Append("20270101.kep", "01/01/2027 00:00:02\t17\tcard\t3 up\r\n");
    std::string err;
    ASSERT_EQ(d.RunOnce({"--db", server.Uri(), "--name", "edge-1"}, &err), 0) << err;
    ASSERT_EQ(d.RunOnce({"--db", server.Uri(), "--name", "edge-1"}, &err), 0) << err;
    EXPECT_EQ(Rows("SELECT user_name, acct_session_id, collector, generation, "
                   "encode(raw, 'escape') FROM generic_radius ORDER BY line_offset"),
              (std::vector<PgRow>{{"user1", "session1", "edge-1", "0", std::nullopt},
                                  {"J\xEF\xBF\xBDrg", "session2", "edge-1", "0",
                                   "01/01/2027 00:00:00\tJ\\366rg\tsession2"},
                                  {"a\\b", "s3", "edge-1", "0", std::nullopt}}));
    EXPECT_EQ(Rows("SELECT line, reason FROM korvalis_rejects WHERE day_file = '" +
                   D("20270101.rad") + "'"),
              (std::vector<PgRow>{{"x\ty", "2 fields where the layout has 3 columns"}}));
    // Four fields for two columns and a message: the message has no TAB, so
    // this line does not fit.
    EXPECT_EQ(Number("SELECT count(*) FROM kep_eventlog"), 0);
    EXPECT_EQ(Number("SELECT count(*) FROM korvalis_rejects WHERE day_file = '" +
                     D("20270101.kep") + "'"),
              1);
}

// SIGKILL at random moments of a 200,000-line backlog, started again each
// time until a run ends by itself: every line is there once, in SQLite and
// in PostgreSQL.
TEST_F(ShipPostgres, KilledAtAnyMomentEveryLineIsThereOnce) {
    ShipDir d;
    std::string day;
    const int kLines = 200000;
    for (int i = 0; i < kLines; ++i) {
        day += RadLine(i);
        if (i == kLines / 2) {
            d.Append("20270101.rad", day);
            day.clear();
        }
    }
    d.Append("20270102.rad", day);
    for (const std::string& db : {server.Uri(), d.SqliteDb()}) {
        SCOPED_TRACE(db);
        const char* total = "SELECT count(*) FROM generic_radius";
        const auto shipped = [&] {
            if (db == server.Uri()) return Number(total);
            const std::string file = d.File("ship.db");
            if (!std::filesystem::exists(file) ||
                SqliteNumber(file,
                             "SELECT count(*) FROM sqlite_master WHERE name = "
                             "'generic_radius'") != 1)
                return -1LL;
            return SqliteNumber(file, total);
        };
        std::mt19937 random(20270101);
        int kills = 0;
        for (int run = 0; run < 200; ++run) {
            // Each run is killed at a random moment after its first commit,
            // so the kills fall all over the backlog.
            const long long before = shipped();
            ChildProcess p;
            ASSERT_TRUE(p.Start(d.Options({"--once", "--db", db})));
            const auto alive = [&p] {
                p.Wait(0);
                return p.Running();
            };
            for (int i = 0; i < kRunMs / 2 && alive() && shipped() <= before; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
            if (!alive()) {
                ASSERT_EQ(p.Wait(kRunMs), 0) << p.Err();
                break;
            }
            p.Signal(SIGKILL);
            p.Wait(kRunMs);
            ++kills;
        }
        EXPECT_GT(kills, 3);
        const char* distinct =
            "SELECT count(*) FROM (SELECT DISTINCT acct_session_id FROM generic_radius) s";
        if (db == server.Uri()) {
            EXPECT_EQ(Number(total), kLines);
            EXPECT_EQ(Number(distinct), kLines);
        } else {
            EXPECT_EQ(SqliteNumber(d.File("ship.db"), total), kLines);
            EXPECT_EQ(SqliteNumber(d.File("ship.db"), distinct), kLines);
        }
    }
}

// PostgreSQL stopped for five seconds under a following shipper: one line
// says it went, one that it is back, and every line written meanwhile is
// shipped once.
TEST_F(ShipPostgres, DatabaseGoneForAWhileWhileFollowingLosesNothing) {
    ShipDir d;
    for (int i = 0; i < 100; ++i) d.Append("20270101.rad", RadLine(i));
    ChildProcess p;
    ASSERT_TRUE(p.Start(d.Options({"--db", server.Uri()})));
    ASSERT_TRUE(WaitUntil([&] { return Number("SELECT count(*) FROM generic_radius") == 100; }))
        << p.Err();
    std::string error;
    ASSERT_TRUE(server.Stop(error)) << error;
    for (int i = 100; i < 200; ++i) d.Append("20270101.rad", RadLine(i));
    ASSERT_TRUE(p.WaitForError("cannot be reached", kRunMs)) << p.Err();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    for (int i = 200; i < 300; ++i) d.Append("20270101.rad", RadLine(i));
    ASSERT_TRUE(server.Resume(error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return Number("SELECT count(*) FROM generic_radius") == 300; }))
        << p.Err();
    EXPECT_EQ(Number("SELECT count(DISTINCT acct_session_id) FROM generic_radius"), 300);
    ASSERT_TRUE(p.Signal(SIGTERM));
    EXPECT_EQ(p.Wait(kRunMs), 0);
    const std::string err = p.Err();
    size_t down = 0, up = 0;
    for (size_t at = 0; (at = err.find("cannot be reached", at)) != std::string::npos; ++at) ++down;
    for (size_t at = 0; (at = err.find("reached again", at)) != std::string::npos; ++at) ++up;
    EXPECT_EQ(down, 1u) << err;
    EXPECT_EQ(up, 1u) << err;
}

}  // namespace
