// The collector and the shipper together: day files and their side files as
// the built collector writes them, over two runs with different layouts,
// shipped by the built korvalis-ship into SQLite.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/program_harness.h"
#include "support/ship_harness.h"

namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Send(int port, const std::string& attributes) {
    ChildProcess radclient;
    ChildProcess::Options o;
    o.argv = {
        "/usr/bin/radclient", "-t", "3", "-r", "2", "127.0.0.1:" + std::to_string(port), "acct",
        "testing123"};
    o.input = attributes;
    ASSERT_TRUE(radclient.Start(o));
    EXPECT_EQ(radclient.Wait(15000), 0) << radclient.Out() << radclient.Err();
}

TEST(ShipCollector, ShipsWhatTheCollectorWroteInEachLayout) {
    ASSERT_EQ(access("/usr/bin/radclient", X_OK), 0) << "radclient (freeradius-utils) is missing";
    program::ConfigDir config("ship");
    config.Shipped();
    program::ProgramRun run(config);
    const std::string outdef =
        "TIME GMT\nFILE GENERIC_RADIUS\nServer_Time date1\nNAS-IP-Address\nUser-Name\n"
        "Acct-Status-Type value\nAcct-Session-Id\n";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The second run logs Calling-Station-Id as well.
        config.Outdef(round == 0 ? outdef : outdef + "Calling-Station-Id\n");
        ChildProcess collector;
        ASSERT_TRUE(run.StartListening(collector));
        const std::string id = std::to_string(round);
        Send(run.Port(), "User-Name = \"alice" + id +
                             "\"\nAcct-Status-Type = Start\nAcct-Session-Id = \"s" + id +
                             "\"\nCalling-Station-Id = \"00-11\"\n");
        Send(run.Port(), "User-Name = \"bob" + id +
                             "\"\nAcct-Status-Type = Stop\nAcct-Session-Id = \"t" + id + "\"\n");
        collector.Signal(SIGTERM);
        ASSERT_EQ(collector.Wait(program::kStartMs), 0);
    }
    std::vector<std::filesystem::path> days = program::DayFiles(run.WorkDir());
    ASSERT_EQ(days.size(), 1u);
    const std::string side = ReadAll(days[0].string() + ".columns");
    EXPECT_EQ(std::count(side.begin(), side.end(), '\n'), 2) << side;

    ChildProcess ship;
    ChildProcess::Options o;
    o.argv = {KORVALIS_SHIP_PROGRAM,
              "-d",
              config.Path().string(),
              "--once",
              "--db",
              "sqlite:" + config.File("ship.db").string()};
    o.env = {{"TZ", "UTC"}};
    o.directory = run.WorkDir();
    ASSERT_TRUE(ship.Start(o));
    ASSERT_EQ(ship.Wait(ship::kRunMs), 0) << ship.Err();
    const std::string db = config.File("ship.db").string();
    EXPECT_EQ(
        ship::SqliteRows(db,
                         "SELECT user_name, acct_status_type, acct_session_id, calling_station_id, "
                         "nas_ip_address FROM generic_radius ORDER BY line_offset"),
        (std::vector<ship::Row>{{"alice0", "Start", "s0", std::nullopt, std::nullopt},
                                {"bob0", "Stop", "t0", std::nullopt, std::nullopt},
                                {"alice1", "Start", "s1", "00-11", std::nullopt},
                                {"bob1", "Stop", "t1", std::nullopt, std::nullopt}}));
    EXPECT_EQ(ship::SqliteNumber(db, "SELECT count(*) FROM korvalis_rejects"), 0);
    EXPECT_EQ(ship::SqliteNumber(db,
                                 "SELECT count(*) FROM generic_radius WHERE server_time IS "
                                 "NULL OR day_file <> '" +
                                     days[0].filename().string() + "'"),
              0);
}

}  // namespace
