// A fail-over pair of built collectors (127.0.0.2 and 127.0.0.3, each with
// its own configuration, log directory and name) and one access server,
// radclient: its Start reaches the first collector, which records it, but
// the access server never sees the reply and sends the same event to the
// second under a new Identifier with a larger Acct-Delay-Time. Both day
// files shipped into one database, SQLite and PostgreSQL: two records, the
// later one flagged, and one session.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>

#include "support/postgres_server.h"
#include "support/program_harness.h"
#include "support/ship_harness.h"

namespace {

// Runs one radclient process for each request and feeds it the attributes on standard input. Exit
// status 0 is expected, so a request that gets no reply fails the test here. The ASSERT leaves
// only this function: the calling test goes on after a failed start.
void Send(const char* address, int port, const std::string& attributes) {
    ChildProcess radclient;
    ChildProcess::Options o;
    o.argv = {"/usr/bin/radclient",
              "-t",
              "3",
              "-r",
              "2",
              std::string(address) + ":" + std::to_string(port),
              "acct",
              "testing123"};
    o.input = attributes;
    ASSERT_TRUE(radclient.Start(o));
    EXPECT_EQ(radclient.Wait(15000), 0) << radclient.Out() << radclient.Err();
}

struct Collector {
    // The comma expression calls config.Shipped() before run is built from the same config. It
    // relies on config being declared ahead of run, since members are initialised in declaration
    // order.
    explicit Collector(const char* tag) : config(tag), run((config.Shipped(), config)) {}
    program::ConfigDir config;
    program::ProgramRun run;
};

// A "sqlite:" prefix is seven characters, so substr(7) leaves the file path; any other string goes
// to PgQuery as a PostgreSQL URI.
std::vector<ship::Row> Rows(const std::string& db, const std::string& sql) {
    if (db.rfind("sqlite:", 0) == 0) return ship::SqliteRows(db.substr(7), sql);
    std::vector<PgRow> rows;
    std::string error;
    EXPECT_TRUE(PgQuery(db, sql, rows, error)) << sql << ": " << error;
    return rows;
}

TEST(ShipFailover, OneRequestThroughBothCollectorsIsOneSessionAndOneDuplicate) {
    ASSERT_EQ(access("/usr/bin/radclient", X_OK), 0) << "radclient (freeradius-utils) is missing";
    Collector first("failover-a"), second("failover-b");
    // The text stops after "Acct-Delay-Time = " so that each send can add its own value and line
    // end.
    const std::string start =
        "User-Name = \"alice\"\nAcct-Status-Type = Start\nAcct-Session-Id = \"fo-1\"\n"
        "NAS-IP-Address = 192.0.2.7\nFramed-IP-Address = 10.1.2.3\nAcct-Delay-Time = ";
    // One gigaword is 2^32 octets, so the input total expected below is 1 * 4294967296 + 5 =
    // 4294967301. With no Acct-Delay-Time here, that column is expected to be NULL.
    const std::string stop =
        "User-Name = \"alice\"\nAcct-Status-Type = Stop\nAcct-Session-Id = \"fo-1\"\n"
        "NAS-IP-Address = 192.0.2.7\nFramed-IP-Address = 10.1.2.3\nAcct-Session-Time = 90\n"
        "Acct-Input-Octets = 5\nAcct-Input-Gigawords = 1\nAcct-Output-Octets = 7\n"
        "Acct-Terminate-Cause = User-Request\n";
    {
        ChildProcess a, b;
        ASSERT_TRUE(first.run.StartListening(a, {"-w", "--listen=127.0.0.2"}));
        ASSERT_TRUE(second.run.StartListening(b, {"-w", "--listen=127.0.0.3"}));
        // The lost reply is not staged: this radclient does get its answer, and a second process
        // with delay 4 plays the re-sent event.
        Send("127.0.0.2", first.run.Port(), start + "0\n");
        Send("127.0.0.3", second.run.Port(), start + "4\n");
        Send("127.0.0.3", second.run.Port(), stop);
        // Both collectors must have exited before the shipper runs, so that it reads finished day
        // files.
        for (ChildProcess* c : {&a, &b}) {
            c->Signal(SIGTERM);
            ASSERT_EQ(c->Wait(program::kStartMs), 0);
        }
    }
    PostgresServer server;
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    for (const std::string& db :
         {"sqlite:" + first.config.File("ship.db").string(), server.Uri()}) {
        SCOPED_TRACE(db);
        // The order matters: edge-a's Start is already in the database when edge-b's copy arrives,
        // so the copy gets the flag and the session keeps edge-a as its collector.
        for (Collector* c : {&first, &second}) {
            ChildProcess ship;
            ChildProcess::Options o;
            o.argv = {KORVALIS_SHIP_PROGRAM,
                      "-d",
                      c->config.Path().string(),
                      "--once",
                      "--keep-sessions",
                      "--db",
                      db,
                      "--name",
                      c == &first ? "edge-a" : "edge-b"};
            // A fixed zone and the removed variables keep the test runner's own environment from
            // changing the result.
            o.env = {{"TZ", "UTC"}};
            o.unsetEnv = {"KORVALIS_HOME", "STATE_DIRECTORY", "JOURNAL_STREAM"};
            o.directory = c->run.WorkDir();
            ASSERT_TRUE(ship.Start(o));
            ASSERT_EQ(ship.Wait(ship::kRunMs), 0) << ship.Err();
        }
        // PostgreSQL prints a boolean as t or f, SQLite holds 0 or 1; the cast lets one expected
        // table serve both.
        const bool pg = db.rfind("sqlite:", 0) != 0;
        EXPECT_EQ(Rows(db, std::string("SELECT collector, acct_status_type, acct_delay_time, ") +
                               (pg ? "duplicate::int" : "duplicate") +
                               " FROM generic_radius ORDER BY collector, line_offset"),
                  (std::vector<ship::Row>{{"edge-a", "Start", "0", "0"},
                                          {"edge-b", "Start", "4", "1"},
                                          {"edge-b", "Stop", std::nullopt, "0"}}));
        // The session opened by edge-a's Start is closed by a Stop that only edge-b recorded,
        // because both share the NAS address and session id.
        EXPECT_EQ(Rows(db,
                       "SELECT nas, acct_session_id, user_name, framed_ip_address, collector, "
                       "session_time, input_octets, output_octets, terminate_cause, closed_by "
                       "FROM sessions"),
                  (std::vector<ship::Row>{{"192.0.2.7", "fo-1", "alice", "10.1.2.3", "edge-a", "90",
                                           "4294967301", "7", "User-Request", "Stop"}}));
    }
}

}  // namespace
