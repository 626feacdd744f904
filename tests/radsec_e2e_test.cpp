// RadSec end to end: the built program with a RadSec listener, Debian's
// radsecproxy in front of it as the TLS client (forwarding radclient's
// datagrams), and certificates made here by a small CA of the test's own.
// Everything talks over 127.0.0.1; every process started is stopped by its pid.
// The handshake limits are tried on a listener in this process, whose clock
// the test moves.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/net_address.h"
#include "logging/acct_event.h"
#include "net/radsec_listener.h"
#include "radius/counters.h"
#include "radius/intake.h"
#include "radius/radsec_peers.h"
#include "support/child_process.h"
#include "support/file_text.h"
#include "support/logging_fixture.h"
#include "support/radius_client.h"
#include "support/test_world.h"
#include "support/tls_client.h"
#include "tls/gnutls_server.h"

namespace fs = std::filesystem;

namespace {

// Upper limit in milliseconds, ten seconds, for the slow steps: a program naming its port, a
// program ending, and the UDP reply in the sender columns test.
constexpr int kStartMs = 10000;
// The secret of the UDP side: it stands in clients.dat, in the proxy's client block and on
// radclient's command line. Requests that travel over TLS are built with the fixed secret "radsec"
// instead, and the expected reply has to be computed with the secret of the side it came from.
const char kSecret[] = "radsec-e2e";

// The attribute numbers have to agree with the hand-built requests below, which use 1, 40 and 44
// directly. The VALUE lines are what lets the tests expect the word Start in a day file for an
// Acct-Status-Type of 1.
const char kDictionary[] =
    "ATTRIBUTE User-Name 1 string\n"
    "ATTRIBUTE Acct-Status-Type 40 integer value\n"
    "ATTRIBUTE Acct-Session-Id 44 string\n"
    "VALUE Acct-Status-Type Start 1\n"
    "VALUE Acct-Status-Type Stop 2\n"
    "VALUE Acct-Status-Type Interim-Update 3\n"
    "ATTRIB_KEP Server_Time 1000 date\n"
    "ATTRIB_KEP Event_Id 1001 integer\n";

// Certificate paths are relative: they name files of the configuration
// directory, whatever the working directory is.
const char kOutdef[] =
    "TIME GMT\n"
    "RADSEC_CA tls/ca.pem\n"
    "RADSEC_CERT tls/server.pem\n"
    "RADSEC_KEY tls/server.key\n"
    "FILE GENERIC_RADIUS\n"
    "Server_Time\n"
    "User-Name\n"
    "Acct-Session-Id\n"
    "Acct-Status-Type value\n";

// A CA, the collector's certificate, a listed client (nas1), one the CA
// signed whose name is not listed (nas9), one with the listed name from
// another CA (stranger), one whose listed name is its second (nas2), and a
// self-signed one with the listed name and the CA's name as its issuer, so
// that a client library offers it (poser).
const char kMakeCertificates[] = R"(set -e
ca() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -keyout "$1.key" -out "$1.pem" -subj "/CN=$2" 2>/dev/null
}
leaf() {
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$1.key" -out "$1.csr" -subj "/CN=$3" 2>/dev/null
  printf 'subjectAltName=%s\n' "$4" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 2 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
ca ca "Korvalis Test CA"
ca otherca "Other CA"
leaf server ca localhost "DNS:localhost,IP:127.0.0.1"
leaf nas1 ca nas1 "DNS:nas1.example.net"
leaf nas9 ca nas9 "DNS:nas9.example.net"
leaf nas2 ca nas2 "DNS:other.example.org,DNS:nas2.example.net"
leaf stranger otherca nas1 "DNS:nas1.example.net"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -keyout poser.key -out poser.pem -subj "/CN=Korvalis Test CA" \
  -addext "subjectAltName=DNS:nas1.example.net" 2>/dev/null
chmod 600 ./*.key
)";

bool Have(const char* program) {
    return access(program, X_OK) == 0;
}

// Gives the script's exit status, or -1 when bash could not be started. The directory matters
// because the certificate script writes its files under relative names.
int RunScript(const std::string& script, const std::string& directory) {
    ChildProcess p;
    ChildProcess::Options o;
    o.argv = {"/bin/bash", "-c", script};
    o.directory = directory;
    if (!p.Start(o)) return -1;
    return p.Wait(30000);
}

// Certificates are made once for the suite and shared through certs_, while every test gets a
// configuration directory of its own, so a test may rewrite outdef.dat or radsec.dat without
// touching the next one.
class RadsecTest : public ::testing::Test {
  protected:
    // Failure is not reported here: a missing openssl or a failed script leaves certs_ empty, and
    // SetUp turns that into a skip. The derived fixture inherits this function, so googletest runs
    // it again for that suite and certs_ then names a new directory.
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/korvalis-radsec-ca-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        certs_ = tmpl;
        if (!Have("/usr/bin/openssl") || RunScript(kMakeCertificates, certs_) != 0) certs_.clear();
    }
    // The error_code form of remove_all keeps a failed removal from throwing out of the teardown.
    static void TearDownTestSuite() {
        std::error_code ec;
        if (!certs_.empty()) fs::remove_all(certs_, ec);
    }

    void SetUp() override {
        if (certs_.empty()) GTEST_SKIP() << "openssl could not make the test certificates";
        char tmpl[] = "/tmp/korvalis-radsec-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        // The collector runs in this subdirectory and not in home_ itself, so the relative
        // certificate names in outdef.dat would not be found if they were resolved against the
        // working directory. It also keeps the day files apart from the configuration.
        work_ = home_ / "work";
        fs::create_directories(work_);
        fs::create_directories(home_ / "tls");
        for (const char* f : {"ca.pem", "server.pem", "server.key"})
            fs::copy_file(Cert(f), home_ / "tls" / f);
        WriteFile(home_ / "acctdict.dat", kDictionary);
        WriteFile(home_ / "outdef.dat", kOutdef);
        WriteFile(home_ / "clients.dat", std::string("127.0.0.1 ") + kSecret + "\n");
        // The file holds a shared secret, so whatever access the umask left to group and others is
        // taken away.
        fs::permissions(home_ / "clients.dat", fs::perms::owner_read | fs::perms::owner_write);
        WriteFile(home_ / "radsec.dat", "# the test's access server\nnas1.example.net\n");
        // The port has to be known before the collector starts, as it is passed on its command
        // line; 0 means that none was found.
        udpPort_ = FreeUdpPort();
        ASSERT_NE(udpPort_, 0);
    }
    // home_ is still empty when SetUp skipped. The child processes are locals of the test bodies,
    // so they are destroyed before their directory is removed here.
    void TearDown() override {
        std::error_code ec;
        if (!home_.empty()) fs::remove_all(home_, ec);
    }

    static std::string Cert(const std::string& name) { return certs_ + "/" + name; }

    // Returns as soon as the process is started, without waiting for it to be ready, so the tests
    // of a failing start can use it directly. TZ is set so that times do not depend on the
    // machine's zone.
    bool StartCollector(ChildProcess& p, std::vector<std::string> args) {
        ChildProcess::Options o;
        o.argv = {KORVALIS_PROGRAM, "-p" + std::to_string(udpPort_)};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env = {{"KORVALIS_HOME", home_.string()}, {"TZ", "UTC"}};
        o.directory = work_.string();
        return p.Start(o);
    }
    // Started with a RadSec listener on a port the system chooses; true once
    // its trace names that port. Mode "": headless, the trace on standard error.
    bool StartListening(ChildProcess& p, const std::string& mode = "-v") {
        std::vector<std::string> args = {"--radsec-listen=127.0.0.1:0"};
        if (!mode.empty()) args.push_back(mode);
        if (!StartCollector(p, args)) return false;
        const char* listening = "RadSec listening on 127.0.0.1:";
        if (!(mode.empty() ? p.WaitForError(listening, kStartMs)
                           : p.WaitForOutput(listening, kStartMs)))
            return false;
        std::smatch m;
        // The text is kept in a named variable because the match results point into it; they would
        // dangle after a temporary string.
        const std::string out = mode.empty() ? p.Err() : p.Out();
        if (!std::regex_search(out, m, std::regex("RadSec listening on 127\\.0\\.0\\.1:(\\d+)")))
            return false;
        tlsPort_ = std::stoi(m[1]);
        return true;
    }

    // radsecproxy taking radclient's datagrams on its own UDP port and
    // forwarding them over TLS with the client certificate `client`.
    bool StartProxy(ChildProcess& p, const std::string& client) {
        // Call this after StartListening, whose tlsPort_ goes into the proxy's configuration, and
        // before sending with radclient, which reads the proxyPort_ set here.
        proxyPort_ = FreeUdpPort();
        // The client's name is part of the file name, so proxies for different certificates in one
        // test share neither a configuration nor a pid file.
        const std::string conf = (home_ / ("radsecproxy-" + client + ".conf")).string();
        std::ostringstream c;
        // The two legs have different secrets: kSecret towards radclient, "radsec" towards the
        // collector. The realm * block sends accounting for any user name to the collector, so the
        // names made by Record need no realm.
        c << "ListenUDP 127.0.0.1:" << proxyPort_ << "\n"
          << "LogLevel 3\n"
          << "tls default {\n"
          << "  CACertificateFile " << Cert("ca.pem") << "\n"
          << "  CertificateFile " << Cert(client + ".pem") << "\n"
          << "  CertificateKeyFile " << Cert(client + ".key") << "\n"
          << "}\n"
          << "client radclient {\n  host 127.0.0.1\n  type udp\n  secret " << kSecret << "\n}\n"
          << "server korvalis {\n  host 127.0.0.1\n  port " << tlsPort_
          << "\n  type tls\n  secret radsec\n}\n"
          << "realm * {\n  server korvalis\n  accountingServer korvalis\n}\n";
        WriteFile(conf, c.str());
        ChildProcess::Options o;
        // With -f the proxy stays in the foreground, so the process started here is the proxy
        // itself and can be stopped by its pid.
        o.argv = {"/usr/sbin/radsecproxy", "-f", "-c", conf, "-i", conf + ".pid"};
        if (!p.Start(o)) return false;
        // The log is expected on standard error. Standard output is looked at only when that wait
        // has failed, and then briefly, since the long limit has been spent by that time.
        return p.WaitForError("listening for udp on 127.0.0.1:" + std::to_string(proxyPort_),
                              kStartMs) ||
               p.WaitForOutput("listening for udp on", 100);
    }

    // radclient's exit status for `records` (attribute lists, one a request)
    // sent to the proxy, `parallel` at a time.
    int SendWithRadclient(const std::vector<std::string>& records, int parallel = 1,
                          int timeoutSeconds = 3) {
        // The result is -1 when radclient could not be started. Zero means that the requests were
        // answered, which is how the tests learn that a reply came all the way back. The
        // two-minute limit leaves room for the run of ten thousand.
        ChildProcess radclient;
        if (!StartRadclient(radclient, records, parallel, timeoutSeconds)) return -1;
        return radclient.Wait(120000);
    }
    bool StartRadclient(ChildProcess& radclient, const std::vector<std::string>& records,
                        int parallel = 1, int timeoutSeconds = 3) {
        // radclient takes a blank line as the end of a request. Record ends without a newline, so
        // the first of the two added here closes its last attribute and the second makes the blank
        // line. The file has one fixed name, so a later call overwrites the requests of an earlier
        // one.
        std::string input;
        for (const std::string& r : records) input += r + "\n\n";
        const std::string file = (home_ / "requests.txt").string();
        WriteFile(file, input);
        ChildProcess::Options o;
        // The word acct makes radclient send Accounting-Requests, and the address is the proxy's,
        // so nothing reaches the collector's own UDP port from here.
        o.argv = {"/usr/bin/radclient",
                  "-q",
                  "-t",
                  std::to_string(timeoutSeconds),
                  "-r",
                  "2",
                  "-p",
                  std::to_string(parallel),
                  "-f",
                  file,
                  "127.0.0.1:" + std::to_string(proxyPort_),
                  "acct",
                  kSecret};
        return radclient.Start(o);
    }

    // Record("s-1", "Start") has the user name user-s-1 and the session s-1, which come out in a
    // day file as "\tuser-s-1\ts-1\tStart". The status has to be a name that radclient's own
    // dictionary knows.
    static std::string Record(const std::string& session, const char* status) {
        return "User-Name = \"user-" + session + "\"\nAcct-Status-Type = " + status +
               "\nAcct-Session-Id = \"" + session + "\"";
    }

    // The day files' lines.
    std::vector<std::string> DayLines() {
        // Lines keep their order within one file, but the directory gives the files in no set
        // order. getline removes the newline and leaves a carriage return at the end of the line.
        std::vector<std::string> lines;
        for (const auto& entry : fs::directory_iterator(work_)) {
            if (entry.path().extension() != ".rad") continue;
            std::istringstream in(ReadFile(entry.path()));
            for (std::string line; std::getline(in, line);) lines.push_back(line);
        }
        return lines;
    }

    // The search goes on one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    static std::string certs_;
    fs::path home_, work_;
    // Zero until known: udpPort_ is set by SetUp, tlsPort_ by StartListening from the trace, and
    // proxyPort_ by StartProxy.
    int udpPort_ = 0, tlsPort_ = 0, proxyPort_ = 0;
};

std::string RadsecTest::certs_;

// Only the tests that run these two programs ask for them; those that use TlsClient or UdpClient
// run without them.
bool HavePeers() {
    return Have("/usr/sbin/radsecproxy") && Have("/usr/bin/radclient");
}

// Each send returns after radclient has its answer, so the three requests arrive in order. The day
// file is read without any wait, which holds only while a record is in the file before its request
// is answered.
TEST_F(RadsecTest, RadclientThroughRadsecproxyIsRecordedAndAnswered) {
    if (!HavePeers()) GTEST_SKIP() << "radsecproxy or radclient is not installed";
    ChildProcess collector, proxy;
    ASSERT_TRUE(StartListening(collector)) << collector.Out() << collector.Err();
    ASSERT_TRUE(StartProxy(proxy, "nas1")) << proxy.Out() << proxy.Err();

    EXPECT_EQ(SendWithRadclient({Record("s-1", "Start")}), 0) << collector.Out();
    EXPECT_EQ(SendWithRadclient({Record("s-1", "Interim-Update")}), 0);
    EXPECT_EQ(SendWithRadclient({Record("s-1", "Stop")}), 0);

    std::vector<std::string> lines = DayLines();
    ASSERT_EQ(lines.size(), 3u) << collector.Out();
    // The search starts at the tab after the Server_Time column, so the time, which changes from
    // run to run, is not compared.
    EXPECT_NE(lines[0].find("\tuser-s-1\ts-1\tStart"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\tuser-s-1\ts-1\tInterim-Update"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\tuser-s-1\ts-1\tStop"), std::string::npos) << lines[2];
    EXPECT_TRUE(collector.WaitForOutput("(nas1.example.net) opened, TLS1.3", 1000))
        << collector.Out();
    // One opening for three runs of radclient shows that the proxy kept its connection and that
    // the collector did not end it between requests.
    EXPECT_EQ(Count(collector.Out(), " opened, "), 1u);

    collector.Signal(SIGTERM);
    EXPECT_EQ(collector.Wait(kStartMs), 0);
}

// The two clients fail at different stages. The stranger's certificate comes from another CA and
// ends the handshake; that of nas9 verifies, and it is its name that is then looked up in
// radsec.dat and not found.
TEST_F(RadsecTest, ClientsWithoutAnAdmittedCertificateAreDroppedUnrecorded) {
    if (!HavePeers()) GTEST_SKIP() << "radsecproxy or radclient is not installed";
    const struct {
        const char* client;
        const char* line;
    } cases[] = {
        {"stranger", "failed in the TLS handshake: The certificate is NOT trusted."},
        {"nas9", "(nas9.example.net) refused: not in radsec.dat"},
    };
    ChildProcess collector;
    ASSERT_TRUE(StartListening(collector, "-w")) << collector.Out() << collector.Err();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        // Declared inside the loop, so the proxy of one case is gone before the next begins and
        // its attempts to reconnect cannot mix with the next client's.
        ChildProcess proxy;
        ASSERT_TRUE(StartProxy(proxy, c.client)) << proxy.Out() << proxy.Err();
        // The collector's line says the connection is refused, so nothing
        // can answer radclient after it; it is not waited for.
        ChildProcess radclient;
        ASSERT_TRUE(StartRadclient(radclient, {Record("refused", "Start")}));
        EXPECT_TRUE(collector.WaitForOutput(c.line, 5000)) << collector.Out();
    }
    EXPECT_EQ(collector.Out().find("Accounting Event"), std::string::npos);
    EXPECT_TRUE(DayLines().empty());
}

// A complete request is followed by something that cannot be completed. The request has to be
// recorded and answered all the same, and the rest must leave no record.
TEST_F(RadsecTest, StreamsCutOrUnframeableEndWithoutTheUnfinishedRequest) {
    // A RADIUS header takes 20 octets and this session attribute 7, so the packet has at least 27.
    // Its first 25 octets therefore hold a whole header with a valid Length and stop among the
    // attributes. In the other case the Length octets 0x10 0x01 make 4097, one more than a RADIUS
    // packet may have.
    const std::vector<uint8_t> second = AccountingRequest(2, {{44, "cut-2"}}, "radsec");
    const struct {
        const char* name;
        std::vector<uint8_t> tail;
        bool cut;
        const char* line;
    } cases[] = {
        {"cut inside a packet", std::vector<uint8_t>(second.begin(), second.begin() + 25), true,
         "(nas1.example.net) cut in the middle of a packet"},
        {"Length above 4096",
         {4, 2, 0x10, 0x01},
         false,
         "(nas1.example.net) closed: invalid packet length 4097"},
    };
    ChildProcess collector;
    ASSERT_TRUE(StartListening(collector, "-w")) << collector.Out() << collector.Err();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsClient client;
        ASSERT_TRUE(client.Connect(tlsPort_, Cert("ca.pem"), Cert("nas1.pem"), Cert("nas1.key")))
            << client.Error();
        // Another Identifier each time: the same request again would be a copy.
        const std::vector<uint8_t> first =
            AccountingRequest(c.cut ? 1 : 3, {{44, "cut-1"}}, "radsec");
        // Request and tail go out in a single send, so the listener may find the bad part in the
        // same read as the good request and must still deal with the request first.
        std::vector<uint8_t> stream = first;
        stream.insert(stream.end(), c.tail.begin(), c.tail.end());
        ASSERT_TRUE(client.Send(stream));
        std::vector<uint8_t> reply;
        // An Accounting-Response without attributes is just the 20-octet header.
        ASSERT_TRUE(client.Receive(reply, 20));
        EXPECT_EQ(reply, ExpectedReply(first, "radsec"));
        // In the cut case the client has to break off, since the collector can only wait for the
        // missing octets. With an impossible Length the collector has to close by itself, and the
        // client just waits for that.
        if (c.cut)
            client.Cut();
        else
            EXPECT_TRUE(client.WaitForEnd());
        EXPECT_TRUE(collector.WaitForOutput(c.line, 5000)) << collector.Out();
    }
    // One line for each case, both of the complete request; a line with cut-2 would mean that the
    // unfinished packet was recorded.
    std::vector<std::string> lines = DayLines();
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) EXPECT_NE(line.find("\tcut-1\t"), std::string::npos);
}

TEST_F(RadsecTest, TenThousandRequestsOverOneConnection) {
    if (!HavePeers()) GTEST_SKIP() << "radsecproxy or radclient is not installed";
    ChildProcess collector, proxy;
    ASSERT_TRUE(StartListening(collector)) << collector.Out() << collector.Err();
    ASSERT_TRUE(StartProxy(proxy, "nas1")) << proxy.Out() << proxy.Err();

    constexpr int kRequests = 10000;
    std::vector<std::string> records;
    for (int i = 0; i < kRequests; ++i) records.push_back(Record("n-" + std::to_string(i), "Stop"));
    // An Identifier is one octet, so a connection can have 256 requests open at a time; 64 in
    // parallel stays well below that. Over ten thousand requests the numbers come round about 39
    // times, so a reused Identifier must not be mistaken for a copy.
    EXPECT_EQ(SendWithRadclient(records, 64, 10), 0);

    std::vector<std::string> lines = DayLines();
    EXPECT_EQ(lines.size(), static_cast<size_t>(kRequests));
    // The line count alone would miss a loss made up by a duplicate: with n-5 written twice and
    // n-6 lost there are still 10000 lines, but only 9999 entries are marked. Both checks together
    // prove that each request was recorded once.
    std::vector<bool> seen(kRequests, false);
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_search(line, m, std::regex("\tn-(\\d+)\t"))) seen[std::stoi(m[1])] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kRequests);
    EXPECT_EQ(Count(collector.Out(), " opened, "), 1u);
}

// A start that fails for its configuration ends with status 1, and a bad command line with status
// 2. In the cases that add a setting, the added line follows the original one, and the expected
// message names the added file, so the later line has to win.
TEST_F(RadsecTest, StartupFailsWithTheReasonWhenRadsecCannotStart) {
    const struct {
        const char* name;
        std::string drop;  // a line of the test's outdef.dat left out
        std::string add;   // a line added
        bool removeRadsecDat;
        std::string message;
    } cases[] = {
        {"no key setting", "RADSEC_KEY tls/server.key\n", "", false,
         "RADSEC_CA, RADSEC_CERT and RADSEC_KEY must be set in outdef.dat"},
        {"key of another certificate", "", "RADSEC_KEY " + Cert("nas1.key") + "\n", false,
         "tls/server.pem or " + Cert("nas1.key") + ": "},
        {"CA file missing", "", "RADSEC_CA nothing.pem\n", false, "nothing.pem: "},
        {"no radsec.dat", "", "", true, "no client in " + home_.string() + "/radsec.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string outdef = kOutdef;
        // The text to drop must stand in kOutdef exactly, newline included. If it did not, find
        // would give npos and erase would throw.
        if (!c.drop.empty()) outdef.erase(outdef.find(c.drop), c.drop.size());
        WriteFile(home_ / "outdef.dat", outdef + c.add);
        // The file is not put back, so this has to stay the last case. The outdef.dat changes do
        // not add up in this way, as that file is written afresh each time.
        if (c.removeRadsecDat) fs::remove(home_ / "radsec.dat");
        ChildProcess collector;
        ASSERT_TRUE(StartCollector(collector, {"--radsec-listen=127.0.0.1:0"}));
        EXPECT_EQ(collector.Wait(kStartMs), 1);
        // The message is the last line; the trace copy before it says why too.
        const std::string err = collector.Err();
        // The search starts before the final newline to find the one that ends the previous line.
        // In "a\nb\n" it starts at index 2, finds index 1 and leaves "b\n". The size check keeps
        // the subtraction from wrapping round on an empty text.
        const size_t cut = err.size() < 2 ? std::string::npos : err.rfind('\n', err.size() - 2);
        const std::string last = cut == std::string::npos ? err : err.substr(cut + 1);
        // rfind with position 0 can only match at the very start, so this tests for a prefix.
        EXPECT_EQ(last.rfind("Korvalis: Unable to start RadSec: ", 0), 0u) << err;
        EXPECT_NE(last.find(c.message), std::string::npos) << err;
    }

    ChildProcess usage;
    // The port is above 65535, so the address is already rejected as an argument and the missing
    // radsec.dat plays no part.
    ASSERT_TRUE(StartCollector(usage, {"--radsec-listen=127.0.0.1:99999"}));
    EXPECT_EQ(usage.Wait(kStartMs), 2);
    EXPECT_EQ(usage.Err(),
              "korvalis: --radsec-listen: invalid address: 127.0.0.1:99999 "
              "(see korvalis --help)\n");
}

TEST_F(RadsecTest, KeyOpenToOthersIsWarnedAbout) {
    using fs::perms;
    const perms owner = perms::owner_read | perms::owner_write;
    const std::string key = (home_ / "tls/server.key").string();
    const struct {
        perms mode;
        std::vector<std::string> lines;
    } cases[] = {
        {owner, {}},
        {owner | perms::group_read, {}},  // the test's own group, as korvalis for the service
        {owner | perms::others_read, {"warning: " + key + " is readable by other users"}},
        {owner | perms::group_write, {"warning: " + key + " is writable by other users"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        fs::permissions(key, c.mode);
        ChildProcess collector;
        ASSERT_TRUE(StartListening(collector, "-w")) << collector.Out() << collector.Err();
        std::vector<std::string> warnings;
        // The output is read once, right after the listening line has been seen, so a warning has
        // to be written before that line. The whole list is compared, so a second warning about
        // the same key would fail the test as well.
        for (const std::string& line : collector.OutLines())
            if (line.find(key) != std::string::npos) warnings.push_back(line);
        EXPECT_EQ(warnings, c.lines) << collector.Out();
    }
}

// Client_Address and Client_Name: the sender's address for UDP and RadSec,
// and the certificate name that radsec.dat admitted, not the first one the
// certificate has; nothing for UDP.
TEST_F(RadsecTest, SenderColumnsNameTheAddressAndTheAdmittedCertificateName) {
    WriteFile(home_ / "acctdict.dat", std::string(kDictionary) +
                                          "ATTRIB_KEP Client_Address 1002 string\n"
                                          "ATTRIB_KEP Client_Name 1003 string\n");
    // The FILE section is the last thing in kOutdef, so the two names appended here become its
    // last columns.
    WriteFile(home_ / "outdef.dat", std::string(kOutdef) + "Client_Address\nClient_Name\n");
    // The certificate of nas2 has other.example.org first, which neither line admits, and
    // nas2.example.net second, which the wildcard admits. The column must then show the
    // certificate's name and not the pattern.
    WriteFile(home_ / "radsec.dat", "nas1.example.net\n*.example.net\n");
    ChildProcess collector;
    ASSERT_TRUE(StartListening(collector, "-w")) << collector.Out() << collector.Err();
    const struct {
        const char* client;  // null: UDP
        const char* session;
        const char* columns;
    } cases[] = {
        {"nas1", "who-1", "who-1\tStart\t127.0.0.1\tnas1.example.net"},
        {"nas2", "who-2", "who-2\tStart\t127.0.0.1\tnas2.example.net"},
        {nullptr, "who-3", "who-3\tStart\t127.0.0.1\t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session);
        const std::vector<RadiusAttr> attrs = {{1, "u"}, {44, c.session}, IntegerAttr(40, 1)};
        std::vector<uint8_t> reply;
        if (c.client != nullptr) {
            const std::vector<uint8_t> request = AccountingRequest(1, attrs, "radsec");
            TlsClient client;
            ASSERT_TRUE(client.Connect(tlsPort_, Cert("ca.pem"),
                                       Cert(std::string(c.client) + ".pem"),
                                       Cert(std::string(c.client) + ".key")))
                << client.Error();
            ASSERT_TRUE(client.Send(request));
            ASSERT_TRUE(client.Receive(reply, 20)) << collector.Out();
            EXPECT_EQ(reply, ExpectedReply(request, "radsec"));
        } else {
            const std::vector<uint8_t> request = AccountingRequest(1, attrs, kSecret);
            UdpClient client;
            ASSERT_TRUE(client.Send(udpPort_, request));
            ASSERT_TRUE(client.Receive(reply, kStartMs)) << collector.Out();
            EXPECT_EQ(reply, ExpectedReply(request, kSecret));
        }
        std::string found;
        for (const std::string& line : DayLines())
            if (line.find(std::string("\tu\t") + c.session + "\t") != std::string::npos)
                found = line.substr(line.find("\tu\t") + 3);
        EXPECT_EQ(found, std::string(c.columns) + "\r") << collector.Out();
    }
}

// Of the three sends, the first is recorded, the second is a copy and is answered without a new
// record, and the third belongs to another client and is recorded. That makes two lines and three
// equal replies.
TEST_F(RadsecTest, ARequestSentAgainOnANewConnectionIsRecordedOnce) {
    WriteFile(home_ / "radsec.dat", "nas1.example.net\nnas9.example.net\n");
    ChildProcess collector;
    ASSERT_TRUE(StartListening(collector, "-w")) << collector.Out() << collector.Err();
    const std::vector<uint8_t> request =
        AccountingRequest(9, {{1, "again"}, {44, "again-1"}, IntegerAttr(40, 1)}, "radsec");
    // The same octets from another radsec.dat line are another client's request.
    for (const char* client : {"nas1", "nas1", "nas9"}) {
        SCOPED_TRACE(client);
        TlsClient c;
        ASSERT_TRUE(c.Connect(tlsPort_, Cert("ca.pem"), Cert(std::string(client) + ".pem"),
                              Cert(std::string(client) + ".key")))
            << c.Error();
        ASSERT_TRUE(c.Send(request));
        std::vector<uint8_t> reply;
        ASSERT_TRUE(c.Receive(reply, 20)) << collector.Out();
        EXPECT_EQ(reply, ExpectedReply(request, "radsec"));
        // Ending the connection here makes the next round arrive on a new one, so a copy has to be
        // recognised by the client and not by the connection.
        c.Cut();
    }
    const std::vector<std::string> lines = DayLines();
    EXPECT_EQ(lines.size(), 2u) << collector.Out();
}

// An admitted client that sends warning alerts instead of requests loses its
// connection, and UDP requests are answered meanwhile. TLS 1.3 takes the
// alert for a fatal one; TLS 1.2 leaves it to the server.
TEST_F(RadsecTest, WarningAlertsCloseTheConnectionWhileUdpIsAnswered) {
    ChildProcess collector;
    ASSERT_TRUE(StartListening(collector, "-w")) << collector.Out() << collector.Err();
    UdpClient udp;
    ASSERT_TRUE(udp.Ok());
    TlsClient flooder;
    flooder.SetPriority("NORMAL:-VERS-ALL:+VERS-TLS1.2");
    ASSERT_TRUE(flooder.Connect(tlsPort_, Cert("ca.pem"), Cert("nas1.pem"), Cert("nas1.key")))
        << flooder.Error();
    constexpr int kBurst = 2000, kBursts = 50;
    int bursts = 0;
    // Every round sends a burst and then needs a UDP answer, so the collector has to serve UDP
    // with the alerts still coming in. A short burst means that the connection is gone; that round
    // is finished and counted, then the loop ends. At most 50 rounds run, so the number fits in
    // the Identifier and no request is a copy of another.
    for (bool open = true; open && bursts < kBursts; ++bursts) {
        open = flooder.SendWarningAlerts(kBurst) == kBurst;
        const uint8_t id = static_cast<uint8_t>(bursts);
        const std::vector<uint8_t> request =
            AccountingRequest(id, {{44, "udp-" + std::to_string(id)}}, kSecret);
        ASSERT_TRUE(udp.Send(udpPort_, request));
        std::vector<uint8_t> reply;
        ASSERT_TRUE(udp.Receive(reply, 5000)) << "request " << static_cast<int>(id);
        EXPECT_EQ(reply, ExpectedReply(request, kSecret));
    }
    EXPECT_LT(bursts, kBursts) << "the flooder was never closed";
    EXPECT_TRUE(collector.WaitForOutput(
        "(nas1.example.net) failed: TLS warning alert: User canceled", 5000))
        << collector.Out();
}

// Alerts with a description TLS does not know, from an admitted client:
// the connection ends with the alert's number, and the collector goes on.
TEST_F(RadsecTest, AnAlertOfAnUnknownKindClosesOnlyItsConnection) {
    // In TLS, level 1 is a warning and level 2 is fatal. The two take different ways through the
    // server, and 255 has no name in either, so the trace has to fall back to the number.
    const struct {
        int level;
        const char* line;
    } cases[] = {
        {1, "(nas1.example.net) failed: TLS warning alert: alert 255"},
        {2, "(nas1.example.net) failed: A TLS fatal alert has been received.: alert 255"},
    };
    ChildProcess collector;
    ASSERT_TRUE(StartListening(collector, "-w")) << collector.Out() << collector.Err();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        TlsClient client;
        client.SetPriority("NORMAL:-VERS-ALL:+VERS-TLS1.2");
        ASSERT_TRUE(client.Connect(tlsPort_, Cert("ca.pem"), Cert("nas1.pem"), Cert("nas1.key")))
            << client.Error() << collector.Err();
        ASSERT_TRUE(client.SendAlert(c.level, 255));
        EXPECT_TRUE(client.WaitForEnd());
        EXPECT_TRUE(collector.WaitForOutput(c.line, 5000)) << collector.Out();
    }
    // A new connection that is served after both alerts shows that the process and its listener
    // are still working.
    TlsClient next;
    ASSERT_TRUE(next.Connect(tlsPort_, Cert("ca.pem"), Cert("nas1.pem"), Cert("nas1.key")))
        << next.Error() << collector.Err();
    const std::vector<uint8_t> request = AccountingRequest(3, {{44, "after"}}, "radsec");
    ASSERT_TRUE(next.Send(request));
    std::vector<uint8_t> reply;
    ASSERT_TRUE(next.Receive(reply, 20));
    EXPECT_EQ(reply, ExpectedReply(request, "radsec"));
}

// Headless, as under the service: one line with the address and the reason,
// and not the name of a certificate that did not verify.
TEST_F(RadsecTest, AFailedHandshakeIsOneLineWithoutTheUnverifiedName) {
    ChildProcess collector;
    ASSERT_TRUE(StartListening(collector, "")) << collector.Out() << collector.Err();
    {
        TlsClient poser;
        // Neither result is a failure here. In TLS 1.3 the client finishes its side before the
        // server has judged the certificate, so Connect may succeed and the refusal shows only
        // afterwards; the request sent then must not be recorded.
        if (poser.Connect(tlsPort_, Cert("ca.pem"), Cert("poser.pem"), Cert("poser.key"))) {
            poser.Send(AccountingRequest(1, {{44, "poser"}}, "radsec"));
            poser.WaitForEnd();
        }
    }
    ASSERT_TRUE(collector.WaitForError("failed in the TLS handshake", 5000)) << collector.Err();
    // Ending the collector first makes its error output complete, so a second line about the
    // connection could not be missed.
    collector.Signal(SIGTERM);
    EXPECT_EQ(collector.Wait(kStartMs), 0);
    std::vector<std::string> lines;
    std::istringstream err(collector.Err());
    for (std::string line; std::getline(err, line);)
        if (line.find("RadSec connection") != std::string::npos) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << collector.Err();
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("RadSec connection from 127\\.0\\.0\\.1:\\d+ failed in the TLS "
                             "handshake: The certificate is NOT trusted\\..*")))
        << lines[0];
    // A name in a certificate that did not verify can be claimed by anyone, so printing it would
    // point the operator at the wrong client.
    EXPECT_EQ(collector.Err().find("nas1.example.net"), std::string::npos) << collector.Err();
    EXPECT_TRUE(DayLines().empty());
}

// The listener of this process on the GnuTLS server, its clock the fake one.
class RadsecHandshakeLimitTest : public RadsecTest {
  protected:
    // A skip or a failed assertion in the base SetUp returns only from that function, so it has to
    // be checked for here before anything is built. The clock is set before the listener exists,
    // so the listener's times all start from 1000000.
    void SetUp() override {
        RadsecTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        world_ = std::make_unique<logtest::LoggingWorld>();
        world_->AddTable("FILE GENERIC_RADIUS", {{logtest::kUserName, nullptr}});
        world_->StartLogger();
        world_->StartCollector();
        world_->sys.clock.Set(1000000);
        std::string error;
        tls_ = MakeGnuTlsServer({Cert("ca.pem"), Cert("server.pem"), Cert("server.key")}, error);
        ASSERT_TRUE(tls_) << error;
        peers_.Add("nas1.example.net");
        CRadsecOptions options;
        CNetAddress::Parse("127.0.0.1", options.address);
        // Far fewer than the 32 unfinished handshakes the test expects to be kept, so it also
        // shows that connections still in the handshake are not held to this limit.
        options.maxConnections = 3;
        listener_ = std::make_unique<CRadsecListener>(
            world_->loop, *tls_, peers_, *world_->collector, world_->sys.clock, options);
        ASSERT_EQ(listener_->Open(), 0);
    }
    // The listener holds references to the loop, the collector and the clock inside world_, so it
    // has to go first.
    void TearDown() override {
        for (int fd : silent_) close(fd);
        listener_.reset();
        world_.reset();
        RadsecTest::TearDown();
    }

    // A TCP connection from `host` (of 127.0.0.0/8) that sends nothing.
    void ConnectSilently(const char* host) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from = {}, to = {};
        from.sin_family = to.sin_family = AF_INET;
        inet_pton(AF_INET, host, &from.sin_addr);
        to.sin_port = htons(listener_->Port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << host;
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << host;
        fcntl(fd, F_SETFL, O_NONBLOCK);
        silent_.push_back(fd);
    }
    // How many of the silent connections the listener ended.
    int SilentEnded() const {
        // A result of 0 is an orderly close, and an error other than EAGAIN, such as a reset, also
        // counts as ended; EAGAIN means still open. Octets sent before the close are read one at a
        // call and not counted. An ended socket is counted again in later calls, so the result is
        // always the total.
        int ended = 0;
        for (int fd : silent_) {
            char c;
            const ssize_t n = recv(fd, &c, 1, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN)) ++ended;
        }
        return ended;
    }
    template <typename Pred>
    bool RunUntil(Pred done) {
        // The listener has no thread of its own and makes progress only in these passes. The
        // number of passes is bounded, so a condition that never comes true fails the test instead
        // of hanging it.
        for (int i = 0; i < 2000 && !done(); ++i) world_->loop.RunOnePass(5);
        return done();
    }
    bool Traced(const std::string& text) const {
        return world_->trace.Text().find(text) != std::string::npos;
    }

    std::unique_ptr<logtest::LoggingWorld> world_;
    std::unique_ptr<CTlsServer> tls_;
    CCounterSet counters_;  // of the peers; the collector counts nothing
    // counters_ is declared above because members are built in that order and peers_ takes it when
    // it is built.
    CRadsecPeers peers_{counters_};
    std::unique_ptr<CRadsecListener> listener_;
    std::vector<int> silent_;
};

TEST_F(RadsecHandshakeLimitTest, SilentConnectionsDoNotKeepACertifiedClientOut) {
    // The limits as docs/radsec.md and korvalis(8) give them.
    constexpr int kPerHost = 4, kHandshakes = 32, kSeconds = 10;
    // 32 / 4 + 2 gives 10 hosts, and with 5 connections from each there are 50 in all.
    constexpr int kHosts = kHandshakes / kPerHost + 2;
    // One more from each host than it may have in the handshake, and more
    // hosts than the handshakes there may be in all.
    for (int host = 0; host < kHosts; ++host)
        for (int i = 0; i <= kPerHost; ++i)
            ConnectSilently(("127.0.1." + std::to_string(host + 1)).c_str());
    // An assertion that fails in ConnectSilently returns only from there, so the test has to stop
    // itself.
    ASSERT_FALSE(HasFatalFailure());
    const int kept = kHandshakes;
    const int silent = static_cast<int>(silent_.size());
    // The fifth connection of each of the 10 hosts is refused, which leaves 40. Of these, 8 are
    // given up for newer ones to stay within 32. So 10 + 8 = 18 have ended, which is 50 - 32.
    ASSERT_TRUE(RunUntil([&] { return SilentEnded() == silent - kept; })) << world_->trace.Text();
    EXPECT_EQ(listener_->Connections(), kept);
    EXPECT_TRUE(Traced("refused: 4 unfinished handshakes from this address"));
    EXPECT_TRUE(
        Traced("failed in the TLS handshake: given up for a newer connection, 32 "
               "unfinished"));

    // The client, in a thread of its own as its calls block; it stays
    // connected until told.
    const std::vector<uint8_t> request =
        AccountingRequest(5, {{1, "in"}, IntegerAttr(40, 1)}, "radsec");
    std::vector<uint8_t> reply;
    // The thread writes reply and error before it sets done, and the test reads them after seeing
    // done, so they need no lock. release keeps the TlsClient alive, as its end would close the
    // connection that is still to be counted.
    std::atomic<bool> answered{false}, done{false}, release{false};
    std::string error;
    // From here to the join the checks must not return early: destroying a thread that has not
    // been joined ends the whole program. That is why they are EXPECT and not ASSERT.
    std::thread client([&] {
        TlsClient c;
        if (c.Connect(listener_->Port(), Cert("ca.pem"), Cert("nas1.pem"), Cert("nas1.key")) &&
            c.Send(request) && c.Receive(reply, 20))
            answered = true;
        error = c.Error();
        done = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // The handshake and the reply need the loop, so this thread runs it while the other one blocks
    // in its calls.
    RunUntil([&] { return done.load(); });
    EXPECT_TRUE(answered) << error << world_->trace.Text();
    EXPECT_EQ(reply, ExpectedReply(request, "radsec"));
    EXPECT_EQ(listener_->Admitted(), 1);

    // The rest of the silent ones go when their time is up; the client stays.
    world_->sys.clock.Advance(kSeconds - 1);
    listener_->CloseIdle();
    EXPECT_EQ(listener_->Connections(), kept);
    world_->sys.clock.Advance(1);
    listener_->CloseIdle();
    EXPECT_EQ(listener_->Connections(), 1);
    EXPECT_EQ(listener_->Admitted(), 1);
    EXPECT_EQ(SilentEnded(), silent);
    EXPECT_TRUE(Traced("failed in the TLS handshake: not finished within 10 seconds"));
    release = true;
    client.join();
}

}  // namespace
