// Start-up and shutdown run in this process, with the free disk space faked
// and the message boxes recorded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/housekeeping.h"
#include "app/server_app.h"
#include "common/net_address.h"
#include "common/ui.h"
#include "dictionary/dictionary.h"
#include "logging/logger.h"
#include "net/acct_socket.h"
#include "outdef/table_def.h"
#include "platform/event_loop.h"
#include "platform/system.h"
#include "radius/clients.h"
#include "radius/counters.h"
#include "radius/duplicate_cache.h"
#include "support/fake_system.h"
#include "support/file_text.h"
#include "support/program_harness.h"
#include "support/radius_client.h"

namespace fs = std::filesystem;

namespace {

// One recorded message box. The comparison lets a test check a whole run's boxes, with their order
// and icons, in one EXPECT_EQ.
struct Box {
    std::string text;
    bool stop;
    bool operator==(const Box& o) const { return text == o.text && stop == o.stop; }
};

// Writes into a vector owned by the test, because the interface belongs to the application and is
// gone by the time the boxes are compared.
class RecordingUi : public CUserInterface {
  public:
    explicit RecordingUi(std::vector<Box>& boxes) : boxes_(boxes) {}
    void MessageBox(const std::string& text, bool stopIcon) override {
        boxes_.push_back({text, stopIcon});
    }

  private:
    std::vector<Box>& boxes_;
};

// Gives the same answer for every path. `free` is read at each query, so a test can change it
// while the application runs and the next query sees the new value.
class FixedDisk : public CDiskSpace {
  public:
    bool FreeBytes(const std::string&, uint64_t& bytes) override {
        bytes = free;
        return true;
    }
    uint64_t free = 0;
};

// Runs a real CServerApp in this process against a temporary configuration. The environment and
// the outdef settings are shared by the whole process, so SetUp saves what it changes and TearDown
// puts it back; otherwise later tests would see this fixture's directories.
class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(config_.Path().empty());
        config_
            .Dictionary(
                "ATTRIBUTE User-Name 1 string\n"
                "ATTRIB_KEP Server_Time 1000 date\n"
                "ATTRIB_KEP Event_Id 1001 integer\n")
            .Clients("127.0.0.1 secret\n");
        const char* home = std::getenv("KORVALIS_HOME");
        // A variable that was not set differs from one set to nothing, so a flag records it. The
        // value is copied into a string before setenv, since the pointer from getenv need not stay
        // valid after that.
        hadHome_ = home != nullptr;
        if (hadHome_) savedHome_ = home;
        setenv("KORVALIS_HOME", config_.Path().c_str(), 1);
        // The duplicate cache goes there, not into the directory the tests run in.
        const char* state = std::getenv("STATE_DIRECTORY");
        hadState_ = state != nullptr;
        if (hadState_) savedState_ = state;
        setenv("STATE_DIRECTORY", config_.StateDir().c_str(), 1);
    }
    void TearDown() override {
        if (hadHome_)
            setenv("KORVALIS_HOME", savedHome_.c_str(), 1);
        else
            unsetenv("KORVALIS_HOME");
        if (hadState_)
            setenv("STATE_DIRECTORY", savedState_.c_str(), 1);
        else
            unsetenv("STATE_DIRECTORY");
        ResetOutdefSettings();
        ResetFileKinds();
    }
    // Initialize and Terminate with the given marks and free megabytes;
    // `whileRunning` sees the application between the two.
    bool Start(int freeMB, int low, int full, std::vector<Box>& boxes,
               const std::string& outdef = "",
               const std::function<void(CServerApp&)>& whileRunning = nullptr) {
        // outdef.dat is written anew for each start, so one test can run through several marks and
        // settings. `outdef` is appended as it is and has to bring its own line ends.
        config_.Outdef("PATH " + config_.Path().string() + "\nDISK_LOW " + std::to_string(low) +
                       "\nDISK_FULL " + std::to_string(full) +
                       "\nFILE GENERIC_RADIUS\nUser-Name\n" + outdef);
        // The largest number of bytes that still counts as `freeMB` megabytes: 5 gives 5,999,999.
        // The comparisons with the marks thus also cover the rounding down.
        disk_.free = static_cast<uint64_t>(freeMB) * 1000000 + 999999;
        // Clock and file system are the real ones, disk and command runner the fakes. Those two
        // are members of the fixture, so they outlive the application and remain open to the test
        // during the run.
        CServerApp app(CSystem{PosixClock(), disk_, commands_, PosixFileSystem()});
        app.SetUiFactory([&](CServerApp&) -> std::unique_ptr<CUserInterface> {
            return std::make_unique<RecordingUi>(boxes);
        });
        // The port is stored before Initialize, so that `whileRunning` can send to it.
        port_ = FreeUdpPort();
        bool ok = app.Initialize(ParseCommandLine("-p" + std::to_string(port_)));
        if (ok && whileRunning) whileRunning(app);
        // Terminate is called after a failed Initialize as well. It must cope with a half-made
        // application and then report status 1.
        int status = app.Terminate();
        if (!ok) {
            EXPECT_EQ(status, 1);
        }
        // After Terminate none of these parts may be left, whether the start succeeded or not.
        EXPECT_EQ(app.Dictionary(), nullptr);
        EXPECT_EQ(app.TableDef(), nullptr);
        EXPECT_EQ(app.DayFiles(), nullptr);
        EXPECT_EQ(app.Clients(), nullptr);
        EXPECT_EQ(app.DuplicateCache(), nullptr);
        EXPECT_EQ(app.Counters(), nullptr);
        return ok;
    }

    program::ConfigDir config_{"startup"};
    FixedDisk disk_;
    FakeCommandRunner commands_;
    int port_ = 0;  // the endpoint's, while the application runs

  private:
    std::string savedHome_, savedState_;
    bool hadHome_ = false, hadState_ = false;
};

// Both marks include their own value, and the full mark is looked at first. With 5 MB free and
// marks 10 and 5 there is just the critical box, no low warning before it. With 15 MB free, low 10
// and full 20, the start fails although the space is above the low mark.
TEST_F(StartupTest, FreeSpaceAtTheMarks) {
    struct Case {
        const char* name;
        int freeMB, low, full;
        bool starts;
        std::vector<Box> boxes;
    };
    const Case cases[] = {
        {"equal to full",
         5,
         10,
         5,
         false,
         {{"Diskspace (5MB) below critical level.\nApplication will terminate.", true}}},
        {"equal to low",
         10,
         10,
         5,
         true,
         {{"Warning: Diskspace (10MB) is below configured low level.", false}}},
        {"one above low", 11, 10, 5, true, {}},
        {"full mark above low mark",
         15,
         10,
         20,
         false,
         {{"Diskspace (15MB) below critical level.\nApplication will terminate.", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Box> boxes;
        EXPECT_EQ(Start(c.freeMB, c.low, c.full, boxes), c.starts);
        EXPECT_EQ(boxes, c.boxes);
    }
}

// The cache file lives in the state directory, never among the day files
// (PATH here is the configuration directory itself).
TEST_F(StartupTest, DuplicateCacheIsKeptOutsideTheLogDirectory) {
    const std::string inState = (config_.StateDir() / "korvalis.dup").string();
    const std::string inLog = (config_.Path() / "korvalis.dup").string();
    // `made` and `persistent` are separate because a cache can exist in memory alone: a path in
    // the log directory is refused, but duplicates are still recognised until the run ends.
    struct Case {
        const char* name;
        std::string outdef;
        bool made;        // a cache at all
        bool persistent;  // in its file
        std::string path;
        std::string line;  // the trace line about it, "" for none
    } cases[] = {
        {"by default in STATE_DIRECTORY", "", true, true, inState, ""},
        {"named", "DUPLICATE_CACHE " + (config_.StateDir() / "named.dup").string() + "\n", true,
         true, (config_.StateDir() / "named.dup").string(), ""},
        {"named into the log directory", "DUPLICATE_CACHE " + inLog + "\n", true, false, inLog,
         "duplicate cache " + inLog + " would be in the log directory; kept in memory only"},
        {"turned off", "DUPLICATE_WINDOW 0\n", false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Box> boxes;
        // The checks inside the callback would simply be missing if it were never called. An
        // ASSERT in there leaves only the callback, not the test.
        bool ran = false;
        EXPECT_TRUE(Start(100, 10, 5, boxes, c.outdef, [&](CServerApp& app) {
            ran = true;
            ASSERT_EQ(app.DuplicateCache() != nullptr, c.made);
            if (c.made) {
                EXPECT_EQ(app.DuplicateCache()->Persistent(), c.persistent);
            }
            ASSERT_NE(app.Counters(), nullptr);
            // First, a line about the cache must appear exactly when the case expects one; then it
            // must match in full. A changed wording thus fails, and so does an unexpected message.
            bool traced = false;
            for (const std::string& line : app.Document().Lines())
                traced = traced || line.find("duplicate cache") != std::string::npos;
            EXPECT_EQ(traced, !c.line.empty());
            if (!c.line.empty()) {
                const auto& lines = app.Document().Lines();
                EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
            }
        }));
        EXPECT_TRUE(ran);
        // The application has ended by now, so this also shows that a persistent cache file stays
        // after shutdown. The log directory must be free of it in each case, even where the
        // configuration named it.
        EXPECT_EQ(fs::exists(c.path), c.persistent);
        EXPECT_FALSE(fs::exists(inLog));
        std::error_code ec;
        // Removes the default file so that the next case does not find it. With the error code
        // given, a file that is not there does no harm.
        fs::remove(inState, ec);
    }
}

// The counters of a mix of requests through the real endpoint reach the
// statistics file at the next housekeeping tick.
TEST_F(StartupTest, StatsFileHoldsTheCountersOfAMixAtTheNextTick) {
    const fs::path stats = config_.StateDir() / "korvalis.prom";
    std::vector<Box> boxes;
    std::string text;
    EXPECT_TRUE(
        Start(100, 10, 5, boxes, "STATS_FILE " + stats.string() + "\n", [&](CServerApp& app) {
            UdpClient client, stranger("127.0.0.2");
            ASSERT_TRUE(client.Ok());
            ASSERT_TRUE(stranger.Ok());
            ASSERT_NE(app.AcctSocket(), nullptr);
            app.AcctSocket()->SetBurstWaitSeconds(0);
            // Runs the application's loop until `client` has a reply, bounded.
            auto reply = [&] {
                // Collector and client share this thread, so nothing is answered unless the loop
                // is turned by hand. After 500 passes without a reply the empty vector is
                // returned, and the comparison with the expected reply fails instead of the test
                // hanging.
                std::vector<uint8_t> got;
                for (int pass = 0; pass < 500; ++pass) {
                    if (client.Receive(got, 0)) return got;
                    app.EventLoop()->RunOnePass(10);
                }
                return got;
            };
            const std::vector<uint8_t> request = AccountingRequest(1, {{1, "one"}}, "secret");
            // The second, identical request must get the same reply, but it counts as a duplicate
            // and makes no new record.
            for (int i = 0; i < 2; ++i) {
                ASSERT_TRUE(client.Send(port_, request));
                EXPECT_EQ(reply(), ExpectedReply(request, "secret"));
            }
            ASSERT_TRUE(stranger.Send(port_, request));
            ASSERT_TRUE(client.Send(port_, AccountingRequest(2, {{1, "two"}}, "not-the-secret")));
            const std::vector<uint8_t> third = AccountingRequest(3, {{1, "three"}}, "secret");
            // The two requests before this one get no reply that could be waited for. This one is
            // sent last, and its reply shows that the collector has been through them. Had the
            // wrong secret been answered, that reply would come first and fail the comparison.
            ASSERT_TRUE(client.Send(port_, third));
            EXPECT_EQ(reply(), ExpectedReply(third, "secret"));
            EXPECT_FALSE(fs::exists(stats)) << "written before any tick";

            ASSERT_NE(app.Housekeeping(), nullptr);
            app.Housekeeping()->Tick();
            // Read while the application still runs, so the content comes from the tick and not
            // from the shutdown.
            text = ReadFile(stats);
        }));
    for (const char* sample : {
             "korvalis_requests_total 5\n",
             "korvalis_requests_total{client=\"127.0.0.1\"} 4\n",
             "korvalis_duplicates_total{client=\"127.0.0.1\"} 1\n",
             "korvalis_records_total 2\n",
             "korvalis_bad_authenticators_total 1\n",
             "korvalis_unknown_clients_total 1\n",
             "korvalis_status_server_total 0\n",
         })
        EXPECT_NE(text.find(std::string("\n") + sample), std::string::npos) << sample << text;
}

// The disk and the command runner the application is handed are those of
// what it makes: a disk that fills under a running collector stops the
// answers to Status-Server at once, and the next tick starts the disk-full
// command and ends the run as a full disk.
TEST_F(StartupTest, AFillingDiskStopsStatusServerAndTheNextTickEndsTheRun) {
    std::vector<Box> boxes;
    EXPECT_TRUE(Start(100, 10, 5, boxes, "", [&](CServerApp& app) {
        UdpClient client;
        ASSERT_TRUE(client.Ok());
        ASSERT_NE(app.AcctSocket(), nullptr);
        app.AcctSocket()->SetBurstWaitSeconds(0);
        // A reference to the live counter, not a copy: it changes while the loop runs, and
        // `exchange` waits on that.
        const uint64_t& requests = app.Counters()->Total().value[kCountRequests];
        // The reply to `request` (none: empty) once the collector took it in, bounded.
        auto exchange = [&](const std::vector<uint8_t>& request) {
            const uint64_t before = requests;
            std::vector<uint8_t> got;
            EXPECT_TRUE(client.Send(port_, request));
            // Waits for the request to be counted rather than for a reply, because having no reply
            // is one of the expected results. One further pass follows before the socket is read
            // without waiting.
            for (int pass = 0; pass < 500 && requests == before; ++pass)
                app.EventLoop()->RunOnePass(10);
            EXPECT_EQ(requests, before + 1);
            app.EventLoop()->RunOnePass(0);
            client.Receive(got, 0);
            return got;
        };
        const std::vector<uint8_t> first = StatusServer(1, 0x10, "secret");
        EXPECT_EQ(exchange(first), ExpectedStatusReply(first, "secret"));
        disk_.free = 5999999;  // the disk-full mark
        // The request is still taken in and counted, which `exchange` checks; only the answer is
        // withheld. No tick has run yet, so the disk must have been asked while the request was
        // handled.
        EXPECT_TRUE(exchange(StatusServer(2, 0x20, "secret")).empty());

        ASSERT_NE(app.Housekeeping(), nullptr);
        app.Housekeeping()->Tick();
        // Exactly one command, checked with ASSERT because the next line indexes the list.
        ASSERT_EQ(commands_.calls.size(), 1u);
        EXPECT_EQ(commands_.calls[0].program, "durivuv.exe");
        EXPECT_TRUE(app.EventLoop()->QuitRequested());
        // The tick has only asked the loop to quit. Run, called afterwards, must therefore return
        // at once and give the reason as its exit status.
        EXPECT_EQ(app.Run(), kExitDiskFull);
    }));
}

// SIGHUP's reload drops the counter series of the clients.dat lines it
// removed; a line kept across it counts on.
TEST_F(StartupTest, ReloadKeepsTheCountsOfKeptClientsOnly) {
    config_.Clients("127.0.0.1 secret\n10.0.0.0/8 other\n");
    std::vector<Box> boxes;
    EXPECT_TRUE(Start(100, 10, 5, boxes, "", [&](CServerApp& app) {
        // Counts as a request from `client` would. Without a client the null pointer is passed, so
        // no client's series is named.
        auto Count = [&app](CounterId id, const CClient* client) {
            app.Counters()->Add(id, client != nullptr ? client->counters : nullptr);
        };
        CNetAddress local, ten;
        ASSERT_TRUE(CNetAddress::Parse("127.0.0.1", local));
        ASSERT_TRUE(CNetAddress::Parse("10.1.1.1", ten));
        Count(kCountRequests, app.Clients()->Find(local));
        Count(kCountRequests, app.Clients()->Find(ten));
        // One line is kept, one removed and one added, so a single reload covers the three
        // outcomes.
        config_.Clients("127.0.0.1 secret\n192.0.2.0/24 new\n");
        app.Reload();
        // The client is looked up again, since a pointer found before the reload need not be good
        // after it.
        Count(kCountRequests, app.Clients()->Find(local));
        const std::string text = app.Counters()->PrometheusText();
        // One count before the reload and one after it make 2. The added client is listed at 0
        // before it has sent anything, and the removed one must not appear in any series.
        EXPECT_NE(text.find("\nkorvalis_requests_total{client=\"127.0.0.1\"} 2\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("\nkorvalis_requests_total{client=\"192.0.2.0/24\"} 0\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("10.0.0.0/8"), std::string::npos) << text;
    }));
}

}  // namespace
