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
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/file_text.h"
#include "support/radius_client.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 10000;
constexpr int kReplyMs = 5000;
const char kSecret[] = "e2e-secret";

const char kDictionary[] =
    "ATTRIBUTE User-Name 1 string\n"
    "ATTRIBUTE NAS-IP-Address 4 ipaddr\n"
    "ATTRIBUTE Class 25 string\n"
    "ATTRIBUTE Acct-Status-Type 40 integer value\n"
    "ATTRIBUTE Acct-Session-Id 44 string\n"
    "VALUE Acct-Status-Type Start 1\n"
    "VALUE Acct-Status-Type Stop 2\n"
    "ATTRIB_KEP Server_Time 1000 date\n"
    "ATTRIB_KEP Event_Id 1001 integer\n";

const char kOutdef[] =
    "TIME GMT\n"
    "FILE GENERIC_RADIUS\n"
    "Server_Time\n"
    "User-Name\n"
    "Acct-Session-Id\n"
    "Acct-Status-Type value\n";

bool HaveRadclient() {
    return access("/usr/bin/radclient", X_OK) == 0;
}

// One log line cut at its TABs, without the CR LF.
std::vector<std::string> Columns(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cols;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        cols.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return cols;
        start = tab + 1;
    }
}

std::string MessageLine(const std::string& text) {
    return "Korvalis: " + text + "\n";
}

const char kText2000[] =
    "Unable to initialize winsock.  Please exit Windows and reboot the computer to correct this "
    "problem.";

class CollectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/korvalis-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        WriteFile(dir_ / "acctdict.dat", kDictionary);
        WriteFile(dir_ / "outdef.dat", kOutdef);
        WriteFile(dir_ / "clients.dat", std::string("127.0.0.1 ") + kSecret + "\n");
        fs::permissions(dir_ / "clients.dat", fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directory(dir_ / "state");
        port_ = FreeUdpPort();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        if (!workDir_.empty()) fs::remove_all(workDir_, ec);
    }

    bool Start(ChildProcess& p, std::vector<std::string> args) {
        ChildProcess::Options o;
        o.argv = {KORVALIS_PROGRAM};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.argv.push_back("-p" + std::to_string(port_));
        // As systemd's StateDirectory= sets it: the duplicate cache goes there.
        o.env = {{"KORVALIS_HOME", dir_.string()},
                 {"TZ", "UTC"},
                 {"STATE_DIRECTORY", (dir_ / "state").string()}};
        o.directory = workDir_.empty() ? dir_.string() : workDir_;
        return p.Start(o);
    }
    // Started in window mode, so its trace on the pipe says when it listens.
    void StartListening(ChildProcess& p, std::vector<std::string> args = {"-w"}) {
        ASSERT_TRUE(Start(p, args));
        ASSERT_TRUE(p.WaitForOutput("Socket created (" + std::to_string(port_) + ")", kStartMs))
            << p.Out() << p.Err();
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
        const int status = radclient.Wait(15000);
        last_radclient_ = radclient.Out() + radclient.Err();
        return status;
    }
    // Sends one record with radclient and expects it acknowledged.
    void SendWithRadclient(const std::string& secret, const std::string& attributes) {
        EXPECT_EQ(Radclient("acct", secret, attributes), 0) << last_radclient_;
    }

    // How many lines of the GENERIC_RADIUS day files carry `session`.
    int LinesOf(const std::string& session) {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().extension() != ".rad") continue;
            std::istringstream in(ReadFile(entry.path()));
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
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().extension() != ".rad") continue;
            std::istringstream in(ReadFile(entry.path()));
            for (std::string line; std::getline(in, line);) {
                std::vector<std::string> cols = Columns(line);
                if (cols.size() >= 3) records[cols[2]] = cols;
            }
        }
        return records;
    }

    static std::vector<uint8_t> Request(int n, const std::string& secret = kSecret) {
        return AccountingRequest(static_cast<uint8_t>(n),
                                 {{1, "user" + std::to_string(n)},
                                  {44, "session-" + std::to_string(n)},
                                  IntegerAttr(40, 1)},
                                 secret);
    }

    fs::path dir_;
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

    auto records = Records();
    ASSERT_EQ(records.count("rc-1"), 1u) << collector.Out();
    EXPECT_EQ(records["rc-1"][1], "alice");
    EXPECT_EQ(records["rc-1"][3], "Stop");
    EXPECT_TRUE(collector.WaitForOutput("Accounting Event - Generic RADIUS", kReplyMs));

    collector.Signal(SIGTERM);
    EXPECT_EQ(collector.Wait(kStartMs), 0);
}

TEST_F(CollectorTest, ShippedConfigurationLogsARadclientRecord) {
    if (!HaveRadclient()) GTEST_SKIP() << "radclient (freeradius-utils) is not installed";
    fs::path config = fs::path(KORVALIS_SOURCE_DIR) / "config";
    for (const char* name : {"acctdict.dat", "outdef.dat", "clients.dat"})
        fs::copy_file(config / name, dir_ / name, fs::copy_options::overwrite_existing);
    fs::permissions(dir_ / "clients.dat", fs::perms::owner_read | fs::perms::owner_write);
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

    SendWithRadclient(
        secret,
        "User-Name = \"shipped-user\"\nAcct-Status-Type = Start\nAcct-Session-Id = \"x\"\n");

    bool found = false;
    for (const auto& entry : fs::directory_iterator(dir_))
        if (entry.path().extension() != ".dat")
            found |= ReadFile(entry.path()).find("shipped-user") != std::string::npos;
    EXPECT_TRUE(found) << "no day file holds the record";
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
        for (const auto& r : requests) ASSERT_TRUE(client.Send(port_, r));

        for (int i = 0; i < c.count; ++i) {
            std::vector<uint8_t> reply;
            ASSERT_TRUE(client.Receive(reply, kReplyMs)) << "reply " << i;
            EXPECT_EQ(reply, ExpectedReply(requests[i], kSecret)) << "reply " << i;
        }
        auto records = Records();
        EXPECT_EQ(records.size(), static_cast<size_t>(c.count));
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(records["session-" + std::to_string(i)].at(1), "user" + std::to_string(i));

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
        int bad = ++n, ok = ++n;
        ASSERT_TRUE(stranger.Send(port_, Request(bad, c.secret)));
        ASSERT_TRUE(good.Send(port_, Request(ok)));
        std::vector<uint8_t> reply;
        ASSERT_TRUE(good.Receive(reply, kReplyMs));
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
    ChildProcess second;
    ASSERT_TRUE(Start(second, {}));
    EXPECT_EQ(second.Wait(kStartMs), 1);
    EXPECT_EQ(second.Err(), MessageLine(kText2000));
    EXPECT_EQ(second.Out(), "");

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
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // "" removes the file
        std::string message;                       // a regular expression
        std::string trace;                         // "" when none is checked
    };
    const std::string dict = kDictionary;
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
                fs::remove(dir_ / name);
            else
                WriteFile(dir_ / name, text);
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
        EXPECT_TRUE(std::regex_match(p.Err(), std::regex(note + "Korvalis: " + c.message + "\n")))
            << p.Err();
        if (!c.trace.empty()) {
            std::string trace = std::regex_replace(c.trace, std::regex("<dir>"), dir_.string());
            std::vector<std::string> lines = p.OutLines();
            EXPECT_NE(std::find(lines.begin(), lines.end(), trace), lines.end()) << p.Out();
        }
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
        uint64_t mb = static_cast<uint64_t>(st.f_bavail) * st.f_frsize / 1000000;
        std::string tmpl = std::string(candidate) + "/korvalis-disk-XXXXXX";
        if (mb >= 2 && mb < 32767 && mkdtemp(&tmpl[0]) != nullptr) {
            small = tmpl;
            break;
        }
    }
    if (small.empty()) GTEST_SKIP() << "no file system with less than 32767 MB free";
    workDir_ = small;

    WriteFile(dir_ / "outdef.dat", std::string(kOutdef) + "DISK_FULL 32767\n");
    ChildProcess full;
    ASSERT_TRUE(Start(full, {"-w"}));
    EXPECT_EQ(full.Wait(kStartMs), 1);
    EXPECT_TRUE(std::regex_match(
        full.Err(), std::regex("Korvalis: Diskspace \\([0-9]+MB\\) below critical level\\. "
                               "Application will terminate\\.\n")))
        << full.Err();

    WriteFile(dir_ / "outdef.dat", std::string(kOutdef) + "DISK_LOW 32767\nDISK_FULL 1\n");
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

// Headless: nothing on either stream; each stop signal closes it cleanly
// with its records on disk.
TEST_F(CollectorTest, StopSignalsCloseTheHeadlessCollector) {
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signo);
        ChildProcess collector;
        ASSERT_TRUE(Start(collector, {}));
        UdpClient client;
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
        EXPECT_EQ(collector.Err(), "");
        EXPECT_EQ(Records().count("session-" + std::to_string(signo)), 1u);
    }
}

// Whatever was acknowledged before the collector stopped is in the day file.
// Several senders keep the requests in flight apart beyond the 256 identifiers.
TEST_F(CollectorTest, SigtermDuringABurstLosesNoAcknowledgedRecord) {
    ChildProcess collector;
    StartListening(collector);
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
    while (acked.size() < 20 && clients[0].Receive(reply, kReplyMs))
        acked.insert(session(0, reply[1]));
    ASSERT_EQ(acked.size(), 20u);
    ASSERT_TRUE(collector.Signal(SIGTERM));
    EXPECT_EQ(collector.Wait(kStartMs), 0);
    for (int s = 0; s < kSenders; ++s)
        while (clients[s].Receive(reply, 0)) acked.insert(session(s, reply[1]));

    auto records = Records();
    for (const std::string& key : acked)
        EXPECT_EQ(records.count(key), 1u) << "acknowledged " << key;
}

// An access server sends a request again when the reply is lost: each copy
// gets the same reply and the session is recorded once, also across a crash
// of the collector.
TEST_F(CollectorTest, CopiesOfARequestAreRecordedOnceAlsoAfterACrash) {
    const std::vector<uint8_t> request = Request(7);
    UdpClient client;
    ASSERT_TRUE(client.Ok());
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
        ASSERT_TRUE(collector.Signal(SIGKILL));
        EXPECT_EQ(collector.Wait(kStartMs), -1);
    }
    ChildProcess restarted;
    StartListening(restarted);
    EXPECT_EQ(restarted.Out().find("duplicate cache"), std::string::npos) << restarted.Out();
    EXPECT_EQ(exchange(request), ExpectedReply(request, kSecret));
    EXPECT_EQ(LinesOf("session-7"), 1) << "a copy of a request answered before the crash";

    // The access server counted up Acct-Delay-Time: a new authenticator.
    const std::vector<uint8_t> later = AccountingRequest(
        7, {{1, "user7"}, {44, "session-7"}, IntegerAttr(40, 1), IntegerAttr(41, 3)}, kSecret);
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
    EXPECT_NE(Radclient("status", kSecret, "NAS-Identifier = \"probe\"\n", 1, 1), 0)
        << "answered without a Message-Authenticator:\n"
        << last_radclient_;
    EXPECT_TRUE(collector.WaitForOutput(
        "Status-Server without Message-Authenticator from 127.0.0.1", kReplyMs))
        << collector.Out();
    // radclient signs a request's Message-Authenticator as this collector checks it.
    SendWithRadclient(kSecret,
                      "User-Name = \"mac\"\nAcct-Session-Id = \"rc-mac\"\n"
                      "Message-Authenticator = 0x00\n");
    EXPECT_EQ(LinesOf("rc-mac"), 1);
    EXPECT_EQ(Records().size(), 1u) << "Status-Server is not recorded";
    collector.Signal(SIGTERM);
    EXPECT_EQ(collector.Wait(kStartMs), 0);
}

TEST_F(CollectorTest, RequestWithAWrongMessageAuthenticatorIsDropped) {
    ChildProcess collector;
    StartListening(collector);
    UdpClient client;
    const std::vector<uint8_t> wrong =
        AccountingRequestWithMac(1, {{1, "u"}, {44, "session-wrong"}}, kSecret, "not-the-secret");
    const std::vector<uint8_t> right =
        AccountingRequestWithMac(2, {{1, "u"}, {44, "session-right"}}, kSecret);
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

// The first housekeeping tick comes 10 seconds after the start.
TEST_F(CollectorTest, StatsFileHoldsTheCountersOfAMix) {
    const fs::path stats = dir_ / "state" / "korvalis.prom";
    WriteFile(dir_ / "outdef.dat", std::string(kOutdef) + "STATS_FILE " + stats.string() + "\n");
    ChildProcess collector;
    StartListening(collector);
    UdpClient client, stranger("127.0.0.2");
    std::vector<uint8_t> reply;
    const std::vector<uint8_t> request = Request(1);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client.Send(port_, request));
        ASSERT_TRUE(client.Receive(reply, kReplyMs));
    }
    ASSERT_TRUE(stranger.Send(port_, request));
    ASSERT_TRUE(client.Send(port_, Request(2, "wrong-secret")));
    ASSERT_TRUE(client.Send(port_, Request(3)));
    ASSERT_TRUE(client.Receive(reply, kReplyMs));

    std::string text;
    for (int waited = 0; waited < 15000; waited += 100) {
        text = ReadFile(stats);
        if (text.find("\nkorvalis_requests_total 5\n") != std::string::npos) break;
        usleep(100 * 1000);
    }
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
    collector.Signal(SIGTERM);
    EXPECT_EQ(collector.Wait(kStartMs), 0);
}

}  // namespace
