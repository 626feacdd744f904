// The shipper's core in this process, where a test can stop it between
// batches and set its clock: what it does when day files go away under it,
// the lag it reports, and the step a batch's transaction runs for whoever
// builds on the shipped rows (the sessions among them).
#include <gtest/gtest.h>

#include <filesystem>

#include "outdef/table_def.h"
#include "ship/session_keeper.h"
#include "ship/ship_config.h"
#include "ship/ship_database.h"
#include "ship/shipper.h"
#include "support/fake_system.h"
#include "support/ship_harness.h"
#include "support/trace_capture.h"

namespace {

using namespace ship;
namespace fs = std::filesystem;

class ShipCore : public ::testing::Test {
  protected:
    ShipCore() {
        std::string error;
        EXPECT_TRUE(LoadShipConfig(d.Path(), config, error)) << error;
        ResetFileKinds();
        ResetOutdefSettings();
        db = MakeSqliteDatabase(d.File("ship.db"));
    }
    // Runs passes until nothing is left; false when the database failed.
    bool ShipAll(CShipper& shipper) {
        std::string error;
        for (int i = 0; i < 1000; ++i) {
            CShipper::Pass pass = shipper.RunPass(error);
            if (pass == CShipper::Pass::kIdle) return true;
            if (pass == CShipper::Pass::kDatabaseLost) {
                ADD_FAILURE() << error;
                return false;
            }
        }
        return false;
    }
    // A first pass whose step fails leaves no row; once `fail` is cleared,
    // the next connection ships everything.
    void ShipAfterAFailedStep(CShipper& shipper, bool& fail) {
        std::string error;
        bool reached;
        ASSERT_TRUE(shipper.Connect(error, reached)) << error;
        EXPECT_EQ(shipper.RunPass(error), CShipper::Pass::kDatabaseLost);
        EXPECT_EQ(error, "step failed");
        EXPECT_EQ(SqliteNumber(d.File("ship.db"), "SELECT count(*) FROM generic_radius"), 0);
        fail = false;
        ASSERT_TRUE(shipper.Connect(error, reached)) << error;
        ASSERT_TRUE(ShipAll(shipper));
    }
    size_t Rad() const {
        for (size_t i = 0; i < config.kinds.size(); ++i)
            if (config.kinds[i].name == "GENERIC_RADIUS") return i;
        return 0;
    }

    ShipDir d;
    CShipConfig config;
    std::unique_ptr<CShipDatabase> db;
    FakeClock clock;
    TraceCapture trace;
};

// A day file removed before the shipper reached it is reported once, with
// the octets it held, and counted; the file the shipper holds open is read
// to its end all the same.
TEST_F(ShipCore, RemovedDayFileIsReportedOnceAndCounted) {
    const std::string day2 = RadLine(4) + RadLine(5);
    d.Append("20270101.rad", RadLine(1) + RadLine(2) + RadLine(3));
    d.Append("20270102.rad", day2);
    d.Append("20270103.rad", RadLine(6));
    CShipper shipper(config, *db, "edge", clock);
    shipper.SetBatchLimits(1, 1 << 20);
    std::string error;
    bool reached;
    ASSERT_TRUE(shipper.Connect(error, reached)) << error;
    ASSERT_EQ(shipper.RunPass(error), CShipper::Pass::kMore);
    shipper.UpdateFigures(0);
    fs::remove(d.Log("20270101.rad"));
    fs::remove(d.Log("20270102.rad"));
    ASSERT_TRUE(ShipAll(shipper));
    ASSERT_TRUE(ShipAll(shipper));
    EXPECT_EQ(
        SqliteRows(d.File("ship.db"),
                   "SELECT acct_session_id FROM generic_radius ORDER BY day_file, line_offset"),
        (std::vector<Row>{{"session1"}, {"session2"}, {"session3"}, {"session6"}}));
    EXPECT_EQ(shipper.Counters(Rad()).lostBytes, day2.size());
    EXPECT_EQ(trace.Lines(),
              std::vector<std::string>{d.Log("20270102.rad") +
                                       " was removed before it was shipped to its "
                                       "end: " +
                                       std::to_string(day2.size()) + " octets not shipped"});
}

// The batch step runs inside the batch's transaction with the rows by
// column name; its failure undoes the batch, which the next pass ships again.
TEST_F(ShipCore, BatchStepSeesTheRowsAndItsFailureUndoesTheBatch) {
    d.Append("20270101.rad", RadLine(1) + "01/01/2027 00:00:00\t\ts2\r\n");
    CShipper shipper(config, *db, "edge", clock);
    std::vector<std::string> seen;
    bool fail = true;
    shipper.SetBatchStep([&](CShipDatabase& base, const CShipBatch& batch, std::string& error) {
        for (size_t i = 0; i < batch.rows.size(); ++i) {
            const auto user = batch.Field(i, "user_name");
            seen.push_back(std::string(batch.Field(i, "acct_session_id").value_or("?")) + "/" +
                           std::string(user.value_or("NULL")));
        }
        EXPECT_FALSE(batch.Field(0, "no_such_column"));
        std::vector<std::vector<CSqlValue>> rows;
        EXPECT_TRUE(base.Run("SELECT count(*) FROM generic_radius", {}, &rows, error));
        EXPECT_EQ(rows[0][0], std::to_string(batch.rows.size()));
        if (!fail) return true;
        error = "step failed";
        return false;
    });
    ShipAfterAFailedStep(shipper, fail);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"session1/user1", "s2/NULL", "session1/user1", "s2/NULL"}));
    EXPECT_EQ(SqliteNumber(d.File("ship.db"), "SELECT count(*) FROM generic_radius"), 2);
}

// The rows step sees a batch before any of its rows is in the table, and
// the flags it sets go in with them; its failure undoes the batch, whose
// rows the next pass ships again.
TEST_F(ShipCore, RowsStepFlagsGoInWithTheRowsAndItsFailureUndoesTheBatch) {
    d.Append("20270101.rad", RadLine(1) + RadLine(2) + RadLine(3));
    CShipper shipper(config, *db, "edge", clock);
    shipper.SetBatchLimits(2, 1 << 20);
    bool fail = true;
    shipper.SetRowsStep([&](CShipDatabase& base, CShipBatch& batch, std::string& error) {
        std::vector<std::vector<CSqlValue>> rows;
        EXPECT_TRUE(
            base.Run("SELECT count(*) FROM generic_radius WHERE "
                     "line_offset >= $1",
                     {std::to_string(batch.rows.front().lineOffset)}, &rows, error));
        EXPECT_EQ(rows[0][0], "0");
        std::set<std::string> columns;
        EXPECT_TRUE(base.TableColumns("generic_radius", columns, error));
        if (columns.count("duplicate") == 0 &&
            !base.Run("ALTER TABLE generic_radius ADD COLUMN duplicate BOOLEAN", {}, nullptr,
                      error))
            return false;
        for (size_t i = 0; i < batch.rows.size(); ++i)
            batch.rows[i].duplicate = batch.Field(i, "acct_session_id") != "session1";
        if (!fail) return true;
        error = "step failed";
        return false;
    });
    ShipAfterAFailedStep(shipper, fail);
    EXPECT_EQ(
        SqliteRows(d.File("ship.db"),
                   "SELECT acct_session_id, duplicate FROM generic_radius ORDER BY line_offset"),
        (std::vector<Row>{{"session1", "0"}, {"session2", "1"}, {"session3", "1"}}));
}

// The lag runs on the clock the shipper is handed: from the moment the kind
// last caught up, for as long as it has a backlog.
TEST_F(ShipCore, LagCountsOnTheHandedClockFromTheLastCatchUp) {
    clock.Set(1000000000);
    d.Append("20270101.rad", RadLine(1));
    CShipper shipper(config, *db, "edge", clock);
    std::string error;
    bool reached;
    ASSERT_TRUE(shipper.Connect(error, reached)) << error;
    ASSERT_TRUE(ShipAll(shipper));
    d.Append("20270101.rad", RadLine(2));
    clock.Advance(42);
    shipper.UpdateFigures(clock.Now());
    EXPECT_EQ(shipper.Counters(Rad()).lagSeconds, 42);
    ASSERT_TRUE(ShipAll(shipper));
    clock.Advance(5);
    shipper.UpdateFigures(clock.Now());
    EXPECT_EQ(shipper.Counters(Rad()).lagSeconds, 0) << "nothing left to ship";
    d.Append("20270101.rad", RadLine(3));
    clock.Advance(7);
    shipper.UpdateFigures(clock.Now());
    EXPECT_EQ(shipper.Counters(Rad()).lagSeconds, 12);
}

// The stale check inside each batch takes its time from the clock the
// keeper is handed: a session falls silent for longer than the limit only
// when that clock says so, and is then closed at its last update.
TEST(ShipSessionKeeper, StaleCheckOfABatchRunsOnTheHandedClock) {
    ShipDir d(
        "TIME GMT\n"
        "FILE GENERIC_RADIUS\n"
        "Server_Time date1\n"
        "Acct-Status-Type\n"
        "NAS-IP-Address\n"
        "Acct-Session-Id\n");
    CShipConfig config;
    std::string error;
    ASSERT_TRUE(LoadShipConfig(d.Path(), config, error)) << error;
    ResetFileKinds();
    ResetOutdefSettings();
    TraceCapture trace;
    std::unique_ptr<CShipDatabase> db = MakeSqliteDatabase(d.File("ship.db"));
    FakeClock clock(1798797600 + 1800);  // 2027-01-01 10:30:00 UTC
    CShipper shipper(config, *db, "edge", clock);
    CSessionKeeper keeper(config, "edge", 3600, clock);
    shipper.SetRowsStep([&](CShipDatabase& base, CShipBatch& batch, std::string& why) {
        return keeper.Flag(base, batch, why);
    });
    shipper.SetBatchStep([&](CShipDatabase& base, const CShipBatch& batch, std::string& why) {
        return keeper.Step(base, batch, why);
    });
    bool reached;
    ASSERT_TRUE(shipper.Connect(error, reached)) << error;
    const auto shipLine = [&](const std::string& line) {
        d.Append("20270101.rad", line + "\r\n");
        EXPECT_EQ(shipper.RunPass(error), CShipper::Pass::kIdle) << error;
    };
    const std::string query =
        "SELECT acct_session_id, stop_time, closed_by FROM sessions ORDER BY 1";
    shipLine("01/01/2027 10:00:00\tStart\t10.0.0.1\tquiet");
    clock.Set(1798797600 + 3599);  // 10:59:59, a second short of the limit
    shipLine("01/01/2027 10:40:00\tStart\t10.0.0.1\tlater");
    EXPECT_EQ(SqliteRows(d.File("ship.db"), query),
              (std::vector<Row>{{"later", std::nullopt, std::nullopt},
                                {"quiet", std::nullopt, std::nullopt}}));
    clock.Advance(1);
    shipLine("01/01/2027 11:00:00\tInterim-Update\t10.0.0.1\tlater");
    EXPECT_EQ(SqliteRows(d.File("ship.db"), query),
              (std::vector<Row>{{"later", std::nullopt, std::nullopt},
                                {"quiet", "2027-01-01T10:00:00Z", "Stale"}}));
}

}  // namespace
