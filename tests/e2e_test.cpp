// The built program, started as an operator starts it: its own configuration
// directory (KORVALIS_HOME, also its working directory, so the day files land
// there), a free loopback port, real Accounting-Requests from radclient and
// from our own client, and the plain trace read from a pipe.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/edition.h"
#include "support/child_process.h"
#include "support/file_text.h"
#include "support/program_harness.h"
#include "support/radius_client.h"

namespace fs = std::filesystem;

namespace {

using program::Columns;
using program::kReplyMs;
using program::kStartMs;

// SetUp writes this secret into clients.dat and Request uses it by default; the two must agree or
// the collector refuses the requests.
const char kSecret[] = "e2e-secret";

// Keep one entry to a line: StartupMessagesAndExitStatus makes its incomplete dictionaries by
// dropping whole lines that contain a given name.
const char kDictionary[] =
    "ATTRIBUTE User-Name 1 string\n"
    "ATTRIBUTE NAS-IP-Address 4 ipaddr\n"
    "ATTRIBUTE Class 25 string\n"
    "ATTRIBUTE Acct-Status-Type 40 integer value\n"
    "ATTRIBUTE Acct-Session-Id 44 string\n"
    "ATTRIBUTE Acct-Output-Octets 43 integer\n"
    "ATTRIBUTE Event-Timestamp 55 date\n"
    "ATTRIBUTE NAS-IPv6-Address 95 ipv6addr\n"
    "ATTRIBUTE Framed-Interface-Id 96 ifid\n"
    "ATTRIBUTE Framed-IPv6-Prefix 97 ipv6prefix\n"
    "ATTRIBUTE Delegated-IPv6-Prefix 123 ipv6prefix\n"
    "ATTRIBUTE Framed-IPv6-Address 168 ipv6addr\n"
    "VALUE Acct-Status-Type Start 1\n"
    "VALUE Acct-Status-Type Stop 2\n"
    "ATTRIB_KEP Server_Time 1000 date\n"
    "ATTRIB_KEP Event_Id 1001 integer\n";

// The order sets the column indexes the tests use: Server_Time 0, User-Name 1, Acct-Session-Id 2,
// Acct-Status-Type 3. LinesOf and Records depend on the session at index 2. TIME GMT lets a test
// work out the name of the current day file with gmtime_r.
const char kOutdef[] =
    "TIME GMT\n"
    "FILE GENERIC_RADIUS\n"
    "Server_Time\n"
    "User-Name\n"
    "Acct-Session-Id\n"
    "Acct-Status-Type value\n";

// Tests that need radclient ask here first and are skipped without it. The path is the one that
// Radclient starts.
bool HaveRadclient() {
    return access("/usr/bin/radclient", X_OK) == 0;
}

std::string MessageLine(const std::string& text) {
    return "Korvalis: " + text + "\n";
}

// Compared character by character, including the two spaces after the first sentence.
const char kText2000[] =
    "Unable to initialize winsock.  Please exit Windows and reboot the computer to correct this "
    "problem.";

// Gives each test its own configuration and a port, but leaves starting the collector to the test,
// because many tests change the files first. Tests that loop over cases call TearDown and SetUp
// themselves for a fresh start, so the pair has to stay repeatable. The child processes are locals
// of the test bodies and are therefore gone before TearDown runs.
class CollectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config_ = std::make_unique<program::ConfigDir>("e2e");
        ASSERT_FALSE(config_->Path().empty());
        config_->Dictionary(kDictionary)
            .Outdef(kOutdef)
            .Clients(std::string("127.0.0.1 ") + kSecret + "\n");
        run_ = std::make_unique<program::ProgramRun>(*config_);
        dir_ = config_->Path();
        port_ = run_->Port();
        // When gtest calls SetUp, a failed ASSERT keeps the test body from running. When a test
        // calls SetUp from its own loop, the failure leaves only SetUp and the loop goes on.
        ASSERT_NE(port_, 0);
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp, since run_ was built from *config_.
        run_.reset();
        config_.reset();
        // With an error_code, remove_all does not throw, so leftovers that cannot be removed do
        // not fail a test.
        std::error_code ec;
        if (!workDir_.empty()) fs::remove_all(workDir_, ec);
    }

    // Starts the program without waiting for it to listen, for runs that should end by themselves
    // or have no trace on the pipe. The working directory is passed on at every start because a
    // test may set workDir_ after SetUp has run.
    bool Start(ChildProcess& p, const std::vector<std::string>& args) {
        run_->SetWorkDir(workDir_);
        return run_->Start(p, args);
    }
    // Started in window mode, so its trace on the pipe says when it listens.
    void StartListening(ChildProcess& p, const std::vector<std::string>& args = {"-w"}) {
        run_->SetWorkDir(workDir_);
        // A failure here ends this helper only; the calling test carries on without a listening
        // collector.
        ASSERT_TRUE(run_->StartListening(p, args));
    }

    // Runs radclient once; it exits 0 only for a reply whose authenticators
    // it verified. `tries` times `seconds` bound how long it waits.
    int Radclient(const std::string& command, const std::string& secret,
                  const std::string& attributes, int seconds = 3, int tries = 2) {
        ChildProcess radclient;
        ChildProcess::Options o;
        o.argv = {"/usr/bin/radclient",
                  "-t",
                  std::to_string(seconds),
                  "-r",
                  std::to_string(tries),
                  "127.0.0.1:" + std::to_string(port_),
                  command,
                  secret};
        o.input = attributes;
        EXPECT_TRUE(radclient.Start(o));
        // The default of 2 tries of 3 seconds takes about 6 seconds when nothing answers, well
        // below this limit. Larger values for `seconds` and `tries` must keep their product below
        // 15.
        const int status = radclient.Wait(15000);
        // Both streams are kept because callers print them when the exit status is not the one
        // they expect.
        last_radclient_ = radclient.Out() + radclient.Err();
        return status;
    }
    // Sends one record with radclient and expects it acknowledged.
    void SendWithRadclient(const std::string& secret, const std::string& attributes) {
        EXPECT_EQ(Radclient("acct", secret, attributes), 0) << last_radclient_;
    }

    // How many lines of the GENERIC_RADIUS day files carry `session`.
    int LinesOf(const std::string& session) {
        // Counts lines where Records counts sessions, so only this method shows that a session was
        // recorded twice. A line with fewer than three columns is passed over.
        int n = 0;
        for (const fs::path& day : program::DayFiles(dir_)) {
            std::istringstream in(ReadFile(day));
            for (std::string line; std::getline(in, line);) {
                std::vector<std::string> cols = Columns(line);
                if (cols.size() >= 3 && cols[2] == session) ++n;
            }
        }
        return n;
    }

    // Every line of the GENERIC_RADIUS day files, by session id (column 3).
    std::map<std::string, std::vector<std::string>> Records() {
        std::map<std::string, std::vector<std::string>> records;
        for (const fs::path& day : program::DayFiles(dir_)) {
            std::istringstream in(ReadFile(day));
            for (std::string line; std::getline(in, line);) {
                std::vector<std::string> cols = Columns(line);
                // A later line with the same session replaces the earlier one. The size of the map
                // is therefore the number of different sessions, not of lines.
                if (cols.size() >= 3) records[cols[2]] = cols;
            }
        }
        return records;
    }

    // The identifier is n modulo 256, while the user and session names keep the whole number: 257
    // would be sent with identifier 1 but as session-257. Attributes 1, 44 and 40 are User-Name,
    // Acct-Session-Id and Acct-Status-Type, the last with the value Start.
    static std::vector<uint8_t> Request(int n, const std::string& secret = kSecret) {
        return AccountingRequest(static_cast<uint8_t>(n),
                                 {{1, "user" + std::to_string(n)},
                                  {44, "session-" + std::to_string(n)},
                                  IntegerAttr(40, 1)},
                                 secret);
    }

    std::unique_ptr<program::ConfigDir> config_;
    std::unique_ptr<program::ProgramRun> run_;
    fs::path dir_;         // the configuration directory
    std::string workDir_;  // the collector's working directory when not dir_
    int port_ = 0;
    std::string last_radclient_;  // what the last radclient said
};

TEST_F(CollectorTest, RadclientRecordIsLoggedAndAcknowledged) {
    if (!HaveRadclient()) GTEST_SKIP() << "radclient (freeradius-utils) is not installed";
    ChildProcess collector;
    StartListening(collector, {"-v"});

    SendWithRadclient(
        kSecret, "User-Name = \"alice\"\nAcct-Status-Type = Stop\nAcct-Session-Id = \"rc-1\"\n");

    // Read without any waiting: the collector must have the record in the day file before it
    // acknowledges, and radclient already has its reply.
    auto records = Records();
    // This has to be an ASSERT, because operator[] on a missing session would add an empty row and
    // reading column 1 of it would run past its end.
    ASSERT_EQ(records.count("rc-1"), 1u) << collector.Out();
    EXPECT_EQ(records["rc-1"][1], "alice");
    EXPECT_EQ(records["rc-1"][3], "Stop");
    EXPECT_TRUE(collector.WaitForOutput("Accounting Event - Generic RADIUS", kReplyMs));

    collector.Signal(SIGTERM);
    EXPECT_EQ(collector.Wait(kStartMs), 0);
}

// An access server of another maker sends Vendor-Specific attributes this
// collector cannot decode; they must leave every column to its attribute.
TEST_F(CollectorTest, ForeignVendorSpecificLeavesTheOtherColumnsAlone) {
    if (!HaveRadclient()) GTEST_SKIP() << "radclient (freeradius-utils) is not installed";
    ChildProcess collector;
    StartListening(collector, {"-v"});

    // The last attribute travels inside Vendor-Specific under vendor number 9, the number in the
    // trace line checked below.
    SendWithRadclient(kSecret,
                      "Acct-Status-Type = Stop, User-Name = \"victim\", Acct-Session-Id = \"s1\", "
                      "Cisco-AVPair = \"x=y\"\n");

    auto records = Records();
    ASSERT_EQ(records.count("s1"), 1u) << collector.Out();
    EXPECT_EQ(records["s1"][1], "victim");
    EXPECT_EQ(records["s1"][3], "Stop");
    ASSERT_TRUE(collector.WaitForOutput("  Attrb: Vendor-Specific", kReplyMs)) << collector.Out();
    EXPECT_TRUE(collector.WaitForOutput("Error: Unknown vendor OID = 9", kReplyMs));

    collector.Signal(SIGTERM);
    EXPECT_EQ(collector.Wait(kStartMs), 0);
}

// Counters past 2^31 and dates past 2038 as unsigned numbers; values longer
// than 30 characters whole with FIELD_WIDTH, cut to 30 without; the IPv6
// values in their text forms.
TEST_F(CollectorTest, RadclientValuesAreLoggedWholeAndUnsigned) {
    if (!HaveRadclient()) GTEST_SKIP() << "radclient (freeradius-utils) is not installed";
    const std::string columns =
        "FILE GENERIC_RADIUS\nServer_Time\nUser-Name\nAcct-Session-Id\nAcct-Output-Octets\n"
        "Event-Timestamp date1\nNAS-IPv6-Address\nFramed-IPv6-Prefix\n"
        "Delegated-IPv6-Prefix\nFramed-IPv6-Address\nFramed-Interface-Id\n";
    // As long as an attribute value can be: past what rendering keeps by default.
    const std::string user(253, 'u');
    // 253 is the longest value an attribute can carry: its length octet goes up to 255 and also
    // counts the type and length octets. A width of 0 stands for an outdef.dat without a
    // FIELD_WIDTH line.
    for (int width : {0, 253}) {
        SCOPED_TRACE(width);
        // gtest has already run SetUp once before the first pass. Repeating the pair gives every
        // pass its own day files, so no pass finds the record of another.
        TearDown();
        SetUp();
        WriteFile(dir_ / "outdef.dat",
                  "TIME GMT\n" +
                      (width != 0 ? "FIELD_WIDTH " + std::to_string(width) + "\n" : std::string()) +
                      columns);
        ChildProcess collector;
        StartListening(collector);
        // "session-" and 32 letters make 40 characters, more than the 30 kept without FIELD_WIDTH.
        // The session is itself a logged column, so the key to look it up by must be cut in the
        // same way.
        const std::string session = "session-" + std::string(32, 's');
        SendWithRadclient(kSecret, "User-Name = \"" + user + "\", Acct-Session-Id = \"" + session +
                                       "\", Acct-Output-Octets = 3987654321, "
                                       "Event-Timestamp = 4102444800, "
                                       "NAS-IPv6-Address = 2001:db8::1, "
                                       "Framed-IPv6-Prefix = 2001:db8:1::/48, "
                                       "Delegated-IPv6-Prefix = 2001:db8:100::/56, "
                                       "Framed-IPv6-Address = 2001:db8:0:0:1::5, "
                                       "Framed-Interface-Id = 0211:22ff:fe33:4455\n");
        const std::string key = width != 0 ? session : session.substr(0, 30);
        auto records = Records();
        ASSERT_EQ(records.count(key), 1u) << collector.Out();
        const std::vector<std::string>& r = records[key];
        // One value for each column listed above, from Server_Time at 0 to Framed-Interface-Id at
        // 9. The indexes below follow that order.
        ASSERT_EQ(r.size(), 10u);
        EXPECT_EQ(r[1], width != 0 ? user : user.substr(0, 30));
        // Read as a signed 32-bit number this would come out as 3987654321 - 4294967296 =
        // -307312975.
        EXPECT_EQ(r[3], "3987654321");
        // 4102444800 is the first second of the year 2100 in UTC. With kEdition43 the expected
        // year is 200, which is 2100 less 1900.
        EXPECT_EQ(r[4], kEdition43 ? "01/01/200 00:00:00" : "01/01/2100 00:00:00");
        EXPECT_EQ(r[5], "2001:db8::1");
        EXPECT_EQ(r[6], "2001:db8:1::/48");
        EXPECT_EQ(r[7], "2001:db8:100::/56");
        // The address sent is 2001:db8:0:0:1:0:0:5 in full. It has two runs of two zero groups,
        // and the text form shortens the first one, so it differs from what radclient was given.
        // The interface id below likewise loses the leading zero of 0211.
        EXPECT_EQ(r[8], "2001:db8::1:0:0:5");
        EXPECT_EQ(r[9], "211:22ff:fe33:4455");
        collector.Signal(SIGTERM);
        EXPECT_EQ(collector.Wait(kStartMs), 0);
    }
}

TEST_F(CollectorTest, ShippedConfigurationLogsARadclientRecord) {
    if (!HaveRadclient()) GTEST_SKIP() << "radclient (freeradius-utils) is not installed";
    config_->Shipped();
    // The sample secret of the shipped client list.
    std::string clients = ReadFile(dir_ / "clients.dat");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(clients, m,
                                  std::regex("^127\\.0\\.0\\.1\\s+(\\S+)", std::regex::multiline)));
    std::string secret = m[1];

    ChildProcess collector;
    StartListening(collector);
    EXPECT_EQ(collector.Out().find("line: "), std::string::npos)
        << "shipped files load without complaints:\n"
        << collector.Out();

    // Class with octets that a text column would lose or change.
    SendWithRadclient(secret,
                      "User-Name = \"shipped-user\"\nAcct-Status-Type = Start\n"
                      "Acct-Session-Id = \"x\"\nNAS-Identifier = \"nas-7\"\n"
                      "Class = 0x41000a0d0942ff\nAcct-Multi-Session-Id = \"multi-1\"\n");

    std::string line;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        if (entry.path().extension() != ".rad") continue;
        const std::string text = ReadFile(entry.path());
        if (text.find("shipped-user") != std::string::npos) line = text;
    }
    ASSERT_FALSE(line.empty()) << "no day file holds the record";
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
    std::vector<std::string> fields(1);
    for (char c : line.substr(0, line.size() - 2)) {
        if (c == '\t')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    // The sample's 32 columns end in these; Client_Name is empty for UDP.
    ASSERT_EQ(fields.size(), 32u) << line;
    EXPECT_EQ(std::vector<std::string>(fields.end() - 5, fields.end()),
              (std::vector<std::string>{"nas-7", "0x41000a0d0942ff", "multi-1", "127.0.0.1", ""}))
        << line;
    collector.Signal(SIGTERM);
    EXPECT_EQ(collector.Wait(kStartMs), 0);
}

// A burst is drained in one notification of at most 50 reads; the rest wait
// for the next one. Every request gets its own correct reply and record.
TEST_F(CollectorTest, BurstsAreAnsweredAndLoggedInOrder) {
    struct Case {
        int count;
        std::vector<int> reads;
    };
    for (const Case& c : {Case{3, {3}}, Case{60, {50, 10}}}) {
        SCOPED_TRACE(c.count);
        TearDown();
        SetUp();
        ChildProcess collector;
        StartListening(collector, {"-d"});
        UdpClient client;
        ASSERT_TRUE(client.Ok());
        std::vector<std::vector<uint8_t>> requests;
        for (int i = 0; i < c.count; ++i) requests.push_back(Request(i));
        // All requests are sent before the first reply is awaited, so that they pile up in the
        // socket. Waiting after each one would spread them over many notifications, and the counts
        // of reads below would not come about.
        for (const auto& r : requests) ASSERT_TRUE(client.Send(port_, r));

        for (int i = 0; i < c.count; ++i) {
            std::vector<uint8_t> reply;
            ASSERT_TRUE(client.Receive(reply, kReplyMs)) << "reply " << i;
            // Request i carries identifier i, so comparing reply i with request i also proves that
            // the replies come in the order of sending.
            EXPECT_EQ(reply, ExpectedReply(requests[i], kSecret)) << "reply " << i;
        }
        auto records = Records();
        EXPECT_EQ(records.size(), static_cast<size_t>(c.count));
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(records["session-" + std::to_string(i)].at(1), "user" + std::to_string(i));

        // The spelling is the program's own and has to match. The line for the last notification
        // may reach the pipe after the last reply, so the test waits for it before collecting the
        // lines.
        std::string last = "consectutive reads = " + std::to_string(c.reads.back());
        ASSERT_TRUE(collector.WaitForOutput(last, kReplyMs)) << collector.Out();
        std::vector<std::string> reads;
        for (const std::string& line : collector.OutLines())
            if (line.rfind("consectutive reads = ", 0) == 0) reads.push_back(line);
        std::vector<std::string> expected;
        for (int n : c.reads) expected.push_back("consectutive reads = " + std::to_string(n));
        EXPECT_EQ(reads, expected);

        collector.Signal(SIGTERM);
        EXPECT_EQ(collector.Wait(kStartMs), 0);
    }
}

TEST_F(CollectorTest, DatagramOf3000OctetsIsReceivedWhole) {
    ChildProcess collector;
    StartListening(collector, {"-v"});
    std::vector<RadiusAttr> attrs = {{1, "big"}, {44, "session-big"}};
    // Class attributes fill it up to exactly 3000 octets.
    size_t size = 20 + 5 + 13;
    while (size < 3000) {
        size_t chunk = 3000 - size > 255 ? 255 : 3000 - size;
        attrs.push_back({25, std::string(chunk - 2, 'c')});
        size += chunk;
    }
    std::vector<uint8_t> request = AccountingRequest(9, attrs, kSecret);
    ASSERT_EQ(request.size(), 3000u);
    UdpClient client;
    ASSERT_TRUE(client.Send(port_, request));
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.Receive(reply, kReplyMs)) << collector.Out();
    EXPECT_EQ(reply, ExpectedReply(request, kSecret));
    EXPECT_EQ(Records()["session-big"].at(1), "big");
    collector.Signal(SIGTERM);
    EXPECT_EQ(collector.Wait(kStartMs), 0);
}

// A refused request leaves no record and no reply. The good request sent
// after it is handled after it, so its reply shows the refused one is done.
TEST_F(CollectorTest, RequestsOfStrangersAreDroppedWithoutReply) {
    struct Case {
        const char* name;
        const char* from;
        std::string secret;
        std::string trace;
    };
    const Case cases[] = {
        {"unknown client", "127.0.0.2", kSecret, "Request from unknown client 127.0.0.2"},
        {"bad authenticator", "127.0.0.1", "wrong-secret",
         "Invalid Request Authenticator from 127.0.0.1"},
    };
    ChildProcess collector;
    StartListening(collector);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdpClient stranger(c.from), good;
        ASSERT_TRUE(stranger.Ok());
        // The numbers run on over the cases, 1 and 2, then 3 and 4, because all cases share one
        // collector and its day files. A number used again could find the record of an earlier
        // case.
        int bad = ++n, ok = ++n;
        ASSERT_TRUE(stranger.Send(port_, Request(bad, c.secret)));
        ASSERT_TRUE(good.Send(port_, Request(ok)));
        std::vector<uint8_t> reply;
        ASSERT_TRUE(good.Receive(reply, kReplyMs));
        // No waiting is needed: the reply to the later request is already here, so a reply to the
        // stranger would have been sent before it.
        EXPECT_FALSE(stranger.Receive(reply, 0));
        auto records = Records();
        EXPECT_EQ(records.count("session-" + std::to_string(bad)), 0u);
        EXPECT_EQ(records.count("session-" + std::to_string(ok)), 1u);
        EXPECT_TRUE(collector.WaitForOutput(c.trace, kReplyMs)) << collector.Out();
    }
    collector.Signal(SIGTERM);
    EXPECT_EQ(collector.Wait(kStartMs), 0);
}

TEST_F(CollectorTest, SecondInstanceOnTheSamePortEndsWith2000) {
    ChildProcess first;
    StartListening(first);
    // The message cannot say which port or why; the trace line before it
    // does. The message stays the last line on standard error in every mode.
    const std::string failed = "Socket creation failed: nStatus = 2\n";
    const std::string why =
        "Cannot open UDP port " + std::to_string(port_) + ": Address already in use\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool journal;
        std::string err, out;
    };
    // Headless, the trace and the message share standard error; in window mode the trace goes to
    // standard output and only the message stays behind. On the journal each line starts with <3>,
    // the syslog priority for errors.
    const Case cases[] = {
        {"headless", {}, false, failed + why + MessageLine(kText2000), ""},
        {"headless to the journal",
         {},
         true,
         "<3>" + failed + "<3>" + why + "<3>" + MessageLine(kText2000),
         ""},
        {"window mode without a terminal", {"-w"}, false, MessageLine(kText2000), failed + why},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess second;
        // The options come from the same run_ as those of the first process, so the second one
        // asks for the port that is already taken.
        ChildProcess::Options o = run_->Options(c.args);
        o.stderrIsJournal = c.journal;
        ASSERT_TRUE(second.Start(o));
        EXPECT_EQ(second.Wait(kStartMs), 1);
        EXPECT_EQ(second.Err(), c.err);
        EXPECT_EQ(second.Out(), c.out);
    }

    // The first one is not disturbed.
    UdpClient client;
    ASSERT_TRUE(client.Send(port_, Request(1)));
    std::vector<uint8_t> reply;
    EXPECT_TRUE(client.Receive(reply, kReplyMs));
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(kStartMs), 0);
}

// Each start-up failure is one line on standard error and exit status 1; the
// trace (in window mode, on the pipe) shows what the loaders complained of.
TEST_F(CollectorTest, StartupMessagesAndExitStatus) {
    // `files` maps a file name to its new text and is applied over the good configuration from
    // SetUp, so each case breaks just what it names. Since `message` is a regular expression, its
    // full stops are escaped; `trace` is compared as plain text.
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // "" removes the file
        std::string message;                       // a regular expression
        std::string trace;                         // "" when none is checked
    };
    const std::string dict = kDictionary;
    // Drops every dictionary line that contains `name` anywhere, so "ATTRIB_KEP" takes out both
    // Server_Time and Event_Id. That case shows that Server_Time is looked up first.
    auto without = [&](const std::string& name) {
        std::string text;
        std::istringstream in(dict);
        for (std::string line; std::getline(in, line);)
            if (line.find(name) == std::string::npos) text += line + "\n";
        return text;
    };
    const std::string terminate = " Application will terminate\\.";
    const Case cases[] = {
        {"no dictionary",
         {{"acctdict.dat", ""}},
         "Unable to create dictionary class\\." + terminate,
         "can't open <dir>/acctdict.dat for reading"},
        {"dictionary without a valid line",
         {{"acctdict.dat", "ATTRIBUTE Broken\n"}},
         "Unable to create dictionary class\\." + terminate,
         ""},
        {"no Server_Time",
         {{"acctdict.dat", without("Server_Time")}},
         "Unable to locate Server-Time in dictionary\\." + terminate,
         ""},
        {"neither Server_Time nor Event_Id",
         {{"acctdict.dat", without("ATTRIB_KEP")}},
         "Unable to locate Server-Time in dictionary\\." + terminate,
         ""},
        {"no Event_Id",
         {{"acctdict.dat", without("Event_Id")}},
         "Unable to locate Attrib-Id in dictionary\\." + terminate,
         ""},
        {"no output definition",
         {{"outdef.dat", ""}},
         "Unable to create table definition\\." + terminate,
         "can't open <dir>/outdef.dat for reading"},
        {"output definition without a file",
         {{"outdef.dat", "TIME GMT\n"}},
         "Unable to create table definition\\." + terminate,
         "CTableDef: failed to save any log file names"},
        {"no client list", {{"clients.dat", ""}}, "Unable to load client list\\." + terminate, ""},
        {"client list without a valid client",
         {{"clients.dat", "not-an-address secret\n"}},
         "Unable to load client list\\." + terminate,
         ""},
        {"no table with a column",
         {{"outdef.dat", "FILE GENERIC_RADIUS\n"}},
         "Unable to create logger object\\." + terminate,
         "Logger: failed to save any log file columns"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        for (const auto& [name, text] : c.files) {
            if (text.empty())
                config_->Remove(name);
            else
                config_->Write(name, text);
        }
        ChildProcess p;
        ASSERT_TRUE(Start(p, {"-w"}));
        EXPECT_EQ(p.Wait(kStartMs), 1);
        // A missing file is explained first; the message stays the last line.
        std::string note;
        for (const auto& [name, text] : c.files)
            if (text.empty())
                note = "Korvalis: no " + name + " in " + dir_.string() +
                       " \\(named by KORVALIS_HOME\\); set KORVALIS_HOME to the directory of "
                       "acctdict\\.dat, outdef\\.dat and clients\\.dat\n";
        // regex_match has to cover the whole text, so any further line on standard error fails the
        // case.
        EXPECT_TRUE(std::regex_match(p.Err(), std::regex(note + "Korvalis: " + c.message + "\n")))
            << p.Err();
        if (!c.trace.empty()) {
            // The directory is new for each case and not yet known when the table is built, so its
            // name is filled in here.
            std::string trace = std::regex_replace(c.trace, std::regex("<dir>"), dir_.string());
            std::vector<std::string> lines = p.OutLines();
            EXPECT_NE(std::find(lines.begin(), lines.end(), trace), lines.end()) << p.Out();
        }
        // The collector traces this text once its port is open. Its absence shows that the
        // configuration is checked before any request can be taken in.
        EXPECT_EQ(p.Out().find("Socket created"), std::string::npos);
    }
}

// The marks are at most 32767 (signed 16-bit in the file), so the disk check
// is driven from a working directory on a file system with less free space.
TEST_F(CollectorTest, DiskMarksAtStartUp) {
    std::string small;
    for (const char* candidate : {"/dev/shm", "/run", "/tmp"}) {
        struct statvfs st;
        if (statvfs(candidate, &st) != 0) continue;
        // f_bavail counts blocks of f_frsize octets that an ordinary user may still fill, and a
        // megabyte is 1000000 octets here: 2000000 blocks of 4096 give 8192 MB. The cast comes
        // first so that the product is formed in 64 bits.
        uint64_t mb = static_cast<uint64_t>(st.f_bavail) * st.f_frsize / 1000000;
        std::string tmpl = std::string(candidate) + "/korvalis-disk-XXXXXX";
        // Below 32767 the highest mark lies above the free space, and from 2 upwards the space
        // stays above the DISK_FULL 1 used later. mkdtemp stands last in the condition, so a
        // directory is made only where the size fits; it writes the final name into tmpl.
        if (mb >= 2 && mb < 32767 && mkdtemp(&tmpl[0]) != nullptr) {
            small = tmpl;
            break;
        }
    }
    if (small.empty()) GTEST_SKIP() << "no file system with less than 32767 MB free";
    // From now on the collector is started in this directory, and TearDown removes it.
    workDir_ = small;

    config_->Outdef(std::string(kOutdef) + "DISK_FULL 32767\n");
    ChildProcess full;
    ASSERT_TRUE(Start(full, {"-w"}));
    EXPECT_EQ(full.Wait(kStartMs), 1);
    EXPECT_TRUE(std::regex_match(
        full.Err(), std::regex("Korvalis: Diskspace \\([0-9]+MB\\) below critical level\\. "
                               "Application will terminate\\.\n")))
        << full.Err();

    // The free space lies between the two marks, so only the warning is due and the collector goes
    // on to listen.
    config_->Outdef(std::string(kOutdef) + "DISK_LOW 32767\nDISK_FULL 1\n");
    ChildProcess low;
    StartListening(low);
    EXPECT_TRUE(std::regex_match(
        low.Err(),
        std::regex(
            "Korvalis: Warning: Diskspace \\([0-9]+MB\\) is below configured low level\\.\n")))
        << low.Err();
    low.Signal(SIGTERM);
    EXPECT_EQ(low.Wait(kStartMs), 0);
}

// Headless: nothing on standard output, the trace on standard error; each
// stop signal closes it cleanly with its records on disk.
TEST_F(CollectorTest, StopSignalsCloseTheHeadlessCollector) {
    for (int signo : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signo);
        ChildProcess collector;
        ASSERT_TRUE(Start(collector, {}));
        UdpClient client;
        // The signal number doubles as the request number. Both passes use the same directory, so
        // each needs a session of its own.
        std::vector<uint8_t> request = Request(signo), reply;
        bool answered = false;
        // Until it listens, requests go nowhere; each try waits a little.
        for (int i = 0; i < 100 && !answered && collector.Running(); ++i) {
            ASSERT_TRUE(client.Send(port_, request));
            answered = client.Receive(reply, 100);
        }
        ASSERT_TRUE(answered) << collector.Err();
        EXPECT_TRUE(collector.Signal(signo));
        EXPECT_EQ(collector.Wait(kStartMs), 0);
        EXPECT_EQ(collector.Out(), "");
        EXPECT_EQ(collector.Err(), "Socket created (" + std::to_string(port_) + ")\n");
        EXPECT_EQ(Records().count("session-" + std::to_string(signo)), 1u);
    }
}

// Headless, what the trace says reaches standard error, one line each: the
// refused sender and the record that could not be written, which would
// otherwise go unseen. With standard error on the journal each line carries
// its priority; a JOURNAL_STREAM naming another file is not the journal.
TEST_F(CollectorTest, HeadlessTraceGoesToStandardErrorWithItsPriority) {
    struct Case {
        const char* name;
        bool journal;
        const char* journalStream;  // set as it is when not null
        std::string info, warning, failure;
    };
    const Case cases[] = {
        {"plain", false, nullptr, "", "", ""},
        {"journal", true, nullptr, "<6>", "<4>", "<3>"},
        {"another file's stream", false, "1:1", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The day file cannot be opened: a link at its name is not followed.
        time_t now = time(nullptr);
        struct tm utc;
        gmtime_r(&now, &utc);
        char stamp[16];
        // This must be exactly the name the collector will choose: the day in GMT, as outdef.dat
        // asks for, with a year of two digits under kEdition43 and of four otherwise.
        strftime(stamp, sizeof stamp, kEdition43 ? "%y%m%d" : "%Y%m%d", &utc);
        fs::create_symlink("/dev/full", dir_ / (std::string(stamp) + ".rad"));

        ChildProcess collector;
        ChildProcess::Options o = run_->Options({});
        o.stderrIsJournal = c.journal;
        // The variable holds a device and an inode number, and 1:1 is not the pair of this
        // standard error. The lines are therefore expected without a priority.
        if (c.journalStream) o.env.push_back({"JOURNAL_STREAM", c.journalStream});
        ASSERT_TRUE(collector.Start(o));
        const std::string listening = "Socket created (" + std::to_string(port_) + ")";
        ASSERT_TRUE(collector.WaitForError(listening, kStartMs)) << collector.Err();

        UdpClient stranger("127.0.0.2"), client;
        std::vector<uint8_t> reply;
        // The stranger goes first, which fixes the order of the two trace lines compared below.
        // The failed write is then the last line to appear, so waiting for it covers both.
        ASSERT_TRUE(stranger.Send(port_, Request(1)));
        ASSERT_TRUE(client.Send(port_, Request(2)));
        const std::string unwritten =
            std::string("add_logger_file(): fopen(./") + stamp + ".rad,\"a+t\") failed";
        ASSERT_TRUE(collector.WaitForError(unwritten, kReplyMs)) << collector.Err();
        // A request whose record could not be written is not acknowledged, which leaves the sender
        // free to send it again.
        EXPECT_FALSE(client.Receive(reply, 0));
        ASSERT_TRUE(collector.Signal(SIGTERM));
        EXPECT_EQ(collector.Wait(kStartMs), 0);
        EXPECT_EQ(collector.Err(), c.info + listening + "\n" + c.warning +
                                       "Request from unknown client 127.0.0.2\n" + c.failure +
                                       unwritten + "\n");
        EXPECT_EQ(collector.Out(), "");
    }
}

// SIGHUP reads clients.dat again: a client added is heard from then on, and
// a new list that cannot be loaded leaves the one in force untouched.
TEST_F(CollectorTest, SighupReloadsTheClientList) {
    const fs::path clients = dir_ / "clients.dat";
    ChildProcess collector;
    StartListening(collector);
    UdpClient first("127.0.0.1"), second("127.0.0.2");
    ASSERT_TRUE(second.Ok());
    std::vector<uint8_t> reply;
    // Shows that the second address is refused before the reload, so its later reply can only come
    // from the new list.
    ASSERT_TRUE(second.Send(port_, Request(1, "second-secret")));
    ASSERT_TRUE(collector.WaitForOutput("Request from unknown client 127.0.0.2", kReplyMs));

    WriteFile(clients, std::string("127.0.0.1 ") + kSecret + "\n127.0.0.2 second-secret\n");
    ASSERT_TRUE(collector.Signal(SIGHUP));
    // The signal is handled at some later moment. A request sent before this line appears could
    // still be checked against the old list.
    ASSERT_TRUE(collector.WaitForOutput("SIGHUP: client list reloaded, 2 clients", kReplyMs))
        << collector.Out();
    std::vector<uint8_t> request = Request(2, "second-secret");
    ASSERT_TRUE(second.Send(port_, request));
    ASSERT_TRUE(second.Receive(reply, kReplyMs)) << collector.Out();
    EXPECT_EQ(reply, ExpectedReply(request, "second-secret"));

    struct Case {
        const char* name;
        std::string text;   // "" removes the file
        std::string trace;  // the loader's complaint
    };
    const Case cases[] = {
        {"no valid client", "garbage here\n", "clients: garbage: invalid address, line: 1"},
        {"file gone", "", "can't open " + clients.string() + " for reading"},
    };
    // Numbers 1 and 2 are used up, and every request below needs a new one to be a request of its
    // own.
    int n = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.text.empty())
            fs::remove(clients);
        else
            WriteFile(clients, c.text);
        ASSERT_TRUE(collector.Signal(SIGHUP));
        ASSERT_TRUE(collector.WaitForOutput(c.trace, kReplyMs)) << collector.Out();
        // Both clients of the list in force are still answered.
        for (UdpClient* client : {&first, &second}) {
            const std::string secret = client == &first ? kSecret : "second-secret";
            request = Request(++n, secret);
            ASSERT_TRUE(client->Send(port_, request));
            ASSERT_TRUE(client->Receive(reply, kReplyMs)) << collector.Out();
            EXPECT_EQ(reply, ExpectedReply(request, secret));
        }
    }
    std::string out = collector.Out();
    size_t kept = 0;
    // After each hit the search moves on by one character, which is enough to find the next one;
    // it ends when find returns npos.
    for (size_t at = 0; (at = out.find("SIGHUP: client list not reloaded", at)) != out.npos; ++at)
        ++kept;
    EXPECT_EQ(kept, 2u);
    // n has reached 6 after two cases with two clients each. Request 1 was refused, so requests 2
    // to 6 leave five sessions.
    EXPECT_EQ(Records().size(), static_cast<size_t>(n - 1));
    collector.Signal(SIGTERM);
    EXPECT_EQ(collector.Wait(kStartMs), 0);
}

// A log rotation tool moves the day file away and sends SIGHUP: the moved
// file keeps its records and the next record starts a new file by the name.
TEST_F(CollectorTest, SighupAfterALogRotationMoveStartsANewDayFile) {
    ChildProcess collector;
    StartListening(collector);
    UdpClient client;
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.Send(port_, Request(1)));
    ASSERT_TRUE(client.Receive(reply, kReplyMs));
    fs::path day;
    for (const auto& entry : fs::directory_iterator(dir_))
        if (entry.path().extension() == ".rad") day = entry.path();
    ASSERT_FALSE(day.empty());
    // The new name ends in .rad.1, so its extension is .1. Records is expected to pass this file
    // over, which is why session-1 is no longer found there at the end.
    fs::path rotated = day.string() + ".1";
    fs::rename(day, rotated);

    // Renaming does not close a file: a process that has it open goes on writing to it under the
    // new name. Only the reopening makes the next record go to a file with the old name.
    ASSERT_TRUE(collector.Signal(SIGHUP));
    ASSERT_TRUE(collector.WaitForOutput("SIGHUP: 1 day files reopened", kReplyMs))
        << collector.Out();
    ASSERT_TRUE(client.Send(port_, Request(2)));
    ASSERT_TRUE(client.Receive(reply, kReplyMs));
    EXPECT_NE(ReadFile(rotated).find("session-1"), std::string::npos);
    EXPECT_EQ(ReadFile(rotated).find("session-2"), std::string::npos);
    auto records = Records();
    EXPECT_EQ(records.count("session-1"), 0u);
    EXPECT_EQ(records.count("session-2"), 1u);
    collector.Signal(SIGTERM);
    EXPECT_EQ(collector.Wait(kStartMs), 0);
}

// Whatever was acknowledged before the collector stopped is in the day file.
// Several senders keep the requests in flight apart beyond the 256 identifiers.
TEST_F(CollectorTest, SigtermDuringABurstLosesNoAcknowledgedRecord) {
    ChildProcess collector;
    StartListening(collector);
    // Each sender has its own port, so four senders with 250 identifiers each make 1000 different
    // requests. The session name holds the sender as well, because every identifier occurs four
    // times.
    constexpr int kSenders = 4;
    UdpClient clients[kSenders];
    auto session = [](int sender, int id) {
        return "session-" + std::to_string(sender) + "-" + std::to_string(id);
    };
    for (int id = 0; id < 250; ++id)
        for (int s = 0; s < kSenders; ++s)
            ASSERT_TRUE(clients[s].Send(
                port_, AccountingRequest(static_cast<uint8_t>(id), {{1, "u"}, {44, session(s, id)}},
                                         kSecret)));
    std::set<std::string> acked;
    std::vector<uint8_t> reply;
    // The second octet of a reply is the identifier, which together with the sender names the
    // session. Stopping at 20 leaves most of the burst unread, so that the signal arrives while
    // there is still work in hand.
    while (acked.size() < 20 && clients[0].Receive(reply, kReplyMs))
        acked.insert(session(0, reply[1]));
    ASSERT_EQ(acked.size(), 20u);
    ASSERT_TRUE(collector.Signal(SIGTERM));
    EXPECT_EQ(collector.Wait(kStartMs), 0);
    // The process has ended, so whatever it sent is already waiting in the sockets and a timeout
    // of 0 collects the rest.
    for (int s = 0; s < kSenders; ++s)
        while (clients[s].Receive(reply, 0)) acked.insert(session(s, reply[1]));

    auto records = Records();
    // Checked in this direction only: a record whose reply was not received is no error.
    for (const std::string& key : acked)
        EXPECT_EQ(records.count(key), 1u) << "acknowledged " << key;
}

// An access server sends a request again when the reply is lost: each copy
// gets the same reply and the session is recorded once, also across a crash
// of the collector.
TEST_F(CollectorTest, CopiesOfARequestAreRecordedOnceAlsoAfterACrash) {
    const std::vector<uint8_t> request = Request(7);
    // One client serves both runs of the collector, because the sender's port is part of what
    // makes two requests the same.
    UdpClient client;
    ASSERT_TRUE(client.Ok());
    // Waits for the reply before returning, so the copies are handled one after another. If no
    // reply comes, the empty vector also fails the caller's comparison.
    auto exchange = [&](const std::vector<uint8_t>& r) {
        std::vector<uint8_t> reply;
        EXPECT_TRUE(client.Send(port_, r));
        EXPECT_TRUE(client.Receive(reply, kReplyMs));
        return reply;
    };
    {
        ChildProcess collector;
        StartListening(collector);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(exchange(request), ExpectedReply(request, kSecret));
        EXPECT_EQ(LinesOf("session-7"), 1);
        // SIGKILL cannot be caught, so the collector does no closing work. What the next run knows
        // about request 7 must have been stored while it was running. Wait is expected to give -1
        // for a process ended by a signal.
        ASSERT_TRUE(collector.Signal(SIGKILL));
        EXPECT_EQ(collector.Wait(kStartMs), -1);
    }
    ChildProcess restarted;
    StartListening(restarted);
    // Complaints about the cache file begin with these words, so the file left by the killed
    // process must have been accepted as it was.
    EXPECT_EQ(restarted.Out().find("duplicate cache"), std::string::npos) << restarted.Out();
    EXPECT_EQ(exchange(request), ExpectedReply(request, kSecret));
    EXPECT_EQ(LinesOf("session-7"), 1) << "a copy of a request answered before the crash";

    // The access server counted up Acct-Delay-Time: a new authenticator.
    const std::vector<uint8_t> later = AccountingRequest(
        7, {{1, "user7"}, {44, "session-7"}, IntegerAttr(40, 1), IntegerAttr(41, 3)}, kSecret);
    // Identifier and session are unchanged, but the added attribute 41 changes the authenticator.
    // The collector takes this for a new request, so a second line for the session is right.
    EXPECT_EQ(exchange(later), ExpectedReply(later, kSecret));
    EXPECT_EQ(LinesOf("session-7"), 2);
    restarted.Signal(SIGTERM);
    EXPECT_EQ(restarted.Wait(kStartMs), 0);
}

TEST_F(CollectorTest, StatusServerOfRadclientIsAnsweredAndNotRecorded) {
    if (!HaveRadclient()) GTEST_SKIP() << "radclient (freeradius-utils) is not installed";
    ChildProcess collector;
    StartListening(collector);
    EXPECT_EQ(Radclient("status", kSecret, "Message-Authenticator = 0x00\n"), 0) << last_radclient_;
    // Without one it is dropped: the reply to a request sent after it is the
    // first datagram back.
    UdpClient client;
    ASSERT_TRUE(client.Send(port_, StatusServer(9, 0x90, nullptr)));
    const std::vector<uint8_t> after = Request(9);
    ASSERT_TRUE(client.Send(port_, after));
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.Receive(reply, kReplyMs));
    EXPECT_EQ(reply, ExpectedReply(after, kSecret)) << "answered without a Message-Authenticator";
    EXPECT_TRUE(collector.WaitForOutput(
        "Status-Server without Message-Authenticator from 127.0.0.1", kReplyMs))
        << collector.Out();
    // radclient signs a request's Message-Authenticator as this collector checks it.
    SendWithRadclient(kSecret,
                      "User-Name = \"mac\"\nAcct-Session-Id = \"rc-mac\"\n"
                      "Message-Authenticator = 0x00\n");
    EXPECT_EQ(LinesOf("rc-mac"), 1);
    EXPECT_EQ(Records().size(), 2u) << "Status-Server is not recorded";
    collector.Signal(SIGTERM);
    EXPECT_EQ(collector.Wait(kStartMs), 0);
}

TEST_F(CollectorTest, RequestWithAWrongMessageAuthenticatorIsDropped) {
    ChildProcess collector;
    StartListening(collector);
    UdpClient client;
    // The first request has its Message-Authenticator made with another secret, while both use
    // kSecret otherwise. The trace must therefore complain of that attribute and not of the
    // Request Authenticator.
    const std::vector<uint8_t> wrong =
        AccountingRequestWithMac(1, {{1, "u"}, {44, "session-wrong"}}, kSecret, "not-the-secret");
    const std::vector<uint8_t> right =
        AccountingRequestWithMac(2, {{1, "u"}, {44, "session-right"}}, kSecret);
    // The wrong request goes first from the same socket. If it were answered, its reply would be
    // the one received first and would not match the right request.
    ASSERT_TRUE(client.Send(port_, wrong));
    ASSERT_TRUE(client.Send(port_, right));
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.Receive(reply, kReplyMs));
    EXPECT_EQ(reply, ExpectedReply(right, kSecret)) << "the reply to the wrong one came";
    EXPECT_FALSE(client.Receive(reply, 0));
    EXPECT_EQ(LinesOf("session-wrong"), 0);
    EXPECT_EQ(LinesOf("session-right"), 1);
    EXPECT_TRUE(collector.WaitForOutput("Invalid Message-Authenticator from 127.0.0.1", kReplyMs));
    collector.Signal(SIGTERM);
    EXPECT_EQ(collector.Wait(kStartMs), 0);
}

}  // namespace
