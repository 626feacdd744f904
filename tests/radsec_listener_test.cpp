// The RadSec listener on loopback TCP, with a stand-in for TLS that passes
// the octets through unchanged and lets each test choose the handshake's
// outcome and the client's certificate.
#include "net/radsec_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/net_address.h"
#include "common/trace.h"
#include "logging/acct_event.h"
#include "logging/logger.h"
#include "outdef/table_def.h"
#include "platform/event_loop.h"
#include "platform/tls_channel.h"
#include "radius/counters.h"
#include "radius/duplicate_cache.h"
#include "radius/intake.h"
#include "radius/radsec_peers.h"
#include "support/logging_fixture.h"
#include "support/radius_client.h"
#include "support/test_world.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Like a TLS library, it takes more from the socket than a read asks for
// and keeps the rest, which the socket then no longer reports.
//
// Its handshake plays `steps` first: at kWantRead it takes one octet of the
// client's hello and waits for the socket while there is none; at
// kWantWrite it waits once for the socket and then sends one octet of its
// own hello, kServerHello. `calls` counts the Handshake calls.
constexpr uint8_t kServerHello = 'H';

class PlainChannel : public CTlsChannel {
  public:
    PlainChannel(int fd, const CTlsPeer& peer, std::string failure, int* emptyRecords,
                 std::vector<Status> steps = {}, int* calls = nullptr)
        : fd_(fd),
          peer_(peer),
          failure_(std::move(failure)),
          emptyRecords_(emptyRecords),
          steps_(std::move(steps)),
          calls_(calls) {}

    Status Handshake() override {
        if (calls_ != nullptr) ++*calls_;
        while (!steps_.empty()) {
            uint8_t octet = 0;
            if (steps_.front() == Status::kWantRead) {
                if (recv(fd_, &octet, 1, 0) != 1) return Status::kWantRead;
            } else {
                if (!waitedToWrite_) {
                    waitedToWrite_ = true;
                    return Status::kWantWrite;
                }
                octet = kServerHello;
                if (send(fd_, &octet, 1, MSG_NOSIGNAL) != 1) return Status::kFailed;
                waitedToWrite_ = false;
            }
            steps_.erase(steps_.begin());
        }
        return failure_.empty() ? Status::kOk : Status::kFailed;
    }
    Status Receive(uint8_t* buffer, size_t room, size_t& got) override {
        got = 0;
        if (*emptyRecords_ > 0) {
            --*emptyRecords_;
            return Status::kOk;
        }
        if (held_.empty()) {
            held_.resize(256 * 1024);
            ssize_t n = recv(fd_, held_.data(), held_.size(), 0);
            held_.resize(n > 0 ? static_cast<size_t>(n) : 0);
            if (n == 0) return Status::kClosed;
            if (n < 0) return errno == EAGAIN ? Status::kWantRead : Status::kFailed;
        }
        got = std::min(room, held_.size());
        std::memcpy(buffer, held_.data(), got);
        held_.erase(held_.begin(), held_.begin() + static_cast<long>(got));
        return Status::kOk;
    }
    bool HasBuffered() const override { return !held_.empty(); }
    Status Send(const uint8_t* data, size_t length, size_t& sent) override {
        ssize_t n = send(fd_, data, length, MSG_NOSIGNAL);
        sent = n > 0 ? static_cast<size_t>(n) : 0;
        if (n >= 0) return Status::kOk;
        return errno == EAGAIN ? Status::kWantWrite : Status::kFailed;
    }
    void Shutdown() override { shutdown(fd_, SHUT_WR); }
    void Refuse() override {}
    const CTlsPeer& Peer() const override { return peer_; }
    std::string ErrorText() const override { return failure_.empty() ? "reset" : failure_; }
    std::string Protocol() const override { return "PLAIN"; }

  private:
    int fd_;
    CTlsPeer peer_;
    std::string failure_;
    int* emptyRecords_;
    std::vector<Status> steps_;
    int* calls_;
    bool waitedToWrite_ = false;
    std::vector<uint8_t> held_;
};

class PlainServer : public CTlsServer {
  public:
    std::unique_ptr<CTlsChannel> NewChannel(int fd) override {
        if (socketQueues > 0) {
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &socketQueues, sizeof socketQueues);
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &socketQueues, sizeof socketQueues);
        }
        return std::make_unique<PlainChannel>(fd, peer, handshakeFailure, &emptyRecords,
                                              handshakeSteps, &handshakeCalls);
    }
    std::string ErrorText() const override { return ""; }

    CTlsPeer peer;                                    // the next clients' certificate
    std::string handshakeFailure;                     // "" = the handshake succeeds
    std::vector<CTlsChannel::Status> handshakeSteps;  // the next clients' handshakes play these
    int handshakeCalls = 0;
    int socketQueues = 0;  // > 0: the accepted sockets' queue sizes
    // Records without data (an ignored renegotiation, say) that the
    // channels read before anything else.
    int emptyRecords = 0;
};

// A blocking-free loopback TCP client.
class Client {
  public:
    // Small queues make a peer that does not read felt soon.
    explicit Client(uint16_t port, int queues = 0, const char* host = "127.0.0.1") {
        // The host must be a numeric address, as no name is looked up. Its family also chooses the
        // socket's, so "::1" gives an IPv6 client.
        CNetAddress to;
        CNetAddress::Parse(host, to);
        to.SetPort(port);
        fd_ = socket(to.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connecting, because the receive queue's size bears on the window that TCP
        // agrees on while the connection is set up.
        if (queues > 0) {
            setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &queues, sizeof queues);
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &queues, sizeof queues);
        }
        // The system completes the connection from the listening socket's backlog, so this
        // succeeds without a pass of the loop. Connected() therefore does not mean that the
        // listener has accepted the client; tests wait on Connections() for that.
        connected_ = connect(fd_, to.Sockaddr(), to.SockaddrLength()) == 0;
        // Only now non-blocking: before the connect, the call could return with the connection
        // still in progress and connected_ would be false. From here on, a blocking call would
        // hang the test, since client and listener share one thread.
        fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~Client() { close(fd_); }
    bool Connected() const { return connected_; }
    // Octets the socket took (all of them unless its queue is full).
    size_t Write(const Bytes& octets, size_t from = 0) {
        // A full queue and a failed send both give 0, so callers that repeat the write need a
        // bound of their own.
        ssize_t n = send(fd_, octets.data() + from, octets.size() - from, MSG_NOSIGNAL);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    // Reads what has arrived; false once the server ended the stream.
    bool Read() {
        uint8_t buffer[65536];
        for (;;) {
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                received.insert(received.end(), buffer, buffer + n);
                continue;
            }
            // A reset counts as an end just as an orderly close does. That matters where the
            // server closes with octets still unread, which TCP may report as a reset. Once set,
            // ended_ is not cleared.
            if (n == 0 || errno != EAGAIN) ended_ = true;
            return !ended_;
        }
    }
    bool Ended() const { return ended_; }
    // Half-closes the connection: the server sees the end of the requests while this client can
    // still read replies.
    void EndWrites() { shutdown(fd_, SHUT_WR); }

    Bytes received;

  private:
    int fd_ = -1;
    bool connected_ = false;
    bool ended_ = false;
};

class RadsecListenerTest : public ::testing::Test {
  protected:
    RadsecListenerTest() {
        world_.AddTable("FILE GENERIC_RADIUS", {{logtest::kUserName, nullptr}});
        world_.StartLogger();
        world_.StartCollector(nullptr, &counters_);
        world_.sys.clock.Set(1000000);
        peers_.Add("nas1.example.net");
        tls_.peer.dnsNames = {"nas1.example.net"};
        CNetAddress::Parse("127.0.0.1", options_.address);
        options_.maxConnections = 3;
    }

    void Listen() {
        listener_ = std::make_unique<CRadsecListener>(world_.loop, tls_, peers_, *world_.collector,
                                                      world_.sys.clock, options_);
        ASSERT_EQ(listener_->Open(), 0);
        port_ = listener_->Port();
        ASSERT_NE(port_, 0);
    }

    // Runs the loop (and the clients' reads) until `done` holds; bounded.
    template <typename Pred>
    bool RunUntil(Pred done, std::vector<Client*> clients = {}) {
        // The condition is checked before each pass, so one that already holds costs no pass.
        // Conditions on a client's `received` or Ended() change only through Read, so that client
        // has to be in the list.
        for (int i = 0; i < 2000 && !done(); ++i) {
            world_.loop.RunOnePass(5);
            for (Client* c : clients) c->Read();
        }
        return done();
    }

    // The same id must give the same octets: many tests send one copy and build the expected reply
    // from a second one.
    Bytes Request(uint8_t id) {
        return AccountingRequest(id, {{1, "user" + std::to_string(id)}, IntegerAttr(40, 1)},
                                 "radsec");
    }
    // `count` requests, one after the other in the returned stream.
    Bytes Requests(int count, std::vector<Bytes>& requests) {
        Bytes stream;
        for (int i = 0; i < count; ++i) {
            // The id is one octet and wraps: request 256 has id 0 and name "user0" again, like the
            // first. `requests` is added to, not cleared.
            requests.push_back(Request(static_cast<uint8_t>(i)));
            stream.insert(stream.end(), requests.back().begin(), requests.back().end());
        }
        return stream;
    }
    // The replies are joined in the order of the requests, so comparing the whole stream checks
    // their order as well as their content.
    Bytes Replies(const std::vector<Bytes>& requests) {
        Bytes all;
        for (const Bytes& r : requests) {
            Bytes reply = ExpectedReply(r, "radsec");
            all.insert(all.end(), reply.begin(), reply.end());
        }
        return all;
    }
    // True if one line contains the text, wherever it stands in the trace. Tests that run several
    // cases clear the trace between them, or an earlier case's line could satisfy a later one.
    bool Traced(const std::string& text) {
        for (const std::string& line : world_.trace.Lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    CCounterSet counters_;
    logtest::LoggingWorld world_;
    PlainServer tls_;
    CRadsecPeers peers_{counters_};
    CRadsecOptions options_;
    std::unique_ptr<CRadsecListener> listener_;  // goes first, with its connections
    uint16_t port_ = 0;
};

TEST_F(RadsecListenerTest, AnswersRequestsSplitAcrossAndPackedIntoWrites) {
    world_.Set(bVerbose, true);
    Listen();
    Client c(port_);
    ASSERT_TRUE(c.Connected());
    const std::vector<Bytes> requests = {Request(1), Request(2), Request(3), Request(4)};

    // The first request in three pieces, each after the loop ran.
    const Bytes& first = requests[0];
    for (auto [from, to] : {std::pair<size_t, size_t>{0, 3}, {3, 21}, {21, first.size()}}) {
        c.Write(Bytes(first.begin() + from, first.begin() + to));
        for (int i = 0; i < 5; ++i) world_.loop.RunOnePass(5);
    }
    // The other three in one write.
    Bytes rest;
    for (size_t i = 1; i < requests.size(); ++i)
        rest.insert(rest.end(), requests[i].begin(), requests[i].end());
    c.Write(rest);

    const Bytes want = Replies(requests);
    EXPECT_TRUE(RunUntil([&] { return c.received.size() >= want.size(); }, {&c}));
    EXPECT_EQ(c.received, want);
    EXPECT_TRUE(Traced("RadSec connection from 127.0.0.1:"));
    EXPECT_TRUE(Traced("(nas1.example.net) opened, PLAIN"));
    // Counted for the radsec.dat line the connection's client matched.
    ASSERT_EQ(counters_.Rows().size(), 1u);
    EXPECT_EQ(counters_.Rows().front().label, "radsec:nas1.example.net");
    EXPECT_EQ(counters_.Rows().front().value[kCountRequests], 4u);
    EXPECT_EQ(counters_.Total().value[kCountRequests], 4u);
}

TEST_F(RadsecListenerTest, ListensOnIpv6) {
    const int probe = socket(AF_INET6, SOCK_STREAM, 0);
    if (probe < 0) GTEST_SKIP() << "no IPv6 on this host";
    close(probe);
    world_.Set(bVerbose, true);
    CNetAddress::Parse("::1", options_.address);
    listener_ = std::make_unique<CRadsecListener>(world_.loop, tls_, peers_, *world_.collector,
                                                  world_.sys.clock, options_);
    if (listener_->Open() != 0) GTEST_SKIP() << "::1 cannot be listened on";
    Client c(listener_->Port(), 0, "::1");
    ASSERT_TRUE(c.Connected());
    c.Write(Request(3));
    EXPECT_TRUE(RunUntil([&] { return !c.received.empty(); }, {&c}));
    EXPECT_EQ(c.received, Replies({Request(3)}));
    EXPECT_TRUE(Traced("RadSec listening on [::1]:" + std::to_string(listener_->Port())));
    EXPECT_TRUE(Traced("RadSec connection from [::1]:")) << world_.trace.Text();
}

TEST_F(RadsecListenerTest, StreamsThatCannotBeFramedAreClosed) {
    const struct {
        const char* name;
        // A packet's code and id, then its length with the high octet first: 0x10, 0x01 is 16 *
        // 256 + 1 = 4097. RADIUS allows 20 to 4096, so 19 and 4097 are the nearest values outside.
        Bytes tail;  // after one good request
        const char* line;
    } cases[] = {
        {"Length 19", {4, 9, 0, 19}, "(nas1.example.net) closed: invalid packet length 19"},
        {"Length 4097", {4, 9, 0x10, 0x01}, "closed: invalid packet length 4097"},
        {"Length 0", {4, 9, 0, 0, 0, 0}, "closed: invalid packet length 0"},
    };
    Listen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world_.trace.Clear();
        Client client(port_);
        // The good request in front shows that packets complete before the bad header are still
        // answered before the connection is closed.
        Bytes stream = Request(7);
        stream.insert(stream.end(), c.tail.begin(), c.tail.end());
        Bytes more = Request(8);  // after the bad header: never looked at
        stream.insert(stream.end(), more.begin(), more.end());
        client.Write(stream);
        EXPECT_TRUE(RunUntil([&] { return client.Ended(); }, {&client}));
        EXPECT_EQ(client.received, Replies({Request(7)}));
        EXPECT_TRUE(Traced(c.line)) << world_.trace.Text();
        // The client seeing the end does not prove that the listener has let go of the connection,
        // so that is waited for separately. The next case then starts with none open.
        EXPECT_TRUE(RunUntil([&] { return listener_->Connections() == 0; }));
    }
}

TEST_F(RadsecListenerTest, AConnectionCutInAPacketAnswersNothingOfIt) {
    Listen();
    Client c(port_);
    Bytes stream = Request(5);
    Bytes second = Request(6);
    // All of the second packet but its last octet, so its header is valid and only the end of the
    // stream shows that it is incomplete.
    stream.insert(stream.end(), second.begin(), second.end() - 1);
    c.Write(stream);
    // Without this the listener would go on waiting for the missing octet. The reading side stays
    // open for the first request's reply.
    c.EndWrites();
    EXPECT_TRUE(RunUntil([&] { return c.Ended(); }, {&c}));
    EXPECT_EQ(c.received, Replies({Request(5)}));
    EXPECT_TRUE(Traced("(nas1.example.net) cut in the middle of a packet")) << world_.trace.Text();
    EXPECT_TRUE(RunUntil([&] { return listener_->Connections() == 0; }));
}

TEST_F(RadsecListenerTest, RefusesFailedHandshakesAndUnlistedCertificates) {
    const struct {
        const char* name;
        std::vector<std::string> dnsNames;
        const char* failure;
        const char* line;
    } cases[] = {
        // The name of a certificate that did not verify is nobody's.
        {"handshake fails",
         {"nas1.example.net"},
         "The certificate issuer is unknown.",
         ":\\d+ failed in the TLS handshake: The certificate issuer is unknown\\.$"},
        {"name not listed",
         {"nas9.example.net"},
         "",
         ":\\d+ \\(nas9\\.example\\.net\\) refused: not in radsec\\.dat$"},
    };
    Listen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world_.trace.Clear();
        tls_.peer.dnsNames = c.dnsNames;
        tls_.handshakeFailure = c.failure;
        Client client(port_);
        client.Write(Request(1));
        EXPECT_TRUE(RunUntil([&] { return client.Ended(); }, {&client}));
        EXPECT_TRUE(client.received.empty());
        const std::vector<std::string> lines = world_.trace.Lines();
        ASSERT_EQ(lines.size(), 1u) << world_.trace.Text();
        EXPECT_TRUE(std::regex_search(
            lines[0], std::regex("^RadSec connection from 127\\.0\\.0\\.1" + std::string(c.line))))
            << lines[0];
        EXPECT_TRUE(RunUntil([&] { return listener_->Connections() == 0; }));
    }
}

TEST_F(RadsecListenerTest, ConnectionsPastTheLimitAreRefused) {
    Listen();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<Client>(port_));
    // All three must be accepted before the next client connects; only then is that one surely the
    // one past the limit of 3.
    ASSERT_TRUE(RunUntil([&] { return listener_->Connections() == 3; }));

    Client extra(port_);
    EXPECT_TRUE(RunUntil([&] { return extra.Ended(); }, {&extra}));
    EXPECT_TRUE(Traced("refused: 3 connections open")) << world_.trace.Text();

    // The open ones still work, and a closed one makes room again.
    clients[0]->Write(Request(1));
    EXPECT_TRUE(RunUntil([&] { return !clients[0]->received.empty(); }, {clients[0].get()}));
    // Destroys the last client, whose destructor closes its socket. The listener learns of it only
    // in a later pass, so the count is waited for before a new client tries the free place.
    clients.pop_back();
    ASSERT_TRUE(RunUntil([&] { return listener_->Connections() == 2; }));
    Client again(port_);
    again.Write(Request(2));
    EXPECT_TRUE(RunUntil([&] { return !again.received.empty(); }, {&again}));
    EXPECT_EQ(again.received, Replies({Request(2)}));
}

TEST_F(RadsecListenerTest, IdleConnectionsAreClosedAfterTheIdleTime) {
    world_.Set(bVerbose, true);
    options_.idleSeconds = 120;
    Listen();
    Client quiet(port_), busy(port_);
    // Both must be accepted before the clock moves, so that their idle time starts at the same
    // moment, called 0 below.
    ASSERT_TRUE(RunUntil([&] { return listener_->Connections() == 2; }));

    world_.sys.clock.Advance(100);
    busy.Write(Request(1));
    ASSERT_TRUE(RunUntil([&] { return !busy.received.empty(); }, {&busy}));
    // Now at 119: the quiet client has been idle for 119 seconds and the busy one, heard at 100,
    // for 19. Both are under 120 and stay.
    world_.sys.clock.Advance(19);
    listener_->CloseIdle();
    EXPECT_EQ(listener_->Connections(), 2);

    // At 120 the quiet client reaches the limit exactly, which is enough to close it; the busy one
    // is at 20.
    world_.sys.clock.Advance(1);
    listener_->CloseIdle();
    EXPECT_EQ(listener_->Connections(), 1);
    EXPECT_TRUE(RunUntil([&] { return quiet.Ended(); }, {&quiet}));
    EXPECT_FALSE(busy.Ended());
    EXPECT_TRUE(Traced("(nas1.example.net) closed after 120 idle seconds")) << world_.trace.Text();

    // At 220 the busy client has been idle for 120 seconds since its request at 100, so it goes
    // too.
    world_.sys.clock.Advance(100);
    listener_->CloseIdle();
    EXPECT_EQ(listener_->Connections(), 0);
}

// Records that carry no data are reads all the same: one readiness report
// takes a few of them, and the other sockets get their turn in between.
TEST_F(RadsecListenerTest, RecordsWithoutDataCountAsReads) {
    Listen();
    Client c(port_);
    ASSERT_TRUE(RunUntil([&] { return listener_->Connections() == 1; }));
    constexpr int kRecords = 1000;
    tls_.emptyRecords = kRecords;
    c.Write(Request(4));
    world_.loop.RunOnePass(1000);
    EXPECT_GT(tls_.emptyRecords, 0) << "one pass read every empty record";
    EXPECT_LT(tls_.emptyRecords, kRecords);
    EXPECT_TRUE(RunUntil([&] { return !c.received.empty(); }, {&c}));
    EXPECT_EQ(c.received, Replies({Request(4)}));
}

// A handshake that needs the socket again is called again once the socket
// is ready for what it waits for, and not before: waiting to read, it is not
// called while nothing arrives.
TEST_F(RadsecListenerTest, HandshakesWaitingForTheSocketGoOnWhenItIsReady) {
    using Status = CTlsChannel::Status;
    const struct {
        const char* name;
        std::vector<Status> steps;
    } cases[] = {
        {"waits to read", {Status::kWantRead}},
        {"waits to write", {Status::kWantWrite}},
        {"both, twice",
         {Status::kWantWrite, Status::kWantRead, Status::kWantRead, Status::kWantWrite}},
    };
    world_.Set(bVerbose, true);
    Listen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world_.trace.Clear();
        tls_.handshakeSteps = c.steps;
        tls_.handshakeCalls = 0;
        Client client(port_);
        ASSERT_TRUE(RunUntil([&] { return tls_.handshakeCalls > 0; }));
        Bytes hellos;
        for (Status step : c.steps) {
            if (step == Status::kWantRead) {
                const int before = tls_.handshakeCalls;
                for (int i = 0; i < 20; ++i) world_.loop.RunOnePass(1);
                EXPECT_EQ(tls_.handshakeCalls, before) << "called again with nothing to read";
                client.Write({'C'});
                EXPECT_TRUE(RunUntil([&] { return tls_.handshakeCalls > before; }));
            } else {
                hellos.push_back(kServerHello);
                EXPECT_TRUE(RunUntil([&] { return client.received == hellos; }, {&client}));
            }
        }
        client.Write(Request(4));
        const Bytes reply = Replies({Request(4)});
        Bytes want = hellos;
        want.insert(want.end(), reply.begin(), reply.end());
        EXPECT_TRUE(RunUntil([&] { return client.received.size() >= want.size(); }, {&client}));
        EXPECT_EQ(client.received, want);
        EXPECT_TRUE(Traced("(nas1.example.net) opened, PLAIN")) << world_.trace.Text();
    }
    tls_.handshakeSteps.clear();
}

// The time an unfinished handshake may take: its own limit, or the idle
// time when that is shorter.
int HandshakeLimitSeconds(const CRadsecOptions& options) {
    return std::min(options.idleSeconds, CRadsecListener::kHandshakeSeconds);
}

// A peer that connects and never finishes its handshake is closed once the
// time allowed for it has passed, and not before.
TEST_F(RadsecListenerTest, APeerThatNeverFinishesItsHandshakeIsClosedInTime) {
    for (int idleSeconds : {5, 120}) {
        SCOPED_TRACE(idleSeconds);
        options_.idleSeconds = idleSeconds;
        Listen();
        tls_.handshakeSteps = {CTlsChannel::Status::kWantRead};
        tls_.handshakeCalls = 0;
        Client silent(port_);
        ASSERT_TRUE(RunUntil([&] { return listener_->Connections() == 1; }));
        ASSERT_TRUE(RunUntil([&] { return tls_.handshakeCalls > 0; }));

        const int limit = HandshakeLimitSeconds(options_);
        world_.sys.clock.Advance(limit - 1);
        listener_->CloseIdle();
        EXPECT_EQ(listener_->Connections(), 1) << "closed before its time";
        world_.sys.clock.Advance(1);
        listener_->CloseIdle();
        EXPECT_EQ(listener_->Connections(), 0);
        EXPECT_TRUE(RunUntil([&] { return silent.Ended(); }, {&silent}));
        EXPECT_TRUE(silent.received.empty());
        listener_.reset();
    }
    tls_.handshakeSteps.clear();
}

// A peer that sends and does not read: its requests wait until it reads its
// replies, and none is lost or reordered meanwhile.
TEST_F(RadsecListenerTest, APeerThatDoesNotReadIsSlowedDownNotDropped) {
    tls_.socketQueues = 32768;
    Listen();
    Client c(port_, 32768);
    std::vector<Bytes> requests;
    // At 33 octets or more each, these come to some 990000 octets, far more than the small queues
    // on both sides can hold.
    const Bytes stream = Requests(30000, requests);
    size_t sent = 0;
    int stalled = 0;
    // Writes and runs the loop but never reads, until 200 passes in a row found no room. One
    // successful write starts that count again, so a short pause is not taken for a standstill.
    while (sent < stream.size() && stalled < 200) {
        size_t n = c.Write(stream, sent);
        sent += n;
        stalled = n == 0 ? stalled + 1 : 0;
        world_.loop.RunOnePass(1);
    }
    // Octets left over show that the listener stopped reading once its replies had nowhere to go,
    // instead of storing requests without limit.
    EXPECT_LT(sent, stream.size()) << "the socket queues took every request";

    const Bytes want = Replies(requests);
    // Now the client reads as well, which makes room for replies and lets the listener take more
    // requests. The rest of the stream goes out from where the first loop stopped, so no octet is
    // sent twice or skipped.
    for (int i = 0; i < 100000 && c.received.size() < want.size(); ++i) {
        if (sent < stream.size()) sent += c.Write(stream, sent);
        world_.loop.RunOnePass(1);
        c.Read();
    }
    EXPECT_EQ(sent, stream.size());
    ASSERT_EQ(c.received.size(), want.size());
    EXPECT_TRUE(c.received == want);
}

// Requests that the channel took off the socket before the replies had room
// are answered once they have, with nothing more arriving to wake the socket.
TEST_F(RadsecListenerTest, RequestsHeldInTheChannelAreNotLeftBehind) {
    Listen();
    Client c(port_);
    std::vector<Bytes> requests;
    const Bytes stream = Requests(20000, requests);
    size_t sent = 0;
    // The loop does not run here, so the whole stream has to fit into the socket queues before the
    // listener accepts the connection. Nothing is sent afterwards.
    for (int i = 0; i < 10000 && sent < stream.size(); ++i) sent += c.Write(stream, sent);
    ASSERT_EQ(sent, stream.size()) << "the socket queues did not take every request";

    const Bytes want = Replies(requests);
    // The channel takes up to 256 KiB at a time, so the last requests can sit in held_ with the
    // socket empty. Their replies come only if the listener returns to the channel by itself once
    // there is room to send.
    EXPECT_TRUE(RunUntil([&] { return c.received.size() >= want.size(); }, {&c}));
    EXPECT_EQ(c.received.size(), want.size());
    EXPECT_TRUE(c.received == want);
}

// The requests of one read are one batch for the logger: under SYNC EACH
// they share one sync, none is answered before it, and none at all when it
// fails.
class RadsecBatchTest : public ::testing::Test, public logtest::LoggingWorld {
  protected:
    RadsecBatchTest() {
        AddTable("FILE GENERIC_RADIUS", {{logtest::kUserName, nullptr}});
        theOutdefSettings.SyncEach = true;
        peers_.Add("nas1.example.net");
        tls_.peer.dnsNames = {"nas1.example.net"};
        CNetAddress::Parse("127.0.0.1", options_.address);
        Listen();
    }
    // The logger may write through failingFiles_, so it goes before them.
    ~RadsecBatchTest() override {
        listener_.reset();
        StopLogger();
    }

    // A listener whose requests go to a fresh logger (and `duplicates`).
    void Listen(CDuplicateCache* duplicates = nullptr) {
        listener_.reset();
        StopLogger();
        StartLogger();
        StartCollector(nullptr, nullptr, duplicates);
        listener_ =
            std::make_unique<CRadsecListener>(loop, tls_, peers_, *collector, sys.clock, options_);
    }

    // Sends `requests` in one write and runs the loop until `replies`
    // replies came or the passes ran out.
    Bytes Exchange(Client& c, const std::vector<Bytes>& requests, size_t replies) {
        Bytes stream;
        for (const Bytes& r : requests) stream.insert(stream.end(), r.begin(), r.end());
        // Each call returns only the replies to its own requests, even when the client is used
        // again.
        c.received.clear();
        c.Write(stream);
        // A reply without attributes is the 20-octet header alone, so 3 replies are 60 octets.
        // `replies` only ends the wait early: if fewer come, all 200 passes run, which gives an
        // unwanted reply time to show up.
        for (int i = 0; i < 200 && c.received.size() < replies * 20; ++i) {
            loop.RunOnePass(5);
            c.Read();
        }
        return c.received;
    }
    static Bytes Request(uint8_t id) {
        return AccountingRequest(id, {{1, "user" + std::to_string(id)}}, "radsec");
    }

    // The real file operations, but a write carrying "user2" fails.
    struct FailingFiles : FakeFileSystem {
        ssize_t Write(int fd, const void* data, size_t length) override {
            if (std::string(static_cast<const char*>(data), length).find("user2") !=
                std::string::npos) {
                errno = EIO;
                return -1;
            }
            return FakeFileSystem::Write(fd, data, length);
        }
    } failingFiles_;
    PlainServer tls_;
    CCounterSet counters_;  // of the peers; the collector counts nothing
    CRadsecPeers peers_{counters_};
    CRadsecOptions options_;
    std::unique_ptr<CRadsecListener> listener_;
};

TEST_F(RadsecBatchTest, TheRequestsOfOneReadShareOneSyncAndWaitForIt) {
    ASSERT_EQ(listener_->Open(), 0);
    Client c(listener_->Port());
    const std::vector<Bytes> requests = {Request(1), Request(2), Request(3)};
    Bytes want;
    for (const Bytes& r : requests) {
        Bytes reply = ExpectedReply(r, "radsec");
        want.insert(want.end(), reply.begin(), reply.end());
    }
    EXPECT_EQ(Exchange(c, requests, 3), want);
    EXPECT_EQ(sys.files.syncs, 1);

    // A batch whose sync fails is recorded but not answered: the access
    // server sends it again.
    sys.files.failSync = true;
    Bytes failed = Request(4);
    const Bytes five = Request(5);
    failed.insert(failed.end(), five.begin(), five.end());
    c.Write(failed);
    for (int i = 0; i < 200 && sys.files.syncs < 2; ++i) loop.RunOnePass(5);
    EXPECT_EQ(sys.files.syncs, 2);
    // The reply to a later request is the first on the stream, so none of
    // that batch went before it.
    sys.files.failSync = false;
    EXPECT_EQ(Exchange(c, {Request(6)}, 1), ExpectedReply(Request(6), "radsec"));
    EXPECT_FALSE(c.Ended());
}

// A day file's write that fails leaves the requests of the read whose lines
// it carried unanswered; those of the other file are answered, in order.
TEST_F(RadsecBatchTest, AFailedWriteLeavesOnlyItsFilesRequestsUnanswered) {
    loggerFiles = &failingFiles_;
    CDuplicateCache cache(64, 30);
    AddTable("FILE KEP_EVENTLOG", {{logtest::kEventId, nullptr}, {logtest::kUserName, nullptr}});
    Listen(&cache);
    ASSERT_EQ(listener_->Open(), 0);
    Client c(listener_->Port());
    const uint32_t v = KepVendorId;
    const Bytes eventLog =
        AccountingRequest(2,
                          {{1, "user2"},
                           {26, std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v), 0,
                                            0, 0, 1, 0, 0, 0, 15}}},
                          "radsec");
    // Each request is followed by its copy in the same read: a copy is
    // answered with its request, and not at all when its record is lost.
    Bytes want;
    for (const Bytes& r : {Request(1), Request(1), Request(3), Request(3)}) {
        Bytes reply = ExpectedReply(r, "radsec");
        want.insert(want.end(), reply.begin(), reply.end());
    }
    EXPECT_EQ(Exchange(c, {Request(1), Request(1), eventLog, eventLog, Request(3), Request(3)}, 4),
              want);
    EXPECT_EQ(dir.Read(LogFile("rad")), "user1\r\nuser3\r\n");
    EXPECT_FALSE(c.Ended());
    listener_.reset();
    StopLogger();
    RestoreAll();  // `files` goes first
}

}  // namespace
